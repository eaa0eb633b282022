// Builds ASF bytes for tests. Calls read like the format:
//
//   header_object({file_properties(fp), audio_stream_properties(1, 0x161, ...)})
//
// GUIDs are written in their stored byte order, integers little-endian, and
// every object's Size is computed from its body unless a test says otherwise.
#ifndef ASF_TEST_BUILDER_H
#define ASF_TEST_BUILDER_H

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace asf_test {

using Bytes = std::vector<uint8_t>;

// Found by ordinary lookup only, since Bytes is a std::vector and argument-dependent lookup
// searches namespace std: callers need to be in asf_test or have a using directive. b has to be a
// different vector from a, because insert may not take iterators into the vector it grows.
inline Bytes &operator+=(Bytes &a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
inline Bytes operator+(Bytes a, const Bytes &b) { return a += b; }

// A braced list picks this overload; a list built at run time goes to the vector one below. Both
// join the parts in order with nothing between them.
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out += p;
    return out;
}
inline Bytes cat(const std::vector<Bytes> &parts) {
    Bytes out;
    for (const Bytes &p : parts) out += p;
    return out;
}

// Shifts out the low `width` bytes, least significant first, and drops the rest: le(0x161, 2)
// gives 61 01. Width 0 gives no bytes, which data_packet relies on for absent fields. Width may be
// at most 8, as a shift by 64 is undefined.
inline Bytes le(uint64_t value, unsigned width) {
    Bytes out;
    for (unsigned i = 0; i < width; i++) out.push_back((uint8_t)(value >> (8 * i)));
    return out;
}
// Braces make a vector of one byte with value v; parentheses would make v zero bytes.
inline Bytes u8(uint8_t v) { return Bytes{v}; }
inline Bytes le16(uint16_t v) { return le(v, 2); }
inline Bytes le32(uint32_t v) { return le(v, 4); }
inline Bytes le64(uint64_t v) { return le(v, 8); }
inline Bytes repeat(uint8_t byte, size_t count) { return Bytes(count, byte); }
// Bytes 0, 1, 2, ... (mod 256) starting at `first`: recognisable payload data.
inline Bytes ramp(size_t count, uint8_t first = 0) {
    Bytes out;
    out.reserve(count);
    // The cast wraps the value, so ramp(3, 0xFE) gives FE FF 00.
    for (size_t i = 0; i < count; i++) out.push_back((uint8_t)(first + i));
    return out;
}

// "75B22630-668E-11CF-A6D9-00AA0062CE6C" -> 30 26 B2 75 8E 66 CF 11 A6 D9 00 AA 00 62 CE 6C
inline Bytes guid(const std::string &text) {
    std::string hex;
    for (char c : text)
        if (c != '-') hex += c;
    // Dashes are already gone and may stand anywhere; what has to be left is two digits for each
    // of the 16 bytes.
    if (hex.size() != 32) throw std::invalid_argument("bad GUID text " + text);
    Bytes raw;
    for (size_t i = 0; i < 32; i += 2) raw.push_back((uint8_t)std::stoul(hex.substr(i, 2), nullptr, 16));
    // The first three groups are stored as little-endian integers of 4, 2 and 2 bytes, so each is
    // reversed; the last eight bytes keep their order. The table in guid_text undoes this and has
    // to change along with it.
    return Bytes{raw[3], raw[2], raw[1], raw[0], raw[5], raw[4], raw[7], raw[6],
                 raw[8], raw[9], raw[10], raw[11], raw[12], raw[13], raw[14], raw[15]};
}

// Stored bytes back to canonical text, for readable traces.
inline std::string guid_text(const uint8_t *g) {
    // Byte indexes in printing order, with -1 for a dash. The table covers the first 12 bytes and
    // the four dashes; the loop after it appends bytes 12 to 15. g must point to 16 readable
    // bytes.
    static const int order[16] = {3, 2, 1, 0, -1, 5, 4, -1, 7, 6, -1, 8, 9, -1, 10, 11};
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (int i : order) {
        if (i < 0) {
            out += '-';
            continue;
        }
        out += digits[g[i] >> 4];
        out += digits[g[i] & 15];
    }
    for (int i = 12; i < 16; i++) {
        out += digits[g[i] >> 4];
        out += digits[g[i] & 15];
    }
    return out;
}

namespace guids {
// Kept as text and turned into stored bytes by guid() when an object is built. The uppercase,
// dashed form equals what guid_text returns, so the two can be compared as strings.
inline const char header[] = "75B22630-668E-11CF-A6D9-00AA0062CE6C";
inline const char data[] = "75B22636-668E-11CF-A6D9-00AA0062CE6C";
inline const char simple_index[] = "33000890-E5B1-11CF-89F4-00A0C90349CB";
inline const char file_properties[] = "8CABDCA1-A947-11CF-8EE4-00C00C205365";
inline const char stream_properties[] = "B7DC0791-A9B7-11CF-8EE6-00C00C205365";
inline const char stream_bitrate[] = "7BF875CE-468D-11D1-8D82-006097C9A2B2";
inline const char content_description[] = "75B22633-668E-11CF-A6D9-00AA0062CE6C";
inline const char encoded_content_encryption[] = "298AE614-2622-4C17-B935-DAE07EE9289C";
inline const char script_command[] = "1EFB1A30-0B62-11D0-A39B-00A0C90348F6";
inline const char marker[] = "F487CD01-A951-11CF-8EE6-00C00C205365";
inline const char header_extension[] = "5FBF03B5-A92E-11CF-8EE3-00C00C205365";
inline const char bitrate_mutual_exclusion[] = "D6E229DC-35DA-11D1-9034-00A0C90349BE";
inline const char codec_list[] = "86D15240-311D-11D0-A3A4-00A0C90348F6";
inline const char extended_content_description[] = "D2D0A440-E307-11D2-97F0-00A0C95EA850";
inline const char error_correction[] = "75B22635-668E-11CF-A6D9-00AA0062CE6C";
inline const char padding[] = "1806D474-CADF-4509-A4BA-9AABCB96AAE8";
inline const char extended_stream_properties[] = "14E6A5CB-C672-4332-8399-A96952065B5A";
inline const char advanced_mutual_exclusion[] = "A08649CF-4775-4670-8A16-6E35357566CD";
inline const char group_mutual_exclusion[] = "D1465A40-5A79-4338-B71B-E36B8FD6C249";
inline const char stream_prioritization[] = "D4FED15B-88D3-454F-81F0-ED5C45999E24";
inline const char bandwidth_sharing[] = "A69609E6-517B-11D2-B6AF-00C04FD908E9";
inline const char language_list[] = "7C4346A9-EFE0-4BFC-B229-393EDE415C85";
inline const char metadata[] = "C5F8CBEA-5BAF-4877-8467-AA8C44FA4CCA";
inline const char metadata_library[] = "44231C94-9498-49D1-A141-1D134E457054";
inline const char index_parameters[] = "D6E229DF-35DA-11D1-9034-00A0C90349BE";
inline const char media_object_index_parameters[] = "6B203BAD-3F11-4E84-ACA8-D7613DE2CFA7";
inline const char timecode_index_parameters[] = "F55E496D-9797-4B5D-8C8B-604DFE9BFB24";
// From here on the values are not object identifiers: the media types go in as stream_type of
// stream_properties, and the mutex ones fit exclusion_type of bitrate_mutual_exclusion.
inline const char audio_media[] = "F8699E40-5B4D-11CF-A8FD-00805F5C442B";
inline const char video_media[] = "BC19EFC0-5B4D-11CF-A8FD-00805F5C442B";
inline const char command_media[] = "59DACFC0-59E6-11D0-A3AC-00A0C90348F6";
inline const char image_media[] = "3AFB65E2-47EF-40F2-AC2C-70A90D71D343";
inline const char no_error_correction[] = "20FB5700-5B55-11CF-A8FD-00805F5C442B";
inline const char mutex_bitrate[] = "D6E22A01-35DA-11D1-9034-00A0C90349BE";
inline const char mutex_language[] = "D6E22A00-35DA-11D1-9034-00A0C90349BE";
}  // namespace guids

// An object with Size = 24 + body length.
inline Bytes object(const std::string &guid_text_form, const Bytes &body) {
    // The 24 are the 16 GUID bytes and the 8 bytes of Size itself, so a 9-byte body gives Size 33
    // and an empty one 24.
    return guid(guid_text_form) + le64(24 + body.size()) + body;
}
// An object whose Size field says `size`, whatever the body holds.
inline Bytes object_with_size(const std::string &guid_text_form, uint64_t size, const Bytes &body) {
    return guid(guid_text_form) + le64(size) + body;
}

// The child count is the number of vector elements, so each element should be exactly one object;
// two objects joined into one element count as one. Mind the parameter order: Reserved2 comes
// first here, although Reserved1 is stored first.
inline Bytes header_object(const std::vector<Bytes> &children, uint8_t Reserved2 = 0x02,
                           uint8_t Reserved1 = 0x01) {
    return object(guids::header, le32((uint32_t)children.size()) + u8(Reserved1) + u8(Reserved2) +
                                     cat(children));
}

// Unlike header_object, this stores the byte length of the children, not their number. Without
// children that length is 0 and Size is 24 + 16 + 2 + 4 = 46.
inline Bytes header_extension(const std::vector<Bytes> &children, uint16_t Reserved_Field_2 = 6) {
    const Bytes data = cat(children);
    return object(guids::header_extension, repeat(0xEE, 16) + le16(Reserved_Field_2) +
                                               le32((uint32_t)data.size()) + data);
}

// The length excludes the 24 header bytes: to fill a gap of 100 bytes, pass 76.
inline Bytes padding_object(size_t body_length) {
    return object(guids::padding, repeat(0, body_length));
}

// The bytes A0 to AF. File properties and data object both default to it, so their File_IDs agree
// unless a test sets one of them.
inline Bytes default_file_id() { return ramp(16, 0xA0); }

// Nothing here is derived from the rest of the file: a test sets File_Size and Data_Packets_Count
// itself, as small_file does with its 3 packets.
struct FileProperties {
    Bytes File_ID = default_file_id();
    uint64_t File_Size = 0;
    uint64_t Creation_Date = 0;
    uint64_t Data_Packets_Count = 0;
    uint64_t Play_Duration = 0;
    uint64_t Send_Duration = 0;
    uint64_t Preroll = 0;
    uint32_t Flags = 2;  // seekable
    // Both sizes match the default packet_size of PacketOptions. No code links them, so a test
    // that changes one side changes the other too if the file is to stay consistent.
    uint32_t Minimum_Data_Packet_Size = 64;
    uint32_t Maximum_Data_Packet_Size = 64;
    uint32_t Maximum_Bitrate = 0;
};

// The body is 16 + 6 * 8 + 4 * 4 = 80 bytes, which makes Size 104. File_ID has to be 16 bytes
// long, or every later field shifts.
inline Bytes file_properties(const FileProperties &fp) {
    return object(guids::file_properties,
                  cat({fp.File_ID, le64(fp.File_Size), le64(fp.Creation_Date),
                       le64(fp.Data_Packets_Count), le64(fp.Play_Duration), le64(fp.Send_Duration),
                       le64(fp.Preroll), le32(fp.Flags), le32(fp.Minimum_Data_Packet_Size),
                       le32(fp.Maximum_Data_Packet_Size), le32(fp.Maximum_Bitrate)}));
}

// A Stream Properties Object from its parts; Type_Specific_Data_Length is the
// length of `type_specific` unless given.
inline Bytes stream_properties(const std::string &stream_type, uint16_t Flags,
                               const Bytes &type_specific, const Bytes &error_correction = {},
                               int64_t Type_Specific_Data_Length = -1) {
    // Negative means derive it; 0 is written as 0. An override changes only this field, while the
    // object's Size still follows the bytes really present.
    const uint32_t tsdl = Type_Specific_Data_Length < 0 ? (uint32_t)type_specific.size()
                                                        : (uint32_t)Type_Specific_Data_Length;
    // Both length fields come before both data blocks, with 54 fixed body bytes in all. Size is
    // therefore 78 plus the two blocks.
    return object(guids::stream_properties,
                  cat({guid(stream_type), guid(guids::no_error_correction), le64(0), le32(tsdl),
                       le32((uint32_t)error_correction.size()), le16(Flags), le32(0), type_specific,
                       error_correction}));
}

inline Bytes audio_format(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t bytes_per_second,
                          uint16_t block_align, uint16_t bits, const Bytes &codec_data) {
    return cat({le16(tag), le16(channels), le32(rate), le32(bytes_per_second), le16(block_align),
                le16(bits), le16((uint16_t)codec_data.size()), codec_data});
}

// The stream number becomes the whole Flags word, so the upper byte stays zero. A test that wants
// other flag bits calls stream_properties with audio_format itself.
inline Bytes audio_stream_properties(uint8_t stream, uint16_t tag, uint16_t channels,
                                     uint32_t rate, uint32_t bytes_per_second,
                                     uint16_t block_align, uint16_t bits,
                                     const Bytes &codec_data = {},
                                     const Bytes &error_correction = {}) {
    return stream_properties(
        guids::audio_media, stream,
        audio_format(tag, channels, rate, bytes_per_second, block_align, bits, codec_data),
        error_correction);
}

// Video type-specific data: encoded size, Reserved_Flags, Format_Data_Size and
// the 40-byte bitmap header followed by the codec data.
inline Bytes video_format(uint32_t width, uint32_t height, uint32_t compression_id,
                          const Bytes &codec_data, uint8_t Reserved_Flags = 2,
                          int64_t Bitmap_Format_Data_Size = -1, int64_t image_width = -1,
                          int64_t image_height = -1) {
    // The override reaches only the size inside the bitmap header; the 16-bit Format_Data_Size
    // before it keeps the real length, so a test can make the two disagree.
    const uint32_t bfds = Bitmap_Format_Data_Size < 0 ? (uint32_t)(40 + codec_data.size())
                                                      : (uint32_t)Bitmap_Format_Data_Size;
    // Negative image sizes mean "same as the encoded size". A negative height for the header is
    // therefore passed as its 32-bit pattern, 0xFFFFFFF0 for -16.
    return cat({le32(width), le32(height), u8(Reserved_Flags), le16((uint16_t)(40 + codec_data.size())),
                le32(bfds), le32(image_width < 0 ? width : (uint32_t)image_width),
                le32(image_height < 0 ? height : (uint32_t)image_height), le16(1), le16(24),
                le32(compression_id), le32(width * height * 3), le32(0), le32(0), le32(0), le32(0),
                codec_data});
}

inline Bytes video_stream_properties(uint8_t stream, uint32_t width, uint32_t height,
                                     uint32_t compression_id, const Bytes &codec_data = {},
                                     const Bytes &error_correction = {}) {
    return stream_properties(guids::video_media, stream,
                             video_format(width, height, compression_id, codec_data),
                             error_correction);
}

// The first character lands in the lowest byte, so le32 stores the text in reading order: "WMV3"
// becomes 0x33564D57 and is written 57 4D 56 33. The uint8_t casts keep characters from 0x80 up
// from sign-extending over the others. Needs four characters.
inline uint32_t fourcc(const char *s) {
    return (uint32_t)(uint8_t)s[0] | (uint32_t)(uint8_t)s[1] << 8 | (uint32_t)(uint8_t)s[2] << 16 |
           (uint32_t)(uint8_t)s[3] << 24;
}

struct BitrateRecord {
    uint16_t Flags;
    uint32_t Average_Bitrate;
};
// A 16-bit count, then 6 bytes per record: Size is 26 for an empty list and 32 for one record.
inline Bytes stream_bitrate_properties(const std::vector<BitrateRecord> &records) {
    Bytes body = le16((uint16_t)records.size());
    for (const BitrateRecord &r : records) body += le16(r.Flags) + le32(r.Average_Bitrate);
    return object(guids::stream_bitrate, body);
}

inline Bytes bitrate_mutual_exclusion(const std::string &exclusion_type,
                                      const std::vector<uint16_t> &streams) {
    Bytes body = guid(exclusion_type) + le16((uint16_t)streams.size());
    for (uint16_t s : streams) body += le16(s);
    return object(guids::bitrate_mutual_exclusion, body);
}

// ---- Data Object ----

inline Bytes data_object(const std::vector<Bytes> &packets, const Bytes &file_id = default_file_id(),
                         int64_t Total_Data_Packets = -1, uint16_t Reserved = 0x0101) {
    // Counts vector elements, so each should be one whole packet. An override, 0 included, leaves
    // Size at the real length: three 64-byte packets give 24 + 26 + 192 = 242 whatever total is
    // claimed.
    const uint64_t total = Total_Data_Packets < 0 ? packets.size() : (uint64_t)Total_Data_Packets;
    return object(guids::data, cat({file_id, le64(total), le16(Reserved), cat(packets)}));
}

// The Property_Flags byte ffmpeg and Windows Media write: Replicated_Data
// length 1 byte, Offset_Into_Media_Object 4 bytes, Media_Object_Number 1 byte,
// Stream_Number 1 byte.
inline constexpr uint8_t kPropertyFlags = 0x5D;

// The two-bit length codes 0, 1, 2, 3 stand for fields of 0, 1, 2 and 4 bytes.
inline unsigned width_of(unsigned code) { return code == 3 ? 4 : code; }

// The header of one payload: stream byte, media object number, offset (its
// width from Offset_Into_Media_Object_Length_Type) and replicated data.
inline Bytes payload_header(uint8_t stream, bool key_frame, uint8_t media_object_number,
                            uint32_t offset, const Bytes &replicated, unsigned offset_type = 3) {
    // The top bit marks a key frame, so stream 1 becomes 0x81 and stream numbers must stay below
    // 0x80. offset_type has to agree with the packet's property_flags: 3 fits 0x5D, while 2 needs
    // 0x59. The replicated length is a single byte, so at most 255.
    return cat({u8((uint8_t)(stream | (key_frame ? 0x80 : 0))), u8(media_object_number),
                le(offset, width_of(offset_type)), u8((uint8_t)replicated.size()), replicated});
}

// Replicated data of 8 bytes: Media_Object_Size, Presentation_Time.
inline Bytes replicated(uint32_t media_object_size, uint32_t presentation_time) {
    return le32(media_object_size) + le32(presentation_time);
}

struct Payload {
    uint8_t stream = 1;
    bool key_frame = false;
    uint8_t media_object_number = 0;
    uint32_t offset = 0;
    // Eight zero bytes by default; the media object size in them is not taken from `data`.
    Bytes replicated_data = replicated(0, 0);
    Bytes data;
};

// A normal payload; in a multiple-payload packet it carries a 2-byte
// Payload_Length before its data.
inline Bytes normal_payload(const Payload &p, bool multiple, unsigned offset_type = 3) {
    Bytes out = payload_header(p.stream, p.key_frame, p.media_object_number, p.offset,
                               p.replicated_data, offset_type);
    // `multiple` must equal the packet's own setting. A single payload has no length field and
    // ends where the padding begins.
    if (multiple) out += le16((uint16_t)p.data.size());
    return out + p.data;
}

// A compressed payload: sub-payloads of whole media objects, numbered from
// `media_object_number` and timed from `presentation_time` by `delta`.
inline Bytes compressed_payload(uint8_t stream, bool key_frame, uint8_t media_object_number,
                                uint32_t presentation_time, uint8_t delta,
                                const std::vector<Bytes> &sub_payloads, bool multiple,
                                unsigned offset_type = 3) {
    Bytes data;
    // Each sub-payload is preceded by one length byte, which limits it to 255 bytes.
    for (const Bytes &s : sub_payloads) data += u8((uint8_t)s.size()) + s;
    // The presentation time takes the offset's place, and the replicated data is the delta byte
    // alone: a replicated length of 1 is what marks a payload as compressed.
    Bytes out = payload_header(stream, key_frame, media_object_number, presentation_time,
                               u8(delta), offset_type);
    // The length includes the sub-payloads' own length bytes: parts of 3 and 5 bytes give 4 + 6 =
    // 10.
    if (multiple) out += le16((uint16_t)data.size());
    return out + data;
}

struct PacketOptions {
    uint32_t packet_size = 64;        // bytes of the whole packet; padding fills it
    bool multiple = false;            // Multiple_Payloads_Present
    bool error_correction = true;     // 0x82 00 00 in front
    unsigned packet_length_type = 0;  // 0: absent, 2: a 2-byte Packet_Length
    unsigned padding_length_type = 1; // 0: none (rest unread), 1: byte, 2: word
    uint8_t property_flags = kPropertyFlags;
    uint32_t send_time = 0;
    uint16_t duration = 0;
};

// A data packet around already built payloads (with a Payload_Flags byte in
// front when `multiple`), padded to `packet_size`.
inline Bytes data_packet(const PacketOptions &o, const std::vector<Bytes> &payloads) {
    Bytes body;
    // The low six bits hold the payload count, so at most 63; the top bits 10 announce the 2-byte
    // Payload_Length that the payload builders write. Three payloads give 0x83.
    if (o.multiple) body += u8((uint8_t)(0x80 | payloads.size()));
    body += cat(payloads);
    // Two flag bytes, the optional length fields, then 6 bytes of send time and duration. The
    // defaults give 3 + 2 + 0 + 1 + 6 = 12, leaving 52 bytes for payloads.
    const size_t head = (o.error_correction ? 3 : 0) + 2 + width_of(o.packet_length_type) +
                        width_of(o.padding_length_type) + 6;
    // Has to come before the subtraction, which is unsigned and would wrap. An exact fit passes
    // with padding 0.
    if (head + body.size() > o.packet_size) throw std::length_error("payloads exceed packet size");
    const uint32_t padding = (uint32_t)(o.packet_size - head - body.size());
    Bytes out;
    if (o.error_correction) out += Bytes{0x82, 0x00, 0x00};
    // Bit 0 is the multiple flag, bits 3 and 4 the padding length type, bits 5 and 6 the packet
    // length type; the defaults give 0x08.
    out += u8((uint8_t)((o.multiple ? 1 : 0) | o.padding_length_type << 3 | o.packet_length_type << 5));
    out += u8(o.property_flags);
    out += le(o.packet_size, width_of(o.packet_length_type));
    // A 1-byte field holds up to 255, so more padding needs type 2. With type 0 no field is
    // written, yet the zero bytes still follow the payloads.
    out += le(o.padding_length_type ? padding : 0, width_of(o.padding_length_type));
    out += le32(o.send_time) + le16(o.duration);
    out += body;
    out += repeat(0, padding);
    return out;
}

// ---- Simple Index Object ----

struct IndexEntry {
    uint32_t Packet_Number;
    uint16_t Packet_Count;
};
// Size is 56 + 6 per entry. A count above the real one still ends the parser's loop at the
// object's end: one entry claimed as five stops at 38 = 62 - 24. A count below it leaves the
// position short of Size - 24, which the parser's closing check requires.
inline Bytes simple_index(uint64_t interval, const std::vector<IndexEntry> &entries,
                          int64_t Index_Entries_Count = -1, uint32_t Maximum_Packet_Count = 1) {
    // The 0x55 bytes differ from default_file_id on purpose of no check: the index parser skips
    // the File_ID without comparing it.
    Bytes body = cat({repeat(0x55, 16), le64(interval), le32(Maximum_Packet_Count),
                      le32(Index_Entries_Count < 0 ? (uint32_t)entries.size()
                                                   : (uint32_t)Index_Entries_Count)});
    for (const IndexEntry &e : entries) body += le32(e.Packet_Number) + le16(e.Packet_Count);
    return object(guids::simple_index, body);
}

}  // namespace asf_test

#endif  // ASF_TEST_BUILDER_H
