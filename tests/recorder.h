// A recording callback set and a `read` that feeds any input in chosen buffer
// sizes. A run turns into a readable trace, one line per callback:
//
//   file_properties File_Size=0 ... Seekable_Flag=1
//   payload stream=1 key=1 object=0 time=5/1 data=00010203
//
// Every buffer handed out is a fresh heap copy of exactly its bytes, freed at
// the next `read`, so the sanitizers catch a read past a buffer or a chunk used
// after its buffer was replaced.
#ifndef ASF_TEST_RECORDER_H
#define ASF_TEST_RECORDER_H

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "asf_builder.h"
#include "asf_demux.h"

namespace asf_test {

inline std::string hex(const uint8_t *p, uint64_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint64_t i = 0; i < n; i++) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

// Which callback slots a run sets; `read` is always set.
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

struct Event {
    std::string key;  // callback name and every argument but the chunk
    std::string data; // the chunk in hex ("" for records without one)
    bool has_chunk = false;
    uint64_t total = 0;  // for raw_object and codec data: the whole run's length
    long buffer_index = 0;       // which input buffer the chunk lies in
    bool starts_buffer = false;  // the chunk begins at its buffer's first byte
    bool ends_buffer = false;    // the chunk reaches its buffer's end
    bool null_chunk = false;     // a chunk-carrying call made with a null chunk
};

class Recorder {
public:
    // Input and how it is cut: buffer sizes are taken from `sizes` in turn,
    // repeating the list; 0 hands out an empty buffer. No sizes: one buffer.
    Bytes input;
    std::vector<size_t> sizes;
    int32_t end_result = 1;          // what `read` returns when the input is used up
    int32_t payload_result = 0;      // returned by `payload`...
    long stop_after_payloads = -1;   // ...once this many calls were made (-1: never)
    unsigned slots = kAllSlots;

    std::vector<Event> events;
    std::vector<std::string> violations;  // chunks outside the current buffer, ...
    long read_calls = 0;
    long payload_calls = 0;
    size_t position = 0;  // bytes of `input` handed out so far

    explicit Recorder(Bytes in = {}, std::vector<size_t> cut = {})
        : input(std::move(in)), sizes(std::move(cut)) {}

    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    asf_demux_callbacks callbacks() const {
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

    // One line per callback call.
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        for (const Event &e : events) out.push_back(line(e.key, e.data, e.has_chunk));
        return out;
    }

    // A run cut by buffer ends merged back into one line: a trace that does
    // not depend on where the input was cut. A chunk continues the previous
    // call when that one had the same arguments and ended its buffer, and this
    // one starts the very next buffer: between two separate runs there is
    // always at least one header byte.
    std::vector<std::string> trace() const {
        std::vector<std::string> out;
        std::string key, data;
        bool open = false, has_chunk = false;
        const Event *previous = nullptr;
        auto flush = [&] {
            if (open) out.push_back(line(key, data, has_chunk));
            open = false;
        };
        for (const Event &e : events) {
            const bool continues = open && has_chunk && e.has_chunk && e.key == key &&
                                   previous->ends_buffer && e.starts_buffer &&
                                   e.buffer_index == previous->buffer_index + 1;
            previous = &e;
            if (continues) {
                data += e.data;
                continue;
            }
            flush();
            key = e.key;
            data = e.data;
            has_chunk = e.has_chunk;
            open = true;
        }
        flush();
        return out;
    }

    const uint8_t *current_buffer() const { return buffer_.get(); }

private:
    std::unique_ptr<uint8_t[]> buffer_;
    size_t buffer_size_ = 0;
    size_t next_size_ = 0;

    static std::string line(const std::string &key, const std::string &data, bool has_chunk) {
        return has_chunk ? key + " data=" + data : key;
    }

    static Recorder *self(void *user_context) { return static_cast<Recorder *>(user_context); }

    void check_chunk(const char *who, const uint8_t *chunk, uint64_t length) {
        if (length == 0) return;
        const uint8_t *b = buffer_.get();
        if (!b || chunk < b || chunk + length > b + buffer_size_)
            violations.push_back(std::string(who) + ": chunk outside the current buffer");
    }

    void add(std::string key, const uint8_t *chunk, uint64_t length, bool has_chunk,
             uint64_t total = 0) {
        Event e;
        e.key = std::move(key);
        e.has_chunk = has_chunk;
        e.total = total;
        e.buffer_index = read_calls;
        e.starts_buffer = chunk && buffer_ && chunk == buffer_.get();
        e.ends_buffer = chunk && buffer_ && chunk + length == buffer_.get() + buffer_size_;
        e.null_chunk = has_chunk && !chunk;
        if (chunk) e.data = hex(chunk, length);
        events.push_back(std::move(e));
    }

    static int32_t on_read(void *user_context, const uint8_t **buffer, uint64_t *buffer_size) {
        Recorder *r = self(user_context);
        r->read_calls++;
        if (*buffer != r->buffer_.get() || *buffer_size != r->buffer_size_)
            r->violations.push_back("read: previous buffer not passed back");
        if (r->position >= r->input.size()) return r->end_result;
        size_t n = r->input.size() - r->position;
        if (!r->sizes.empty()) {
            n = std::min(n, r->sizes[r->next_size_]);
            r->next_size_ = (r->next_size_ + 1) % r->sizes.size();
        }
        r->buffer_.reset(new uint8_t[n ? n : 1]);
        if (n) std::memcpy(r->buffer_.get(), r->input.data() + r->position, n);
        r->buffer_size_ = n;
        r->position += n;
        *buffer = r->buffer_.get();
        *buffer_size = n;
        return 0;
    }

    static int32_t on_raw_object(void *user_context, const uint8_t *guid, const char *name,
                                 const uint8_t *chunk, uint64_t chunk_length,
                                 uint64_t body_length) {
        Recorder *r = self(user_context);
        r->check_chunk("raw_object", chunk, chunk_length);
        r->add("raw_object " + std::string(name) + " " + guid_text(guid) +
                   " body_length=" + std::to_string(body_length),
               chunk, chunk_length, true, body_length);
        return 0;
    }

    static int32_t on_file_properties(void *user_context, uint64_t File_Size,
                                      uint64_t Creation_Date, uint64_t Data_Packets_Count,
                                      uint64_t Play_Duration, uint64_t Send_Duration,
                                      uint64_t Preroll, uint32_t Minimum_Data_Packet_Size,
                                      uint32_t Maximum_Data_Packet_Size, uint32_t Maximum_Bitrate,
                                      uint8_t Broadcast_Flag, uint8_t Seekable_Flag) {
        char s[512];
        std::snprintf(s, sizeof s,
                      "file_properties File_Size=%llu Creation_Date=%llu Data_Packets_Count=%llu "
                      "Play_Duration=%llu Send_Duration=%llu Preroll=%llu Minimum=%u Maximum=%u "
                      "Maximum_Bitrate=%u Broadcast=%u Seekable=%u",
                      (unsigned long long)File_Size, (unsigned long long)Creation_Date,
                      (unsigned long long)Data_Packets_Count, (unsigned long long)Play_Duration,
                      (unsigned long long)Send_Duration, (unsigned long long)Preroll,
                      Minimum_Data_Packet_Size, Maximum_Data_Packet_Size, Maximum_Bitrate,
                      Broadcast_Flag, Seekable_Flag);
        self(user_context)->add(s, nullptr, 0, false);
        return 0;
    }

    static int32_t on_stream_bitrate(void *user_context, uint8_t Stream_Number,
                                     uint32_t Average_Bitrate) {
        self(user_context)
            ->add("stream_bitrate stream=" + std::to_string(Stream_Number) +
                      " bitrate=" + std::to_string(Average_Bitrate),
                  nullptr, 0, false);
        return 0;
    }

    static int32_t on_video_stream(void *user_context, uint8_t Stream_Number,
                                   uint32_t Compression_ID, uint32_t Image_Width,
                                   uint32_t Image_Height, const uint8_t *chunk,
                                   uint32_t chunk_length, uint32_t Codec_Specific_Data_Size) {
        Recorder *r = self(user_context);
        r->check_chunk("video_stream", chunk, chunk_length);
        if (!chunk && chunk_length != 0) r->violations.push_back("video_stream: null chunk with length");
        char s[256];
        std::snprintf(s, sizeof s, "video_stream stream=%u compression=%08x %ux%u codec_size=%u",
                      Stream_Number, Compression_ID, Image_Width, Image_Height,
                      Codec_Specific_Data_Size);
        r->add(s, chunk, chunk_length, true, Codec_Specific_Data_Size);
        return 0;
    }

    static int32_t on_audio_stream(void *user_context, uint8_t Stream_Number,
                                   uint16_t Codec_ID_Format_Tag, uint16_t Number_of_Channels,
                                   uint32_t Samples_Per_Second,
                                   uint32_t Average_Number_of_Bytes_Per_Second,
                                   uint16_t Block_Alignment, uint16_t Bits_Per_Sample,
                                   const uint8_t *chunk, uint32_t chunk_length,
                                   uint16_t Codec_Specific_Data_Size) {
        Recorder *r = self(user_context);
        r->check_chunk("audio_stream", chunk, chunk_length);
        char s[256];
        std::snprintf(s, sizeof s,
                      "audio_stream stream=%u tag=%04x channels=%u rate=%u bytes_per_second=%u "
                      "block=%u bits=%u codec_size=%u",
                      Stream_Number, Codec_ID_Format_Tag, Number_of_Channels, Samples_Per_Second,
                      Average_Number_of_Bytes_Per_Second, Block_Alignment, Bits_Per_Sample,
                      Codec_Specific_Data_Size);
        r->add(s, chunk, chunk_length, true, Codec_Specific_Data_Size);
        return 0;
    }

    static int32_t on_mutual_exclusion(void *user_context, uint32_t mutual_exclusion_count,
                                       uint16_t Stream_Numbers_Count,
                                       uint8_t Bitrate_Exclusion_Flag, uint8_t Stream_Number) {
        char s[160];
        std::snprintf(s, sizeof s, "mutual_exclusion object=%u count=%u bitrate=%u stream=%u",
                      mutual_exclusion_count, Stream_Numbers_Count, Bitrate_Exclusion_Flag,
                      Stream_Number);
        self(user_context)->add(s, nullptr, 0, false);
        return 0;
    }

    static int32_t on_payload(void *user_context, uint32_t Stream_Number, const uint8_t *chunk,
                              uint32_t chunk_length, uint32_t Key_Frame,
                              uint32_t Media_Object_Number, uint32_t Media_Object_Number_Present,
                              uint32_t Presentation_Time, uint32_t Presentation_Time_Present) {
        Recorder *r = self(user_context);
        r->check_chunk("payload", chunk, chunk_length);
        char s[160];
        std::snprintf(s, sizeof s, "payload stream=%u key=%u object=%u/%u time=%u/%u",
                      Stream_Number, Key_Frame, Media_Object_Number, Media_Object_Number_Present,
                      Presentation_Time, Presentation_Time_Present);
        r->add(s, chunk, chunk_length, true);
        r->payload_calls++;
        if (r->stop_after_payloads >= 0 && r->payload_calls >= r->stop_after_payloads)
            return r->payload_result;
        return 0;
    }

    static int32_t on_index_entry(void *user_context, uint8_t simple_index_count,
                                  uint32_t Index_Entries_Count, uint64_t Index_Entry_Time_Interval,
                                  uint32_t Packet_Number, uint16_t Packet_Count) {
        char s[160];
        std::snprintf(s, sizeof s, "index_entry object=%u count=%u interval=%llu packet=%u packets=%u",
                      simple_index_count, Index_Entries_Count,
                      (unsigned long long)Index_Entry_Time_Interval, Packet_Number, Packet_Count);
        self(user_context)->add(s, nullptr, 0, false);
        return 0;
    }
};

// The outcome of one asf_demux call over a whole input.
struct Outcome {
    int32_t result = 0;
    std::string error;  // "unit: function: condition (at byte N)", or "" when none failed
    std::vector<std::string> trace;
    long read_calls = 0;
    uint64_t offset = 0;
    int32_t truncated = 0;
    std::vector<std::string> violations;
};

inline std::string describe(const asf_demux_error *e) {
    if (!e) return "";
    return std::string(e->unit) + ": " + e->function + ": " + e->condition + " (at byte " +
           std::to_string(e->offset) + ")";
}

// Demuxes `input` cut into `sizes` with the slots `slots` set.
inline Outcome demux(const Bytes &input, std::vector<size_t> sizes = {}, unsigned slots = kAllSlots) {
    Recorder r(input, std::move(sizes));
    r.slots = slots;
    const asf_demux_callbacks c = r.callbacks();
    asf_demux_state *d = asf_demux_create(&c, &r);
    Outcome o;
    o.result = asf_demux(d);
    o.error = describe(asf_demux_get_error(d));
    o.offset = asf_demux_offset(d);
    o.truncated = asf_demux_truncated(d);
    asf_demux_destroy(d);
    o.trace = r.trace();
    o.read_calls = r.read_calls;
    o.violations = r.violations;
    return o;
}

// What a run consumed and how it ended, whatever it delivered: runs that
// differ only in which slots are set must agree on it.
inline std::string consumption(const Outcome &o) {
    return "result=" + std::to_string(o.result) + " error=[" + o.error + "] offset=" +
           std::to_string(o.offset) + " read_calls=" + std::to_string(o.read_calls) +
           " truncated=" + std::to_string(o.truncated);
}

// Buffers that cut the input once, after its first `first` bytes.
inline std::vector<size_t> split_at(size_t first) { return {first, static_cast<size_t>(-1)}; }

// Buffer size patterns every case is worth running at: one buffer, single
// bytes, small odd sizes, and an empty buffer between bytes.
inline std::vector<std::vector<size_t>> buffer_patterns() {
    return {{}, {1}, {2}, {3}, {7}, {13}, {64}, {1, 0}, {5, 0, 2}};
}

// Every buffer pattern and every single split point of `input`.
inline std::vector<std::vector<size_t>> every_cut(const Bytes &input) {
    std::vector<std::vector<size_t>> cuts = buffer_patterns();
    for (size_t first = 1; first < input.size(); first++) cuts.push_back(split_at(first));
    return cuts;
}

}  // namespace asf_test

#endif  // ASF_TEST_RECORDER_H
