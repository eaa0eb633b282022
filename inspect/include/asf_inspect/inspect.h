// Inspecting an input: one strictly forward pass of the library over a
// Source, building the Model and telling an Observer what it meets. Prints
// nothing; the front-ends (command line, browser, Python) render the model.
#ifndef ASF_INSPECT_INSPECT_H
#define ASF_INSPECT_INSPECT_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "asf_inspect/model.h"

namespace asf_inspect {

// Where the bytes come from: a file, a pipe, a Python file object, a browser
// File read in slices. Called strictly forward.
class Source {
public:
    virtual ~Source() = default;
    // Fills up to `capacity` bytes at `buffer`. Returns the count (> 0), 0 at
    // the end of the input, or -1 on failure with the reason in error().
    virtual int64_t read(uint8_t *buffer, std::size_t capacity) = 0;
    virtual std::string error() const { return {}; }
};

// A whole media object of one stream, in the order it completed. For a
// stream with audio spread error correction the bytes are unscrambled when
// the stream says `unscrambled`.
struct MediaObject {
    uint8_t stream = 0;
    uint32_t number = 0;
    bool key_frame = false;
    std::optional<uint32_t> time_ms;   // raw presentation time (Preroll included)
    std::optional<int64_t> pts_ms;     // less Preroll
    uint64_t size = 0;
    uint32_t payloads = 0;
    uint64_t offset = 0;               // input byte of its first payload's data
    const uint8_t *data = nullptr;     // `size` bytes when the stream's bytes are wanted, else NULL
    // False when the input ended, cut or broken, while the object was open:
    // bytes may be missing.
    bool complete = true;
    // Media_Object_Size of its payloads' headers (of a compressed payload,
    // the sub-payload's length), read by the pass from the data packets of a
    // fixed size: the size a cut-off object should have had. None when no
    // payload of it said (replicated data without it, packets of varying size).
    std::optional<uint32_t> declared_size;
};

// One payload as the library delivered it, its chunks joined.
struct Payload {
    uint8_t stream = 0;
    uint32_t media_object = 0;
    uint32_t offset_into_object = 0;   // 0 for a compressed sub-payload
    bool key_frame = false;
    std::optional<uint32_t> time_ms;
    std::optional<int64_t> pts_ms;
    uint64_t offset = 0;               // input byte of its first data byte
    uint64_t packet = 0;               // data packet number (from the packet size), when fixed
    uint32_t size = 0;
    const uint8_t *data = nullptr;     // when wanted, else NULL
};

// Memory the pass joins the wanted streams' media objects in: by default
// buffers of its own, which the objects it hands out point into. An
// Observer that keeps the objects it is given (in batches, say) can give
// memory of its own instead, and keep them where they were joined without
// copying them out. One object per stream is open at a time; the pass
// bounds the bytes of all of them (Options::max_media_object).
class ObjectStore {
public:
    virtual ~ObjectStore() = default;
    // Adds `length` bytes at the end of the stream's open object, opening
    // one if it has none. `declared` is the object's Media_Object_Size when
    // the pass read one (0 when not): what it is expected to grow to.
    virtual void append(uint8_t stream, const uint8_t *bytes, std::size_t length,
                        uint32_t declared) = 0;
    // The open object's bytes so far (NULL or any pointer when it has none).
    // Valid until the next call of append() or release(), or of a hook of
    // the Observer that gave the store: the store may move them.
    virtual const uint8_t *bytes(uint8_t stream) const = 0;
    // The stream's open object ended: given out (after Observer::media_object)
    // or dropped for damage. Its bytes are no longer the pass's.
    virtual void release(uint8_t stream) = 0;
};

// Hooks for front-ends that act on the data as it streams past. Each method
// returning false stops the run (Outcome::Kind::stopped).
class Observer {
public:
    virtual ~Observer() = default;
    // The header was read and the Data Object starts (or the input ended
    // before one): streams, tags and properties are complete in `model`.
    virtual bool header_complete(const Model &model) { (void)model; return true; }
    // Which streams' bytes the hooks below need (data != NULL).
    virtual bool wants_bytes(uint8_t stream) const { (void)stream; return false; }
    // Where those bytes are joined; NULL: in the pass's own buffers.
    virtual ObjectStore *object_store() { return nullptr; }
    virtual bool payload(const Payload &payload) { (void)payload; return true; }
    virtual bool media_object(const MediaObject &object) { (void)object; return true; }
    // Every input byte as it is handed to the library, in order.
    virtual void input_bytes(const uint8_t *bytes, std::size_t length, uint64_t offset) {
        (void)bytes; (void)length; (void)offset;
    }
};

struct Options {
    uint64_t memory_budget = 32ull << 20;  // everything the model keeps, in bytes
    uint32_t max_text_chars = 4096;        // a string value kept for display
    uint64_t max_bytes_value = 4096;       // a bytes value kept (Blob::size is the whole)
    // The bytes of the media objects being joined for an Observer that wants
    // them, all streams together; past it the run stops with a clear error.
    uint64_t max_media_object = 16ull << 20;
    uint64_t max_listed_objects = 10000;   // object tree entries, the rest counted
    bool keep_pictures = true;             // WM/Picture bytes within the budget
    bool unscramble = true;                // audio spread streams in their real order
    bool detect_framing = true;            // remove Windows Media HTTP streaming chunk framing
    bool timeline = true;
    // Stop once the header is read, where the Data Object starts: properties,
    // streams and tags, without the cost of reading the data (Outcome::header_only).
    bool header_only = false;
    // Stop at the first failed check, as the library does. Otherwise a data
    // packet that fails is skipped (the run goes on with the next packet that
    // passes every check, the media objects it touches dropped whole), known
    // muxer deviations are read as players read them, and Model::recovery
    // lists all of it.
    bool strict = false;
    // The size of the input when the caller knows it (a file on disk), kept
    // in the model: a pass that stops early still tells the real size.
    std::optional<uint64_t> input_size;
    // Largest buffer handed to the library; the first holds at least 16 bytes
    // (one GUID) so that a foreign input is named whatever this is.
    std::size_t read_size = 1 << 20;
};

// Reads the whole source and returns what it holds. Never throws for bad
// input: the outcome says how the input ended.
Model inspect(Source &source, const Options &options = {}, Observer *observer = nullptr);

// "not an ASF stream: ...", "truncated: ...", "unit: function: condition (at byte N)".
std::string describe(const Outcome &outcome);

// One line on what was read past and mended: "read past 2 damaged regions
// (3 data packets, bytes 97133-100333, ...): 7 media objects dropped"; ""
// when nothing was.
std::string describe(const Recovery &recovery);
// "bytes 97133-100333 (packets 30-30): stream 1 lost 3 media objects ...: reason".
std::string describe(const DamagedRegion &region);

}  // namespace asf_inspect

#endif
