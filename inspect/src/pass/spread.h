// Audio spread error correction: the sender writes a media object's chunks
// into a matrix of `span` rows by rows and sends it by columns, so that a
// lost packet costs scattered chunks, not a run. Unscrambling gives the
// chunks back in their real order.
#ifndef ASF_INSPECT_SPREAD_H
#define ASF_INSPECT_SPREAD_H

#include <cstddef>
#include <cstdint>

#include "asf_inspect/model.h"

namespace asf_inspect {

// True when an object of `size` bytes can be unscrambled: span > 1, the
// object is span x Virtual_Packet_Length bytes and the chunk length divides
// the packet length. Other objects are given out as stored.
bool spread_applies(const AudioSpread &spread, uint64_t size);

// Writes the `size` bytes of `stored` into `out` in their real order.
// Requires spread_applies(spread, size).
void unscramble(const AudioSpread &spread, const uint8_t *stored, std::size_t size, uint8_t *out);

}  // namespace asf_inspect

#endif
