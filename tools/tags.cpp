/*
 * Turns the bodies of the text-carrying header objects into tags and codec entries. The three
 * decoders share one pattern: a BodyReader walks the body front to back, records are added as they
 * decode whole, and the reader's overrun text becomes the result's error. Because the reader stays
 * failed after its first overrun, the decoders test it between records rather than after every
 * read. Text passes through utf16le_to_utf8, which drops NUL padding and always yields encodable
 * code points.
 */
#include "tags.h"

namespace asfdemux {

namespace {

// A bounded little-endian reader over one object body. A read past the end
// sets `overrun` with the field's name and returns zeros; every later read
// fails too, so the decoders just check `ok()` at each record.
class BodyReader {
public:
    explicit BodyReader(const std::vector<uint8_t> &body) : body_(body) {}

    bool ok() const { return overrun_.empty(); }
    const std::string &overrun() const { return overrun_; }
    // Cannot wrap below zero: take() moves position_ only after checking the length against this
    // value.
    std::size_t left() const { return body_.size() - position_; }

    // Little-endian: the bytes 34 12 give 0x1234. take() has already moved position_ past the
    // field, so the loop indexes back from it by width. A width above 8 would not fit the result.
    uint64_t integer(std::size_t width, const char *field) {
        if (!take(width, field)) return 0;
        uint64_t value = 0;
        for (std::size_t i = 0; i < width; i++)
            value |= (uint64_t)body_[position_ - width + i] << (8 * i);
        return value;
    }
    // `length` bytes; returns a pointer to them, or nullptr after an overrun.
    const uint8_t *bytes(uint64_t length, const char *field) {
        // The pointer refers into the caller's body, not a copy, so it is good only while that
        // vector lives unchanged.
        if (!take(length, field)) return nullptr;
        return body_.data() + position_ - length;
    }
    std::string text(uint64_t byte_length, const char *field) {
        const uint8_t *p = bytes(byte_length, field);
        return p ? utf16le_to_utf8(p, (std::size_t)byte_length) : std::string();
    }

private:
    // The single gate for all reads. The length is compared as 64 bits before it is narrowed to
    // size_t, and a failed read leaves position_ where it was. Since later calls return at the
    // first test, overrun_ keeps naming the first field that did not fit.
    bool take(uint64_t length, const char *field) {
        if (!ok()) return false;
        if (length > left()) {
            overrun_ = std::string(field) + " (" + std::to_string(length) +
                       " bytes) runs past the end of the body (" + std::to_string(left()) +
                       " bytes left)";
            return false;
        }
        position_ += (std::size_t)length;
        return true;
    }

    const std::vector<uint8_t> &body_;
    std::size_t position_ = 0;
    std::string overrun_;
};

// Lead byte first, then six bits per continuation byte. U+00E9 takes the two-byte branch: 0xC0 | 3
// and 0x80 | 0x29 give C3 A9.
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

std::string hex_bytes(const uint8_t *p, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; i++) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

}  // namespace

std::string utf16le_to_utf8(const uint8_t *bytes, std::size_t length) {
    std::vector<uint16_t> units;
    // The bound i + 1 < length ignores an odd last byte instead of reading past the end.
    for (std::size_t i = 0; i + 1 < length; i += 2)
        units.push_back((uint16_t)(bytes[i] | (bytes[i + 1] << 8)));
    while (!units.empty() && units.back() == 0) units.pop_back();
    std::string out;
    for (std::size_t i = 0; i < units.size(); i++) {
        const uint32_t unit = units[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            // A pair carries ten bits in each half. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
            // = 0x1F600. The extra i++ below skips the low half, which would otherwise be taken
            // for an unpaired one.
            append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            i++;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            append_utf8(out, 0xFFFD);
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

Decoded decode_content_description(const std::vector<uint8_t> &body) {
    static const char *const kNames[] = {"title", "author", "copyright", "description", "rating"};
    static const char *const kLengthFields[] = {"Title_Length", "Author_Length", "Copyright_Length",
                                                "Description_Length", "Rating_Length"};
    Decoded decoded;
    BodyReader reader(body);
    uint64_t lengths[5];
    // The five lengths stand together ahead of the five texts, so all must be read before the
    // first text. If the body ends among them, the text loop never starts.
    for (int i = 0; i < 5; i++) lengths[i] = reader.integer(2, kLengthFields[i]);
    for (int i = 0; i < 5 && reader.ok(); i++) {
        Tag tag;
        tag.name = kNames[i];
        tag.value = reader.text(lengths[i], kLengthFields[i]);
        // An empty field, or one holding only NULs, gives no tag.
        if (reader.ok() && !tag.value.empty()) decoded.tags.push_back(tag);
    }
    decoded.error = reader.overrun();
    return decoded;
}

Decoded decode_extended_content_description(const std::vector<uint8_t> &body) {
    Decoded decoded;
    BodyReader reader(body);
    const uint64_t count = reader.integer(2, "Content_Descriptors_Count");
    for (uint64_t i = 0; i < count && reader.ok(); i++) {
        Tag tag;
        const uint64_t name_length = reader.integer(2, "Descriptor_Name_Length");
        tag.name = reader.text(name_length, "Descriptor_Name");
        tag.type = (uint16_t)reader.integer(2, "Descriptor_Value_Data_Type");
        const uint64_t value_length = reader.integer(2, "Descriptor_Value_Length");
        const uint8_t *value = reader.bytes(value_length, "Descriptor_Value");
        // A descriptor that does not fit whole is dropped, while those already added stay.
        if (!reader.ok()) break;
        const std::size_t n = (std::size_t)value_length;
        // Integers are as wide as their type says; a shorter value is shown as bytes.
        const std::size_t width = tag.type == 2 || tag.type == 3 ? 4 : tag.type == 4 ? 8 : 2;
        if (tag.type == 0) {
            tag.value = utf16le_to_utf8(value, n);
        } else if (tag.type >= 2 && tag.type <= 5 && n >= width) {
            // Only the first width bytes count; extra ones are ignored. A type 3 value of 01 02 00
            // 00 gives 0x0201, shown as "513".
            for (std::size_t b = 0; b < width; b++) tag.number |= (uint64_t)value[b] << (8 * b);
            tag.value =
                tag.type == 2 ? (tag.number ? "true" : "false") : std::to_string(tag.number);
        } else {
            // Unknown types and integers too short for their type are relabelled as bytes, so that
            // type agrees with the text form and number stays 0.
            tag.type = 1;
            // Sixteen bytes still print as 32 hex digits; seventeen print as "<17 bytes>".
            tag.value = n <= 16 ? hex_bytes(value, n) : "<" + std::to_string(n) + " bytes>";
        }
        decoded.tags.push_back(tag);
    }
    decoded.error = reader.overrun();
    return decoded;
}

Decoded decode_codec_list(const std::vector<uint8_t> &body) {
    Decoded decoded;
    BodyReader reader(body);
    reader.bytes(16, "Reserved");
    const uint64_t count = reader.integer(4, "Codec_Entries_Count");
    // The count comes from the body and nothing is allocated from it. An entry takes at least 8
    // bytes, so a huge count ends at the first overrun.
    for (uint64_t i = 0; i < count && reader.ok(); i++) {
        Codec codec;
        const uint64_t type = reader.integer(2, "Type");
        codec.kind = type == 1 ? "video" : type == 2 ? "audio" : "unknown";
        // These two lengths count 16-bit characters, not bytes.
        codec.name = reader.text(2 * reader.integer(2, "Codec_Name_Length"), "Codec_Name");
        codec.description =
            reader.text(2 * reader.integer(2, "Codec_Description_Length"), "Codec_Description");
        codec.information_length = reader.integer(2, "Codec_Information_Length");
        // Reads past the information bytes to reach the next entry; only their length is kept.
        reader.bytes(codec.information_length, "Codec_Information");
        if (reader.ok()) decoded.codecs.push_back(codec);
    }
    decoded.error = reader.overrun();
    return decoded;
}

}  // namespace asfdemux
