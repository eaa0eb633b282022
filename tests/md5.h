// MD5 (RFC 1321), for comparing media objects with ffmpeg's framemd5 lines.
#ifndef ASF_TEST_MD5_H
#define ASF_TEST_MD5_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace asf_test {

// Pads a copy of the input to whole 64-byte blocks, mixes each block into four 32-bit state words
// and returns these as 32 lowercase hex digits. The string overload passes its bytes to the
// pointer version. Nothing carries over between calls, so the whole message must be in memory;
// length 0 still hashes one block of padding.
inline std::string md5_hex(const uint8_t *data, size_t length) {
    static const uint32_t K[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
        0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
        0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
        0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
        0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
        0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
        0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
        0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
        0xeb86d391};
    static const unsigned S[16] = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};
    std::vector<uint8_t> m(data, data + length);
    // The marker goes in even when the length already fits: 56 bytes become 57, are padded to 120,
    // and the length field makes 128, two blocks.
    m.push_back(0x80);
    while (m.size() % 64 != 56) m.push_back(0);
    // Length in bits, low byte first; widened before the multiplication so a 32-bit size_t cannot
    // wrap.
    for (int i = 0; i < 8; i++) m.push_back((uint8_t)((uint64_t)length * 8 >> (8 * i)));
    uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    for (size_t block = 0; block < m.size(); block += 64) {
        uint32_t w[16];
        for (int i = 0; i < 16; i++) {
            const uint8_t *p = &m[block + 4 * i];
            // The cast keeps a top byte of 0x80 or more from shifting into an int's sign bit.
            w[i] = p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
        for (unsigned i = 0; i < 64; i++) {
            uint32_t f;
            unsigned g;
            if (i < 16) {
                f = (b & c) | (~b & d);
                g = i;
            } else if (i < 32) {
                f = (d & b) | (~d & c);
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            // One row of four shifts per 16 rounds: round 21 takes S[1 * 4 + 1], which is 9.
            const unsigned s = S[(i / 16) * 4 + i % 4];
            // Taken before the rotation of a to d below overwrites its inputs; overflow wraps
            // modulo 2^32 as MD5 needs.
            const uint32_t sum = a + f + K[i] + w[g];
            a = d;
            d = c;
            c = b;
            b += (sum << s) | (sum >> (32 - s));
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
    }
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint32_t word : h)
        for (int i = 0; i < 4; i++) {
            // Low byte first, so a word 0x67452301 prints as 01234567.
            const uint8_t byte = (uint8_t)(word >> (8 * i));
            out += digits[byte >> 4];
            out += digits[byte & 15];
        }
    return out;
}

inline std::string md5_hex(const std::string &bytes) {
    return md5_hex(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

}  // namespace asf_test

#endif  // ASF_TEST_MD5_H
