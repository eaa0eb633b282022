/*
 * Checks one data packet by walking a single offset forward through its error correction bytes,
 * length fields and payload headers, and builds the header bytes that go before packets in a new
 * run. read_packet resets the layout, then fills it as it goes, so a false return can still leave
 * fields and payloads behind. The lookups search those counted payloads by data offset. Two limits
 * apply throughout: the packet's own end, and how many bytes may be read.
 */
#include "packet.h"

#include "stored.h"

namespace asf_inspect {

namespace {

// Two-bit length codes 0, 1, 2 and 3 mean a field of 0, 1, 2 and 4 bytes.
unsigned width_of(unsigned code) { return code == 3 ? 4 : code; }

// Little-endian; a width of 0 reads nothing and gives 0, so absent fields need no special case.
uint32_t field(const uint8_t *p, unsigned width) {
    uint32_t value = 0;
    for (unsigned i = 0; i < width; i++) value |= (uint32_t)p[i] << (8 * i);
    return value;
}

}  // namespace

// An ordinary payload matches only at its first data byte, a compressed one anywhere in its range,
// since its sub-payloads start at different offsets.
const PacketPayload *PacketLayout::payload_at(uint32_t data_at) const {
    for (std::size_t n = 0; n < count; n++) {
        const PacketPayload &payload = payloads[n];
        if (payload.compressed ? data_at >= payload.data_at &&
                                     data_at < payload.data_at + payload.data_length
                               : payload.data_at == data_at)
            return &payload;
    }
    return nullptr;
}

int64_t PacketLayout::offset_into_object(uint32_t data_at) const {
    const PacketPayload *payload = payload_at(data_at);
    return payload ? payload->offset_into_object : -1;
}

bool read_packet(const uint8_t *p, uint32_t size, PacketLayout &layout, uint64_t &work,
                 std::size_t available) {
    layout = PacketLayout();
    std::size_t at = 0;
    auto room = [&](std::size_t bytes, std::size_t end) { return at + bytes <= end; };
    // Bytes past `available` are not there to read: the reading stops.
    auto there = [&](std::size_t bytes) { return at + bytes <= available; };
    if (size < 1 || !there(1)) return false;
    if (p[0] & 0x80) {
        // Only the 3-byte form of error correction data passes, so 0x82 is the one first byte with
        // the top bit set that is accepted. Without that bit the flags start at offset 0.
        if ((p[0] & 0x0F) != 2 || (p[0] & 0x10) != 0 || (p[0] & 0x60) != 0 || size < 3 || !there(3))
            return false;
        const unsigned type = p[1] & 0x0F;
        if (type >= 3 || (type == 0 && (p[1] != 0 || p[2] != 0))) return false;
        at = 3;
    }
    if (!room(2, size) || !there(2)) return false;
    layout.flags_at = at;
    const uint8_t flags = p[at], properties = p[at + 1];
    const bool multiple = flags & 1;
    const unsigned padding_type = (flags >> 3) & 3, length_type = (flags >> 5) & 3;
    // Packet_Length may be absent or 2 bytes, the padding field 0, 1 or 2 bytes, and no sequence
    // field is allowed.
    if (((flags >> 1) & 3) != 0 || padding_type == 3 || length_type % 2 != 0 || (flags & 0x80))
        return false;
    const unsigned offset_width = width_of((properties >> 2) & 3);
    // Stream number, object number and replicated length must each take one byte. The payload loop
    // relies on this when it counts a header as 3 + offset_width bytes.
    if ((properties & 3) != 1 || offset_width == 0 || ((properties >> 4) & 3) != 1 ||
        (properties >> 6) != 1)
        return false;
    at += 2;
    const unsigned length_width = width_of(length_type), padding_width = width_of(padding_type);
    if (!room(length_width + padding_width + 6, size) || !there(length_width + padding_width + 6))
        return false;
    layout.packet_length_at = at;
    layout.packet_length = field(p + at, length_width);
    at += length_width;
    layout.padding = field(p + at, padding_width);
    layout.padding_at = at;
    layout.padding_width = padding_width;
    // Steps over Send Time (4 bytes) and Duration (2 bytes), which are not kept.
    at += padding_width + 6;
    if (layout.packet_length > size) return false;
    if (layout.packet_length != 0 && layout.packet_length < size) {
        // With a size of 1000, a length of 900 passes only with padding 100. The sum is taken in
        // 64 bits so that it cannot wrap.
        if ((uint64_t)layout.packet_length + layout.padding != size) return false;
        layout.short_length = true;
    }
    // Keeps `end` from falling before `at`; the earlier room check ensures that size - at does not
    // wrap.
    if (layout.padding > size - at) return false;
    const std::size_t end = size - layout.padding;  // where the padding begins
    const unsigned count = multiple ? p[at] & 0x3F : 1;
    if (multiple) {
        // The top two bits must say that payload lengths are 2 bytes, as the loop reads them. 0x83
        // means three payloads.
        if (!room(1, end) || !there(1) || count == 0 || (p[at] >> 6) != 2) return false;
        at++;
    }
    for (unsigned n = 0; n < count; n++) {
        work++;
        if (!room(3 + offset_width, end) || !there(3 + offset_width)) return false;
        // The count is at most 63, so the index stays within the array. The slot is taken before
        // the replicated data and length are read, hence the decrements where the available bytes
        // run out there.
        PacketPayload &payload = layout.payloads[layout.count++];
        // The top bit is the key frame flag, not part of the stream number.
        payload.stream = p[at] & 0x7F;
        payload.media_object = p[at + 1];
        payload.offset_into_object = field(p + at + 2, offset_width);
        const uint8_t replicated = p[at + 2 + offset_width];
        at += 3 + offset_width;
        payload.compressed = replicated == 1;
        // Replicated data, when present, starts with a 4-byte object size and a 4-byte
        // presentation time, so 2 to 7 cannot be valid; 1 marks a compressed payload.
        if (replicated >= 2 && replicated < 8) return false;
        if (!room(replicated, end)) return false;
        if (replicated >= 8 && !there(4)) {
            layout.count--;  // not read whole
            return false;
        }
        if (replicated >= 8) payload.object_size = field(p + at, 4);
        at += replicated;
        std::size_t data_end = end;
        if (multiple) {
            if (!room(2, end)) return false;
            if (!there(2)) {
                layout.count--;
                return false;
            }
            const uint32_t length = field(p + at, 2);
            at += 2;
            if (length == 0 || !room(length, end)) return false;
            data_end = at + length;
        }
        payload.data_at = (uint32_t)at;
        payload.data_length = (uint32_t)(data_end - at);
        if (payload.compressed) {
            // In a compressed payload this field carries a presentation time, not an offset.
            payload.offset_into_object = 0;
            // Sub-payloads, each a length byte and that many bytes.
            while (at < data_end) {
                work++;
                // The payload stays counted here, because its header was read whole.
                if (!there(1)) return false;
                // Moves at least one byte even for an empty sub-payload, so the loop ends. Lengths
                // 3 and 2 use up 4 + 3 = 7 bytes.
                at += 1 + (std::size_t)p[at];
            }
            // One sub-payload may run past the end only where nothing
            // checks it: the last payload of a packet without padding length.
            if (at > data_end && (multiple || padding_type != 0 || at > size)) return false;
        } else {
            at = data_end;
        }
    }
    if (multiple && padding_type != 0 && at != end) {
        if (at > end) return false;
        layout.slack = (uint32_t)(end - at);
    }
    return at <= size;
}

std::vector<uint8_t> run_header(const FileProperties &properties, uint32_t packet_size) {
    std::vector<uint8_t> out;
    auto put = [&](uint64_t value, unsigned width) {
        for (unsigned i = 0; i < width; i++) out.push_back((uint8_t)(value >> (8 * i)));
    };
    auto guid = [&](const uint8_t (&g)[16]) { out.insert(out.end(), g, g + 16); };
    constexpr uint64_t kFileProperties = 104, kHeaderPrefix = 30, kBroadcast = 1;
    guid(kHeaderObjectGuid);
    // Sizes include the object's own header: 30 + 104 = 134 bytes, followed by the 50-byte Data
    // Object header.
    put(kHeaderPrefix + kFileProperties, 8);
    put(1, 4);  // one child
    put(0x01, 1);
    put(0x02, 1);
    guid(kFilePropertiesGuid);
    put(kFileProperties, 8);
    out.insert(out.end(), properties.file_id.begin(), properties.file_id.end());
    for (int field = 0; field < 6; field++) put(0, 8);  // File_Size .. Preroll: unused
    put(kBroadcast, 4);
    // Minimum and maximum packet size are equal, which declares a fixed size.
    put(packet_size, 4);
    put(packet_size, 4);
    put(properties.maximum_bitrate, 4);
    guid(kDataObjectGuid);
    put(50, 8);
    out.insert(out.end(), properties.file_id.begin(), properties.file_id.end());
    put(0, 8);
    put(0x0101, 2);
    return out;
}

}  // namespace asf_inspect
