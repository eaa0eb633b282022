// The object decoders: one function per standard object body, over bytes the
// inspection pass kept as they went by on their way to the library. The pass
// (inspect.cpp) walks the object tree and calls decode_object() for each
// object; the decoders fill the model and never print, throw or read past
// the body they are given.
#ifndef ASF_INSPECT_DECODE_H
#define ASF_INSPECT_DECODE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "asf_inspect/inspect.h"
#include "asf_inspect/model.h"

namespace asf_inspect {

// Everything the model keeps is charged here, so that memory is bounded in
// bytes whatever the input declares.
class Budget {
public:
    explicit Budget(uint64_t limit) : limit_(limit) {}
    // Charges `bytes`; false, and nothing charged, when that would pass the limit.
    bool charge(uint64_t bytes) {
        if (bytes > limit_ - used_) {
            exhausted_ = true;
            return false;
        }
        used_ += bytes;
        return true;
    }
    uint64_t remaining() const { return limit_ - used_; }
    uint64_t used() const { return used_; }
    bool exhausted() const { return exhausted_; }
    void mark_exhausted() { exhausted_ = true; }

private:
    uint64_t limit_;
    uint64_t used_ = 0;
    bool exhausted_ = false;
};

// One object body as kept by the pass. `kept` bytes from `body` are present;
// when kept < size only a prefix was kept (the budget, or the input ended):
// decoders decode the records that lie whole in it and say what they left.
struct ObjectBody {
    const uint8_t *guid = nullptr;  // 16 bytes as stored
    const uint8_t *body = nullptr;  // the bytes after the 24-byte object header
    uint64_t kept = 0;
    uint64_t size = 0;              // Size - 24
    uint64_t offset = 0;            // input byte of the object's GUID
    uint32_t depth = 0;             // 0 top level, 1 in the Header Object, 2 in a Header Extension
    bool in_header_extension() const { return depth >= 2; }
    // Input byte of body[i], for decode problems.
    uint64_t at(uint64_t i) const { return offset + 24 + i; }
};

struct DecodeContext {
    Model &model;
    Budget &budget;
    const Options &options;
    // Adds a decode problem; the decoder returns or goes on with the next record.
    void problem(const std::string &object, const std::string &field, uint64_t offset,
                 const std::string &message) {
        DecodeProblem p;
        p.object = object;
        p.field = field;
        p.offset = offset;
        p.message = message;
        model.problems.push_back(std::move(p));
    }
};

// Decodes one object into the model. Returns false when `guid` is not an
// object the decoders know (the pass lists it as "Unknown"); true otherwise,
// whatever problems the body had. The Header Object and the Header Extension
// Object are containers: the pass walks their children itself and calls this
// for each child.
bool decode_object(const ObjectBody &object, DecodeContext &context);

// The stream an Extended Stream Properties, Stream Bitrate Properties or
// Language record refers to, created (in order of first mention) when no
// Stream Properties Object named it yet.
Stream &stream_numbered(Model &model, uint8_t number);
// The stream a Stream Properties Object declares, placed after the streams
// declared before it (model.streams follows the Stream Properties Objects).
Stream &stream_declared(Model &model, uint8_t number);

// The bitrate (bits per second) of the MPEG audio frame whose header starts
// `bytes`; none when it is no frame header or a free-format one.
std::optional<uint32_t> mpeg_audio_bitrate(const uint8_t *bytes, std::size_t length);

// Streams of frames (video, JFIF and degradable JPEG images), whose
// Average_Time_Per_Frame is a frame rate.
bool has_frames(Stream::Type type);

}  // namespace asf_inspect

#endif
