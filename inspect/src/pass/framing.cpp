/*
 * Turns an input framed as HTTP streaming chunks back into the plain ASF bytes inside it, and
 * passes an input without such framing through unchanged. read() drives a state machine: the first
 * bytes decide between plain and framed, then start_chunk() parses each chunk header and chooses
 * whether the body is copied out, skipped or ends the stream. Input is read ahead into pending_,
 * which fill() tops up. While $H bytes go out, scan_header() looks in them for the packet size,
 * which later lets short $D chunks be padded with zeros to whole packets.
 */
#include "asf_inspect/framing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "stored.h"

namespace asf_inspect {

namespace {

constexpr std::size_t kBasicHeader = 4;     // '$', type, length
constexpr std::size_t kExtendedHeader = 8;  // location id, incarnation, flags, length again
constexpr std::size_t kHeaderObjectPrefix = 30;  // GUID, Size, count, two reserved bytes
constexpr std::size_t kMinimumPacketSizeAt = 92;  // in the File Properties Object

// Bytes outside the printable range are shown in hex: 0x01 gives "$<01>". The cast keeps a byte of
// 0x80 or more at two digits where char is signed.
std::string chunk_name(char type) {
    std::string name = "$";
    if (type >= 0x21 && type < 0x7F) return name + type;
    char hex[8];
    std::snprintf(hex, sizeof hex, "<%02X>", (unsigned char)type);
    return name + hex;
}

}  // namespace

Deframer::Deframer(Source &inner) : inner_(inner), pending_(kReadSize) {}

bool Deframer::framed() const { return framed_; }

// Counts what was taken from the inner Source, chunk headers and read-ahead included, but not the
// zeros made up as padding.
uint64_t Deframer::raw_bytes() const { return raw_bytes_; }

std::string Deframer::error() const { return inner_failed_ ? inner_.error() : error_; }

int64_t Deframer::fail(std::string message) {
    error_ = "HTTP streaming framing: " + message;
    state_ = State::failed;
    return -1;
}

// Makes at least `want` bytes available in one piece at pending_start_; `want` must fit in
// pending_. False has two meanings, told apart by state_: failed after a read error, otherwise the
// input ended and the bytes it did give stay pending. The bytes may move, so a pointer into
// pending_ taken earlier is stale afterwards.
bool Deframer::fill(std::size_t want) {
    if (pending() >= want) return true;
    std::memmove(pending_.data(), pending_.data() + pending_start_, pending());
    // The count has to be taken while pending_start_ still has its old value.
    pending_end_ = pending();
    pending_start_ = 0;
    while (pending_end_ < want) {
        const int64_t n = inner_.read(pending_.data() + pending_end_, pending_.size() - pending_end_);
        if (n < 0) {
            inner_failed_ = true;
            state_ = State::failed;
            return false;
        }
        if (n == 0) return false;
        pending_end_ += (std::size_t)n;
        raw_bytes_ += (uint64_t)n;
    }
    return true;
}

int64_t Deframer::read(uint8_t *buffer, std::size_t capacity) {
    if (capacity == 0) return 0;
    for (;;) {
        switch (state_) {
        case State::detecting: {
            const std::size_t need = kBasicHeader + kExtendedHeader + sizeof kHeaderObjectGuid;
            // The result is not tested because an input shorter than these 28 bytes is simply
            // plain; only a read error stops here.
            fill(need);
            if (state_ == State::failed) return -1;
            const uint8_t *p = pending_.data() + pending_start_;
            // The size test comes first, so that the bytes compared after it were really read. '$'
            // and 'H' alone could be chance: both length fields must agree and the Header Object's
            // GUID must follow the 12 bytes of chunk headers.
            framed_ = pending() >= need && p[0] == '$' && p[1] == 'H' &&
                      le16(p + 2) >= kExtendedHeader + sizeof kHeaderObjectGuid &&
                      le16(p + 10) == le16(p + 2) &&
                      std::memcmp(p + kBasicHeader + kExtendedHeader, kHeaderObjectGuid,
                                  sizeof kHeaderObjectGuid) == 0;
            state_ = framed_ ? State::chunk_header : State::plain;
            break;
        }
        case State::plain: {
            // The bytes read for detection go out first, or the caller would miss the start of the
            // input.
            if (pending() > 0) {
                const std::size_t n = std::min(capacity, pending());
                std::memcpy(buffer, pending_.data() + pending_start_, n);
                pending_start_ += n;
                return (int64_t)n;
            }
            // Past the first bytes a plain input goes straight to the caller.
            const int64_t n = inner_.read(buffer, capacity);
            if (n > 0) raw_bytes_ += (uint64_t)n;
            if (n < 0) inner_failed_ = true;
            return n;
        }
        case State::chunk_header:
            // False without a failure means the state is now ended, and the next turn of the loop
            // returns 0.
            if (!start_chunk()) {
                if (state_ == State::failed) return -1;
            }
            break;
        case State::asf_bytes: {
            if (chunk_left_ == 0) {
                state_ = padding_left_ != 0 ? State::padding : State::chunk_header;
                break;
            }
            if (!fill(1)) {
                if (state_ == State::failed) return -1;
                // Cut inside a header or data chunk: the ASF bytes end here,
                // and the ASF reader says what that cut.
                state_ = State::ended;
                return 0;
            }
            const std::size_t n = (std::size_t)std::min<uint64_t>(
                std::min<uint64_t>(capacity, chunk_left_), pending());
            std::memcpy(buffer, pending_.data() + pending_start_, n);
            pending_start_ += n;
            chunk_left_ -= n;
            if (chunk_type_ == 'H') scan_header(buffer, n);
            return (int64_t)n;
        }
        // Zeros fill a short $D chunk up to the packet size, so that the next packet starts where
        // a fixed packet size puts it. With packets of 1000 bytes, a chunk holding 600 is followed
        // by 400 zeros.
        case State::padding: {
            const std::size_t n = (std::size_t)std::min<uint64_t>(capacity, padding_left_);
            std::memset(buffer, 0, n);
            padding_left_ -= n;
            if (padding_left_ == 0) state_ = State::chunk_header;
            return (int64_t)n;
        }
        case State::skipping: {
            if (chunk_left_ == 0) {
                state_ = State::chunk_header;
                break;
            }
            // Unlike a cut $H or $D chunk, which ends the ASF bytes quietly, a cut here is
            // reported as a framing error.
            if (!fill(1)) {
                if (state_ == State::failed) return -1;
                return fail("the input ends inside the " + chunk_name(chunk_type_) +
                            " chunk at byte " + std::to_string(chunk_offset_));
            }
            const std::size_t n = (std::size_t)std::min<uint64_t>(chunk_left_, pending());
            pending_start_ += n;
            chunk_left_ -= n;
            break;
        }
        case State::ended:
            return 0;
        case State::failed:
            return -1;
        }
    }
}

// Reads the next chunk's headers; false when the stream ends or fails.
bool Deframer::start_chunk() {
    // Input offset of this chunk's '$': with 4096 bytes read and 1000 still pending, it is 3096.
    chunk_offset_ = raw_bytes_ - pending();
    if (!fill(kBasicHeader)) {
        if (state_ == State::failed) return false;
        if (pending() == 0) {  // the input ends between chunks
            state_ = State::ended;
            return false;
        }
        fail("the input ends inside the chunk header at byte " + std::to_string(chunk_offset_));
        return false;
    }
    const uint8_t *p = pending_.data() + pending_start_;
    const std::string at = " at byte " + std::to_string(chunk_offset_);
    if (p[0] != '$') {
        char found[8];
        std::snprintf(found, sizeof found, "0x%02X", p[0]);
        fail(std::string("the chunk") + at + " starts with " + found + ", not '$'");
        return false;
    }
    chunk_type_ = (char)p[1];
    const uint16_t length = le16(p + 2);
    const std::string name = chunk_name(chunk_type_);
    if (chunk_type_ == 'E' || chunk_type_ == 'C') {
        // End of stream, or a change to another ASF stream, which would need a
        // reader of its own: this ASF stream ends here.
        ended_by_ = chunk_type_;
        state_ = State::ended;
        return false;
    }
    if (chunk_type_ != 'H' && chunk_type_ != 'D') {
        // Other chunk types are not assumed to have an extended header, so the whole declared
        // length after the first four bytes is skipped.
        pending_start_ += kBasicHeader;
        chunk_left_ = length;
        state_ = State::skipping;
        return true;
    }
    // The length counts the extended header too; this check keeps the subtraction below from
    // wrapping.
    if (length < kExtendedHeader) {
        fail("the " + name + " chunk" + at + " declares " + std::to_string(length) +
             " bytes, less than its 8-byte extended header");
        return false;
    }
    if (!fill(kBasicHeader + kExtendedHeader)) {
        if (state_ == State::failed) return false;
        fail("the input ends inside the " + name + " chunk header" + at);
        return false;
    }
    // fill() may have moved the pending bytes.
    p = pending_.data() + pending_start_;
    if (le16(p + 10) != length) {
        fail("the " + name + " chunk" + at + " declares " + std::to_string(length) +
             " bytes and repeats it as " + std::to_string(le16(p + 10)));
        return false;
    }
    if (chunk_type_ == 'H' && data_started_) {
        fail("a $H chunk" + at + " follows data chunks without a $C stream change");
        return false;
    }
    chunk_left_ = length - kExtendedHeader;
    padding_left_ = 0;
    if (chunk_type_ == 'D') {
        data_started_ = true;
        // A packet_size_ of 0 means none was found: chunks of any length then pass, without
        // padding.
        if (packet_size_ != 0 && chunk_left_ > packet_size_) {
            fail("the $D chunk" + at + " holds " + std::to_string(chunk_left_) +
                 " bytes, more than the packet size " + std::to_string(packet_size_));
            return false;
        }
        if (packet_size_ != 0) padding_left_ = packet_size_ - chunk_left_;
    }
    pending_start_ += kBasicHeader + kExtendedHeader;
    state_ = State::asf_bytes;
    return true;
}

// Works byte by byte, with its position kept in members, because the header may arrive split at
// any point over several reads or $H chunks. It steps from child object to child object by their
// Size fields until it meets the File Properties Object or the header ends.
void Deframer::scan_header(const uint8_t *bytes, std::size_t length) {
    for (std::size_t i = 0; i < length && !scan_done_; i++) {
        const uint64_t at = header_bytes_seen_++;
        if (at < kHeaderObjectPrefix) {
            child_[at] = bytes[i];
            // Byte 23 is the last of the 64-bit Size that follows the 16-byte GUID.
            if (at == 23) header_size_ = le64(child_.data() + 16);
            if (at + 1 == kHeaderObjectPrefix) child_start_ = kHeaderObjectPrefix;
            continue;
        }
        if (at >= header_size_) {  // the Data Object's header follows in the same chunk
            scan_done_ = true;
            break;
        }
        const uint64_t in_child = at - child_start_;
        // Only the start of a child is kept; later bytes are just counted.
        if (in_child < child_.size()) child_[in_child] = bytes[i];
        if (in_child == 23) {
            child_size_ = le64(child_.data() + 16);
            if (child_size_ < 24) scan_done_ = true;  // the ASF reader reports it
        }
        // The last of the field's four bytes, 92 to 95, has now arrived.
        if (in_child == kMinimumPacketSizeAt + 3 &&
            std::memcmp(child_.data(), kFilePropertiesGuid, 16) == 0) {
            packet_size_ = le32(child_.data() + kMinimumPacketSizeAt);
            scan_done_ = true;
        }
        // child_size_ belongs to this child only from its byte 23 on. A child at 30 of Size 104
        // ends with byte 133, so the next one starts at 134.
        if (in_child >= 23 && in_child + 1 == child_size_) child_start_ = at + 1;
    }
}

}  // namespace asf_inspect
