// UTF-16LE text of ASF fields to UTF-8.
#ifndef ASF_INSPECT_TEXT_H
#define ASF_INSPECT_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace asf_inspect {

// UTF-16LE to UTF-8; trailing NULs dropped, unpaired surrogates become U+FFFD.
// At most `max_units` 16-bit units are converted; `*cut` says whether more
// (other than trailing NULs) followed.
std::string utf16le_to_utf8(const uint8_t *bytes, std::size_t length,
                            std::size_t max_units = SIZE_MAX, bool *cut = nullptr);

// Bytes as lower-case hexadecimal digits.
std::string hex_bytes(const uint8_t *bytes, std::size_t length);

// Printable ASCII bytes as text (others as '?'), up to the first NUL.
std::string ascii_text(const uint8_t *bytes, std::size_t length);

}  // namespace asf_inspect

#endif
