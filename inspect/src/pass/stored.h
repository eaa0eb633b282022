// The GUIDs the pass and the Deframer look for, as stored in a file,
// little-endian integers read from bytes, and bounded buffer growth.
#ifndef ASF_INSPECT_STORED_H
#define ASF_INSPECT_STORED_H

#include <algorithm>
#include <cstdint>
#include <vector>

namespace asf_inspect {

constexpr uint8_t kHeaderObjectGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                           0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr uint8_t kDataObjectGuid[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                         0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr uint8_t kHeaderExtensionGuid[16] = {0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11,
                                              0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr uint8_t kFilePropertiesGuid[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                             0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};

inline uint16_t le16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
inline uint32_t le32(const uint8_t *p) { return (uint32_t)le16(p) | (uint32_t)le16(p + 2) << 16; }
inline uint64_t le64(const uint8_t *p) { return (uint64_t)le32(p) | (uint64_t)le32(p + 4) << 32; }

// Makes room for `needed` bytes, doubling as a vector does but never past
// `limit` (>= needed), so that a buffer bounded by `limit` holds at most that.
inline void grow_within(std::vector<uint8_t> &buffer, uint64_t needed, uint64_t limit) {
    if (needed <= buffer.capacity()) return;
    buffer.reserve((std::size_t)std::min<uint64_t>(std::max<uint64_t>(needed, 2 * buffer.capacity()), limit));
}

}  // namespace asf_inspect

#endif
