/*
 * Turns raw field bytes into strings, as UTF-8, hexadecimal digits or printable ASCII. For UTF-16,
 * unit_at reads the units, the loop joins surrogate pairs, and append_utf8 encodes the code
 * points. Lone surrogates are replaced before that last step, so the encoder never gets one.
 */
#include "text.h"

namespace asf_inspect {

namespace {

void append_utf8(std::string &out, uint32_t code) {
    if (code < 0x80) {
        out += (char)code;
    } else if (code < 0x800) {
        out += (char)(0xC0 | (code >> 6));
        out += (char)(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += (char)(0xE0 | (code >> 12));
        out += (char)(0x80 | ((code >> 6) & 0x3F));
        out += (char)(0x80 | (code & 0x3F));
    } else {
        out += (char)(0xF0 | (code >> 18));
        out += (char)(0x80 | ((code >> 12) & 0x3F));
        out += (char)(0x80 | ((code >> 6) & 0x3F));
        out += (char)(0x80 | (code & 0x3F));
    }
}

// Built from single bytes, so neither alignment nor the host's byte order matters.
uint32_t unit_at(const uint8_t *bytes, std::size_t i) {
    return (uint32_t)(bytes[2 * i] | (bytes[2 * i + 1] << 8));
}

}  // namespace

std::string utf16le_to_utf8(const uint8_t *bytes, std::size_t length, std::size_t max_units,
                            bool *cut) {
    // An odd last byte is ignored.
    std::size_t units = length / 2;
    while (units > 0 && unit_at(bytes, units - 1) == 0) units--;
    if (cut) *cut = units > max_units;
    if (units > max_units) units = max_units;
    std::string out;
    out.reserve(units);
    for (std::size_t i = 0; i < units; i++) {
        const uint32_t unit = unit_at(bytes, i);
        // A pair split by max_units has no second half here, and its first becomes U+FFFD.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
            const uint32_t next = unit_at(bytes, i + 1);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                i++;
                continue;
            }
        }
        append_utf8(out, unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
    }
    return out;
}

std::string hex_bytes(const uint8_t *p, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (std::size_t i = 0; i < n; i++) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

std::string ascii_text(const uint8_t *p, std::size_t n) {
    std::string out;
    // A field without a NUL ends at n.
    for (std::size_t i = 0; i < n && p[i] != 0; i++)
        out += p[i] >= 0x20 && p[i] < 0x7F ? (char)p[i] : '?';
    return out;
}

}  // namespace asf_inspect
