// What the pass reads of a data packet of a fixed size by itself, when it
// goes on after damage: where the framing fields lie and which payloads the
// packet holds. It is used to choose where a new library run starts (the
// library's own checks then decide) and to tell a media object that begins
// in a packet from one that continues there; it never feeds the model.
#ifndef ASF_INSPECT_PACKET_H
#define ASF_INSPECT_PACKET_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "asf_inspect/model.h"

namespace asf_inspect {

struct PacketPayload {
    uint8_t stream = 0;
    uint32_t media_object = 0;
    uint32_t offset_into_object = 0;  // 0 for a compressed payload (whole objects)
    uint32_t object_size = 0;         // Media_Object_Size, 0 when not given
    uint32_t data_at = 0;             // first data byte, from the packet's start
    uint32_t data_length = 0;
    bool compressed = false;
};

struct PacketLayout {
    static constexpr std::size_t kMaxPayloads = 64;  // Number_of_Payloads has 6 bits
    uint32_t packet_length = 0;       // the Packet_Length field, 0 when absent
    std::size_t packet_length_at = 0;  // its offset in the packet
    uint32_t padding = 0;
    // An explicit Packet_Length shorter than the packet, with Padding_Length
    // making up the rest: GStreamer's asfmux and some Windows muxers write
    // the payloads up to Packet_Length and pad the packet to its full size.
    bool short_length = false;
    // Bytes between the last payload and the padding that Padding_Length
    // does not count: older Windows Media muxers leave them (zeros).
    uint32_t slack = 0;
    std::size_t padding_at = 0;  // the Padding_Length field
    unsigned padding_width = 0;
    std::size_t flags_at = 0;    // the Length_Type_Flags byte
    std::size_t count = 0;
    std::array<PacketPayload, kMaxPayloads> payloads{};

    // The offset into its media object of the payload whose data starts at
    // `data_at`; -1 when the layout holds no such payload.
    int64_t offset_into_object(uint32_t data_at) const;
    // The payload whose data starts at `data_at` (or the compressed payload
    // holding it), or NULL.
    const PacketPayload *payload_at(uint32_t data_at) const;
};

// Reads the packet at `p`, `size` bytes (the file's fixed packet size), by
// the rules the library checks. True when it holds together; `work` grows by
// the steps taken (at most about one per payload header byte). Only the
// first `available` bytes at `p` are read: where the reading needs more it
// stops (false), `layout` holding the payloads whose headers lay before.
bool read_packet(const uint8_t *p, uint32_t size, PacketLayout &layout, uint64_t &work,
                 std::size_t available = SIZE_MAX);

// The bytes every run after damage is fed before the packets: a Header
// Object with the file's File Properties (its File_ID and packet size) marked
// broadcast, so that the library reads packets until its input ends, and a
// Data Object header.
std::vector<uint8_t> run_header(const FileProperties &properties, uint32_t packet_size);

}  // namespace asf_inspect

#endif
