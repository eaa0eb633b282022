// Little-endian integers read from bytes, and bounded buffer growth.
#ifndef ASF_INSPECT_STORED_H
#define ASF_INSPECT_STORED_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "asf_inspect/object_guids.h"

namespace asf_inspect {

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
