#include "spread.h"

#include <cstring>

namespace asf_inspect {

bool spread_applies(const AudioSpread &spread, uint64_t size) {
    const uint64_t packet = spread.virtual_packet_length, chunk = spread.virtual_chunk_length;
    return spread.span > 1 && packet > 0 && chunk > 0 && packet % chunk == 0 &&
           size == (uint64_t)spread.span * packet;
}

void unscramble(const AudioSpread &spread, const uint8_t *stored, std::size_t size, uint8_t *out) {
    const std::size_t chunk = spread.virtual_chunk_length;
    const std::size_t chunks_per_packet = spread.virtual_packet_length / chunk;
    // Chunk k of the real order is row k / span, column k % span of the
    // matrix, stored column after column.
    for (std::size_t k = 0; k * chunk < size; k++) {
        const std::size_t row = k / spread.span, column = k % spread.span;
        const std::size_t stored_chunk = row + column * chunks_per_packet;
        std::memcpy(out + k * chunk, stored + stored_chunk * chunk, chunk);
    }
}

}  // namespace asf_inspect
