// One demuxer run over an Input, with the library's chunked callbacks turned
// into whole records for a Listener: a stream with all its codec data, an
// object body, one payload (its chunks joined). Only the public API is used.
#ifndef ASFDEMUX_DEMUX_RUN_H
#define ASFDEMUX_DEMUX_RUN_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "asf_demux.h"
#include "input.h"

namespace asfdemux {

// Object bodies and codec data larger than this are never kept in memory.
constexpr uint64_t kMaxKeptBody = 16u << 20;

struct FileProperties {
    uint64_t file_size = 0, creation_date = 0, data_packets_count = 0;
    uint64_t play_duration = 0, send_duration = 0, preroll = 0;
    uint32_t minimum_packet_size = 0, maximum_packet_size = 0, maximum_bitrate = 0;
    bool broadcast = false, seekable = false;
};

struct Stream {
    enum Kind { kAudio, kVideo } kind = kAudio;
    uint8_t number = 0;
    // Audio.
    uint16_t format_tag = 0, channels = 0, block_alignment = 0, bits_per_sample = 0;
    uint32_t samples_per_second = 0, bytes_per_second = 0;
    // Video.
    uint32_t compression_id = 0, width = 0, height = 0;
    uint32_t codec_data_size = 0;
    std::vector<uint8_t> codec_data;  // kept only when asked for and not over kMaxKeptBody
    bool codec_data_kept = false;
    bool complete = true;  // false: the input ended inside the codec data
};

struct MutualExclusion {
    uint32_t index = 0;
    bool bitrate = false;
    uint16_t count = 0;
    std::vector<uint8_t> streams;
};

struct RawObject {
    std::array<uint8_t, 16> guid{};
    std::string name;
    uint64_t body_length = 0;
    uint64_t received = 0;
    std::vector<uint8_t> body;  // kept only for bodies the listener asked for
    bool body_kept = false;
    bool complete() const { return received == body_length; }
};

struct Payload {
    uint32_t stream = 0, key_frame = 0, media_object = 0, time = 0;
    bool time_present = false;
    uint64_t length = 0;  // bytes so far; the whole payload in Listener::payload
};

struct IndexEntry {
    uint8_t index = 0;
    uint32_t entries_count = 0;
    uint64_t time_interval = 0;
    uint32_t packet_number = 0;
    uint16_t packet_count = 0;
};

// Results of a Listener's payload methods besides 0, ending the run.
enum ListenerStop : int32_t {
    kListenerInputError = 10,   // the input breaks a limit of the tool (exit 1)
    kListenerOutputError = 11,  // writing failed (exit 2)
};

class Listener {
public:
    virtual ~Listener() = default;
    // Kept-body and kept-codec-data choices.
    virtual bool wants_body(const std::string &name) const {
        (void)name;
        return false;
    }
    virtual bool wants_codec_data(uint8_t stream) const {
        (void)stream;
        return false;
    }

    virtual void file_properties(const FileProperties &) {}
    virtual void stream(const Stream &) {}
    virtual void stream_bitrate(uint8_t stream, uint32_t bitrate) {
        (void)stream;
        (void)bitrate;
    }
    virtual void mutual_exclusion(const MutualExclusion &) {}
    virtual void raw_object(const RawObject &) {}
    // Every chunk of a payload, in order; `first` marks a payload's first chunk.
    virtual int32_t payload_chunk(const Payload &, bool first, const uint8_t *chunk,
                                  uint32_t length) {
        (void)first;
        (void)chunk;
        (void)length;
        return 0;
    }
    // A whole payload, after its last chunk.
    virtual int32_t payload(const Payload &) { return 0; }
    virtual void index_entry(const IndexEntry &) {}
    // The message for a kListenerInputError or kListenerOutputError stop.
    virtual std::string stop_message() const { return {}; }
};

struct Outcome {
    enum Kind {
        kClean,
        kTruncated,
        kFormatError,
        kInputError,
        kInterrupted,
        kListenerInput,
        kListenerOutput,
        kEmpty  // the input held no byte at all: not an ASF stream
    } kind = kClean;
    asf_demux_error error{};  // for kFormatError
    uint64_t offset = 0;      // input bytes consumed when the run ended
    std::string message;      // for I/O and listener stops
};

// Runs the demuxer over the whole input and reports how the run ended. Records
// left open by the end of the input reach the listener first, marked incomplete.
Outcome run_demux(Input &input, Listener &listener);

// "unit: function: condition (at byte N)", or the truncation / stop message.
std::string describe(const Outcome &outcome);

// The exit code for an outcome: 0 clean, 1 invalid input, 2 I/O error.
int exit_code(const Outcome &outcome);

}  // namespace asfdemux

#endif
