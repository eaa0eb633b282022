// The fuzz target: one input, demuxed several ways, with the demuxer's
// promises checked as invariants (a broken one traps, so the fuzzer keeps the
// input as a crash).
//
// Input layout: 4 control bytes, then the ASF bytes.
//   byte 0: how the ASF bytes are cut into `read` buffers (see next_size)
//   byte 1: which callback slots the split run sets (bit per slot)
//   byte 2: stop from `payload` at the start of this logical payload (0: never)
//   byte 3: seed for the buffer sizes
//
// Runs per input:
//   reference  one exact-size buffer, every slot set
//   split      the chosen cut and slots; the other callbacks return non-zero
//   empty      a second cut with no slot but `read`
//   stopped    the chosen cut, every slot, stopping from `payload`, then one
//              more run from where the stop left the input
// Every buffer is a fresh heap block of exactly its bytes, freed at the next
// `read`, so the sanitizers see a read past a buffer or a stale chunk.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "asf_demux.h"

#define FUZZ_CHECK(condition)                                                            \
    do {                                                                                 \
        if (!(condition)) {                                                              \
            std::fprintf(stderr, "invariant failed: %s (%s:%d)\n", #condition, __FILE__, \
                         __LINE__);                                                      \
            __builtin_trap();                                                            \
        }                                                                                \
    } while (0)

namespace {

enum Slot : unsigned {
    kRawObject = 1u << 0,
    kFileProperties = 1u << 1,
    kStreamBitrate = 1u << 2,
    kVideoStream = 1u << 3,
    kAudioStream = 1u << 4,
    kMutualExclusion = 1u << 5,
    kPayload = 1u << 6,
    kIndexEntry = 1u << 7,
    kAllSlots = 0xFF,
};

constexpr int32_t kEndOfInput = 0x454E44;  // what `read` returns when the input is used up
constexpr int32_t kStop = -77;             // what `payload` returns to stop

// One logical callback: a record, or a run of bytes with its chunks merged.
struct Piece {
    unsigned slot;
    std::string key;   // callback and every argument but the chunk
    std::string data;  // the run's bytes
    bool has_chunk;
    uint64_t total;  // raw body or codec data length the chunks must add up to
    uint64_t end;    // input offset just past the run
};

struct Outcome {
    int32_t result = 0;
    bool failed = false;
    std::string unit, function, condition;
    uint64_t error_offset = 0;
    uint64_t offset = 0;
    int32_t truncated = 0;

    bool operator==(const Outcome &o) const {
        return result == o.result && failed == o.failed && unit == o.unit &&
               function == o.function && condition == o.condition &&
               error_offset == o.error_offset && offset == o.offset && truncated == o.truncated;
    }
};

struct Run {
    const uint8_t *input;
    size_t input_size;
    asf_demux_state *demuxer = nullptr;

    // How the input is cut.
    unsigned mode = 0;
    uint32_t rng = 1;

    unsigned slots = kAllSlots;
    int32_t ignored_result = 0;  // what the callbacks whose result is unused return
    long stop_at = 0;            // logical payload to stop at (0: never)
    long logical_payloads = 0;

    // The buffer handed out last and where it lies in the input.
    uint8_t *buffer = nullptr;
    uint64_t buffer_size = 0;
    uint64_t buffer_offset = 0;
    size_t handed_out = 0;
    long reads = 0;
    long buffers = 0;

    bool running = false;  // inside asf_demux and not yet ended by a callback
    bool read_ended = false;
    bool stopped = false;
    uint64_t stop_offset = 0;
    bool chunk_run_open = false;  // the last piece may still grow in this run

    std::vector<Piece> trace;

    Run(const uint8_t *in, size_t n) : input(in), input_size(n) {}
    ~Run() { std::free(buffer); }

    uint32_t random() {
        rng ^= rng << 13;
        rng ^= rng >> 17;
        rng ^= rng << 5;
        return rng;
    }

    // 0: one buffer; 1: single bytes; 2: 1..16; 3: 1..4096; 4: 1..16 with
    // empty buffers between; 5: a mix of all, empty buffers included.
    size_t next_size(size_t left) {
        size_t n = left;
        switch (mode % 6) {
            case 0:
                break;
            case 1:
                n = 1;
                break;
            case 2:
                n = 1 + random() % 16;
                break;
            case 3:
                n = 1 + random() % 4096;
                break;
            case 4:
                n = (buffers % 2) ? 0 : 1 + random() % 16;
                break;
            default: {
                const uint32_t r = random();
                n = (r & 3) == 0   ? 0
                    : (r & 3) == 1 ? 1
                    : (r & 3) == 2 ? 1 + (r >> 8) % 64
                                   : 1 + (r >> 8) % 8192;
            }
        }
        return n < left ? n : left;
    }

    void close_chunk_run() {
        if (!chunk_run_open) return;
        chunk_run_open = false;
        const Piece &last = trace.back();
        // A run of bytes followed by another callback in the same run is complete.
        if (last.slot == kRawObject || last.slot == kVideoStream || last.slot == kAudioStream)
            FUZZ_CHECK(last.data.size() == last.total);
    }

    void record(unsigned slot, std::string key) {
        FUZZ_CHECK(running);
        FUZZ_CHECK(slots & slot);
        close_chunk_run();
        trace.push_back(Piece{slot, std::move(key), std::string(), false, 0, 0});
    }

    // Returns true when the chunk opened a new logical run.
    bool record_chunk(unsigned slot, std::string key, const uint8_t *chunk, uint64_t length,
                      uint64_t total) {
        FUZZ_CHECK(running);
        FUZZ_CHECK(slots & slot);
        FUZZ_CHECK(chunk != nullptr || buffer == nullptr);
        FUZZ_CHECK(chunk >= buffer && length <= buffer_size &&
                   (uint64_t)(chunk - buffer) <= buffer_size - length);
        const uint64_t start = buffer_offset + (uint64_t)(chunk - buffer);
        // An empty buffer may yield an empty chunk; it carries nothing.
        if (length == 0) return false;
        const std::string bytes(reinterpret_cast<const char *>(chunk), length);
        if (chunk_run_open && trace.back().key == key && trace.back().end == start) {
            Piece &last = trace.back();
            last.data += bytes;
            last.end += length;
            if (total) FUZZ_CHECK(last.data.size() <= total);
            return false;
        }
        close_chunk_run();
        if (total) FUZZ_CHECK(length <= total);
        trace.push_back(Piece{slot, std::move(key), bytes, true, total, start + length});
        chunk_run_open = true;
        return true;
    }

    asf_demux_callbacks callbacks() const;
    Outcome run_once();
};

Run *self(void *context) { return static_cast<Run *>(context); }

int32_t on_read(void *context, const uint8_t **buffer, uint64_t *buffer_size) {
    Run *r = self(context);
    FUZZ_CHECK(r->running);
    r->reads++;
    // The buffer just used up comes back, and only once it is used up.
    FUZZ_CHECK(*buffer == r->buffer && *buffer_size == r->buffer_size);
    FUZZ_CHECK(asf_demux_offset(r->demuxer) == r->buffer_offset + r->buffer_size);
    std::free(r->buffer);
    r->buffer = nullptr;
    r->buffer_offset += r->buffer_size;
    r->buffer_size = 0;
    *buffer = nullptr;
    *buffer_size = 0;
    if (r->handed_out >= r->input_size) {
        r->running = false;
        r->read_ended = true;
        return kEndOfInput;
    }
    const size_t n = r->next_size(r->input_size - r->handed_out);
    r->buffer = static_cast<uint8_t *>(std::malloc(n ? n : 1));
    if (n) std::memcpy(r->buffer, r->input + r->handed_out, n);
    r->buffer_size = n;
    r->handed_out += n;
    r->buffers++;
    *buffer = r->buffer;
    *buffer_size = n;
    return 0;
}

int32_t on_raw_object(void *context, const uint8_t *guid, const char *name, const uint8_t *chunk,
                      uint64_t chunk_length, uint64_t body_length) {
    Run *r = self(context);
    std::string key = "raw ";
    key.append(reinterpret_cast<const char *>(guid), 16);
    key += name;
    key += ' ';
    key += std::to_string(body_length);
    r->record_chunk(kRawObject, std::move(key), chunk, chunk_length, body_length);
    return r->ignored_result;
}

int32_t on_file_properties(void *context, uint64_t File_Size, uint64_t Creation_Date,
                           uint64_t Data_Packets_Count, uint64_t Play_Duration,
                           uint64_t Send_Duration, uint64_t Preroll,
                           uint32_t Minimum_Data_Packet_Size, uint32_t Maximum_Data_Packet_Size,
                           uint32_t Maximum_Bitrate, uint8_t Broadcast_Flag,
                           uint8_t Seekable_Flag) {
    Run *r = self(context);
    FUZZ_CHECK(Broadcast_Flag <= 1 && Seekable_Flag <= 1);
    char s[320];
    std::snprintf(s, sizeof s, "fp %llu %llu %llu %llu %llu %llu %u %u %u %u %u",
                  (unsigned long long)File_Size, (unsigned long long)Creation_Date,
                  (unsigned long long)Data_Packets_Count, (unsigned long long)Play_Duration,
                  (unsigned long long)Send_Duration, (unsigned long long)Preroll,
                  Minimum_Data_Packet_Size, Maximum_Data_Packet_Size, Maximum_Bitrate,
                  Broadcast_Flag, Seekable_Flag);
    r->record(kFileProperties, s);
    return r->ignored_result;
}

int32_t on_stream_bitrate(void *context, uint8_t Stream_Number, uint32_t Average_Bitrate) {
    Run *r = self(context);
    FUZZ_CHECK(Stream_Number <= 127);
    r->record(kStreamBitrate,
              "bitrate " + std::to_string(Stream_Number) + " " + std::to_string(Average_Bitrate));
    return r->ignored_result;
}

int32_t on_video_stream(void *context, uint8_t Stream_Number, uint32_t Compression_ID,
                        uint32_t Image_Width, uint32_t Image_Height, const uint8_t *chunk,
                        uint32_t chunk_length, uint32_t Codec_Specific_Data_Size) {
    Run *r = self(context);
    FUZZ_CHECK(Stream_Number <= 127);
    char s[128];
    std::snprintf(s, sizeof s, "video %u %08x %u %u %u", Stream_Number, Compression_ID, Image_Width,
                  Image_Height, Codec_Specific_Data_Size);
    if (Codec_Specific_Data_Size == 0) {
        FUZZ_CHECK(chunk == nullptr && chunk_length == 0);
        r->record(kVideoStream, s);
    } else {
        r->record_chunk(kVideoStream, s, chunk, chunk_length, Codec_Specific_Data_Size);
    }
    return r->ignored_result;
}

int32_t on_audio_stream(void *context, uint8_t Stream_Number, uint16_t Codec_ID_Format_Tag,
                        uint16_t Number_of_Channels, uint32_t Samples_Per_Second,
                        uint32_t Average_Number_of_Bytes_Per_Second, uint16_t Block_Alignment,
                        uint16_t Bits_Per_Sample, const uint8_t *chunk, uint32_t chunk_length,
                        uint16_t Codec_Specific_Data_Size) {
    Run *r = self(context);
    FUZZ_CHECK(Stream_Number <= 127);
    char s[160];
    std::snprintf(s, sizeof s, "audio %u %u %u %u %u %u %u %u", Stream_Number, Codec_ID_Format_Tag,
                  Number_of_Channels, Samples_Per_Second, Average_Number_of_Bytes_Per_Second,
                  Block_Alignment, Bits_Per_Sample, Codec_Specific_Data_Size);
    if (Codec_Specific_Data_Size == 0) {
        FUZZ_CHECK(chunk == nullptr && chunk_length == 0);
        r->record(kAudioStream, s);
    } else {
        r->record_chunk(kAudioStream, s, chunk, chunk_length, Codec_Specific_Data_Size);
    }
    return r->ignored_result;
}

int32_t on_mutual_exclusion(void *context, uint32_t mutual_exclusion_count,
                            uint16_t Stream_Numbers_Count, uint8_t Bitrate_Exclusion_Flag,
                            uint8_t Stream_Number) {
    Run *r = self(context);
    FUZZ_CHECK(Stream_Number <= 127 && Bitrate_Exclusion_Flag <= 1);
    char s[96];
    std::snprintf(s, sizeof s, "mutex %u %u %u %u", mutual_exclusion_count, Stream_Numbers_Count,
                  Bitrate_Exclusion_Flag, Stream_Number);
    r->record(kMutualExclusion, s);
    return r->ignored_result;
}

int32_t on_payload(void *context, uint32_t Stream_Number, const uint8_t *chunk,
                   uint32_t chunk_length, uint32_t Key_Frame, uint32_t Media_Object_Number,
                   uint32_t Media_Object_Number_Present, uint32_t Presentation_Time,
                   uint32_t Presentation_Time_Present) {
    Run *r = self(context);
    FUZZ_CHECK(Stream_Number <= 127 && Key_Frame <= 1 && Media_Object_Number_Present == 1 &&
               Presentation_Time_Present <= 1);
    FUZZ_CHECK(Presentation_Time_Present || Presentation_Time == 0);
    char s[96];
    std::snprintf(s, sizeof s, "payload %u %u %u %u", Stream_Number, Key_Frame, Media_Object_Number,
                  Presentation_Time);
    const bool opened = r->record_chunk(kPayload, s, chunk, chunk_length, 0);
    if (opened && ++r->logical_payloads == r->stop_at) {
        r->stopped = true;
        r->stop_offset = r->trace.back().end;
        r->running = false;
        return kStop;
    }
    return 0;
}

int32_t on_index_entry(void *context, uint8_t simple_index_count, uint32_t Index_Entries_Count,
                       uint64_t Index_Entry_Time_Interval, uint32_t Packet_Number,
                       uint16_t Packet_Count) {
    Run *r = self(context);
    char s[128];
    std::snprintf(s, sizeof s, "index %u %u %llu %u %u", simple_index_count, Index_Entries_Count,
                  (unsigned long long)Index_Entry_Time_Interval, Packet_Number, Packet_Count);
    r->record(kIndexEntry, s);
    return r->ignored_result;
}

asf_demux_callbacks Run::callbacks() const {
    asf_demux_callbacks c;
    std::memset(&c, 0, sizeof c);
    c.read = on_read;
    if (slots & kRawObject) c.raw_object = on_raw_object;
    if (slots & kFileProperties) c.file_properties = on_file_properties;
    if (slots & kStreamBitrate) c.stream_bitrate = on_stream_bitrate;
    if (slots & kVideoStream) c.video_stream = on_video_stream;
    if (slots & kAudioStream) c.audio_stream = on_audio_stream;
    if (slots & kMutualExclusion) c.mutual_exclusion = on_mutual_exclusion;
    if (slots & kPayload) c.payload = on_payload;
    if (slots & kIndexEntry) c.index_entry = on_index_entry;
    return c;
}

// One asf_demux call, with the checks every run must pass.
Outcome Run::run_once() {
    const long reads_before = reads;
    const long buffers_before = buffers;
    read_ended = false;
    running = true;
    chunk_run_open = false;
    Outcome o;
    o.result = asf_demux(demuxer);
    running = false;
    FUZZ_CHECK(o.result != 0);
    o.offset = asf_demux_offset(demuxer);
    o.truncated = asf_demux_truncated(demuxer);
    // A run of bytes is cut only by `read` part-way through an object; after
    // a failure or at a clean end the last one is complete.
    if (asf_demux_get_error(demuxer) || (read_ended && !o.truncated)) close_chunk_run();
    FUZZ_CHECK(o.truncated == 0 || o.truncated == 1);
    // Input is consumed at most once: never more than was handed out, and a
    // run reads each buffer once plus the read that ends it.
    FUZZ_CHECK(o.offset <= handed_out && handed_out <= input_size);
    FUZZ_CHECK(reads - reads_before == (buffers - buffers_before) + (read_ended ? 1 : 0));
    const asf_demux_error *e = asf_demux_get_error(demuxer);
    if (e) {
        o.failed = true;
        o.unit = e->unit;
        o.function = e->function;
        o.condition = e->condition;
        o.error_offset = e->offset;
        FUZZ_CHECK(o.result == ASF_DEMUX_FORMAT_ERROR);
        FUZZ_CHECK(e->offset == o.offset && o.truncated == 0);
        // Finished for good: the next call calls nothing and changes nothing.
        const Outcome before = o;
        const long reads_after_failure = reads;
        const size_t pieces = trace.size();
        FUZZ_CHECK(asf_demux(demuxer) == ASF_DEMUX_FORMAT_ERROR);
        FUZZ_CHECK(reads == reads_after_failure && trace.size() == pieces);
        FUZZ_CHECK(asf_demux_get_error(demuxer) == e && e->offset == before.error_offset &&
                   o.unit == e->unit && o.condition == e->condition);
        FUZZ_CHECK(asf_demux_offset(demuxer) == before.offset);
    } else if (stopped) {
        FUZZ_CHECK(o.result == kStop && o.offset == stop_offset && o.truncated == 0);
    } else {
        // Only `read` ended it, at the end of the input, having consumed all.
        FUZZ_CHECK(read_ended && o.result == kEndOfInput && o.offset == input_size);
    }
    return o;
}

struct Control {
    unsigned mode;
    unsigned slots;
    unsigned stop_at;
    uint32_t seed;
};

Outcome demux(Run &r) {
    const asf_demux_callbacks c = r.callbacks();
    r.demuxer = asf_demux_create(&c, &r);
    FUZZ_CHECK(r.demuxer != nullptr);
    FUZZ_CHECK(asf_demux_get_error(r.demuxer) == nullptr && asf_demux_offset(r.demuxer) == 0 &&
               asf_demux_truncated(r.demuxer) == 0);
    const Outcome o = r.run_once();
    asf_demux_destroy(r.demuxer);
    r.demuxer = nullptr;
    return o;
}

std::vector<const Piece *> only(const std::vector<Piece> &trace, unsigned slots) {
    std::vector<const Piece *> out;
    for (const Piece &p : trace)
        if (p.slot & slots) out.push_back(&p);
    return out;
}

bool same_piece(const Piece &a, const Piece &b) {
    return a.slot == b.slot && a.key == b.key && a.data == b.data && a.has_chunk == b.has_chunk;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    uint8_t control_bytes[4] = {0, 0xFF, 0, 0};
    const size_t control_size = size < 4 ? size : 4;
    std::memcpy(control_bytes, data, control_size);
    const Control control{control_bytes[0], control_bytes[1], control_bytes[2],
                          (uint32_t)control_bytes[3] * 2654435761u + 1};
    // The ASF bytes in a block of exactly their size.
    const size_t asf_size = size - control_size;
    uint8_t *asf = static_cast<uint8_t *>(std::malloc(asf_size ? asf_size : 1));
    if (asf_size) std::memcpy(asf, data + control_size, asf_size);

    Run reference(asf, asf_size);
    const Outcome expected = demux(reference);

    // The chosen cut and slots: the same pieces of those slots, the same outcome.
    {
        Run split(asf, asf_size);
        split.mode = control.mode;
        split.rng = control.seed;
        split.slots = control.slots;
        split.ignored_result = -1;
        FUZZ_CHECK(demux(split) == expected);
        const auto want = only(reference.trace, control.slots);
        FUZZ_CHECK(split.trace.size() == want.size());
        for (size_t i = 0; i < want.size(); i++) FUZZ_CHECK(same_piece(split.trace[i], *want[i]));
    }
    // No slot but `read`: the same checks pass or fail at the same byte.
    {
        Run empty(asf, asf_size);
        empty.mode = control.mode / 6 + 1;
        empty.rng = control.seed ^ 0x9E3779B9u;
        empty.slots = 0;
        FUZZ_CHECK(demux(empty) == expected);
        FUZZ_CHECK(empty.trace.empty());
    }
    // Stopping from `payload` at the start of a logical payload.
    if (control.stop_at != 0) {
        long payloads = 0;
        size_t stop_piece = 0;
        for (size_t i = 0; i < reference.trace.size(); i++)
            if (reference.trace[i].slot == kPayload && ++payloads == (long)control.stop_at) {
                stop_piece = i;
                break;
            }
        Run stopping(asf, asf_size);
        stopping.mode = control.mode;
        stopping.rng = control.seed;
        stopping.stop_at = control.stop_at;
        const asf_demux_callbacks c = stopping.callbacks();
        stopping.demuxer = asf_demux_create(&c, &stopping);
        FUZZ_CHECK(stopping.demuxer != nullptr);
        const Outcome first = stopping.run_once();
        if (payloads < (long)control.stop_at) {
            FUZZ_CHECK(!stopping.stopped && first == expected);
            FUZZ_CHECK(stopping.trace.size() == reference.trace.size());
        } else {
            // Everything before the stop as in the reference; the stopping
            // payload's first chunk is a prefix of the whole payload.
            FUZZ_CHECK(stopping.stopped && first.result == kStop && !first.failed);
            FUZZ_CHECK(stopping.trace.size() == stop_piece + 1);
            for (size_t i = 0; i < stop_piece; i++)
                FUZZ_CHECK(same_piece(stopping.trace[i], reference.trace[i]));
            const Piece &got = stopping.trace.back();
            const Piece &whole = reference.trace[stop_piece];
            FUZZ_CHECK(got.key == whole.key &&
                       whole.data.compare(0, got.data.size(), got.data) == 0);
            // The next run reads on from the stop; its own checks must hold.
            stopping.stopped = false;
            stopping.stop_at = 0;
            (void)stopping.run_once();
        }
        asf_demux_destroy(stopping.demuxer);
        stopping.demuxer = nullptr;
    }
    std::free(asf);
    return 0;
}
