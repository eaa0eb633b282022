// Windows Media HTTP streaming framing: saved captures and `curl URL` output
// wrap the ASF bytes in chunks ("$H" header, "$D" data, "$E" end, "$C", "$M"
// ...), each with a small header of its own. This Source removes the framing
// when the input starts with it and passes a plain ASF input through
// untouched; it never guesses on a plain file.
//
// A chunk starts with a 4-byte basic header: '$', a type letter and a 2-byte
// little-endian length of what follows. In "$H" and "$D" chunks that is an
// 8-byte extended header (location id, incarnation, flags, the length again)
// and then ASF bytes: the header in the "$H" chunks, one data packet per
// "$D" chunk (a shorter one is padded with zeros to the packet size, as the
// server may leave the padding out). "$E" (end of stream) and "$C" (stream
// change: another ASF stream follows) end the ASF stream; any other chunk is
// skipped by its length.
#ifndef ASF_INSPECT_FRAMING_H
#define ASF_INSPECT_FRAMING_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "asf_inspect/inspect.h"

namespace asf_inspect {

class Deframer : public Source {
public:
    explicit Deframer(Source &inner);
    int64_t read(uint8_t *buffer, std::size_t capacity) override;
    std::string error() const override;
    // True once the input was found to be framed (after the first read).
    bool framed() const;
    // Input bytes read from the inner source, framing included.
    uint64_t raw_bytes() const;
    // The chunk type that ended the ASF stream ('E', 'C'), or 0 when the
    // input simply ended.
    char ended_by() const { return ended_by_; }

private:
    enum class State { detecting, plain, chunk_header, asf_bytes, padding, skipping, ended, failed };
    static constexpr std::size_t kReadSize = 64 * 1024;

    // Fills pending_ from the inner source up to `want` bytes; false at the
    // end of the input or on failure (state_ says which).
    bool fill(std::size_t want);
    int64_t fail(std::string message);
    bool start_chunk();
    // Follows the Header Object's children to learn the data packet size.
    void scan_header(const uint8_t *bytes, std::size_t length);

    Source &inner_;
    State state_ = State::detecting;
    std::string error_;
    bool inner_failed_ = false;
    bool framed_ = false;
    char ended_by_ = 0;
    uint64_t raw_bytes_ = 0;

    // Bytes read from the inner source and not yet used.
    std::vector<uint8_t> pending_;
    std::size_t pending_start_ = 0, pending_end_ = 0;
    std::size_t pending() const { return pending_end_ - pending_start_; }

    // The chunk being read.
    char chunk_type_ = 0;
    uint64_t chunk_offset_ = 0;  // raw input byte of its basic header
    uint64_t chunk_left_ = 0;    // ASF (or skipped) bytes still to come
    uint64_t padding_left_ = 0;
    bool data_started_ = false;

    // Header scan: the Header Object's Size and the current child's first
    // bytes, enough to reach File Properties' Minimum_Data_Packet_Size.
    uint64_t header_bytes_seen_ = 0;
    uint64_t header_size_ = 0;
    uint64_t child_start_ = 0, child_size_ = 0;
    std::array<uint8_t, 100> child_{};
    uint32_t packet_size_ = 0;  // 0: unknown
    bool scan_done_ = false;
};

}  // namespace asf_inspect

#endif
