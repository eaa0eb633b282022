// repair: a broken download or live capture made whole, byte for byte.
// Every object is copied as it is except what must change: a partial last
// packet (or object) of a cut file is dropped; File Properties' File_Size,
// Data_Packets_Count, Play_Duration and Send_Duration and the Data Object's
// Size and Total_Data_Packets are set from what is there; a live capture's
// broadcast flag is cleared and its seekable flag set; packets that declare
// less than the fixed packet size are padded to it; a file without an index
// gets a Simple Index Object per video stream. The repaired file is then read
// by the library and must pass its checks before it is committed.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "asf_demux.h"
#include "asf_inspect/names.h"
#include "asf_inspect/object_guids.h"
#include "asf_write/write.h"
#include "media_run.h"
#include "source_run.h"

namespace asf_write {

namespace {

using asf_inspect::is_guid;
using asf_inspect::kDataObjectGuid;
using asf_inspect::kExtendedStreamPropertiesGuid;
using asf_inspect::kFilePropertiesGuid;
using asf_inspect::kHeaderObjectGuid;
using asf_inspect::kIndexGuid;
using asf_inspect::kMediaObjectIndexGuid;
using asf_inspect::kSimpleIndexGuid;
using asf_inspect::kStreamPropertiesGuid;
using asf_inspect::kTimecodeIndexGuid;
using Guid = std::array<uint8_t, 16>;  // a File_ID

constexpr uint64_t kObjectHeader = 24;         // GUID and Size
constexpr uint64_t kHeaderObjectHeader = 30;   // plus the count and two reserved bytes
constexpr uint64_t kDataObjectHeader = 50;     // plus File_ID, Total_Data_Packets, Reserved
constexpr uint64_t kMaxKeptObject = 64u << 20;  // each trailing object
// The Header Object, reserved at once at its declared size: within the
// tool's 64 MiB with room for the rest.
constexpr uint64_t kMaxHeader = 48u << 20;
constexpr uint64_t kMaxPacketSize = 4u << 20;   // far above any muxer's
// The scan for a sound packet after damage: library work allowed per byte
// passed (from a pool of at most 64 packets' worth).
constexpr int64_t kScanWorkPerByte = 16;
constexpr uint64_t kIndexInterval100ns = 10000000;  // one entry per second
// Entries of the indexes added, in all: a time far out (a damaged one, say)
// makes an index's entries one per 2, 4, ... seconds instead of a larger index.
constexpr uint32_t kMaxIndexEntries = 1u << 18;
// An index starts at 0 s: a stream that starts later than this gets none,
// rather than an entry per second of nothing before it.
constexpr uint32_t kMaxLeadingIndexSeconds = 60;
// A whole file's Play_Duration may run this long past its last presentation
// time (the last frame's own length) before repair sets it.
constexpr uint64_t kPlayDurationSlackMs = 1000;

// File Properties fields, from the object's start.
constexpr std::size_t kFileSizeField = 40, kPacketsCountField = 56, kPlayDurationField = 64,
                      kSendDurationField = 72, kPrerollField = 80, kFlagsField = 88,
                      kMinimumPacketField = 92, kMaximumPacketField = 96;
constexpr std::size_t kFilePropertiesSize = 104;

uint64_t get_le(const uint8_t *p, int width) {
    uint64_t value = 0;
    for (int i = 0; i < width; i++) value |= (uint64_t)p[i] << (8 * i);
    return value;
}
void set_le(uint8_t *p, uint64_t value, int width) {
    for (int i = 0; i < width; i++) p[i] = (uint8_t)(value >> (8 * i));
}
void put_le(std::vector<uint8_t> &out, uint64_t value, int width) {
    for (int i = 0; i < width; i++) out.push_back((uint8_t)(value >> (8 * i)));
}
int field_width(unsigned type) { return type == 3 ? 4 : (int)type; }  // 0, 1, 2 or 4 bytes

// The input read strictly forward, in exact amounts, with a look ahead of
// bytes not yet taken (the scan for the next sound packet after damage).
class Reader {
public:
    static constexpr std::size_t kBufferSize = 1 << 20;
    // At most `read_size` bytes per read of the input (0: the whole buffer).
    Reader(asf_inspect::Source &input, std::size_t read_size)
        : input_(input),
          // Page aligned: a file source then reads into it directly.
          buffer_(static_cast<uint8_t *>(std::aligned_alloc(4096, kBufferSize))),
          read_size_(read_size == 0 ? kBufferSize : std::min(read_size, kBufferSize)) {}
    // Reads up to `length` bytes; fewer only at the end of the input (or a
    // read error, see failed()).
    std::size_t read(uint8_t *to, std::size_t length) {
        std::size_t done = std::min(length, ahead_.size() - ahead_at_);
        if (done > 0) {
            std::memcpy(to, ahead_.data() + ahead_at_, done);
            ahead_at_ += done;
            if (ahead_at_ == ahead_.size()) ahead_.clear(), ahead_at_ = 0;
        }
        while (done < length) {
            if (left_ == 0 && !refill()) break;
            const std::size_t n = std::min<std::size_t>(left_, length - done);
            std::memcpy(to + done, at_, n);
            at_ += n;
            left_ -= n;
            done += n;
        }
        offset_ += done;
        return done;
    }
    // The next `length` bytes (fewer at the end of the input) at ahead(),
    // not taken: the next read() gives them.
    std::size_t peek(std::size_t length) {
        if (ahead_at_ > (1u << 20) && ahead_at_ * 2 > ahead_.size()) {
            ahead_.erase(ahead_.begin(), ahead_.begin() + (long)ahead_at_);
            ahead_at_ = 0;
        }
        while (ahead_.size() - ahead_at_ < length) {
            if (left_ == 0 && !refill()) break;
            const std::size_t n = std::min<std::size_t>(left_, length - (ahead_.size() - ahead_at_));
            ahead_.insert(ahead_.end(), at_, at_ + n);
            at_ += n;
            left_ -= n;
        }
        return ahead_.size() - ahead_at_;
    }
    const uint8_t *ahead() const { return ahead_.data() + ahead_at_; }
    // Gives back the last `length` bytes read, `bytes`: read again next.
    void unread(const uint8_t *bytes, std::size_t length) {
        if (ahead_at_ >= length) {
            ahead_at_ -= length;
            std::memcpy(ahead_.data() + ahead_at_, bytes, length);
        } else {
            ahead_.erase(ahead_.begin(), ahead_.begin() + (long)ahead_at_);
            ahead_.insert(ahead_.begin(), bytes, bytes + length);
            ahead_at_ = 0;
        }
        offset_ -= length;
    }
    uint64_t offset() const { return offset_; }
    bool failed() const { return failed_; }

private:
    struct Free {
        void operator()(uint8_t *p) const { std::free(p); }
    };

    bool refill() {
        if (ended_ || !buffer_) return false;
        const int64_t n = input_.read(buffer_.get(), read_size_);
        if (n <= 0) {
            ended_ = true;
            failed_ = n < 0;
            return false;
        }
        at_ = buffer_.get();
        left_ = (std::size_t)n;
        return true;
    }

    asf_inspect::Source &input_;
    std::unique_ptr<uint8_t, Free> buffer_;
    std::size_t read_size_;
    const uint8_t *at_ = nullptr;
    std::size_t left_ = 0;
    uint64_t offset_ = 0;
    bool ended_ = false, failed_ = false;
    std::vector<uint8_t> ahead_;  // bytes read from the input, not taken, from ahead_at_
    std::size_t ahead_at_ = 0;
};

// Where the fields of a data packet's header are, and their values.
struct PacketHeader {
    std::size_t length_type_at = 0;  // the Length Type Flags byte
    std::size_t packet_length_at = 0, padding_at = 0, send_time_at = 0;
    std::size_t end = 0;              // first byte after Duration
    int packet_length_width = 0, padding_width = 0;
    uint64_t packet_length = 0, padding = 0;
    uint32_t send_time = 0;
    uint16_t duration = 0;
    uint64_t data_end = 0;  // multiple payloads: the byte after the last one; else 0
};

// Parses the fixed part of a packet header in `p` (`size` bytes); "" or why not.
std::string parse_packet_header(const uint8_t *p, std::size_t size, PacketHeader &h) {
    std::size_t at = 0;
    if (size < 1) return "no byte";
    if (p[0] & 0x80) {  // error correction data present
        if (p[0] & 0x70) return "unknown error correction flags";
        at = 1 + (p[0] & 0x0F);
    }
    if (size < at + 2) return "the header runs past the packet";
    h.length_type_at = at;
    const uint8_t flags = p[at];
    at += 2;  // Length Type Flags, Property Flags
    h.packet_length_width = field_width((flags >> 5) & 3);
    const int sequence_width = field_width((flags >> 1) & 3);
    h.padding_width = field_width((flags >> 3) & 3);
    if (size < at + h.packet_length_width + sequence_width + h.padding_width + 6)
        return "the header runs past the packet";
    h.packet_length_at = at;
    h.packet_length = get_le(p + at, h.packet_length_width);
    at += h.packet_length_width + sequence_width;
    h.padding_at = at;
    h.padding = get_le(p + at, h.padding_width);
    at += h.padding_width;
    h.send_time_at = at;
    h.send_time = (uint32_t)get_le(p + at, 4);
    h.duration = (uint16_t)get_le(p + at + 4, 2);
    h.end = at + 6;
    return "";
}


// Multiple payloads say their lengths: where the last one ends (data_end),
// left 0 when they run past `size` bytes.
void find_payloads_end(const uint8_t *p, std::size_t size, PacketHeader &h) {
    const uint8_t flags = p[h.length_type_at];
    if (flags & 1) {
        const uint8_t properties = p[h.length_type_at + 1];
        const int replicated_width = field_width(properties & 3);
        const int offset_width = field_width((properties >> 2) & 3);
        const int object_width = field_width((properties >> 4) & 3);
        std::size_t q = h.end;
        if (q >= size) return;
        const unsigned count = p[q] & 0x3F;
        const int length_width = field_width((p[q] >> 6) & 3);
        q++;
        for (unsigned i = 0; i < count; i++) {
            const std::size_t fixed = 1 + object_width + offset_width + replicated_width;
            if (q + fixed > size) return;
            q += fixed;
            const uint64_t replicated = get_le(p + q - replicated_width, replicated_width);
            if (q + replicated + length_width > size) return;
            q += replicated;
            const uint64_t length = get_le(p + q, length_width);
            q += length_width;
            if (q + length > size) return;
            q += length;
        }
        h.data_end = q;
    }
}

// A packet that declares fewer bytes than the fixed size, made that size:
// Packet_Length set to it and the padding to what follows the payload data
// (a Padding Length field of two bytes is inserted when there is none). The
// payload data ends where multiple payloads' lengths say, else at the
// declared length less the padding (GStreamer counts its padding outside
// Packet_Length, which the payload lengths show).
bool pad_packet(std::vector<uint8_t> &packet, const PacketHeader &h, uint64_t size,
                std::string &error) {
    const bool multiple = packet[h.length_type_at] & 1;
    if (multiple && h.data_end == 0) {
        error = "its payloads run past it";
        return false;
    }
    const uint64_t data_end = multiple ? h.data_end : h.packet_length - h.padding;
    if (data_end > h.packet_length + h.padding || data_end < h.end) {
        error = "its payloads do not end where its lengths say";
        return false;
    }
    const uint64_t missing = size - data_end;  // bytes to declare as padding
    std::vector<uint8_t> out(packet.begin(), packet.begin() + (long)h.padding_at);
    // The Padding Length field as it is, or wider (its bytes taken from the
    // padding) when the padding does not fit it; a packet without one gets one.
    auto fits = [](uint64_t value, int width) {
        return width > 0 && (width == 4 ? value <= UINT32_MAX : value >> (8 * width) == 0);
    };
    int padding_width = h.padding_width;
    if (!fits(missing, padding_width)) {
        for (const int width : {2, 4})
            if (width > h.padding_width && missing >= (uint64_t)(width - h.padding_width) &&
                fits(missing - (uint64_t)(width - h.padding_width), width)) {
                padding_width = width;
                break;
            }
        if (padding_width == h.padding_width) {
            error = "no room for a Padding Length field that holds the padding";
            return false;
        }
        out[h.length_type_at] =
            (uint8_t)((out[h.length_type_at] & ~0x18) | ((padding_width == 4 ? 3 : padding_width) << 3));
    }
    const uint64_t padding = missing - (uint64_t)(padding_width - h.padding_width);
    set_le(out.data() + h.packet_length_at, size, h.packet_length_width);
    put_le(out, padding, padding_width);
    out.insert(out.end(), packet.begin() + (long)(h.padding_at + h.padding_width),
               packet.begin() + (long)data_end);
    out.resize(size, 0);
    packet.swap(out);
    return true;
}

// A payload of a data packet, by its bytes in the packet.
struct PayloadSpan {
    std::size_t at = 0, end = 0;  // from its Stream Number byte to the end of its data
    uint8_t stream = 0;
    uint32_t object = 0, offset = 0;
    uint32_t object_size = 0;  // Media_Object_Size, 0 when the payload has none
    uint32_t length = 0;       // of its data
    bool compressed = false;  // sub-payloads, each a whole object
};

// The payloads of a sound packet (Packet_Length the packet size); false when
// their lengths do not fit it.
bool list_payloads(const uint8_t *p, std::size_t size, const PacketHeader &h,
                   std::vector<PayloadSpan> &out) {
    out.clear();
    const uint8_t flags = p[h.length_type_at];
    const uint8_t properties = p[h.length_type_at + 1];
    const int replicated_width = field_width(properties & 3);
    const int offset_width = field_width((properties >> 2) & 3);
    const int object_width = field_width((properties >> 4) & 3);
    const bool multiple = flags & 1;
    if (h.padding > size) return false;
    const std::size_t data_end = size - (std::size_t)h.padding;
    std::size_t q = h.end;
    unsigned count = 1;
    int length_width = 0;
    if (multiple) {
        if (q >= data_end) return false;
        count = p[q] & 0x3F;
        length_width = field_width((p[q] >> 6) & 3);
        q++;
    }
    for (unsigned i = 0; i < count; i++) {
        PayloadSpan span;
        span.at = q;
        const std::size_t fixed = 1 + object_width + offset_width + replicated_width;
        if (q + fixed > data_end) return false;
        span.stream = p[q] & 0x7F;
        span.object = (uint32_t)get_le(p + q + 1, object_width);
        span.offset = (uint32_t)get_le(p + q + 1 + object_width, offset_width);
        const uint64_t replicated = get_le(p + q + fixed - replicated_width, replicated_width);
        span.compressed = replicated == 1;
        q += fixed;
        if (q + replicated + length_width > data_end) return false;
        if (replicated >= 8) span.object_size = (uint32_t)get_le(p + q, 4);
        q += replicated;
        const uint64_t length = multiple ? get_le(p + q, length_width) : data_end - q - length_width;
        q += length_width;
        if (q + length > data_end) return false;
        q += length;
        span.end = q;
        span.length = (uint32_t)length;
        out.push_back(span);
    }
    return true;
}

// A multiple-payload packet rebuilt with the payloads `keep` says, moved up,
// and the bytes freed declared as padding; false when there is no room for
// a padding field (or nothing is kept).
bool rebuild_packet(const std::vector<uint8_t> &bytes, const PacketHeader &header,
                    const std::vector<PayloadSpan> &payloads, const std::vector<bool> &keep,
                    uint32_t packet_size, std::vector<uint8_t> &out) {
    const std::size_t kept = (std::size_t)std::count(keep.begin(), keep.end(), true);
    if (kept == 0 || !(bytes[header.length_type_at] & 1)) return false;
    out.assign(bytes.begin(), bytes.begin() + (long)header.end + 1);
    out.back() = (uint8_t)((out.back() & 0xC0) | kept);
    for (std::size_t i = 0; i < payloads.size(); i++)
        if (keep[i])
            out.insert(out.end(), bytes.begin() + (long)payloads[i].at,
                       bytes.begin() + (long)payloads[i].end);
    PacketHeader h = header;
    h.data_end = out.size();
    h.packet_length = out.size();
    h.padding = 0;
    std::string why;
    // pad_packet reads the data end from the payloads and sets the padding.
    return pad_packet(out, h, packet_size, why);
}

// Sound packets on their way out, held while a media object in them is
// incomplete: the fragments of an object that damage cut (open when the
// damage starts and not continued exactly after it, or continued after it
// without its start) are removed from their packets, and a packet left with
// no payload is dropped, so that the output holds only whole media objects.
class HeldPackets {
public:
    static constexpr std::size_t kMaxHeld = 16u << 20;  // bytes; older packets go out as they are

    explicit HeldPackets(uint32_t packet_size) : packet_size_(packet_size) {}

    // A sound packet, its header parsed. False when it was not parsed: it
    // goes out as it is.
    template <typename Write>
    bool add(const std::vector<uint8_t> &packet, const PacketHeader &h, Write &&write) {
        Held held;
        held.bytes = packet;
        held.header = h;
        held.parsed = list_payloads(packet.data(), packet.size(), h, held.payloads);
        held.remove.assign(held.payloads.size(), false);
        const uint64_t seq = first_seq_ + held_.size();
        held_.push_back(std::move(held));
        Held &now = held_.back();
        for (std::size_t i = 0; now.parsed && i < now.payloads.size(); i++) {
            const PayloadSpan &span = now.payloads[i];
            if (span.compressed) continue;
            Open &o = open_[span.stream];
            const bool goes_on = o.active && o.object == span.object &&
                                 (!o.suspended || span.offset == o.received);
            if (!goes_on) {
                if (o.active && o.suspended) cut(o);
                o = Open{};
                o.active = true;
                o.object = span.object;
                // Continued after damage without its start: not whole.
                o.broken = after_damage_[span.stream] && span.offset != 0;
                if (o.broken) objects_cut_++;
                o.from_start = span.offset == 0;
            } else if (span.offset != o.received) {
                o.from_start = false;
            }
            o.suspended = false;
            after_damage_[span.stream] = false;
            o.fragments.push_back({seq, i});
            o.received = (uint64_t)span.offset + span.length;
            if (o.broken) now.remove[i] = true;
            // Whole by its Media_Object_Size: damage after it does not touch it.
            if (!o.broken && o.from_start && span.object_size > 0 && o.received == span.object_size) {
                o.active = false;
                o.fragments.clear();
            }
        }
        return flush(false, write);
    }

    // Damage between the packets held and the next ones: every object open
    // now is cut unless the next payload of its stream continues it exactly.
    void damage() {
        for (Open &o : open_)
            if (o.active) o.suspended = true;
        std::fill(std::begin(after_damage_), std::end(after_damage_), true);
    }

    template <typename Write>
    bool finish(Write &&write) {
        for (Open &o : open_)
            if (o.active && o.suspended) cut(o);
        return flush(true, write);
    }

    uint64_t packets_dropped() const { return packets_dropped_; }
    uint64_t payloads_removed() const { return payloads_removed_; }
    uint64_t objects_cut() const { return objects_cut_; }

private:
    struct Held {
        std::vector<uint8_t> bytes;
        PacketHeader header;
        bool parsed = false;
        std::vector<PayloadSpan> payloads;
        std::vector<bool> remove;
    };
    struct Open {
        bool active = false, broken = false;
        bool suspended = false;   // damage came after its latest fragment
        bool from_start = false;  // its fragments so far follow each other from offset 0
        uint32_t object = 0;
        uint64_t received = 0;  // the end of its latest fragment in the object
        std::vector<std::pair<uint64_t, std::size_t>> fragments;  // packet seq, payload
    };

    // The fragments of an object that damage cut are removed.
    void cut(Open &o) {
        for (const auto &[seq, i] : o.fragments)
            if (seq >= first_seq_) held_[seq - first_seq_].remove[i] = true;
        if (!o.broken) objects_cut_++;
        o.active = false;
        o.fragments.clear();
    }

    // Sends out the packets no open object reaches back to (all at the end,
    // or the oldest past the budget).
    template <typename Write>
    bool flush(bool all, Write &&write) {
        uint64_t oldest = first_seq_ + held_.size();
        for (const Open &o : open_)
            if (o.active && !o.fragments.empty()) oldest = std::min(oldest, o.fragments.front().first);
        while (!held_.empty() &&
               (all || first_seq_ < oldest || held_.size() * (uint64_t)packet_size_ > kMaxHeld)) {
            Held held = std::move(held_.front());
            held_.pop_front();
            first_seq_++;
            if (!emit(held, write)) return false;
        }
        return true;
    }

    template <typename Write>
    bool emit(Held &held, Write &&write) {
        const std::size_t removed = (std::size_t)std::count(held.remove.begin(), held.remove.end(), true);
        if (removed == 0) return write(held.bytes);
        payloads_removed_ += removed;
        std::vector<bool> keep(held.remove.size());
        for (std::size_t i = 0; i < keep.size(); i++) keep[i] = !held.remove[i];
        std::vector<uint8_t> out;
        if (!rebuild_packet(held.bytes, held.header, held.payloads, keep, packet_size_, out)) {
            packets_dropped_++;  // nothing left, or no room for a padding field
            return true;
        }
        return write(out);
    }

    uint32_t packet_size_;
    std::deque<Held> held_;
    uint64_t first_seq_ = 0;
    Open open_[128];
    bool after_damage_[128] = {};
    uint64_t packets_dropped_ = 0, payloads_removed_ = 0, objects_cut_ = 0;
};

// A data packet read by the library on its own: a run fed a header made of
// the file's File_ID and packet size (marked broadcast, so that it reads
// packets until its input ends) and the packet. Says whether it passes every
// check, where the failed one was made, and which payload data the library
// delivered before it.
class PacketCheck {
public:
    struct Chunk {
        std::size_t at = 0, length = 0;  // in the packet
        uint8_t stream = 0;
    };

    PacketCheck(const uint8_t *file_id, uint32_t packet_size) : packet_size_(packet_size) {
        auto put = [&](uint64_t value, int width) { put_le(header_, value, width); };
        header_.insert(header_.end(), std::begin(kHeaderObjectGuid), std::end(kHeaderObjectGuid));
        put(kHeaderObjectHeader + kFilePropertiesSize, 8);
        put(1, 4);  // one child
        put(0x0201, 2);
        header_.insert(header_.end(), std::begin(kFilePropertiesGuid), std::end(kFilePropertiesGuid));
        put(kFilePropertiesSize, 8);
        header_.insert(header_.end(), file_id, file_id + 16);
        for (int field = 0; field < 6; field++) put(0, 8);  // File_Size .. Preroll: unused
        put(1, 4);  // broadcast
        put(packet_size, 4);
        put(packet_size, 4);
        put(0, 4);
        header_.insert(header_.end(), std::begin(kDataObjectGuid), std::end(kDataObjectGuid));
        put(kDataObjectHeader, 8);
        header_.insert(header_.end(), file_id, file_id + 16);
        put(0, 8);
        put(0x0101, 2);
    }

    // True when the `size` bytes at `packet` pass every check as a packet.
    bool passes(const uint8_t *packet, std::size_t size) {
        packet_ = packet;
        size_ = size;
        step_ = 0;
        chunks.clear();
        asf_demux_callbacks callbacks;
        std::memset(&callbacks, 0, sizeof callbacks);
        callbacks.read = on_read;
        callbacks.payload = on_payload;
        asf_demux_state *state = asf_demux_create(&callbacks, this);
        if (!state) return false;
        asf_demux(state);
        const asf_demux_error *error = asf_demux_get_error(state);
        const uint64_t offset = error ? error->offset : asf_demux_offset(state);
        failed_at = (std::size_t)std::min<uint64_t>(
            size, offset > header_.size() ? offset - header_.size() : 0);
        const bool ok = !error && !asf_demux_truncated(state) && size == packet_size_;
        asf_demux_destroy(state);
        return ok;
    }

    std::vector<Chunk> chunks;
    std::size_t failed_at = 0;  // the packet byte the failed check was made at

private:
    static int32_t on_read(void *context, const uint8_t **buffer, uint64_t *size) {
        PacketCheck &c = *static_cast<PacketCheck *>(context);
        if (c.step_ == 2) return 1;
        *buffer = c.step_ == 0 ? c.header_.data() : c.packet_;
        *size = c.step_ == 0 ? c.header_.size() : c.size_;
        c.step_++;
        return 0;
    }
    static int32_t on_payload(void *context, uint32_t stream, const uint8_t *chunk, uint32_t length,
                              uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
        PacketCheck &c = *static_cast<PacketCheck *>(context);
        if (chunk >= c.packet_ && chunk < c.packet_ + c.size_)
            c.chunks.push_back({(std::size_t)(chunk - c.packet_), length, (uint8_t)stream});
        return 0;
    }

    std::vector<uint8_t> header_;
    uint32_t packet_size_;
    const uint8_t *packet_ = nullptr;
    std::size_t size_ = 0;
    int step_ = 0;
};

// What a library run over the repaired file found, for the index and durations.
struct Scan {
    struct KeyFrame {
        uint32_t time_ms = 0;
        uint32_t packet = 0, packets = 1;
    };
    struct VideoStream {
        uint8_t number = 0;
        // The last key frame that starts in each span of `seconds`, by span.
        std::map<uint32_t, KeyFrame> by_span;
        uint32_t seconds = 1;
        uint32_t open_object = UINT32_MAX;  // media object of the last payload
        KeyFrame *open_key = nullptr;
    };
    std::vector<VideoStream> video;
    uint64_t packets_start = 0, packet_size = 1;
    uint32_t max_time_ms = 0;
    // Per stream: the latest presentation time, and the shortest step
    // between two of its times (about one frame): the last object lasts that.
    bool seen[128] = {};
    bool seen_any = false;
    uint32_t last_time[128] = {}, step[128] = {};

    // The reading of the file, for the library's `read` callback.
    Sink *file = nullptr;
    std::vector<uint8_t> buffer;
    uint64_t buffer_offset = 0;   // file offset of buffer[0]
    uint64_t next_offset = 0;

    // Each stream's share of kMaxIndexEntries.
    uint32_t entries_per_stream() const {
        return kMaxIndexEntries / (uint32_t)std::max<std::size_t>(video.size(), 1);
    }
    // Spans twice as long: of two key frames in one, the later is kept.
    static void widen(VideoStream &v) {
        std::map<uint32_t, KeyFrame> wider;
        for (const auto &[span, key] : v.by_span) {
            const auto [k, fresh] = wider.try_emplace(span / 2, key);
            if (!fresh && key.time_ms >= k->second.time_ms) k->second = key;
        }
        if (v.open_key) {
            const KeyFrame open = *v.open_key;
            KeyFrame &kept = wider[open.time_ms / 1000 / (v.seconds * 2)];
            v.open_key = kept.time_ms == open.time_ms && kept.packet == open.packet ? &kept : nullptr;
        }
        v.by_span.swap(wider);
        v.seconds *= 2;
    }

    VideoStream *video_stream(uint32_t number) {
        for (VideoStream &v : video)
            if (v.number == number) return &v;
        return nullptr;
    }
};

int32_t no_raw_object(void *, const uint8_t *, const char *, const uint8_t *, uint64_t, uint64_t) {
    return 0;
}
int32_t no_file_properties(void *, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                           uint32_t, uint32_t, uint32_t, uint8_t, uint8_t) {
    return 0;
}
int32_t no_stream_bitrate(void *, uint8_t, uint32_t) { return 0; }
int32_t no_audio_stream(void *, uint8_t, uint16_t, uint16_t, uint32_t, uint32_t, uint16_t,
                        uint16_t, const uint8_t *, uint32_t, uint16_t) {
    return 0;
}
int32_t no_mutual_exclusion(void *, uint32_t, uint16_t, uint8_t, uint8_t) { return 0; }
int32_t no_index_entry(void *, uint8_t, uint32_t, uint64_t, uint32_t, uint16_t) { return 0; }

int32_t scan_video_stream(void *context, uint8_t number, uint32_t, uint32_t, uint32_t,
                          const uint8_t *, uint32_t, uint32_t) {
    Scan &scan = *static_cast<Scan *>(context);
    if (!scan.video_stream(number)) {
        scan.video.emplace_back();
        scan.video.back().number = number;
    }
    return 0;
}

int32_t scan_payload(void *context, uint32_t stream, const uint8_t *chunk, uint32_t,
                     uint32_t key_frame, uint32_t object, uint32_t, uint32_t time,
                     uint32_t time_present) {
    Scan &scan = *static_cast<Scan *>(context);
    const uint64_t offset = scan.buffer_offset + (uint64_t)(chunk - scan.buffer.data());
    const uint32_t packet = (uint32_t)((offset - scan.packets_start) / scan.packet_size);
    if (time_present) {
        const uint32_t s = stream & 127;
        if (!scan.seen[s]) {
            scan.seen[s] = scan.seen_any = true;
            scan.last_time[s] = time;
        } else if (time > scan.last_time[s]) {
            const uint32_t step = time - scan.last_time[s];
            if (scan.step[s] == 0 || step < scan.step[s]) scan.step[s] = step;
            scan.last_time[s] = time;
        }
        scan.max_time_ms = std::max(scan.max_time_ms, time);
    }
    Scan::VideoStream *video = scan.video_stream(stream);
    if (!video) return 0;
    if (object == video->open_object) {  // the same object goes on
        if (video->open_key) video->open_key->packets = packet - video->open_key->packet + 1;
        return 0;
    }
    video->open_object = object;
    video->open_key = nullptr;
    if (key_frame && time_present) {
        // The last key frame of its span: the latest time in it.
        const auto [k, fresh] = video->by_span.try_emplace(time / 1000 / video->seconds);
        if (fresh || time >= k->second.time_ms) {
            k->second = Scan::KeyFrame{time, packet, 1};
            video->open_key = &k->second;
        }
        if (video->by_span.size() > scan.entries_per_stream()) Scan::widen(*video);
    }
    return 0;
}

int32_t scan_read(void *context, const uint8_t **buffer, uint64_t *size) {
    Scan &scan = *static_cast<Scan *>(context);
    scan.buffer.resize(1 << 20);
    const int64_t n = scan.file->read_at(scan.next_offset, scan.buffer.data(), scan.buffer.size());
    if (n <= 0) return 1;
    scan.buffer_offset = scan.next_offset;
    scan.next_offset += (uint64_t)n;
    *buffer = scan.buffer.data();
    *size = (uint64_t)n;
    return 0;
}

// Runs the library over what was written to `file`: "" when it passes
// every check, else the located failure.
std::string scan_file(Sink &file, Scan &scan) {
    if (!file.flush()) return file.error();
    uint8_t probe;
    if (file.read_at(0, &probe, 1) < 0)
        return file.error().empty() ? file.name() + ": cannot be read back" : file.error();
    scan.file = &file;
    asf_demux_callbacks callbacks;
    std::memset(&callbacks, 0, sizeof callbacks);
    callbacks.raw_object = no_raw_object;
    callbacks.file_properties = no_file_properties;
    callbacks.stream_bitrate = no_stream_bitrate;
    callbacks.video_stream = scan_video_stream;
    callbacks.audio_stream = no_audio_stream;
    callbacks.mutual_exclusion = no_mutual_exclusion;
    callbacks.payload = scan_payload;
    callbacks.index_entry = no_index_entry;
    callbacks.read = scan_read;
    asf_demux_state *state = asf_demux_create(&callbacks, &scan);
    std::string result;
    if (!state) {
        result = "out of memory";
    } else {
        asf_demux(state);
        if (const asf_demux_error *e = asf_demux_get_error(state))
            result = std::string(e->unit) + ": " + e->function + ": " + e->condition +
                     " (at byte " + std::to_string(e->offset) + ")";
        else if (asf_demux_truncated(state))
            result = "truncated (at byte " + std::to_string(asf_demux_offset(state)) + ")";
        asf_demux_destroy(state);
    }
    scan.file = nullptr;
    return result;
}

class Repair {
public:
    Repair(asf_inspect::Source &input, const RepairOptions &options)
        : options_(options), input_(input, options) {}

    Result run() {
        Reader reader(input_, options_.read_size);
        const int code = repair(reader);
        result_.input_bytes = input_.bytes();
        if (code != 0) return std::move(result_);
        if (reader.failed()) {
            fail(input_.error(), 2);
            return std::move(result_);
        }
        result_.written = true;
        return std::move(result_);
    }

private:
    // An interrupted run says so, whatever else went wrong with what was read.
    int fail(const std::string &message, int code) {
        result_.written = false;
        if (input_.interrupted()) {
            result_.error = "interrupted after " + std::to_string(input_.bytes()) +
                            " bytes of input; nothing written";
            result_.status = 2;
            result_.failure = Result::Failure::interrupted;
            return 2;
        }
        result_.error = message;
        result_.status = code;
        result_.failure = code == 1 ? Result::Failure::input : Result::Failure::output;
        return code;
    }
    // An output that cannot be this one.
    int refuse(const std::string &message) {
        const int code = fail(message, 2);
        if (result_.failure == Result::Failure::output) result_.failure = Result::Failure::usage;
        return code;
    }
    std::string at(uint64_t offset) const {
        return " (at byte " + std::to_string(offset) + ")";
    }
    void note(const std::string &what) { notes_.push_back(what); }

    // Appends up to `length` bytes of input to `to`, a block at a time so
    // that a length the input declares costs only the bytes that are there.
    static std::size_t append(Reader &reader, std::vector<uint8_t> &to, uint64_t length) {
        constexpr std::size_t kBlock = 1 << 16;
        std::size_t done = 0;
        while (done < length) {
            const std::size_t n = (std::size_t)std::min<uint64_t>(kBlock, length - done);
            const std::size_t have = to.size();
            to.resize(have + n);
            const std::size_t got = reader.read(to.data() + have, n);
            to.resize(have + got);
            done += got;
            if (got < n) break;
        }
        return done;
    }

    // Every count, size and duration the repair set to another value.
    void note_changed_fields(const uint8_t *properties_before, const uint8_t *properties,
                             const uint8_t *data_before, const uint8_t *data) {
        struct Field {
            const char *name;
            bool in_data_object;
            std::size_t at;
            bool duration;
        };
        static const Field kFields[] = {
            {"File_Size", false, kFileSizeField, false},
            {"Data_Packets_Count", false, kPacketsCountField, false},
            {"Play_Duration", false, kPlayDurationField, true},
            {"Send_Duration", false, kSendDurationField, true},
            {"the Data Object's Size", true, 16, false},
            {"Total_Data_Packets", true, 40, false},
        };
        for (const Field &f : kFields) {
            const uint64_t before = get_le((f.in_data_object ? data_before : properties_before) + f.at, 8);
            const uint64_t after = get_le((f.in_data_object ? data : properties) + f.at, 8);
            if (before == after) continue;
            auto text = [&](uint64_t value) {
                if (!f.duration) return std::to_string(value);
                char seconds[32];
                std::snprintf(seconds, sizeof seconds, "%.3f s", (double)value / 1e7);
                return std::string(seconds);
            };
            note(std::string(f.name) + " " + text(before) + " -> " + text(after));
        }
    }

    int repair(Reader &reader) {
        // The Header Object, kept whole to patch its fields. The input's
        // faults before the packets are told in the words of `check`.
        std::vector<uint8_t> header;
        const std::size_t start = append(reader, header, kHeaderObjectHeader);
        if (start == 0) return fail("empty: the input holds no bytes", 1);
        const std::size_t compared = std::min<std::size_t>(start, 16);
        if (std::memcmp(header.data(), kHeaderObjectGuid, compared) != 0) {
            if (start < 16) {
                std::string hex;
                for (uint8_t b : header) {
                    char two[3];
                    std::snprintf(two, sizeof two, "%02X", b);
                    hex += two;
                }
                return fail("not an ASF stream: the input starts with bytes " + hex +
                            ", not a Header Object (at byte 0)", 1);
            }
            return fail("not an ASF stream: the input starts with GUID " +
                        asf_inspect::guid_text(header.data()) + ", not a Header Object" + at(0),
                        1);
        }
        if (start < kHeaderObjectHeader)
            return fail("truncated: the input ends at byte " + std::to_string(start) +
                        " inside the object at byte 0; nothing to repair", 1);
        const uint64_t header_size = get_le(header.data() + 16, 8);
        if (header_size < kHeaderObjectHeader || header_size > kMaxHeader)
            return fail("the Header Object's Size " + std::to_string(header_size) +
                        " is not repairable" + at(16), 1);
        // Room for the whole Header Object at once: pages the input does not
        // fill are never touched, and a vector grown as it is read would hold
        // the header twice while it moves.
        header.reserve((std::size_t)header_size);
        if (append(reader, header, header_size - kHeaderObjectHeader) <
            header_size - kHeaderObjectHeader)
            return fail("truncated: the input ends at byte " + std::to_string(reader.offset()) +
                        " inside the Header Object at byte 0 of Size " +
                        std::to_string(header_size) + "; nothing to repair", 1);
        std::size_t properties = 0;
        for (uint64_t p = kHeaderObjectHeader; p + kObjectHeader <= header_size;) {
            const uint64_t size = get_le(header.data() + p + 16, 8);
            if (size < kObjectHeader)
                return fail("malformed: the object at byte " + std::to_string(p) + " has Size " +
                            std::to_string(size) + ", smaller than its own header", 1);
            if (size > header_size - p)
                return fail("malformed: the object at byte " + std::to_string(p) + " has Size " +
                            std::to_string(size) + ", past the end of the ASF_Header_Object at "
                            "byte 0 (its Size " + std::to_string(header_size) + " ends at byte " +
                            std::to_string(header_size) + ")", 1);
            if (is_guid(header.data() + p, kFilePropertiesGuid) && size >= kFilePropertiesSize)
                properties = (std::size_t)p;
            p += size;
        }
        if (properties == 0) return fail("the header has no File Properties Object", 1);
        uint8_t *fp = header.data() + properties;
        const uint32_t packet_size = (uint32_t)get_le(fp + kMinimumPacketField, 4);
        if (packet_size == 0 || packet_size != get_le(fp + kMaximumPacketField, 4))
            return fail("packets of variable size (" + std::to_string(packet_size) + " to " +
                        std::to_string(get_le(fp + kMaximumPacketField, 4)) +
                        " bytes) cannot be repaired", 1);
        if (packet_size > kMaxPacketSize)
            return fail("packets of " + std::to_string(packet_size) + " bytes (more than " +
                        std::to_string(kMaxPacketSize) + ") cannot be repaired", 1);
        const bool broadcast = get_le(fp + kFlagsField, 4) & 1;
        // The streams the header defines (Stream Properties Objects, also
        // inside the Header Extension, and Extended Stream Properties): a
        // packet with a payload of another stream is damage (zeros read as a
        // packet of stream 0, say).
        bool defined[128] = {};
        bool any_defined = false;
        for (std::size_t p = kHeaderObjectHeader; p + 90 <= header.size(); p++) {
            if (is_guid(header.data() + p, kStreamPropertiesGuid) && p + 74 <= header.size())
                defined[header[p + 72] & 0x7F] = any_defined = true;
            else if (is_guid(header.data() + p, kExtendedStreamPropertiesGuid))
                defined[header[p + 88] & 0x7F] = any_defined = true;
        }
        auto streams_defined = [&](const std::vector<PacketCheck::Chunk> &chunks) {
            for (const PacketCheck::Chunk &c : chunks)
                if (any_defined && !defined[c.stream & 127]) return false;
            return true;
        };

        std::vector<uint8_t> data_header(kDataObjectHeader);
        const uint64_t data_at = reader.offset();
        if (reader.read(data_header.data(), data_header.size()) < data_header.size())
            return fail("truncated: the input ends at byte " + std::to_string(reader.offset()) +
                        (reader.offset() == data_at ? " after the header"
                                                    : " inside the object at byte " +
                                                          std::to_string(data_at)) +
                        ", before the Data Object's packets; nothing to repair", 1);
        if (!is_guid(data_header.data(), kDataObjectGuid))
            return fail("the Header Object is not followed by a Data Object" + at(data_at), 1);
        // What the fields said before any fix, so that every change is told:
        // File Properties alone, as the header may be tens of megabytes.
        const std::vector<uint8_t> properties_before(header.begin() + (long)properties,
                                                     header.begin() + (long)(properties + kFilePropertiesSize));
        const std::vector<uint8_t> data_header_before = data_header;
        const uint64_t declared_data = get_le(data_header.data() + 16, 8);
        // A live capture's Data Object covers only its own header: its packets
        // run to the end of the input (or to an index).
        const bool open_ended = broadcast || declared_data <= kDataObjectHeader;
        const uint64_t packet_bytes_declared = open_ended ? 0 : declared_data - kDataObjectHeader;

        const std::string name = options_.output.empty()
                                     ? stem_of(options_.input_name) + ".repaired.asf"
                                     : options_.output;
        if (name == "-") return refuse("repair needs a seekable output file, not standard output");
        std::string error;
        out_ = open_output(options_, name, error);
        if (!out_) return refuse(error);
        if (!out_->seekable()) return fail("repair needs a seekable output, not a stream", 2);
        if (!out_->write(header.data(), header.size()) ||
            !out_->write(data_header.data(), data_header.size()))
            return fail(out_->error(), 2);
        const uint64_t packets_start = out_->position();

        // The packets, one at a time.
        uint64_t packets = 0, padded = 0, read_bytes = 0, dropped_bytes = 0, dropped_packets = 0;
        uint64_t send_end_ms = 0;
        bool cut = false;
        std::vector<uint8_t> packet(packet_size), pending;  // pending: a trailing object's start
        auto write_packet = [&](const std::vector<uint8_t> &bytes) {
            if (!out_->write(bytes.data(), packet_size)) return false;
            packets++;
            return true;
        };
        HeldPackets held(packet_size);
        PacketCheck check(data_header.data() + 24, packet_size);
        const uint64_t data_end = open_ended ? UINT64_MAX : reader.offset() + packet_bytes_declared;
        // The first byte of the latest sound packet (its error correction
        // flags): a packet found off the grid after damage must start alike,
        // or one read without its error correction bytes would pass.
        uint8_t shape = 0x82;
        int64_t scan_budget = 0;
        uint64_t payloads_salvaged = 0, padding_mended = 0;
        std::vector<uint8_t> failed, salvaged, skipped;
        // Whether a packet starts at input byte `at`, whose bytes (`have` of
        // them) are at `p`. On the grid it must pass the library's checks; off
        // it, it must also start as sound packets do, hold payloads of streams
        // met, and be followed by another (or by the end of the data, or an
        // object). Each try off the grid costs the bytes the library read, out
        // of a budget that grows by kScanWorkPerByte a byte: the scan stays
        // linear whatever the bytes.
        auto starts_packet = [&](uint64_t at, const uint8_t *p, std::size_t have, bool on_grid) {
            if (at >= data_end) return on_grid;
            have = (std::size_t)std::min<uint64_t>(have, data_end - at);
            if (have < packet_size) return on_grid;  // the input or the data ends inside it
            if (!on_grid && ((p[0] & 0x80) ? p[0] != shape : (shape & 0x80) != 0)) return false;
            if (!on_grid && scan_budget < 0) return false;
            const bool passes = check.passes(p, packet_size);
            if (on_grid) return passes && streams_defined(check.chunks);
            scan_budget -= (int64_t)check.failed_at + 1;
            if (!passes) return false;
            if (!streams_defined(check.chunks)) return false;
            if (have < 2ull * packet_size) return true;
            const uint8_t *next = p + packet_size;
            if (is_guid(next, kSimpleIndexGuid) || is_guid(next, kIndexGuid) ||
                is_guid(next, kMediaObjectIndexGuid) || is_guid(next, kTimecodeIndexGuid))
                return true;
            const bool next_passes = check.passes(next, packet_size);
            scan_budget -= (int64_t)check.failed_at + 1;
            return next_passes;
        };
        // The payloads of a failed packet that the library read whole before
        // its failed check, within its first `limit` bytes, rebuilt as a
        // packet of their own that passes every check: how many (0: none).
        // (`zeroed`: the bytes from `limit` on are zeros the damage wrote, so
        // the last payload before them is sound.)
        bool only_padding = false;  // of the latest salvage: see below
        auto salvage = [&](const std::vector<uint8_t> &bytes, std::size_t limit, bool zeroed,
                           std::vector<uint8_t> &out) -> std::size_t {
            only_padding = false;
            check.passes(bytes.data(), packet_size);
            PacketHeader h;
            if (!parse_packet_header(bytes.data(), bytes.size(), h).empty() ||
                !(bytes[h.length_type_at] & 1) || check.failed_at == 0)
                return 0;
            // A run of zeros up to the failure (a sector, a hole) may have
            // begun inside the payload before it.
            std::size_t zeros = check.failed_at;
            while (zeros > 0 && bytes[zeros - 1] == 0) zeros--;
            const std::size_t end = std::min(limit, check.failed_at);
            const std::size_t sound_end = check.failed_at - zeros >= 8 ? std::min(end, zeros) : end;
            PacketHeader listed = h;
            listed.padding = 0;
            std::vector<PayloadSpan> spans;
            // The payloads that fit before `end`. Unless all of them do, the
            // last one the library read goes too: the header after it failed,
            // and the damage may have begun in its data, whose length nothing
            // checks (bytes lost or overwritten).
            const bool all_fit = list_payloads(bytes.data(), end, listed, spans);
            std::vector<bool> keep(spans.size(), false);
            for (std::size_t i = 0; i < spans.size(); i++)
                for (const PacketCheck::Chunk &c : check.chunks)
                    if (c.at + c.length == spans[i].end && spans[i].end <= sound_end &&
                        (!any_defined || defined[spans[i].stream]) &&
                        (spans[i].compressed || c.length == spans[i].length))
                        keep[i] = true;
            if (!all_fit && !zeroed && !spans.empty()) keep.back() = false;
            if (!rebuild_packet(bytes, h, spans, keep, packet_size, out) ||
                !check.passes(out.data(), out.size()))
                return 0;
            const std::size_t kept = (std::size_t)std::count(keep.begin(), keep.end(), true);
            // Every payload its count declares, the failure after the last:
            // the padding alone was wrong (an encoder that leaves the bytes
            // after the last payload uncounted), which the rebuild mended.
            only_padding = all_fit && kept == spans.size() && kept == (bytes[h.end] & 0x3Fu) &&
                           limit == packet_size;
            return kept;
        };
        // The latest sound packet waits for the next one, which may show
        // that it ran into it.
        std::vector<uint8_t> previous;
        PacketHeader previous_header;
        uint64_t previous_at = 0;
        bool has_previous = false, previous_padded = false;
        auto hold_previous = [&]() {
            if (!has_previous) return true;
            has_previous = false;
            send_end_ms = std::max<uint64_t>(send_end_ms, (uint64_t)previous_header.send_time +
                                                              previous_header.duration);
            return held.add(previous, previous_header, write_packet);
        };
        // A damaged packet's first `length` bytes: its sound payloads kept
        // (none of one that ran into the next: which of them hold the bytes
        // that follow the loss nothing tells), the objects open across it
        // cut unless continued exactly after it.
        enum class Damaged { read_failed, ran_into_next, zeroed_tail };
        auto take_damaged = [&](const std::vector<uint8_t> &bytes, std::size_t length, Damaged how) {
            const std::size_t kept =
                how == Damaged::ran_into_next
                    ? 0 : salvage(bytes, length, how == Damaged::zeroed_tail, salvaged);
            if (kept > 0) {
                PacketHeader now;
                parse_packet_header(salvaged.data(), salvaged.size(), now);
                send_end_ms = std::max<uint64_t>(send_end_ms, (uint64_t)now.send_time + now.duration);
                if (!held.add(salvaged, now, write_packet)) return false;
                if (how == Damaged::read_failed && only_padding) {
                    padding_mended++;  // no damage: the objects go on across it
                    return true;
                }
                payloads_salvaged += kept;
            }
            held.damage();
            dropped_packets++;
            dropped_bytes += length;
            return true;
        };
        // Where the zeros that end the sound packet before a damaged one
        // begin inside its payload data, when they start at a 512-byte
        // sector of the input (a bad sector) or run on for kHoleZeros bytes
        // (a hole an unfinished download leaves); 0 when they do not. (Other
        // zeros are as likely silence as encoders write it.)
        auto zeroed_from = [&]() -> std::size_t {
            constexpr std::size_t kHoleZeros = 16u << 10;
            std::size_t zeros = packet_size;
            while (zeros > 0 && previous[zeros - 1] == 0) zeros--;
            std::size_t run = packet_size - zeros, n = 0;
            while (n < packet_size && failed[n] == 0) n++;
            run += n;
            if (n == packet_size && run < kHoleZeros) {
                const std::size_t have = reader.peek(kHoleZeros);
                for (n = 0; n < have && reader.ahead()[n] == 0; n++) {
                }
                run += n;
            }
            std::vector<PayloadSpan> spans;
            if (packet_size - zeros < 8 || ((previous_at + zeros) % 512 != 0 && run < kHoleZeros) ||
                !list_payloads(previous.data(), previous.size(), previous_header, spans))
                return 0;
            for (const PayloadSpan &span : spans)
                if (span.end - span.length < zeros && zeros < span.end) return zeros;
            return 0;
        };
        while (open_ended || read_bytes < packet_bytes_declared) {
            const std::size_t want =
                open_ended ? packet_size
                           : (std::size_t)std::min<uint64_t>(packet_size,
                                                              packet_bytes_declared - read_bytes);
            const uint64_t packet_at = reader.offset();
            packet.resize(packet_size);
            const std::size_t got = reader.read(packet.data(), want);
            read_bytes += got;
            if (got == 0) {
                if (!open_ended) cut = true;
                break;
            }
            if (open_ended && got >= 16 &&
                (is_guid(packet.data(), kSimpleIndexGuid) || is_guid(packet.data(), kIndexGuid) ||
                 is_guid(packet.data(), kMediaObjectIndexGuid) ||
                 is_guid(packet.data(), kTimecodeIndexGuid))) {
                pending.assign(packet.begin(), packet.begin() + (long)got);
                break;
            }
            PacketHeader h;
            const std::string problem = parse_packet_header(packet.data(), got, h);
            const uint64_t length = h.packet_length_width ? h.packet_length : packet_size;
            const bool whole = got == packet_size;
            if (!whole && (!problem.empty() || got < length)) {  // cut inside the packet
                note("partial last packet of " + std::to_string(got) + " bytes" + at(packet_at) +
                     " dropped");
                cut = true;
                break;
            }
            packet.resize(got);
            bool sound = problem.empty() && length <= packet_size;
            std::vector<uint8_t> &longer = salvaged;
            const bool short_packet = sound && length < packet_size;
            if (short_packet) {
                // A short packet (GStreamer's): padded to the packet size.
                std::string why;
                longer = packet;
                sound = h.padding <= packet_size;
                if (sound) {
                    longer.resize(std::max<std::size_t>(got, (std::size_t)(length + h.padding)));
                    find_payloads_end(longer.data(), longer.size(), h);
                    sound = pad_packet(longer, h, packet_size, why);
                }
            }
            // (A packet cut short reaches here only when it is short itself.)
            if (sound)
                sound = check.passes(short_packet ? longer.data() : packet.data(), packet_size) &&
                        streams_defined(check.chunks);
            if (!sound && !whole) {
                note("partial last packet of " + std::to_string(got) + " bytes" + at(packet_at) +
                     " dropped");
                cut = true;
                break;
            }
            if (sound && short_packet) {
                packet.swap(longer);
                padded++;
            }
            if (sound) {
                shape = packet[0];
                if (!hold_previous()) return fail(out_->error(), 2);
                // A padded packet's fields moved.
                if (!parse_packet_header(packet.data(), packet.size(), previous_header).empty())
                    return fail(out_->error(), 2);
                previous.swap(packet);
                previous_at = packet_at;
                previous_padded = short_packet;
                has_previous = true;
                if (got < want) {  // the input ended right after a short packet
                    cut = true;
                    break;
                }
                continue;
            }
            packet.swap(failed);
            if (has_previous && !previous_padded && previous_at + packet_size == packet_at &&
                failed[0] == 0) {
                if (const std::size_t zeros = zeroed_from()) {
                    has_previous = false;
                    if (!take_damaged(previous, zeros, Damaged::zeroed_tail)) return fail(out_->error(), 2);
                }
            }
            // The sound packet before may have run into this one (bytes lost
            // in it pass where nothing checks a packet's end): if a packet
            // starts inside it, it is damaged too.
            if (has_previous && !previous_padded && previous_at + packet_size == packet_at) {
                reader.unread(failed.data(), packet_size);
                reader.unread(previous.data() + 1, packet_size - 1);
                read_bytes -= 2 * (uint64_t)packet_size - 1;
                const std::size_t have = reader.peek(3 * (std::size_t)packet_size + 16);
                std::size_t found = 0;
                scan_budget = 4 * (int64_t)packet_size;
                for (std::size_t k = 0; k + 1 < packet_size && k < have && !found; k++) {
                    scan_budget = std::min<int64_t>(scan_budget + kScanWorkPerByte,
                                                    64 * (int64_t)packet_size);
                    if (starts_packet(previous_at + 1 + k, reader.ahead() + k, have - k, false))
                        found = k + 1;
                }
                const std::size_t back = found ? found - 1 : 2 * (std::size_t)packet_size - 1;
                skipped.resize(2 * (std::size_t)packet_size);
                read_bytes += reader.read(skipped.data(), back);
                if (found) {
                    has_previous = false;
                    if (!take_damaged(previous, found, Damaged::ran_into_next)) return fail(out_->error(), 2);
                    continue;
                }
            }
            if (!hold_previous()) return fail(out_->error(), 2);
            // A damaged packet. The next packet starts on the grid, or inside
            // this one (bytes were lost in it); else the next packet's bytes
            // are read as a packet in their turn.
            reader.unread(failed.data() + 1, packet_size - 1);
            read_bytes -= packet_size - 1;
            const std::size_t have = reader.peek(3 * (std::size_t)packet_size + 16);
            uint64_t next_at = packet_at + packet_size;
            scan_budget = 4 * (int64_t)packet_size;
            if (!starts_packet(next_at, reader.ahead() + packet_size - 1,
                               have - std::min<std::size_t>(have, packet_size - 1), true)) {
                for (std::size_t k = 0; k + 1 < packet_size && k < have; k++) {
                    scan_budget = std::min<int64_t>(scan_budget + kScanWorkPerByte,
                                                    64 * (int64_t)packet_size);
                    if (starts_packet(packet_at + 1 + k, reader.ahead() + k, have - k, false)) {
                        next_at = packet_at + 1 + k;
                        break;
                    }
                }
            }
            skipped.resize(packet_size);
            read_bytes += reader.read(skipped.data(), (std::size_t)(next_at - packet_at - 1));
            if (!take_damaged(failed, (std::size_t)(next_at - packet_at), Damaged::read_failed)) return fail(out_->error(), 2);
            packet.resize(packet_size);
        }
        if (!hold_previous()) return fail(out_->error(), 2);

        if (!held.finish(write_packet)) return fail(out_->error(), 2);

        // The objects after the Data Object (indexes and others), each kept
        // whole or, when the input ends inside it, dropped.
        bool has_simple_index = false;
        while (!cut) {
            std::vector<uint8_t> object(pending);
            pending.clear();
            const uint64_t object_at = reader.offset() - object.size();
            if (object.size() < kObjectHeader) {
                const std::size_t have = object.size();
                object.resize(kObjectHeader);
                const std::size_t got = reader.read(object.data() + have, kObjectHeader - have);
                if (have + got == 0) break;
                if (have + got < kObjectHeader) {
                    note("partial object of " + std::to_string(have + got) + " bytes" +
                         at(object_at) + " dropped");
                    break;
                }
            }
            const uint64_t size = get_le(object.data() + 16, 8);
            if (size < kObjectHeader || size > kMaxKeptObject) {
                note("bytes from " + std::to_string(object_at) +
                     " that are no object (Size " + std::to_string(size) + ") dropped");
                while (reader.read(packet.data(), packet.size()) > 0) {
                }
                break;
            }
            const std::size_t have = object.size();
            if (append(reader, object, size - have) < size - have) {
                note("partial object of " + std::to_string(size) + " bytes" + at(object_at) +
                     " dropped");
                break;
            }
            const bool index = is_guid(object.data(), kSimpleIndexGuid) || is_guid(object.data(), kIndexGuid) ||
                               is_guid(object.data(), kMediaObjectIndexGuid) ||
                               is_guid(object.data(), kTimecodeIndexGuid);
            if (index && dropped_bytes > 0) {  // it points at packets that moved
                note("index object" + at(object_at) + " dropped, its packets moved");
                continue;
            }
            if (is_guid(object.data(), kSimpleIndexGuid)) has_simple_index = true;
            if (!out_->write(object.data(), object.size())) return fail(out_->error(), 2);
        }
        if (cut && !open_ended && read_bytes < packet_bytes_declared && notes_.empty())
            note("the input ends after packet " + std::to_string(packets));

        // The counts and sizes of what is there.
        if (dropped_bytes > 0)
            note("damaged data dropped: " + std::to_string(dropped_packets) + " packet" +
                 (dropped_packets == 1 ? "" : "s") + ", " + std::to_string(dropped_bytes) +
                 " bytes, " + std::to_string(held.objects_cut()) + " media object" +
                 (held.objects_cut() == 1 ? "" : "s") + " cut" +
                 (payloads_salvaged > 0 ? "; " + std::to_string(payloads_salvaged) +
                                              " sound payloads of the damaged packets kept"
                                        : std::string()) +
                 (held.payloads_removed() > 0
                      ? "; " + std::to_string(held.payloads_removed()) +
                            " payloads of media objects it cut removed from sound packets" +
                            (held.packets_dropped() > 0
                                 ? ", " + std::to_string(held.packets_dropped()) +
                                       " packets left empty dropped"
                                 : std::string())
                      : std::string()));
        const bool fix_durations = cut || broadcast || open_ended || dropped_bytes > 0;
        set_le(data_header.data() + 16, kDataObjectHeader + packets * packet_size, 8);
        set_le(data_header.data() + 40, packets, 8);
        set_le(fp + kPacketsCountField, packets, 8);
        if (fix_durations) set_le(fp + kSendDurationField, send_end_ms * 10000, 8);
        if (broadcast) {
            set_le(fp + kFlagsField, (get_le(fp + kFlagsField, 4) & ~1u) | 2u, 4);
            note("broadcast flag cleared, seekable flag set");
        }
        set_le(fp + kFileSizeField, out_->position(), 8);
        if (!out_->write_at(0, header.data(), header.size()) ||
            !out_->write_at(header.size(), data_header.data(), data_header.size()) ||
            !out_->flush())
            return fail(out_->error(), 2);

        // The library reads the result: its checks, the key frames, the times.
        Scan scan;
        scan.packets_start = packets_start;
        scan.packet_size = packet_size;
        std::string problem = scan_file(*out_, scan);
        if (!problem.empty())
            return fail("the repaired file still fails: " + problem + "; nothing written", 1);

        if (!has_simple_index) {
            const Guid file_id = [&] {
                Guid g;
                std::memcpy(g.data(), data_header.data() + 24, 16);
                return g;
            }();
            const uint64_t preroll_s = get_le(fp + kPrerollField, 8) / 1000;
            for (Scan::VideoStream &video : scan.video) {
                if (video.by_span.empty()) continue;
                // One entry per span, to the last presentation time.
                while (scan.max_time_ms / 1000 / video.seconds >= scan.entries_per_stream())
                    Scan::widen(video);
                const uint32_t first_second = video.by_span.begin()->first * video.seconds;
                if (first_second > preroll_s + kMaxLeadingIndexSeconds) {
                    note("no Simple Index Object added for stream " +
                         std::to_string(video.number) + ": it starts at " +
                         std::to_string(first_second - preroll_s) + " s, and an index counts " +
                         "from 0 s");
                    continue;
                }
                const std::vector<uint8_t> index = simple_index(video, scan.max_time_ms, file_id);
                if (!out_->write(index.data(), index.size())) return fail(out_->error(), 2);
                note("Simple Index Object for stream " + std::to_string(video.number) + " (" +
                     std::to_string((index.size() - 56) / 6) + " entries" +
                     (video.seconds > 1 ? ", one every " + std::to_string(video.seconds) + " s" : "") +
                     ") added");
            }
        }
        uint64_t play_end = scan.max_time_ms;
        for (int s = 0; s < 128; s++)
            if (scan.seen[s] && scan.last_time[s] == scan.max_time_ms)
                play_end = std::max<uint64_t>(play_end, (uint64_t)scan.last_time[s] + scan.step[s]);
        // A whole file keeps its Play_Duration unless it ends before the last
        // presentation time or more than a second after it (a file trimmed by
        // a tool that left the old one): `asfdemux scan` advises the same.
        const uint64_t declared_end = get_le(fp + kPlayDurationField, 8) / 10000;
        const bool duration_wrong = declared_end < scan.max_time_ms ||
                                    declared_end > (uint64_t)scan.max_time_ms + kPlayDurationSlackMs;
        if ((fix_durations || duration_wrong) && scan.seen_any) {
            set_le(fp + kPlayDurationField, play_end * 10000, 8);
            // A Play_Duration within the Preroll would make a negative length.
            if (play_end <= get_le(fp + kPrerollField, 8)) set_le(fp + kPlayDurationField, 0, 8);
        } else if (fix_durations) {
            set_le(fp + kPlayDurationField, 0, 8);
        }
        set_le(fp + kFileSizeField, out_->position(), 8);
        if (!out_->write_at(0, header.data(), header.size()) || !out_->flush())
            return fail(out_->error(), 2);
        Scan final_check;
        final_check.packets_start = packets_start;
        final_check.packet_size = packet_size;
        problem = scan_file(*out_, final_check);
        if (!problem.empty())
            return fail("the repaired file still fails: " + problem + "; nothing written", 1);
        if (input_.interrupted()) return fail("", 2);
        if (!out_->commit()) return fail(out_->error(), 2);
        if (padded) note(std::to_string(padded) + " short packets padded");
        if (padding_mended)
            note(std::to_string(padding_mended) + " packets' Padding_Length mended (the bytes after "
                 "their last payload were uncounted)");
        note_changed_fields(properties_before.data(), fp, data_header_before.data(),
                            data_header.data());
        std::string what;
        for (const std::string &n : notes_) what += "; " + n;
        if (notes_.empty()) what = "; nothing needed fixing";
        result_.output = out_->name();
        result_.changes = notes_;
        result_.lines.push_back({"wrote " + out_->name() + ": " + std::to_string(packets) +
                                     " packets of " + std::to_string(packet_size) + " bytes, " +
                                     std::to_string(out_->position()) + " bytes" + what,
                                 true});
        result_.status = 0;
        return 0;
    }

    // One entry per span: the packet of the last key frame at or before it.
    static std::vector<uint8_t> simple_index(const Scan::VideoStream &video, uint32_t max_time_ms,
                                             const Guid &file_id) {
        const uint32_t entries = max_time_ms / 1000 / video.seconds + 1;
        std::vector<uint8_t> out(std::begin(kSimpleIndexGuid), std::end(kSimpleIndexGuid));
        put_le(out, 56 + 6ull * entries, 8);
        out.insert(out.end(), file_id.begin(), file_id.end());
        put_le(out, kIndexInterval100ns * video.seconds, 8);
        const std::size_t max_count_at = out.size();
        put_le(out, 0, 4);
        put_le(out, entries, 4);
        uint32_t max_count = 0;
        // Before the first key frame the entries point at it, as encoders do.
        auto next = video.by_span.begin();
        Scan::KeyFrame current = next->second;
        for (uint32_t i = 0; i < entries; i++) {
            for (; next != video.by_span.end() && next->first < i; ++next)
                current = next->second;
            const bool exact = next != video.by_span.end() && next->first == i &&
                               next->second.time_ms == (uint64_t)i * 1000 * video.seconds;
            const Scan::KeyFrame &entry = exact ? next->second : current;
            put_le(out, entry.packet, 4);
            put_le(out, entry.packets, 2);
            max_count = std::max(max_count, entry.packets);
        }
        set_le(out.data() + max_count_at, max_count, 4);
        return out;
    }

    const RepairOptions &options_;
    WatchedSource input_;
    Result result_;
    std::unique_ptr<Sink> out_;
    std::vector<std::string> notes_;
};

}  // namespace

Result repair(asf_inspect::Source &input, const RepairOptions &options) {
    return Repair(input, options).run();
}

}  // namespace asf_write
