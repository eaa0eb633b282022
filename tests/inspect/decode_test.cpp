// The object decoders: hand-built bodies per family (good ones, and each
// inner length that runs past its body, with the exact problem and input
// byte), real bodies from the corpus against what exiftool and mutagen show,
// and the memory budget.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "decode/decode.h"
#include "object_walk.h"

namespace asf_inspect {
namespace {

// Builds ASF object bodies byte by byte, runs them through decode_object and compares the
// resulting Model and its problems with exact expectations; other tests do the same with real
// files. A hand-built body starts as a Bytes chain, is placed at a fixed input offset by decode(),
// and comes back as a Decoded. The table from cases() feeds one loop that checks the problems
// first and then the fields that must survive them. Expected offsets are sums over the field
// widths the builders write, so a change to a builder's layout moves the offsets in the cases that
// use it.
const char *const kCorpus = ASF_INSPECT_CORPUS_DIR;

// A body written field by field, as the format lays it out.
struct Bytes {
    std::vector<uint8_t> data;
    // The writers take uint64_t so that sizes can be passed without a cast, and each returns the
    // object so that calls can be chained.
    Bytes &u8(uint64_t v) { return put(v, 1); }
    Bytes &u16(uint64_t v) { return put(v, 2); }
    Bytes &u32(uint64_t v) { return put(v, 4); }
    Bytes &u64(uint64_t v) { return put(v, 8); }
    // Writes the low width bytes of v, least significant first, and drops the rest: put(0x0161, 2)
    // appends 61 01. Width must stay at 8 or below, or the shift would exceed the 64 bits of v.
    Bytes &put(uint64_t v, int width) {
        for (int i = 0; i < width; i++) data.push_back((uint8_t)(v >> (8 * i)));
        return *this;
    }
    Bytes &guid(const char *text) {  // canonical form, stored little-endian in its first three parts
        // Eleven fields: the first three groups as whole numbers, then the last eight bytes one at
        // a time. The text needs all of them, dashes included, since the scan alone fills p.
        unsigned p[11];
        std::sscanf(text, "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &p[0], &p[1], &p[2], &p[3],
                    &p[4], &p[5], &p[6], &p[7], &p[8], &p[9], &p[10]);
        // Only these three parts are byte-swapped. B7DC0791-A9B7-11CF-8EE6-... is stored as 91 07
        // DC B7, B7 A9, CF 11, and then 8E E6 and the rest in the order they are written.
        u32(p[0]).u16(p[1]).u16(p[2]);
        for (int i = 3; i < 11; i++) u8(p[i]);
        return *this;
    }
    Bytes &utf16(const std::string &ascii, bool nul = true) {  // ASCII text as UTF-16LE
        // The cast keeps a char above 0x7F from being sign-extended where char is signed. Each
        // char becomes one 16-bit unit, so the text takes twice its length in bytes.
        for (char c : ascii) u16((uint8_t)c);
        if (nul) u16(0);
        return *this;
    }
    Bytes &bytes(const std::vector<uint8_t> &more) {
        data.insert(data.end(), more.begin(), more.end());
        return *this;
    }
    Bytes &zeros(std::size_t n) { return bytes(std::vector<uint8_t>(n, 0)); }
    uint64_t size() const { return data.size(); }
};

// Length in bytes, terminating NUL included: "Title" gives 2 * 5 + 2 = 12. Fields that count
// 16-bit units instead, as in the Codec List and Script Command cases, are written as plain
// numbers.
uint64_t utf16_size(const std::string &ascii) { return 2 * ascii.size() + 2; }

// Besides marking audio streams, this GUID serves as a plain GUID value in the Metadata Library
// case. The decoded text is compared with it there, so it must stay in upper-case canonical form.
const char *const kAudioMedia = "F8699E40-5B4D-11CF-A8FD-00805F5C442B";
const char *const kVideoMedia = "BC19EFC0-5B4D-11CF-A8FD-00805F5C442B";
const char *const kAudioSpread = "BFC3CD50-618F-11CF-8BB2-00AA00B4E220";
const char *const kNoCorrection = "20FB5700-5B55-11CF-A8FD-00805F5C442B";

// The 24 is the object header: a 16-byte GUID and an 8-byte Size. With a start other than 0, an
// offset counted from the body instead of the input cannot pass by chance.
constexpr uint64_t kObjectAt = 1000;  // every test object starts here: body byte i is 1024 + i

// What outlives a decode() call: the filled Model, and in known whether decode_object recognised
// the GUID.
struct Decoded {
    Model model;
    bool known = false;
};

// Decodes one body with a fresh Model and Budget. A kept below the body size stands for an object
// of which only a prefix was held in memory; the default is clamped to the whole body.
Decoded decode(const char *guid, const Bytes &body, Options options = {},
               uint64_t kept = UINT64_MAX) {
    Decoded out;
    Budget budget(options.memory_budget);
    // The context works on out.model itself, so what the decoder fills in is what the caller gets
    // back.
    DecodeContext context{out.model, budget, options};
    Bytes guid_bytes;
    guid_bytes.guid(guid);
    ObjectBody object;
    // ObjectBody holds bare pointers into guid_bytes and body, so both must live until
    // decode_object has returned.
    object.guid = guid_bytes.data.data();
    object.body = body.data.data();
    object.size = body.size();
    // size stays the full length while kept may be shorter. The decoder needs both to tell a body
    // cut in memory from a length field that really runs past the object.
    object.kept = std::min(kept, body.size());
    object.offset = kObjectAt;
    object.depth = 1;
    out.known = decode_object(object, context);
    // Checked on every call, so each hand-built body also tests that the decoder stays within its
    // memory budget.
    EXPECT_LE(budget.used(), options.memory_budget);
    return out;
}

// Stream Properties body: the fixed fields, then the two data fields.
Bytes stream_properties(const char *type, const char *correction, const Bytes &type_specific,
                        const Bytes &error_correction, uint16_t flags) {
    // Body offsets that the cases rely on: type 0, error correction type 16, a 64-bit field 32,
    // Type_Specific_Data_Length 40, the error correction length 44, Flags 48, a 32-bit field 50,
    // and the type-specific data from 54. The two lengths are taken from the data passed in, so a
    // case that wants a wrong length patches the bytes afterwards.
    Bytes b;
    b.guid(type).guid(correction).u64(0).u32(type_specific.size()).u32(error_correction.size());
    b.u16(flags).u32(0).bytes(type_specific.data).bytes(error_correction.data);
    return b;
}

Bytes waveformatex(uint16_t tag, const std::vector<uint8_t> &codec_data) {
    Bytes b;
    // The fixed part is 18 bytes: 2 + 2 + 4 + 4 + 2 + 2 + 2. The last field, at byte 16, is the
    // size of the codec data that follows.
    b.u16(tag).u16(2).u32(44100).u32(16000).u16(4096).u16(16).u16(codec_data.size());
    return b.bytes(codec_data);
}

Bytes spread(uint8_t span) {
    Bytes b;
    // Eight bytes: span, packet length 1024, chunk length 1024 / span, a silence length of 1 and
    // that one byte. Span must not be 0, as it divides.
    return b.u8(span).u16(1024).u16(1024 / span).u16(1).u8(0);
}

// One problem the decoder must report. The offset is the input byte of the field at fault, not a
// position in the body.
struct Expected {
    std::string field;
    uint64_t offset;
    std::string message;
};

// One row of the table. An empty problems list means the body must decode without any; check may
// be null where the problems alone are the point.
struct Case {
    std::string name;
    const char *guid;
    Bytes body;
    std::vector<Expected> problems;
    std::function<void(const Model &)> check;
};

void expect_problems(const Model &model, const std::vector<Expected> &expected) {
    // The assertion returns from this function only, which keeps the loop from indexing past
    // either vector; the calling test still goes on to its other checks. Problems are compared in
    // the order they were reported.
    ASSERT_EQ(model.problems.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); i++) {
        EXPECT_EQ(model.problems[i].field, expected[i].field);
        EXPECT_EQ(model.problems[i].offset, expected[i].offset);
        EXPECT_EQ(model.problems[i].message, expected[i].message);
    }
}

// Used both as a top-level object's GUID and for the object embedded in Extended Stream
// Properties.
const char *const kStreamProperties = "B7DC0791-A9B7-11CF-8EE6-00C00C205365";
const char *const kExtendedStreamProperties = "14E6A5CB-C672-4332-8399-A96952065B5A";
const char *const kMetadata = "C5F8CBEA-5BAF-4877-8467-AA8C44FA4CCA";
const char *const kMetadataLibrary = "44231C94-9498-49D1-A141-1D134E457054";
const char *const kExtendedContentDescription = "D2D0A440-E307-11D2-97F0-00A0C95EA850";
const char *const kContentDescription = "75B22633-668E-11CF-A6D9-00AA0062CE6C";
const char *const kCodecList = "86D15240-311D-11D0-A3A4-00A0C90348F6";
const char *const kLanguageList = "7C4346A9-EFE0-4BFC-B229-393EDE415C85";
const char *const kMarker = "F487CD01-A951-11CF-8EE6-00C00C205365";
const char *const kScriptCommand = "1EFB1A30-0B62-11D0-A39B-00A0C90348F6";
const char *const kBitrateMutualExclusion = "D6E229DC-35DA-11D1-9034-00A0C90349BE";
const char *const kGroupMutualExclusion = "D1465A40-5A79-4338-B71B-E36B8FD6C249";
const char *const kIndex = "D6E229D3-35DA-11D1-9034-00A0C90349BE";
const char *const kFileProperties = "8CABDCA1-A947-11CF-8EE4-00C00C205365";
const char *const kContentEncryption = "2211B3FB-BD23-11D2-B4B7-00A0C955FC6E";

// A Metadata record: Reserved (or the Language List index), stream, name, typed data.
Bytes &metadata_record(Bytes &b, uint16_t first, uint16_t stream, const std::string &name,
                       uint16_t type, const Bytes &data) {
    // Twelve bytes of fixed fields, then the name and the data. The name length counts bytes with
    // the NUL. The record is appended to b, so the caller must already have written the record
    // count at its start.
    b.u16(first).u16(stream).u16(utf16_size(name)).u16(type).u32(data.size()).utf16(name);
    return b.bytes(data.data);
}

Bytes picture_value(uint8_t type, const std::string &mime, const std::vector<uint8_t> &bytes) {
    // The picture data length sits at byte 1, right after the type. The MIME type and the
    // description carry no length and end at their NUL, so both need the one utf16() adds.
    Bytes b;
    return b.u8(type).u32(bytes.size()).utf16(mime).utf16("cover").bytes(bytes);
}

// Extended Stream Properties of stream 2: one name, one payload extension, and
// a Stream Properties Object (for stream `embedded_stream`); no Language List yet.
Bytes extended_stream_properties(uint16_t embedded_stream) {
    Bytes b;
    // 8 + 8 + 7 * 4 = 44 bytes, so the flags that follow start at body byte 44.
    b.u64(0).u64(5000).u32(128000).u32(3000).u32(3000).u32(0).u32(0).u32(0).u32(8000);
    // Flags 2 is what makes the stream seekable. Then come stream number 2, language index 1, the
    // time per frame in 100 ns units, and the counts: one name and one payload extension. This
    // ends at body byte 64.
    b.u32(2).u16(2).u16(1).u64(333333).u16(1).u16(1);
    b.u16(1).u16(utf16_size("Director")).utf16("Director");
    // The name record takes 2 + 2 + 18 bytes and this extension 16 + 2 + 4, so the embedded object
    // starts at 64 + 22 + 22 = 108, the figure the cases below use.
    b.guid("C6BD9450-867F-4907-83A3-C77921B733AD").u16(2).u32(0);
    Bytes embedded = stream_properties(kAudioMedia, kNoCorrection, waveformatex(0x0162, {}), {},
                                       embedded_stream);
    // The Size counts the embedded object's own 24-byte header: 24 + 54 + 18 = 96.
    return b.guid(kStreamProperties).u64(24 + embedded.size()).bytes(embedded.data);
}

// The table of hand-built bodies. Each case sits in its own block, and most problem offsets are
// written as 1024 plus the sum of the field widths before the field at fault, so they can be
// checked against the builder calls.
std::vector<Case> cases() {
    std::vector<Case> all;
    {
        // Audio with audio spread of span 8 and the encrypted-content flag.
        Bytes body = stream_properties(kAudioMedia, kAudioSpread, waveformatex(0x0161, {1, 2, 3, 4}),
                                       spread(8), 0x8000 | 3);
        // Flags 0x8003 carry two things: the low bits give stream number 3 and the top bit marks
        // the content as encrypted.
        all.push_back({"audio stream with spread", kStreamProperties, body, {}, [](const Model &m) {
                           ASSERT_EQ(m.streams.size(), 1u);
                           const Stream &s = m.streams[0];
                           EXPECT_EQ(s.number, 3);
                           EXPECT_EQ(s.type, Stream::Type::audio);
                           EXPECT_TRUE(s.encrypted);
                           EXPECT_EQ(s.codec, "WMA v2");
                           ASSERT_TRUE(s.audio);
                           EXPECT_EQ(s.audio->samples_per_second, 44100u);
                           EXPECT_EQ(s.audio->codec_data.bytes, (std::vector<uint8_t>{1, 2, 3, 4}));
                           // The raw structure is kept along with its parsed fields: 18 fixed
                           // bytes plus 4 of codec data.
                           EXPECT_EQ(s.audio->waveformatex.bytes.size(), 22u);
                           ASSERT_TRUE(s.spread);
                           EXPECT_EQ(s.spread->span, 8);
                           // 1024 / 8, as spread() wrote it.
                           EXPECT_EQ(s.spread->virtual_chunk_length, 128);
                       }});
    }
    {
        Bytes tsd;  // video: encoded size, flags, Format_Data_Size, BITMAPINFOHEADER + 2 codec bytes
        // 11 bytes of video fields, with Format_Data_Size 42 as the last. The format data is a
        // 40-byte BITMAPINFOHEADER plus 2 codec bytes, and its own first field repeats the 42.
        tsd.u32(320).u32(240).u8(2).u16(42).u32(42).u32(320).u32(240).u16(1).u16(24);
        // The FourCC ends at byte 20 of the header and the 20 zeros fill it up to 40. Without them
        // the two 9s would be read as header fields, not as codec data.
        tsd.bytes({'W', 'M', 'V', '2'}).zeros(20).bytes({9, 9});
        all.push_back({"video stream", kStreamProperties,
                       stream_properties(kVideoMedia, kNoCorrection, tsd, {}, 2), {},
                       [](const Model &m) {
                           const Stream &s = m.streams.at(0);
                           ASSERT_TRUE(s.video);
                           EXPECT_EQ(s.video->fourcc, "WMV2");
                           EXPECT_EQ(s.codec, "Windows Media Video 8");
                           EXPECT_EQ(s.video->width, 320u);
                           EXPECT_EQ(s.video->codec_data.bytes, (std::vector<uint8_t>{9, 9}));
                           EXPECT_EQ(s.video->bitmapinfoheader.size, 42u);
                       }});
    }
    {
        Bytes body = stream_properties(kAudioMedia, kNoCorrection, waveformatex(0x0161, {}), {}, 1);
        // Only the two low bytes change: 0x01F4 is 500. The 18 bytes of WAVEFORMATEX are still
        // there, which is the number left in the message, and the problem points at the length
        // field itself.
        body.data[40] = 0xF4;  // Type_Specific_Data_Length 500
        body.data[41] = 0x01;
        all.push_back({"Type_Specific_Data_Length past the end", kStreamProperties, body,
                       {{"Type_Specific_Data_Length", 1024 + 40,
                         "Type_Specific_Data_Length 500 runs past the object's end (18 bytes "
                         "left)"}},
                       nullptr});
    }
    {
        Bytes tsd = waveformatex(0x0161, {});
        // The format data begins at body byte 54, so this field is input byte 1024 + 54 + 16 =
        // 1094. Its limit is the end of the Type-Specific Data, and the fields read before it,
        // such as the channels, are kept.
        tsd.data[16] = 10;  // Codec_Specific_Data_Size 10, none present
        all.push_back({"Codec_Specific_Data_Size past the format", kStreamProperties,
                       stream_properties(kAudioMedia, kNoCorrection, tsd, {}, 1),
                       {{"Codec_Specific_Data_Size", 1024 + 54 + 16,
                         "Codec_Specific_Data_Size 10 runs past the Type-Specific Data's end "
                         "(0 bytes left)"}},
                       [](const Model &m) { EXPECT_EQ(m.streams.at(0).audio->channels, 2); }});
    }
    {
        all.push_back({"extended stream properties", kExtendedStreamProperties,
                       extended_stream_properties(2), {},
                       [](const Model &m) {
                           const Stream &s = m.streams.at(0);
                           EXPECT_EQ(s.number, 2);
                           EXPECT_TRUE(s.declared_in_extended);
                           EXPECT_EQ(s.codec, "WMA Pro");
                           ASSERT_TRUE(s.extended);
                           EXPECT_TRUE(s.extended->has_stream_properties);
                           EXPECT_TRUE(s.extended->seekable);
                           EXPECT_EQ(s.extended->end_time_ms, 5000u);
                           // 10000000 / 333333 is about 30.00003 frames a second, hence the
                           // tolerance.
                           EXPECT_NEAR(*s.frame_rate, 30.0, 0.001);
                           EXPECT_EQ(s.extended->names.at(0).name.utf8, "Director");
                           EXPECT_EQ(s.extended->payload_extensions.at(0).name,
                                     "Sample Duration");
                       }});
    }
    {
        Bytes b = extended_stream_properties(2);
        // Byte 124 is the low byte of the embedded Size. It goes from 96 to 97 while 96 bytes
        // remain. The embedded object is then not decoded, yet the extended fields and the name
        // before it stay.
        b.data[108 + 16] += 1;  // the embedded object's Size one too large
        all.push_back({"embedded Stream Properties past the end", kExtendedStreamProperties, b,
                       {{"Stream_Properties_Object", 1024 + 108 + 16,
                         "the embedded Stream Properties Object's Size " +
                             std::to_string(b.size() - 108 + 1) +
                             " runs past the object's end (" + std::to_string(b.size() - 108) +
                             " bytes left)"}},
                       [](const Model &m) {
                           ASSERT_TRUE(m.streams.at(0).extended);
                           EXPECT_FALSE(m.streams.at(0).extended->has_stream_properties);
                           EXPECT_EQ(m.streams.at(0).extended->names.size(), 1u);
                       }});
    }
    // The embedded object starts at body byte 108; its Flags are 48 bytes into its body.
    all.push_back({"embedded Stream Properties of another stream", kExtendedStreamProperties,
                   extended_stream_properties(3),
                   {{"Flags", 1024 + 108 + 24 + 48,
                     "the embedded Stream Properties Object is for stream 3, not 2"}},
                   nullptr});
    {
        Bytes b;
        b.u64(0).u64(0).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0);
        b.u32(0).u16(1).u16(0).u64(0).u16(1).u16(0);
        // 44 + 20 bytes come before this name record. Its language index is at 64 and its length
        // at 66, where the problem must point; "short" with its NUL gives the 12 bytes present.
        b.u16(0).u16(70).utf16("short");  // 70 bytes declared, 12 present
        all.push_back({"Stream_Name_Length past the end", kExtendedStreamProperties, b,
                       {{"Stream_Name_Length", 1024 + 66,
                         "Stream_Name_Length 70 runs past the object's end (12 bytes left)"}},
                       nullptr});
    }
    {
        Bytes b;
        b.u16(2);
        Bytes dword;
        metadata_record(b, 0, 1, "WM/WMADRCPeakReference", 3, dword.u32(32767));
        // Written by hand because metadata_record() can only write a true name length.
        b.u16(0).u16(1).u16(70).u16(0).u32(0).utf16("x");  // second: Name_Length 70
        // Start of the second record: count 2, fixed fields 12, name 46, value 4, so 64.
        // Name_Length is 4 bytes into a record, which puts the problem at input byte 1024 + 68 =
        // 1092.
        const uint64_t second = 2 + 12 + utf16_size("WM/WMADRCPeakReference") + 4;
        all.push_back({"Metadata: a good record, then Name_Length past the end", kMetadata, b,
                       {{"Name_Length", 1024 + second + 4,
                         "Name_Length 70 runs past the object's end (4 bytes left)"}},
                       [](const Model &m) {
                           ASSERT_EQ(m.attributes.size(), 1u);
                           EXPECT_EQ(m.attributes[0].name, "WM/WMADRCPeakReference");
                           EXPECT_EQ(m.attributes[0].stream, 1);
                           EXPECT_EQ(m.attributes[0].value.type, Value::Type::dword);
                           EXPECT_EQ(m.attributes[0].value.number, 32767u);
                       }});
    }
    {
        Bytes b;
        b.u16(3);
        Bytes guid, flag, picture;
        guid.guid(kAudioMedia);
        // In the library the first field is a language index, not a reserved one; the 1 here must
        // come back as language_index.
        metadata_record(b, 1, 0, "WM/MediaClassPrimaryID", 6, guid);
        metadata_record(b, 0, 0, "IsVBR", 2, flag.u16(1));
        metadata_record(b, 0, 0, "WM/Picture", 1, picture_value(3, "image/png", {0x89, 'P', 'N', 'G'}));
        all.push_back({"Metadata Library: GUID, BOOL and WM/Picture", kMetadataLibrary, b, {},
                       [](const Model &m) {
                           // Three attributes although one of them is the picture: WM/Picture is
                           // listed as an attribute as well as decoded into pictures.
                           ASSERT_EQ(m.attributes.size(), 3u);
                           EXPECT_EQ(m.attributes[0].value.text.utf8, kAudioMedia);
                           EXPECT_EQ(m.attributes[0].language_index, 1);
                           EXPECT_EQ(m.attributes[1].value.type, Value::Type::boolean);
                           EXPECT_EQ(m.attributes[1].value.number, 1u);
                           ASSERT_EQ(m.pictures.size(), 1u);
                           EXPECT_EQ(m.pictures[0].picture_type, 3);
                           EXPECT_EQ(m.pictures[0].mime_type, "image/png");
                           EXPECT_EQ(m.pictures[0].description.utf8, "cover");
                           EXPECT_EQ(m.pictures[0].data.bytes,
                                     (std::vector<uint8_t>{0x89, 'P', 'N', 'G'}));
                       }});
    }
    {
        Bytes b;
        Bytes value = picture_value(3, "image/jpeg", {1, 2, 3});
        // Low byte of Picture_Data_Length, changed from 3 to 200. The value's own length is still
        // true, so only the inner check can catch this.
        value.data[1] = 200;  // Picture_Data_Length 200, 3 present
        b.u16(1).u16(utf16_size("WM/Picture")).utf16("WM/Picture").u16(1).u16(value.size());
        b.bytes(value.data);
        all.push_back({"WM/Picture: Picture_Data_Length past its value",
                       kExtendedContentDescription, b,
                       {{"Picture_Data_Length", 1024 + 2 + 2 + 22 + 4 + 1,
                         "Picture_Data_Length 200 runs past the WM/Picture value's end (3 bytes "
                         "left)"}},
                       [](const Model &m) {
                           EXPECT_TRUE(m.pictures.empty());
                           // The attribute keeps its value as raw bytes even though no picture
                           // came of it: 1 + 4 + 22 + 12 + 3 = 42.
                           EXPECT_EQ(m.attributes.at(0).value.bytes.size, 42u);
                       }});
    }
    {
        Bytes b;
        b.u16(2);
        // Type 3 is a DWORD, but the length says 3 bytes. The length itself stays inside the
        // object, so the value is kept as plain bytes and the decoder can step over it to the next
        // descriptor.
        b.u16(utf16_size("WM/Track")).utf16("WM/Track").u16(3).u16(3).bytes({1, 2, 3});
        b.u16(utf16_size("WM/AlbumTitle")).utf16("WM/AlbumTitle").u16(0).u16(utf16_size("Album"));
        b.utf16("Album");
        all.push_back({"Extended Content Description: a DWORD of 3 bytes",
                       kExtendedContentDescription, b,
                       {{"Descriptor_Value_Length", 1024 + 2 + 2 + 18 + 2,
                         "a DWORD value takes 4 bytes, not 3"}},
                       [](const Model &m) {
                           ASSERT_EQ(m.attributes.size(), 2u);
                           EXPECT_EQ(m.attributes[0].value.type, Value::Type::bytes);
                           EXPECT_EQ(m.attributes[1].value.text.utf8, "Album");
                       }});
    }
    {
        Bytes b;
        b.u16(utf16_size("Title")).u16(0).u16(utf16_size("(c)")).u16(0).u16(40);
        b.utf16("Title").utf16("(c)");
        all.push_back({"Content Description: Rating_Length past the end", kContentDescription, b,
                       {{"Rating_Length", 1024 + 8,
                         "Rating_Length 40 runs past the object's end (0 bytes left)"}},
                       [](const Model &m) {
                           ASSERT_EQ(m.attributes.size(), 2u);
                           EXPECT_EQ(m.attributes[0].name, "Title");
                           EXPECT_EQ(m.attributes[1].name, "Copyright");
                           EXPECT_EQ(m.attributes[1].value.text.utf8, "(c)");
                       }});
    }
    {
        // 0xFFFFFFFF entries declared, one present: it costs one entry.
        Bytes b;
        b.zeros(16).u32(0xFFFFFFFF);
        // The name length counts 16-bit units: 4 for "WMA" and the NUL written after it. Then come
        // an empty description and 2 bytes of codec information, so the entry takes 18 bytes and
        // the body ends at 38.
        b.u16(2).u16(4).utf16("WMA", false).u16(0).u16(0).u16(2).u16(0x0161);
        const uint64_t end = b.size();
        all.push_back({"Codec List declaring 0xFFFFFFFF entries", kCodecList, b,
                       {{"Type", 1024 + end, "Type (2 bytes) runs past the object's end (0 bytes left)"}},
                       [](const Model &m) {
                           ASSERT_EQ(m.codecs.size(), 1u);
                           EXPECT_EQ(m.codecs[0].name.utf8, "WMA");
                           // Memory must follow the entries actually read. Room set aside for the
                           // declared count would go far beyond this.
                           EXPECT_LT(m.memory_used, 1024u);
                       }});
    }
    {
        Bytes b;
        // Each length here is a single byte counting bytes: 2 + (1 + 6) + (1 + 6) = 16 puts the
        // third length at body byte 16, with nothing after it.
        b.u16(3).u8(utf16_size("fr")).utf16("fr").u8(utf16_size("de")).utf16("de").u8(9);
        all.push_back({"Language List: Language_ID_Length past the end", kLanguageList, b,
                       {{"Language_ID_Length", 1024 + 16,
                         "Language_ID_Length 9 runs past the object's end (0 bytes left)"}},
                       [](const Model &m) {
                           EXPECT_EQ(m.languages, (std::vector<std::string>{"fr", "de"}));
                       }});
    }
    {
        Bytes b;
        b.zeros(16).u32(2).u16(0).u16(utf16_size("M")).utf16("M");
        // Two units of length meet in this object. The marker name's length above is in bytes, 4
        // for "M" and its NUL, while a description's is in 16-bit units, 6 for "start" and its
        // NUL.
        b.u64(0).u64(15780000).u16(32).u32(0).u32(0).u32(6).utf16("start", false).u16(0);
        b.u64(886180).u64(237780000).u16(20).u32(21917).u32(0).u32(100);
        // The body ends with the second marker's description length, so the field is its last 4
        // bytes.
        const uint64_t length_at = b.size() - 4;
        all.push_back({"Marker: Marker_Description_Length past the end", kMarker, b,
                       {{"Marker_Description_Length", 1024 + length_at,
                         "Marker_Description_Length 100 runs past the object's end (0 bytes "
                         "left)"}},
                       [](const Model &m) {
                           EXPECT_EQ(m.marker_name, "M");
                           // The second marker fails at its description and is left out whole,
                           // though its times were present.
                           ASSERT_EQ(m.markers.size(), 1u);
                           EXPECT_EQ(m.markers[0].description.utf8, "start");
                           EXPECT_EQ(m.markers[0].presentation_time_100ns, 15780000u);
                       }});
    }
    {
        Bytes b;
        // Two commands and two types, then the types, with lengths in 16-bit units: 4 for "URL"
        // and 9 for "FILENAME", NUL included.
        b.zeros(16).u16(2).u16(2).u16(4).utf16("URL").u16(9).utf16("FILENAME");
        // A command names its type by an index from 0 into that list, so 1 is FILENAME here and
        // the next command's 0 is URL.
        b.u32(4857).u16(1).u16(2).utf16("a");
        b.u32(5000).u16(0).u16(1).u16(0x61);  // "a" with no NUL
        all.push_back({"Script Command", kScriptCommand, b, {}, [](const Model &m) {
                           EXPECT_EQ(m.script_command_types,
                                     (std::vector<std::string>{"URL", "FILENAME"}));
                           ASSERT_EQ(m.script_commands.size(), 2u);
                           EXPECT_EQ(m.script_commands[0].type, "FILENAME");
                           EXPECT_EQ(m.script_commands[0].name.utf8, "a");
                           EXPECT_EQ(m.script_commands[1].type, "URL");
                       }});
    }
    {
        Bytes b;
        // The count is at body byte 16 and the two numbers at 18 and 20, so the third would be at
        // 22, the body's end. The two that were read stay in the record.
        b.guid("D6E22A01-35DA-11D1-9034-00A0C90349BE").u16(65535).u16(1).u16(2);
        all.push_back({"Bitrate Mutual Exclusion declaring 65535 streams",
                       kBitrateMutualExclusion, b,
                       {{"Stream_Number", 1024 + 22,
                         "Stream_Number (2 bytes) runs past the object's end (0 bytes left)"}},
                       [](const Model &m) {
                           ASSERT_EQ(m.mutual_exclusions.size(), 1u);
                           EXPECT_EQ(m.mutual_exclusions[0].type, "bitrate");
                           EXPECT_EQ(m.mutual_exclusions[0].streams,
                                     (std::vector<uint16_t>{1, 2}));
                       }});
    }
    {
        Bytes b;
        // Two records, each with its own count: one stream, 1, and then two streams, 2 and 3.
        b.guid("D6E22A00-35DA-11D1-9034-00A0C90349BE").u16(2).u16(1).u16(1).u16(2).u16(2).u16(3);
        all.push_back({"Group Mutual Exclusion", kGroupMutualExclusion, b, {},
                       [](const Model &m) {
                           ASSERT_EQ(m.group_mutual_exclusions.size(), 1u);
                           EXPECT_EQ(m.group_mutual_exclusions[0].type, "language");
                           EXPECT_EQ(m.group_mutual_exclusions[0].records,
                                     (std::vector<std::vector<uint16_t>>{{1}, {2, 3}}));
                       }});
    }
    {
        // Two specifiers, two blocks of 3 and 5 entries; the second block is cut after 2.
        Bytes b;
        // Interval, specifier count 2, block count 2, then two specifiers of 4 bytes each: 18
        // bytes in all.
        b.u32(1000).u16(2).u32(2).u16(1).u16(3).u16(2).u16(3);
        // A block holds its entry count, one 64-bit position per specifier, and entries of 4 bytes
        // per specifier, here 8 each. This one takes 4 + 16 + 24 = 44 bytes, so the next starts at
        // 62.
        b.u32(3).u64(0).u64(0).zeros(3 * 8);
        const uint64_t second = b.size();
        b.u32(5).u64(0).u64(0).zeros(2 * 8 + 4);
        all.push_back({"Index: entries counted, a block cut", kIndex, b,
                       {{"Index_Entry_Count", 1024 + second,
                         "Index_Entry_Count 40 runs past the object's end (20 bytes left)"}},
                       [](const Model &m) {
                           const Index &index = m.indexes.at(0);
                           EXPECT_EQ(index.time_interval, 1000u);
                           EXPECT_EQ(index.specifiers.size(), 2u);
                           EXPECT_EQ(index.blocks, 2u);
                           // 3 from the first block and the 2 whole ones of the cut block; its
                           // last 4 bytes are half an entry and do not count.
                           EXPECT_EQ(index.entries, 5u);
                       }});
    }
    {
        Bytes b;
        b.zeros(16).u64(700000).u64(0).u64(11).u64(71460000).u64(71000000).u64(3100).u32(2);
        // 16 + 6 * 8 + 4 * 4 = 80 bytes of fields, and the final byte makes it 81. The problem
        // names Size but points at byte 80, where the fields end.
        b.u32(3200).u32(3200).u32(128000).u8(0);
        all.push_back({"File Properties: a byte too many", kFileProperties, b,
                       {{"Size", 1024 + 80, "the fields end 1 byte before the object's end"}},
                       [](const Model &m) {
                           EXPECT_TRUE(m.properties.present);
                           EXPECT_TRUE(m.properties.seekable);
                           // The play duration is in 100 ns units and includes the preroll:
                           // 71460000 / 10000 = 7146 ms, less 3100 ms, is 4046.
                           EXPECT_EQ(m.properties.duration_ms, 4046u);
                           EXPECT_EQ(m.properties.data_packets_count, 11u);
                       }});
    }
    {
        Bytes b;
        // Four fields, each with a 32-bit length before it. The first three take 6 + 7 + 6 = 19
        // bytes, which is where the last length stands.
        b.u32(2).bytes({7, 7}).u32(3).bytes({'D', 'R', 'M'}).u32(2).bytes({'k', '1'}).u32(99);
        all.push_back({"Content Encryption: License_URL_Length past the end", kContentEncryption,
                       b,
                       {{"License_URL_Length", 1024 + 19,
                         "License_URL_Length 99 runs past the object's end (0 bytes left)"}},
                       [](const Model &m) {
                           EXPECT_TRUE(m.protection.protected_file());
                           EXPECT_EQ(m.protection.protection_type, "DRM");
                           EXPECT_EQ(m.protection.key_id, "k1");
                       }});
    }
    return all;
}

TEST(Decoders, HandBuiltBodies) {
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        const Decoded decoded = decode(c.guid, c.body);
        // A body with problems is still a known object; the return value speaks of the GUID, not
        // of the contents.
        EXPECT_TRUE(decoded.known);
        expect_problems(decoded.model, c.problems);
        for (const DecodeProblem &problem : decoded.model.problems)
            EXPECT_FALSE(problem.object.empty());
        // A case given nullptr holds an empty std::function, and calling that would throw.
        if (c.check) c.check(decoded.model);
    }
}

TEST(Decoders, UnknownGuidIsNotDecoded) {
    Bytes b;
    b.zeros(8);
    // The return value is how a caller tells an object it has no decoder for from one that decoded
    // to nothing.
    EXPECT_FALSE(decode("D9AADE20-7C17-4F9C-BC28-8555DD98E2A2", b).known);
}

TEST(Decoders, KeptPrefixDecodesWholeRecordsAndSaysWhatWasLeft) {
    Bytes b;
    b.u16(3);
    Bytes s1, s2, s3;
    metadata_record(b, 0, 0, "A", 0, s1.utf16("one"));
    const uint64_t second = b.size();
    metadata_record(b, 0, 0, "B", 0, s2.utf16("two"));
    metadata_record(b, 0, 0, "C", 0, s3.utf16("three"));
    // The first record ends at 2 + 12 + 4 + 8 = 26, so 46 of the 78 bytes are kept. The second
    // record's value starts at 26 + 16 = 42 and has only 4 of its 8 bytes.
    const Decoded decoded = decode(kMetadata, b, {}, second + 20);
    ASSERT_EQ(decoded.model.attributes.size(), 1u);
    EXPECT_EQ(decoded.model.attributes[0].value.text.utf8, "one");
    // A single problem, at the value that could not be finished. It speaks of the kept prefix
    // because the lengths themselves fit the object; with 78 - 46 it gives 32 bytes as not
    // decoded.
    ASSERT_EQ(decoded.model.problems.size(), 1u);
    EXPECT_EQ(decoded.model.problems[0].offset, 1024 + second + 16);  // the second value
    EXPECT_EQ(decoded.model.problems[0].message,
              "only the first " + std::to_string(second + 20) + " of " +
                  std::to_string(b.size()) + " body bytes were kept: the " +
                  std::to_string(b.size() - second - 20) + " bytes after them are not decoded");
}

TEST(Decoders, TextIsCappedWithItsTrueSize) {
    Options options;
    options.max_text_chars = 4;
    Bytes b;
    // Only the title is present: 12 characters, 26 bytes with the NUL. The cap is 4 characters,
    // and size must still report the 26.
    b.u16(utf16_size("A long title")).u16(0).u16(0).u16(0).u16(0).utf16("A long title");
    const Decoded decoded = decode(kContentDescription, b, options);
    const Text &title = decoded.model.attributes.at(0).value.text;
    EXPECT_EQ(title.utf8, "A lo");
    EXPECT_TRUE(title.cut);
    EXPECT_EQ(title.size, utf16_size("A long title"));
}

// Many 1 KiB tags under a 64 KiB budget: the budget holds, the rest is counted.
TEST(Decoders, BudgetBoundsWhatIsKept) {
    Options options;
    options.memory_budget = 64 << 10;
    Bytes b;
    b.u16(1000);
    // 512 characters are 1026 bytes in the body, so 1000 records hold about a megabyte of values,
    // far over the 65536 bytes allowed.
    const std::string value(512, 'v');
    for (int i = 0; i < 1000; i++) {
        Bytes text;
        metadata_record(b, 0, 0, "Tag" + std::to_string(i), 0, text.utf16(value));
    }
    const Decoded decoded = decode(kMetadata, b, options);
    EXPECT_TRUE(decoded.model.budget_exhausted);
    EXPECT_LE(decoded.model.memory_used, options.memory_budget);
    EXPECT_GT(decoded.model.records_not_kept, 0u);
    EXPECT_LT(decoded.model.attributes.size(), 1000u);
    // The limits are loose because the cost of one record is the decoder's own affair: some must
    // be kept, but not all.
    EXPECT_GT(decoded.model.attributes.size(), 10u);
    // Running out of budget is no defect of the input, so it shows in the flag and the counter and
    // not as a problem.
    EXPECT_TRUE(decoded.model.problems.empty());
}

// Bitrate Mutual Exclusion Objects of 65535 streams each, one after another in
// one header, under a 1 MiB budget: what is kept stays within it.
TEST(Decoders, BudgetBoundsHostileMutualExclusions) {
    Options options;
    options.memory_budget = 1 << 20;
    Model model;
    // One Model and one Budget for all the objects. decode() would give each a fresh budget, and
    // the sum over many objects would go untested.
    Budget budget(options.memory_budget);
    DecodeContext context{model, budget, options};
    Bytes b;
    b.guid("D6E22A01-35DA-11D1-9034-00A0C90349BE").u16(65535);
    // The mask keeps the numbers between 0 and 127.
    for (int i = 0; i < 65535; i++) b.u16(i & 0x7F);
    Bytes guid;
    guid.guid(kBitrateMutualExclusion);
    for (int object = 0; object < 20; object++) {
        ObjectBody body;
        body.guid = guid.data.data();
        body.body = b.data.data();
        body.kept = body.size = b.size();
        // Each object starts where the one before it ended, header included, as it would in a
        // file.
        body.offset = kObjectAt + object * (24 + b.size());
        body.depth = 1;
        decode_object(body, context);
    }
    // 20 objects of 65535 two-byte numbers come to about 2.6 million bytes against a budget of
    // 1048576, so the limit must be hit part way through.
    EXPECT_LE(budget.used(), options.memory_budget);
    EXPECT_TRUE(model.budget_exhausted);
    uint64_t kept = 0;
    for (const MutualExclusion &exclusion : model.mutual_exclusions) kept += exclusion.streams.size();
    EXPECT_LT(kept * sizeof(uint16_t), options.memory_budget);
    // More than one object's worth: the budget must not be enforced by dropping everything.
    EXPECT_GT(kept, 65535u);  // the first objects are whole
    EXPECT_GT(model.records_not_kept, 0u);
}

// Stream numbers in the order the Model lists them, so that a test can compare the order apart
// from the contents.
std::vector<int> stream_order(const Model &m) {
    std::vector<int> numbers;
    for (const Stream &s : m.streams) numbers.push_back(s.number);
    return numbers;
}

// Streams follow their Stream Properties Objects, also where a Stream Bitrate
// Properties record named some of them first (2 and 4 here), as ffprobe lists them.
TEST(Decoders, StreamsInTheOrderOfTheirStreamProperties) {
    const Model m = testing::decode_file(std::string(kCorpus) + "/tika-testasf.asf");
    EXPECT_EQ(stream_order(m), (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(m.streams.at(0).codec, "Voxware MetaSound");
}

// Real files against the values exiftool and mutagen show for them.
TEST(Decoders, MultilangStreamsAndLanguages) {
    const Model m = testing::decode_file(std::string(kCorpus) + "/wincs-multilang.wma");
    EXPECT_TRUE(m.problems.empty());
    ASSERT_EQ(m.streams.size(), 5u);
    // ffprobe/mediainfo: French, German, Japanese, Portuguese (Brazil), English.
    const std::vector<std::pair<int, std::string>> expected = {
        {1, "en-us"}, {2, "fr"}, {3, "de"}, {4, "ja"}, {5, "pt-br"}};
    // Looked up by number, since the list itself is ordered 2, 3, 4, 5, 1, as checked below.
    for (const auto &[number, language] : expected) {
        const Stream &s = stream_numbered(const_cast<Model &>(m), (uint8_t)number);
        EXPECT_EQ(s.language, language) << number;
        EXPECT_EQ(s.codec, "WMA v2");
        EXPECT_EQ(s.audio->samples_per_second, 44100u);
        // Only stream 1 has its Stream Properties outside an extended object.
        EXPECT_EQ(s.declared_in_extended, number != 1);
    }
    EXPECT_EQ(stream_order(m), (std::vector<int>{2, 3, 4, 5, 1}));  // ffprobe's order
    EXPECT_EQ(m.mutual_exclusions.at(0).type, "language");
    EXPECT_EQ(m.markers.size(), 2u);
    EXPECT_EQ(m.markers.at(0).description.utf8, "beginning");
}

std::string attribute(const Model &m, const std::string &name) {
    // The first match wins and later attributes of the same name are passed over, so repeated tags
    // have to be counted separately.
    for (const Attribute &a : m.attributes)
        if (a.name == name) return a.value.text.utf8;
    // A text no tag is expected to hold, so a missing attribute differs from one present but empty
    // and shows up in the failure output.
    return "<missing>";
}

TEST(Decoders, TagsAndPictureAsExiftoolAndMutagenShowThem) {
    const Model m =
        testing::decode_file(std::string(kCorpus) + "/musicmetadata-issue_57.wma");
    EXPECT_EQ(attribute(m, "Title"), "Right on Time");
    EXPECT_EQ(attribute(m, "Author"), "Red Hot Chili Peppers");
    EXPECT_EQ(attribute(m, "WM/AlbumTitle"), "Californication");
    EXPECT_EQ(attribute(m, "WM/TrackNumber"), "14");
    EXPECT_EQ(attribute(m, "replaygain_track_gain"), "-12.31 dB");
    EXPECT_EQ(attribute(m, "DeviceConformanceTemplate"), "L1");
    int composers = 0;
    // The comparison adds 0 or 1 for each attribute. Nothing is merged by name: the same tag from
    // two objects gives separate entries.
    for (const Attribute &a : m.attributes) composers += a.name == "WM/Composer";
    EXPECT_EQ(composers, 4);  // one in the Extended Content Description, three in the library
    ASSERT_EQ(m.pictures.size(), 1u);
    EXPECT_EQ(m.pictures[0].picture_type, 3);  // Front Cover
    EXPECT_EQ(m.pictures[0].mime_type, "image/jpeg");
    EXPECT_EQ(m.pictures[0].data.size, 40774u);
    // The size is the picture's true length; complete() adds that all of those bytes were kept, so
    // looking at the first one is meaningful.
    EXPECT_TRUE(m.pictures[0].data.complete());
    EXPECT_EQ(m.pictures[0].data.bytes.at(0), 0xFF);  // JPEG SOI
    EXPECT_EQ(m.codecs.at(0).name.utf8, "Windows Media Audio 9.2");
    EXPECT_EQ(m.codecs.at(0).description.utf8, "128 kbps, 44 kHz, stereo 1-pass CBR");
    ASSERT_TRUE(m.streams.at(0).spread);  // exiftool: ErrorCorrectionType Audio Spread
}

TEST(Decoders, ProtectionAndScriptCommands) {
    const Model m = testing::decode_file(std::string(kCorpus) + "/fatesuite-wmv_drm.wmv");
    EXPECT_TRUE(m.protection.protected_file());
    EXPECT_EQ(m.protection.protection_type, "DRM");
    EXPECT_EQ(m.protection.license_url, "Http://www.ezdrm.com/demo/free/provider_license_v1.asp");
    // The spelling is the file's own, and the text has to come through exactly as stored.
    EXPECT_EQ(attribute(m, "Description"), "This is a sample, proteced by www.EZDRM.com");
    EXPECT_EQ(attribute(m, "Rating"), "G");
    EXPECT_EQ(m.script_command_types, (std::vector<std::string>{"URL", "FILENAME"}));
}

}  // namespace
}  // namespace asf_inspect
