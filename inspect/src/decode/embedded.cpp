// Tag formats carried inside ASF objects: an ID3v2 tag stored as the value of
// an "ID3" attribute, and the XMP packet of an XMP object.
#include <string>

#include "decoders.h"
#include "keep.h"
#include "text/text.h"

namespace asf_inspect {

namespace {

// Reads width bytes, first byte highest. In syncsafe form each byte gives only its low seven bits,
// as ID3v2 does to keep sync patterns out of its sizes: 00 00 02 01 is 2 x 128 + 1 = 257 when
// syncsafe and 513 when plain. The caller must have checked that width bytes are there.
uint32_t big_endian(const uint8_t *data, unsigned width, bool syncsafe) {
    uint32_t value = 0;
    for (unsigned i = 0; i < width; i++) value = syncsafe ? value << 7 | (data[i] & 0x7F)
                                                          : value << 8 | data[i];
    return value;
}

// Called here with one Latin-1 byte at a time, whose value is also its code point: 0xE9 becomes C3
// A9.
void append_utf8(std::string &out, uint32_t c) {
    if (c < 0x80) {
        out += (char)c;
    } else if (c < 0x800) {
        out += (char)(0xC0 | c >> 6);
        out += (char)(0x80 | (c & 0x3F));
    } else {
        out += (char)(0xE0 | c >> 12);
        out += (char)(0x80 | ((c >> 6) & 0x3F));
        out += (char)(0x80 | (c & 0x3F));
    }
}

// An ID3v2 string in its encoding (0 Latin-1, 1 UTF-16 with BOM, 2 UTF-16BE,
// 3 UTF-8) to UTF-8; NULs between several values become " / ".
std::string id3_text(uint8_t encoding, const uint8_t *data, std::size_t length) {
    std::string out;
    if (encoding == 1 || encoding == 2) {
        std::size_t i = 0;
        bool big = encoding == 2;
        std::string little;  // the UTF-16LE form, converted by the ASF text routine
        // Steps by whole 16-bit units, so an odd last byte is dropped. A byte order mark is
        // honoured wherever it stands, not just at the start, because each of several values may
        // bring its own; the mark itself is not copied.
        for (; i + 1 < length; i += 2) {
            if (data[i] == 0xFE && data[i + 1] == 0xFF) { big = true; continue; }
            if (data[i] == 0xFF && data[i + 1] == 0xFE) { big = false; continue; }
            const uint8_t lo = big ? data[i + 1] : data[i], hi = big ? data[i] : data[i + 1];
            if (lo == 0 && hi == 0) {
                // This is " / " in UTF-16LE. The explicit length 6 is needed, since the
                // constructor would otherwise stop at the first zero byte.
                little += std::string("\x20\x00\x2F\x00\x20\x00", 6);
                continue;
            }
            little += (char)lo;
            little += (char)hi;
        }
        out = utf16le_to_utf8(reinterpret_cast<const uint8_t *>(little.data()), little.size());
    } else {
        for (std::size_t i = 0; i < length; i++) {
            if (data[i] == 0) out += " / ";
            else if (encoding == 3) out += (char)data[i];
            else append_utf8(out, data[i]);
        }
    }
    while (out.size() >= 3 && out.compare(out.size() - 3, 3, " / ") == 0) out.resize(out.size() - 3);
    return out;
}

// The text a frame is shown by: text frames their text, the others what they hold.
std::string id3_frame_text(const std::string &id, const uint8_t *data, std::size_t length) {
    if (length == 0) return "";
    // The bytes start with an encoding byte, and COMM and USLT add a three-letter language, so
    // their text begins at offset 4. With description "a" and value "b", id3_text gives "a / b",
    // and the first separator becomes a colon: "a: b". Plain text frames keep their separators,
    // which stand between equal values.
    if (id[0] == 'T' || id == "COMM" || id == "USLT" || id == "WXXX") {
        std::size_t skip = 1;  // the encoding byte
        if (id == "COMM" || id == "USLT") skip += 3;  // language
        if (skip > length) return "";
        std::string text = id3_text(data[0], data + skip, length - skip);
        // COMM, USLT, TXXX, WXXX: a description, then the value.
        const std::size_t split = text.find(" / ");
        if ((skip > 1 || id == "TXXX" || id == "WXXX") && split != std::string::npos)
            text.replace(split, 3, ": ");
        return text;
    }
    // The remaining URL frames have no encoding byte, so the text starts at offset 0 and is read
    // as Latin-1.
    if (id[0] == 'W') return id3_text(0, data, length);
    if (id == "APIC") {
        // Offset 0 is the encoding byte; the MIME type runs from 1 to its NUL, and the picture
        // type follows. For "image/png" the NUL is at 10 and the type at 11. Without a NUL the
        // scan ends at length and the type is shown as 0.
        std::size_t mime_end = 1;
        while (mime_end < length && data[mime_end] != 0) mime_end++;
        std::string mime(reinterpret_cast<const char *>(data + 1), mime_end - 1);
        const unsigned type = mime_end + 1 < length ? data[mime_end + 1] : 0;
        return "picture, " + (mime.empty() ? std::string("no MIME type") : mime) + ", type " +
               std::to_string(type) + ", frame of " + std::to_string(length) + " bytes";
    }
    return std::to_string(length) + " bytes";
}

}  // namespace

void decode_id3v2(ByteReader &parent, const uint8_t *data, uint64_t length) {
    DecodeContext &context = parent.context();
    const ObjectBody body = parent.field_body(data, length);
    ByteReader reader(body, context, parent.object(), "the ID3 value's end");
    const uint8_t *header = nullptr;
    if (length < 10 || data[0] != 'I' || data[1] != 'D' || data[2] != '3') return;
    if (!reader.fixed("ID3v2 header", 10, header)) return;
    const unsigned version = header[3];
    if (version < 2 || version > 4) return;
    // The stored size leaves out the 10-byte header, hence the addition.
    const uint64_t tag_end = 10 + (uint64_t)big_endian(header + 6, 4, true);
    if (tag_end > length)
        reader.problem("ID3v2 size", 6,
                       "the ID3v2 tag's size " + std::to_string(tag_end - 10) +
                           " runs past the value's end (" + std::to_string(length - 10) +
                           " bytes left)");
    // A tag that claims too much is still read, but only as far as the value goes.
    const uint64_t end = std::min<uint64_t>(tag_end, length);
    // Version 2 has three-byte ids and sizes and no frame flags, 6 bytes in all; later versions
    // use 4 + 4 + 2 flag bytes.
    const unsigned id_size = version == 2 ? 3 : 4, size_size = version == 2 ? 3 : 4;
    const unsigned frame_header = version == 2 ? 6 : 10;
    uint64_t at = 10;
    if (version >= 3 && (header[5] & 0x40) && at + 4 <= end)  // an extended header
        at += big_endian(data + at, 4, version == 4) + (version == 3 ? 4 : 0);
    // A zero byte where an id should start is padding and ends the frames. Every pass moves on by
    // at least the frame header, so the loop ends even with empty frames.
    while (at + frame_header <= end && data[at] != 0) {
        const std::string id(reinterpret_cast<const char *>(data + at), id_size);
        const uint64_t size = big_endian(data + at + id_size, size_size, version == 4);
        if (at + frame_header + size > end) {
            reader.problem("ID3v2 frame size", at + id_size,
                           "frame " + id + " of " + std::to_string(size) +
                               " bytes runs past the ID3v2 tag's end (" +
                               std::to_string(end - at - frame_header) + " bytes left)");
            return;
        }
        // A refused record skips only this frame; the walk goes on, so each later frame is still
        // offered to the budget.
        if (admit_record(context, sizeof(Id3Frame))) {
            Id3Frame frame;
            frame.id = id;
            std::string text = id3_frame_text(id, data + at + frame_header, (std::size_t)size);
            frame.text.size = size;
            if (text.size() > context.options.max_text_chars) {
                // Steps back to a character's first byte. With a limit of 4, "abcé" (61 62 63 C3
                // A9) would be split before A9, so the cut moves to 3 and leaves "abc".
                std::size_t cut = context.options.max_text_chars;
                while (cut > 0 && ((unsigned char)text[cut] & 0xC0) == 0x80) cut--;
                text.resize(cut);
                frame.text.cut = true;
            }
            // When the budget refuses the text, the frame stays in the list with its id and true
            // size.
            if (charge(context, text.size())) frame.text.utf8 = std::move(text);
            context.model.id3.push_back(std::move(frame));
        }
        at += frame_header + size;
    }
}

void decode_xmp(ByteReader &reader) {
    DecodeContext &context = reader.context();
    const uint64_t length = reader.left();
    const uint8_t *packet = nullptr;
    if (!reader.fixed("XMP packet", length, packet)) return;
    Text text;
    text.size = length;
    std::size_t keep = (std::size_t)std::min<uint64_t>(length, context.options.max_text_chars);
    // Cut at a character's first byte, so that the kept text stays UTF-8.
    if (keep < length)
        while (keep > 0 && (packet[keep] & 0xC0) == 0x80) keep--;
    text.cut = keep < length;
    // Charged before the copy is made; on refusal the model still gets the packet's size.
    if (charge(context, keep)) text.utf8.assign(reinterpret_cast<const char *>(packet), keep);
    context.model.xmp = std::move(text);
    reader.finish();
}

}  // namespace asf_inspect
