// Decoding of the header objects that carry text: Content Description,
// Extended Content Description and Codec List. Every length read from a body
// is checked against what is left of the body before it is used.
#ifndef ASFDEMUX_TAGS_H
#define ASFDEMUX_TAGS_H

#include <cstdint>
#include <string>
#include <vector>

namespace asfdemux {

struct Tag {
    std::string name;
    std::string value;  // text form of the value
    // Descriptor value type: 0 string, 1 bytes, 2 bool, 3 DWORD, 4 QWORD, 5 WORD.
    uint16_t type = 0;
    uint64_t number = 0;  // the value of the integer and bool types
};

struct Codec {
    std::string kind;  // "video", "audio" or "unknown"
    std::string name;
    std::string description;
    uint64_t information_length = 0;
};

// What a decoder found. `error` names the first length that overran the body;
// what was decoded before it is kept.
struct Decoded {
    std::vector<Tag> tags;
    std::vector<Codec> codecs;
    std::string error;
};

// Content Description: title, author, copyright, description, rating.
Decoded decode_content_description(const std::vector<uint8_t> &body);
// Extended Content Description: named, typed descriptors (the WM/ attributes).
Decoded decode_extended_content_description(const std::vector<uint8_t> &body);
// Codec List: codec entries with name and description.
Decoded decode_codec_list(const std::vector<uint8_t> &body);

// UTF-16LE to UTF-8; trailing NULs dropped, unpaired surrogates become U+FFFD.
std::string utf16le_to_utf8(const uint8_t *bytes, std::size_t length);

}  // namespace asfdemux

#endif
