// The Header Object and what it holds: the two containers and their tables,
// File Properties, Stream Properties, the bitrate objects and padding. Every
// case runs at every cut of its input and again with every slot empty, which
// must consume the input exactly alike.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

#include "asf_demux_private.h"
#include "recorder.h"

using namespace asf_test;

namespace {

// Objects with this GUID are expected under the name "Unknown" in both containers as well as at
// the top level.
const char kUnknown[] = "12345678-9ABC-DEF0-1122-334455667788";
const int32_t kFormatError = ASF_DEMUX_FORMAT_ERROR;

// The ending shared by the expected lines that carry bytes. It holds the whole data in hex,
// however many chunks it came in, since one expected trace must fit every cut of the input.
std::string data_of(const Bytes &b) { return " data=" + hex(b.data(), b.size()); }

// body_length is separate from body because an object can announce more bytes than the input
// holds; the line then shows the announced length beside the bytes that did arrive.
std::string raw_line(const std::string &name, const std::string &guid_text_form,
                     uint64_t body_length, const Bytes &body) {
    return "raw_object " + name + " " + guid_text_form +
           " body_length=" + std::to_string(body_length) + data_of(body);
}

// The wording has to match the recorder's line for an audio_stream call character by character,
// because traces are compared as strings. codec_size is taken from the codec bytes, so this helper
// only describes streams whose codec data arrives in full.
std::string audio_line(unsigned stream, unsigned tag, unsigned channels, unsigned rate,
                       unsigned bytes_per_second, unsigned block, unsigned bits,
                       const Bytes &codec) {
    char s[256];
    std::snprintf(s, sizeof s,
                  "audio_stream stream=%u tag=%04x channels=%u rate=%u bytes_per_second=%u "
                  "block=%u bits=%u codec_size=%zu",
                  stream, tag, channels, rate, bytes_per_second, block, bits, codec.size());
    return s + data_of(codec);
}

// As in the audio line, the size is derived from the codec bytes given. The compression value is
// printed as a number in eight hex digits, so its byte order is part of what is compared.
std::string video_line(unsigned stream, uint32_t compression, unsigned width, unsigned height,
                       const Bytes &codec) {
    char s[256];
    std::snprintf(s, sizeof s, "video_stream stream=%u compression=%08x %ux%u codec_size=%zu",
                  stream, compression, width, height, codec.size());
    return s + data_of(codec);
}

std::string bitrate_line(unsigned stream, unsigned bitrate) {
    return "stream_bitrate stream=" + std::to_string(stream) +
           " bitrate=" + std::to_string(bitrate);
}

// object is the running number of the mutual exclusion object, counted from 0, and count is how
// many streams it lists. An object with three streams therefore gives three lines that differ only
// in stream.
std::string mutex_line(unsigned object, unsigned count, unsigned flag, unsigned stream) {
    return "mutual_exclusion object=" + std::to_string(object) + " count=" + std::to_string(count) +
           " bitrate=" + std::to_string(flag) + " stream=" + std::to_string(stream);
}

// The file_properties line for values passed as they stand.
std::string fp_line(const FileProperties &fp) {
    char s[512];
    // The casts make the 64-bit values fit %llu on platforms where uint64_t is another type. Flags
    // is split into its two lowest bits, so 3 prints Broadcast=1 Seekable=1 and higher bits
    // vanish. Zeroing the fields of a broadcast file is left to the caller.
    std::snprintf(s, sizeof s,
                  "file_properties File_Size=%llu Creation_Date=%llu Data_Packets_Count=%llu "
                  "Play_Duration=%llu Send_Duration=%llu Preroll=%llu Minimum=%u Maximum=%u "
                  "Maximum_Bitrate=%u Broadcast=%u Seekable=%u",
                  (unsigned long long)fp.File_Size, (unsigned long long)fp.Creation_Date,
                  (unsigned long long)fp.Data_Packets_Count, (unsigned long long)fp.Play_Duration,
                  (unsigned long long)fp.Send_Duration, (unsigned long long)fp.Preroll,
                  fp.Minimum_Data_Packet_Size, fp.Maximum_Data_Packet_Size, fp.Maximum_Bitrate,
                  fp.Flags & 1, (fp.Flags >> 1) & 1);
    return s;
}

// No byte value occurs twice among the integer fields, so a swapped field, a wrong width or a
// wrong byte order changes the trace. Flags is 2, seekable but not broadcast, because the
// broadcast bit would zero several of these values.
FileProperties distinct_file_properties() {
    FileProperties fp;
    fp.File_ID = ramp(16, 0x31);
    fp.File_Size = 0x0102030405060708ull;
    fp.Creation_Date = 0x1112131415161718ull;
    fp.Data_Packets_Count = 0x2122232425262728ull;
    fp.Play_Duration = 0x3132333435363738ull;
    fp.Send_Duration = 0x4142434445464748ull;
    fp.Preroll = 0x5152535455565758ull;
    fp.Flags = 2;
    fp.Minimum_Data_Packet_Size = 0x61626364;
    fp.Maximum_Data_Packet_Size = 0x71727374;
    fp.Maximum_Bitrate = 0x81828384;
    return fp;
}

// A Header Extension Object around `children`, nested `depth` levels deep.
Bytes nested_extensions(int depth, const std::vector<Bytes> &children) {
    Bytes inner = cat(children);
    // Each turn wraps the bytes so far in one more extension and adds 46 bytes in front. A depth
    // of 0 gives back the children alone, joined together.
    for (int level = 0; level < depth; level++) inner = header_extension({inner});
    return inner;
}

// Drops the 24-byte object header so that the body can be put under another Size. The argument
// must hold at least those 24 bytes.
Bytes body_of(const Bytes &object_bytes) {
    return Bytes(object_bytes.begin() + 24, object_bytes.end());
}

// One input with everything it must produce. trace lists the calls made before the end, so a
// failing case can still have lines: objects ahead of the failed check have already been
// delivered.
struct Case {
    const char *what;
    Bytes input;
    std::vector<std::string> trace;
    std::string error;  // describe() of the failure, "" when the input passes
};

// Runs a case at every cut, and with every slot empty.
void expect_case(const Case &c) {
    SCOPED_TRACE(c.what);
    for (const auto &sizes : every_cut(c.input)) {
        SCOPED_TRACE(testing::PrintToString(sizes));
        // The first run of each cut uses the default slots and is checked in full. The run with no
        // slots further down is only compared with it for consumption.
        const Outcome o = demux(c.input, sizes);
        EXPECT_EQ(o.trace, c.trace);
        EXPECT_EQ(o.error, c.error);
        // A passing input must be used up to its last byte. A failing one needs no separate offset
        // check, because describe() already puts the byte offset into the error text.
        if (c.error.empty()) {
            EXPECT_EQ(o.result, 1);
            EXPECT_EQ(o.offset, c.input.size());
        } else {
            EXPECT_EQ(o.result, kFormatError);
        }
        EXPECT_TRUE(o.violations.empty()) << testing::PrintToString(o.violations);
        EXPECT_EQ(consumption(demux(c.input, sizes, 0)), consumption(o));
        // HasFailure looks at the whole running test and not just this case, so after a failure
        // anywhere in the test each later case stops after its first cut.
        if (testing::Test::HasFailure()) return;  // one cut's report is enough
    }
}

// Builds the text describe() gives for a failed check in the asf_header module. offset is the
// absolute position when the check ran: a check on a field just read reports the byte after that
// field, and a check on Size reports the end of the object header.
std::string at(const char *function, const char *condition, size_t offset) {
    return std::string("asf_header: ") + function + ": " + condition + " (at byte " +
           std::to_string(offset) + ")";
}
// The names of the parser functions as they appear in error texts. Renaming one of those
// functions, or rewording a condition it checks, means changing the expected text here too.
const char kHeader[] = "parse_ASF_Header_Object";
const char kExtension[] = "parse_ASF_Header_Extension_Object";
const char kFile[] = "parse_ASF_File_Properties_Object";
const char kStream[] = "parse_ASF_Stream_Properties_Object";
const char kBitrate[] = "parse_ASF_Stream_Bitrate_Properties_Object";
const char kMutex[] = "parse_ASF_Bitrate_Mutual_Exclusion_Object";
// The check that closes all six parsers named above: after the fields and nested data are read,
// the position in the body must equal the body length that Size announced.
const char kEnd[] = "position_in_object == Size - 24";

// A demuxer kept after its run, to look at its state.
struct Kept {
    // The demuxer is handed the addresses of recorder and callbacks, so these members have to
    // outlive state and stay where they are. A Kept is built in place and not copied; a copy would
    // also destroy the same state twice.
    Recorder recorder;
    asf_demux_callbacks callbacks;
    asf_demux_state *state;
    int32_t result;
    Kept(const Bytes &input, std::vector<size_t> sizes, unsigned slots = kAllSlots)
        : recorder(input, std::move(sizes)) {
        // The slots must be chosen before callbacks() builds the struct. The run then happens
        // inside the constructor, so a finished Kept only has to be looked at.
        recorder.slots = slots;
        callbacks = recorder.callbacks();
        state = asf_demux_create(&callbacks, &recorder);
        result = asf_demux(state);
    }
    ~Kept() { asf_demux_destroy(state); }
};

}  // namespace

// ---- The containers ----

TEST(HeaderObject, ContainersWalkTheirBodies) {
    // Covers what the containers accept: empty bodies, ignored fields, padding, unnamed objects
    // and nesting. Each passing row also shows that the walk ends exactly at the container's Size.
    const Bytes two = ramp(2, 0x90);
    // The sibling row guards the count of open extensions. Twenty groups of three inside one
    // extension open 61 in all but never more than four at once, so a count that is not lowered
    // when an extension closes would reach the limit of 16. In the first row, Size 30 is just the
    // 24-byte object header and 6 bytes of fields.
    const Case cases[] = {
        {"a Header Object of Size 30 dispatches nothing; the next object follows it",
         header_object({}) + object(kUnknown, two),
         {raw_line("Unknown", kUnknown, 2, two)},
         ""},
        {"Number_of_Header_Objects and Reserved1 have no effect",
         object(guids::header, le32(77) + u8(0xFF) + u8(2) + object(guids::codec_list, two)),
         {raw_line("ASF_Codec_List_Object", guids::codec_list, 2, two)},
         ""},
        {"a Header Extension Object of Size 46 with any Reserved_Field_1",
         header_object({object(guids::header_extension, ramp(16, 0x40) + le16(6) + le32(0))}),
         {},
         ""},
        {"padding of Size 24 and larger is skipped",
         header_object({padding_object(0), padding_object(70), object(guids::marker, two)}),
         {raw_line("ASF_Marker_Object", guids::marker, 2, two)},
         ""},
        {"an unnamed object inside either container",
         header_object({object(kUnknown, two), header_extension({object(kUnknown, two)})}),
         {raw_line("Unknown", kUnknown, 2, two), raw_line("Unknown", kUnknown, 2, two)},
         ""},
        {"sibling extensions inside an extension, each nested in turn",
         header_object({header_extension(
             std::vector<Bytes>(20, nested_extensions(3, {object(guids::language_list, two)})))}),
         std::vector<std::string>(
             20, raw_line("ASF_Language_List_Object", guids::language_list, 2, two)),
         ""},
    };
    for (const Case &c : cases) expect_case(c);
}

// Rows 3 to 6 and 9 to 11 of the Header Object's table are passed on by name;
// rows 13 to 23 belong to the extension only and are unknown directly in the
// Header Object.
TEST(HeaderObject, NamedObjectsReachRawObjectUnderTheirTableNames) {
    // in_header_table tells which name to expect directly in the Header Object: the row's own or
    // "Unknown". Inside the extension every row is expected under its own name.
    struct Row {
        const char *guid;
        const char *name;
        bool in_header_table;
    };
    const Row rows[] = {
        {guids::content_description, "ASF_Content_Description_Object", true},
        {guids::encoded_content_encryption, "ASF_Encoded_Content_Encryption_Object", true},
        {guids::script_command, "ASF_Script_Command_Object", true},
        {guids::marker, "ASF_Marker_Object", true},
        {guids::codec_list, "ASF_Codec_List_Object", true},
        {guids::extended_content_description, "ASF_Extended_Content_Description_Object", true},
        {guids::error_correction, "ASF_Error_Correction_Object", true},
        {guids::extended_stream_properties, "ASF_Extended_Stream_Properties_Object", false},
        {guids::advanced_mutual_exclusion, "ASF_Advanced_Mutual_Exclusion_Object", false},
        {guids::group_mutual_exclusion, "ASF_Group_Mutual_Exclusion_Object", false},
        {guids::stream_prioritization, "ASF_Stream_Prioritization_Object", false},
        {guids::bandwidth_sharing, "ASF_Bandwidth_Sharing_Object", false},
        {guids::language_list, "ASF_Language_List_Object", false},
        {guids::metadata, "ASF_Metadata_Object", false},
        {guids::metadata_library, "ASF_Metadata_Library_Object", false},
        {guids::index_parameters, "ASF_Index_Parameters_Object", false},
        {guids::media_object_index_parameters, "ASF_Media_Object_Index_Parameters_Obj", false},
        {guids::timecode_index_parameters, "ASF_Timecode_Index_Parameters_Object", false},
    };
    const Bytes body = ramp(9, 0x50);
    // Each object is placed three times: in the Header Object, in the extension, and in the
    // extension again with no body. Only two lines are expected, because an object without a body
    // makes no call.
    for (const Row &row : rows) {
        const Bytes named = object(row.guid, body);
        const Case c = {row.name,
                        header_object({named, header_extension({named, object(row.guid, {})})}),
                        {raw_line(row.in_header_table ? row.name : "Unknown", row.guid, 9, body),
                         raw_line(row.name, row.guid, 9, body)},
                        ""};
        expect_case(c);
    }
}

TEST(HeaderObject, EveryContainerCheckFailsWithItsTextAndOffset) {
    // 24 + 10 = 34 bytes. The overrun rows rely on this length: the whole object is consumed and
    // delivered before its container compares positions, so the failure is reported behind it and
    // not at the container's announced end.
    const Bytes codec_list = object(guids::codec_list, ramp(10));
    const std::string codec_list_line =
        raw_line("ASF_Codec_List_Object", guids::codec_list, 10, ramp(10));
    // The Header Object's six bytes of fields: a count, Reserved1 and Reserved2. Reserved2 is the
    // last of them, so its check reports 24 + 6 = byte 30.
    const Bytes fields = le32(1) + u8(1) + u8(2);
    // Size is checked before any field is read, which puts those failures at byte 24, or at 30 +
    // 24 = 54 for an extension. In the overrun row the Header Object ends at byte 50, but the
    // nested 34 bytes reach 64, where the end check fails. The extension's fields end at 54 + 22 =
    // 76, and the data size row fails there.
    const Case cases[] = {
        {"Header Object of Size 29",
         object_with_size(guids::header, 29, fields + codec_list),
         {},
         at(kHeader, "Size >= 30", 24)},
        {"Header Object of Size 24",
         object_with_size(guids::header, 24, fields),
         {},
         at(kHeader, "Size >= 30", 24)},
        {"Header Object of Size 0",
         object_with_size(guids::header, 0, fields),
         {},
         at(kHeader, "Size >= 30", 24)},
        {"Reserved2 other than 2",
         header_object({codec_list}, 0x03),
         {},
         at(kHeader, "BYTE_get(asf_demux_state, &position_in_object) == 0x02", 30)},
        {"a nested object that runs past the Header Object's end",
         object_with_size(guids::header, 30 + 20, fields + codec_list),
         {codec_list_line},
         at(kHeader, kEnd, 30 + 34)},
        {"a nested object header that straddles the Header Object's end",
         object_with_size(guids::header, 30 + 10, fields + codec_list),
         {codec_list_line},
         at(kHeader, kEnd, 30 + 34)},
        {"Header Extension Object of Size 45",
         header_object({object_with_size(guids::header_extension, 45, repeat(0, 22))}),
         {},
         at(kExtension, "Size >= 46", 30 + 24)},
        {"Reserved_Field_2 other than 6",
         header_object({header_extension({codec_list}, 5)}),
         {},
         at(kExtension, "WORD_get(asf_demux_state, &position_in_object) == 0x06", 30 + 42)},
        {"Header_Extension_Data_Size other than Size - 46",
         header_object(
             {object(guids::header_extension, repeat(0, 16) + le16(6) + le32(35) + codec_list)}),
         {},
         at(kExtension, "Header_Extension_Data_Size == Size - 46", 30 + 46)},
        {"Header_Extension_Data_Size equal to Size - 46 in its low 32 bits only",
         header_object({object_with_size(guids::header_extension, 46 + (1ull << 32),
                                         repeat(0, 16) + le16(6) + le32(0))}),
         {},
         at(kExtension, "Header_Extension_Data_Size == Size - 46", 30 + 46)},
        {"a nested object that runs past the extension's end",
         header_object({object_with_size(guids::header_extension, 46 + 4,
                                         repeat(0, 16) + le16(6) + le32(4) + codec_list)}),
         {codec_list_line},
         at(kExtension, kEnd, 30 + 46 + 34)},
        {"a seventeenth open Header Extension Object",
         header_object({nested_extensions(17, {codec_list})}),
         {},
         at(kExtension, "header_extension_depth < 16", 30 + 16 * 46 + 24)},
    };
    // In the row with 2^32 added to Size, Size - 46 is 2^32 while the stored length is 0. Their
    // low 32 bits agree, so only a comparison in 64 bits rejects it. The seventeenth extension
    // fails at 30 + 16 * 46 + 24 = byte 790.
    for (const Case &c : cases) expect_case(c);
}

// Sixteen open extensions are walked; the seventeenth fails before a byte of
// its body is read, even when no byte of it is there to read.
TEST(HeaderObject, NestingStopsAtSixteenOpenExtensions) {
    const Bytes two = ramp(2);
    expect_case({"sixteen deep",
                 header_object({nested_extensions(16, {object(guids::metadata, two)})}),
                 {raw_line("ASF_Metadata_Object", guids::metadata, 2, two)},
                 ""});
    const Bytes seventeen = header_object({nested_extensions(17, {})});
    // Sixteen full extension headers of 46 bytes and the 24-byte object header of the seventeenth
    // put the cut at byte 790 of 812. The 22 bytes dropped are that extension's fields.
    const size_t header_of_17th_ends = 30 + 16 * 46 + 24;
    ASSERT_EQ(seventeen.size(), header_of_17th_ends + 22);
    const Bytes cut(seventeen.begin(), seventeen.begin() + header_of_17th_ends);
    // If the body were touched before the depth check, read would end this run first and the error
    // would stay empty.
    const Outcome o = demux(cut, {1});
    EXPECT_EQ(o.error, at(kExtension, "header_extension_depth < 16", header_of_17th_ends));
}

// The count of open extensions starts afresh with every run, also after a
// run that read ended deep inside nested extensions.
TEST(HeaderObject, NestingDepthIsRightAgainAfterARunEndedInsideIt) {
    // Removing the last four bytes ends the first run in the middle of the eight-byte codec list
    // body, with ten extensions still open and none of their closing steps reached.
    const Bytes deep = header_object({nested_extensions(10, {object(guids::codec_list, ramp(8))})});
    const Bytes sixteen =
        header_object({nested_extensions(16, {object(guids::metadata, ramp(2))})});
    Recorder r(Bytes(deep.begin(), deep.end() - 4), {7});
    const asf_demux_callbacks c = r.callbacks();
    asf_demux_state *d = asf_demux_create(&c, &r);
    EXPECT_EQ(asf_demux(d), 1);
    EXPECT_EQ(asf_demux_get_error(d), nullptr);
    // If the ten stayed counted, the seventh extension of this input would already be refused.
    // Running all sixteen shows that the count starts at zero.
    r.input = sixteen;
    r.position = 0;
    EXPECT_EQ(asf_demux(d), 1);
    EXPECT_EQ(asf_demux_get_error(d), nullptr);
    // Only the last line is compared, because the recorder still holds what the first run
    // delivered of the codec list.
    EXPECT_EQ(r.trace().back(), raw_line("ASF_Metadata_Object", guids::metadata, 2, ramp(2)));
    asf_demux_destroy(d);
}

// A Size below 24 of a skipped or unparsed object inside the Header Object
// wraps its body length: it takes the rest of the input until read ends the
// run, and the container's check is never reached.
TEST(HeaderObject, NestedSizeBelowTwentyFourTakesTheRestOfTheInput) {
    // The rest starts with a well-formed object of 29 bytes. It must be swallowed as body data and
    // not be walked as the next object.
    const Bytes rest = object(kUnknown, ramp(5)) + ramp(3);
    struct Nested {
        const char *guid;
        const char *name;  // what raw_object receives; null: skipped
    };
    // The three kinds take different paths to the same wrapped length: padding is skipped, a named
    // object is passed on by name, and an object outside the container's table is passed on as
    // "Unknown".
    const Nested kinds[] = {{guids::padding, nullptr},
                            {guids::codec_list, "ASF_Codec_List_Object"},
                            {guids::metadata, "Unknown"}};  // not in the Header Object's table
    for (uint64_t Size : {0, 23}) {
        for (const Nested &n : kinds) {
            // The Header Object itself has a correct Size of 24 + 6 + 46 + 24 = 100 bytes. The
            // nested object runs past that end without an error, since the end check only comes
            // after a nested object is finished, and this one never is.
            const Bytes input =
                object(guids::header, le32(1) + u8(1) + u8(2) + header_extension({}) +
                                          object_with_size(n.guid, Size, {})) +
                rest;
            std::vector<std::string> trace;
            // The subtraction wraps in 64 bits: Size 23 gives a body_length of
            // 18446744073709551615 and Size 0 gives 18446744073709551592. Padding makes no call,
            // so its trace stays empty.
            if (n.name) trace = {raw_line(n.name, n.guid, Size - 24, rest)};
            for (const auto &sizes : buffer_patterns()) {
                SCOPED_TRACE(std::string(n.guid) + " " + std::to_string(Size) + " " +
                             testing::PrintToString(sizes));
                const Outcome o = demux(input, sizes);
                EXPECT_EQ(o.trace, trace);
                EXPECT_EQ(o.result, 1);
                EXPECT_EQ(o.error, "");
                EXPECT_EQ(o.offset, input.size());
                EXPECT_EQ(consumption(demux(input, sizes, 0)), consumption(o));
            }
        }
    }
}

// A Type_Specific_Data_Length near 2^32 is a run of that many bytes: it takes
// the rest of the input, under the stream type's name, until read ends the run.
TEST(StreamProperties, LongTypeSpecificDataTakesTheRestOfTheInput) {
    const Bytes rest = ramp(40);
    // The two stream types whose data goes to raw_object: command media under its own name, and
    // image media under the general "Stream Type".
    for (const char *type : {guids::command_media, guids::image_media}) {
        // The last argument overrides the length field while the data stays empty, so the object
        // announces 4294967280 bytes that are not in it. The bytes after the Header Object are
        // then taken as that data.
        const Bytes sp = stream_properties(type, 1, {}, {}, 0xFFFFFFF0);
        const Bytes input = header_object({sp}) + rest;
        const std::string name =
            std::strcmp(type, guids::command_media) == 0 ? "ASF_Command_Media" : "Stream Type";
        for (const auto &sizes : buffer_patterns()) {
            SCOPED_TRACE(name + " " + testing::PrintToString(sizes));
            const Outcome o = demux(input, sizes);
            // The announced length is passed on unchanged, although only 40 bytes of data follow
            // it.
            EXPECT_EQ(o.trace, (std::vector<std::string>{raw_line(name, type, 0xFFFFFFF0, rest)}));
            EXPECT_EQ(o.result, 1);
            EXPECT_EQ(o.error, "");
            EXPECT_EQ(consumption(demux(input, sizes, 0)), consumption(o));
        }
    }
}

// ---- File Properties ----

TEST(FileProperties, FieldsAreStoredAndPassedWithTheBroadcastFlagZeroingSome) {
    struct Row {
        uint32_t Flags;
        uint8_t broadcast, seekable;
    };
    // Only bits 0 and 1 count. The last three rows set other bits around them: 0xFFFFFFFC must
    // read as neither flag, 0xFFFFFFFD as broadcast only and 0x80000002 as seekable only.
    const Row rows[] = {{0, 0, 0},          {1, 1, 0},          {2, 0, 1},         {3, 1, 1},
                        {0xFFFFFFFC, 0, 0}, {0xFFFFFFFD, 1, 0}, {0x80000002, 0, 1}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Flags);
        FileProperties fp = distinct_file_properties();
        fp.Flags = row.Flags;
        const Bytes input = header_object({file_properties(fp)});
        FileProperties passed = fp;
        // fp_line prints only these two bits, so the expected Flags are rebuilt from the row. The
        // shift binds tighter than the bitwise or: broadcast 1 and seekable 1 give 3.
        passed.Flags = row.broadcast | row.seekable << 1;
        // The broadcast flag zeroes these five values. File_ID, Preroll, the packet sizes and the
        // bitrate keep what was read, as the state checks below confirm for those that are stored.
        if (row.broadcast) {
            passed.File_Size = passed.Creation_Date = passed.Data_Packets_Count = 0;
            passed.Play_Duration = passed.Send_Duration = 0;
        }
        expect_case({"flags", input, {fp_line(passed)}, ""});
        // The second pass has no file_properties slot. The state must be filled all the same, so
        // storing the fields cannot depend on whether a callback is there. The stored File_Size
        // and Data_Packets_Count are the zeroed ones, not those in the input.
        for (unsigned slots : {unsigned(kAllSlots), 0u}) {
            const Kept k(input, {5}, slots);
            const asf_demux_state *s = k.state;
            EXPECT_EQ(hex(s->File_ID, 16), hex(fp.File_ID.data(), 16));
            EXPECT_EQ(s->File_Size, passed.File_Size);
            EXPECT_EQ(s->Data_Packets_Count, passed.Data_Packets_Count);
            EXPECT_EQ(s->Preroll, fp.Preroll);
            EXPECT_EQ(s->Minimum_Data_Packet_Size, fp.Minimum_Data_Packet_Size);
            EXPECT_EQ(s->Maximum_Data_Packet_Size, fp.Maximum_Data_Packet_Size);
            EXPECT_EQ(s->Broadcast_Flag, row.broadcast);
            EXPECT_EQ(s->Seekable_Flag, row.seekable);
        }
    }
}

TEST(FileProperties, SizeChecksAndALaterObjectOverwriting) {
    const FileProperties fp = distinct_file_properties();
    const Bytes body = body_of(file_properties(fp));
    // Size 103 is refused before a field is read, at byte 54. Size 105 has room for all the
    // fields, so the callback is made first and the one byte left over is found by the end check
    // at byte 134.
    const Case cases[] = {
        {"Size 103",
         header_object({object_with_size(guids::file_properties, 103, body)}),
         {},
         at(kFile, "Size >= 104", 30 + 24)},
        {"Size 105: delivered, then the end check",
         header_object({object_with_size(guids::file_properties, 105, body + u8(0))}),
         {fp_line(fp)},
         at(kFile, kEnd, 30 + 104)},
    };
    for (const Case &c : cases) expect_case(c);

    // A failed size check stores nothing.
    const Kept small(cases[0].input, {});
    // The body in this input holds nonzero values for both fields, so zeros here mean that none of
    // it was stored.
    EXPECT_EQ(small.state->File_Size, 0u);
    EXPECT_EQ(small.state->Preroll, 0u);

    // A second object, here in the extension, overwrites every field.
    FileProperties second;
    second.File_ID = ramp(16, 0x01);
    second.File_Size = 5;
    second.Data_Packets_Count = 6;
    second.Preroll = 7;
    // Broadcast, so File_Size 5 and Data_Packets_Count 6 end up as 0 while Preroll 7 is kept.
    // Seekable was set by the first object and must be cleared by this one.
    second.Flags = 1;
    second.Minimum_Data_Packet_Size = second.Maximum_Data_Packet_Size = 99;
    // Both objects are delivered, first the one in the Header Object and then the one in the
    // extension; the state afterwards is the later one's alone.
    const Kept both(
        header_object({file_properties(fp), header_extension({file_properties(second)})}), {3});
    EXPECT_EQ(both.recorder.calls().size(), 2u);
    EXPECT_EQ(hex(both.state->File_ID, 16), hex(second.File_ID.data(), 16));
    EXPECT_EQ(both.state->File_Size, 0u);  // broadcast
    EXPECT_EQ(both.state->Data_Packets_Count, 0u);
    EXPECT_EQ(both.state->Preroll, 7u);
    EXPECT_EQ(both.state->Minimum_Data_Packet_Size, 99u);
    EXPECT_EQ(both.state->Broadcast_Flag, 1);
    EXPECT_EQ(both.state->Seekable_Flag, 0);
}

TEST(FileProperties, ReadEndingInsideTheObjectCallsNothing) {
    // With the last byte missing, the object is never complete. The callback is made only after
    // all fields are read, but each is stored as it comes, so the state can hold values that no
    // callback has announced.
    const Bytes input = header_object({file_properties(distinct_file_properties())});
    const Kept k(Bytes(input.begin(), input.end() - 1), {});
    EXPECT_EQ(k.result, 1);
    EXPECT_TRUE(k.recorder.events.empty());
    EXPECT_EQ(k.state->File_Size, 0x0102030405060708ull);  // read before the end came
}

// ---- Stream Properties ----

TEST(StreamProperties, StreamsReachTheirCallbacks) {
    const Bytes codec10 = ramp(10, 0x20);
    const Bytes codec8 = ramp(8, 0x60);
    const Bytes ecd8 = repeat(0xEC, 8);
    const Bytes command8 = ramp(8, 0xC0);
    const Bytes image6 = ramp(6, 0xD0);
    // Flags 0x8005 sets bit 15 and has 5 in its low seven bits, so the stream number is 5. The
    // 0xEC filler is error correction data and must not turn up in any trace line.
    const Bytes audio = stream_properties(
        guids::audio_media, 0x8005, audio_format(0x161, 2, 44100, 16000, 1487, 16, codec10), ecd8);
    const Bytes video48 = video_stream_properties(3, 176, 144, fourcc("WMV2"), codec8);
    const Bytes command = stream_properties(guids::command_media, 4, command8, ecd8);
    // These sizes pin the layout that the helpers build. Audio is 78 + 18 + 10 codec + 8 error
    // correction bytes, video is 78 + 11 + 40 + 8 codec bytes, and the command stream is 78 + 8 +
    // 8.
    ASSERT_EQ(audio.size(), 114u);
    ASSERT_EQ(video48.size(), 137u);
    ASSERT_EQ(command.size(), 86u + 8);
    // A stream without codec data still has a line, with codec_size 0, while a command or other
    // stream without data has none: an empty run of raw data makes no call. The last row repeats
    // three streams inside the extension and expects the same lines, so the parser may not depend
    // on its container.
    const Case cases[] = {
        {"audio: bit 15 of Flags is outside the check; codec data in chunks; error correction "
         "data skipped",
         header_object({audio}),
         {audio_line(5, 0x161, 2, 44100, 16000, 1487, 16, codec10)},
         ""},
        {"audio without codec data",
         header_object({audio_stream_properties(127, 1, 1, 8000, 16000, 2, 16)}),
         {audio_line(127, 1, 1, 8000, 16000, 2, 16, {})},
         ""},
        {"video with 8 bytes of codec data",
         header_object({video48}),
         {video_line(3, fourcc("WMV2"), 176, 144, codec8)},
         ""},
        {"video without codec data",
         header_object({video_stream_properties(1, 2, 0xFFFFFFFF, fourcc("MP43"))}),
         {video_line(1, fourcc("MP43"), 2, 0xFFFFFFFF, {})},
         ""},
        {"command stream: type-specific data to raw_object, error correction data skipped",
         header_object({command}),
         {raw_line("ASF_Command_Media", guids::command_media, 8, command8)},
         ""},
        {"command stream without type-specific data",
         header_object({stream_properties(guids::command_media, 4, {}, ecd8)}),
         {},
         ""},
        {"another stream type: type-specific data under its GUID",
         header_object({stream_properties(guids::image_media, 6, image6, ecd8)}),
         {raw_line("Stream Type", guids::image_media, 6, image6)},
         ""},
        {"another stream type without type-specific data",
         header_object({stream_properties(guids::image_media, 6, {})}),
         {},
         ""},
        {"stream objects in the extension, as in the Header Object",
         header_object({header_extension({audio, video48, command})}),
         {audio_line(5, 0x161, 2, 44100, 16000, 1487, 16, codec10),
          video_line(3, fourcc("WMV2"), 176, 144, codec8),
          raw_line("ASF_Command_Media", guids::command_media, 8, command8)},
         ""},
    };
    for (const Case &c : cases) expect_case(c);
}

TEST(StreamProperties, EveryCheckFailsWithItsTextAndOffset) {
    const Bytes codec = ramp(4);
    const uint32_t wmv = fourcc("WMV3");
    // Wraps a video format in a stream and a Header Object, so that the rows below differ only in
    // the format field they break.
    auto video = [&](const Bytes &format) {
        return header_object({stream_properties(guids::video_media, 2, format)});
    };
    const size_t body = 30 + 24;  // where the first nested object's body starts
    // The type-specific length covers 24 bytes, but the audio fields and the four codec bytes use
    // only 22. Parsing goes by the codec size, so the three bytes skipped as error correction data
    // start two bytes early and the object ends two short of its Size.
    const Bytes audio_with_two_more = stream_properties(
        guids::audio_media, 1, audio_format(0x161, 1, 8000, 1000, 64, 16, codec) + u8(0) + u8(0),
        repeat(0xEC, 3));
    // Offsets build on body = 54. The Flags check follows 50 of the 54 fixed bytes, at 104. Bits 7
    // and 14 are the two ends of the eight bits checked: 0x85 and 0x4005 both carry stream number
    // 5 and one forbidden bit. In the video rows the format starts at 54 + 54 = 108. Its first
    // part is 11 bytes, and the size of the bitmap part is only judged after all 40 bytes of it
    // are read, at byte 159.
    const Case cases[] = {
        {"Size 77",
         header_object({object_with_size(guids::stream_properties, 77, repeat(0, 60))}),
         {},
         at(kStream, "Size >= 78", body)},
        {"bit 7 of Flags",
         header_object({stream_properties(guids::audio_media, 0x85, {})}),
         {},
         at(kStream, "((Flags >> 7) & 255) == 0", body + 50)},
        {"bit 14 of Flags",
         header_object({stream_properties(guids::audio_media, 0x4005, {})}),
         {},
         at(kStream, "((Flags >> 7) & 255) == 0", body + 50)},
        {"Reserved_Flags 1",
         video(video_format(16, 16, wmv, codec, 1)),
         {},
         at(kStream, "Reserved_Flags == 2", body + 54 + 9)},
        {"Image_Width other than Encoded_Image_Width",
         video(video_format(16, 16, wmv, codec, 2, -1, 17)),
         {},
         at(kStream, "Image_Width == Encoded_Image_Width", body + 54 + 23)},
        {"Image_Height other than Encoded_Image_Height in its top bit",
         video(video_format(16, 16, wmv, codec, 2, -1, 16, 0x80000010)),
         {},
         at(kStream, "Image_Height == Encoded_Image_Height", body + 54 + 23)},
        {"Bitmap_Format_Data_Size 39",
         video(video_format(16, 16, wmv, codec, 2, 39)),
         {},
         at(kStream, "Bitmap_Format_Data_Size >= 40", body + 54 + 11 + 40)},
        {"Bitmap_Format_Data_Size 0",
         video(video_format(16, 16, wmv, {}, 2, 0)),
         {},
         at(kStream, "Bitmap_Format_Data_Size >= 40", body + 54 + 11 + 40)},
        {"Type_Specific_Data_Length 2 more than the audio fields: delivered, then the end check",
         header_object({audio_with_two_more}),
         {audio_line(1, 0x161, 1, 8000, 1000, 64, 16, codec)},
         at(kStream, kEnd, body + 54 + 18 + 4 + 3)},
        {"another stream type whose Size is 3 more than its data: delivered, then the end check",
         header_object({object_with_size(
             guids::stream_properties, 78 + 4 + 3,
             body_of(stream_properties(guids::image_media, 1, ramp(4))) + repeat(0, 3))}),
         {raw_line("Stream Type", guids::image_media, 4, ramp(4))},
         at(kStream, kEnd, body + 58)},
    };
    // The two rows that end in the end check expect a stream or raw_object line as well, since
    // delivery comes before that check. An object with a wrong Size can therefore have been
    // announced by the time the run fails.
    for (const Case &c : cases) expect_case(c);
}

// How codec data is cut follows the caller's buffers; a stream without codec
// data is announced once with a null chunk, however the input is cut.
TEST(StreamProperties, CodecDataChunksFollowTheBuffers) {
    const Bytes codec = ramp(10, 0x20);
    const Bytes input = header_object(
        {audio_stream_properties(1, 0x161, 2, 44100, 16000, 1487, 16, codec, repeat(0, 8))});
    // Codec data starts at byte 126: the Header Object's 30 bytes, the nested object header, 54
    // bytes of stream fields and 18 of audio format.
    const size_t codec_starts = 30 + 24 + 54 + 18;
    struct Cut {
        std::vector<size_t> sizes;
        std::vector<uint32_t> chunks;
    };
    // A cut at byte 130 splits the ten bytes into 4 and 6. A cut exactly behind them leaves one
    // chunk of 10 and no empty one. The buffers of 129, 5 and 100 bytes give 3, 5 and 2.
    const Cut cuts[] = {{{}, {10}},
                        {split_at(codec_starts + 4), {4, 6}},
                        {split_at(codec_starts + 10), {10}},
                        {{codec_starts + 3, 5, 100}, {3, 5, 2}}};
    for (const Cut &cut : cuts) {
        Recorder r(input, cut.sizes);
        const asf_demux_callbacks c = r.callbacks();
        asf_demux_state *d = asf_demux_create(&c, &r);
        EXPECT_EQ(asf_demux(d), 1);
        asf_demux_destroy(d);
        std::vector<uint32_t> lengths;
        for (const Event &e : r.events) {
            // Every chunk repeats the full description of the stream, so the keys must be equal
            // and only the data may differ.
            EXPECT_EQ(e.key, r.events[0].key);
            // Event data is hex text with two digits for each byte.
            lengths.push_back((uint32_t)e.data.size() / 2);
        }
        EXPECT_EQ(lengths, cut.chunks);
    }

    const Bytes empty_codec[] = {
        header_object({audio_stream_properties(1, 1, 1, 8000, 16000, 2, 16)}),
        header_object({video_stream_properties(2, 8, 8, fourcc("WMV1"))}),
    };
    for (const Bytes &one : empty_codec) {
        for (const auto &sizes : buffer_patterns()) {
            Recorder r(one, sizes);
            const asf_demux_callbacks c = r.callbacks();
            asf_demux_state *d = asf_demux_create(&c, &r);
            EXPECT_EQ(asf_demux(d), 1);
            asf_demux_destroy(d);
            // Exactly one call, even when the input comes in tiny buffers: a receiver can count on
            // hearing of each stream, and on a null chunk when codec_size is 0.
            ASSERT_EQ(r.events.size(), 1u);
            EXPECT_TRUE(r.events[0].null_chunk);
            EXPECT_NE(r.events[0].key.find("codec_size=0"), std::string::npos);
        }
    }
}

// ---- Bitrate objects ----

TEST(BitrateObjects, RecordsAreDeliveredAndMutualExclusionObjectsNumbered) {
    // Only the low seven bits of a stream field are its number: 0x0085 gives 5, 0xFF7F gives 127
    // and 0x81 gives 1. The mutual exclusion object without streams makes no call but still uses
    // up number 0. In the first failing row Size leaves room for the two-byte count only, yet one
    // record of six bytes is read, so the position is 8 where 2 was announced.
    const Case cases[] = {
        {"no records", header_object({stream_bitrate_properties({})}), {}, ""},
        {"bits 7 to 15 of a record's Flags are ignored",
         header_object({stream_bitrate_properties({{0x0085, 128000}, {0xFF7F, 0xFFFFFFFF}})}),
         {bitrate_line(5, 128000), bitrate_line(127, 0xFFFFFFFF)},
         ""},
        {"two mutual exclusion objects, the first without streams, numbered 0 and 1",
         header_object({bitrate_mutual_exclusion(guids::mutex_bitrate, {}),
                        bitrate_mutual_exclusion(guids::mutex_bitrate, {0x81, 2, 0xFF03})}),
         {mutex_line(1, 3, 1, 1), mutex_line(1, 3, 1, 2), mutex_line(1, 3, 1, 3)},
         ""},
        {"an exclusion type other than bitrate; numbering goes on in the extension",
         header_object({bitrate_mutual_exclusion(guids::mutex_language, {1}),
                        header_extension({bitrate_mutual_exclusion(guids::mutex_bitrate, {2}),
                                          stream_bitrate_properties({{2, 7}})})}),
         {mutex_line(0, 1, 0, 1), mutex_line(1, 1, 1, 2), bitrate_line(2, 7)},
         ""},
        {"a bitrate object too small for its records: read and delivered, then the end check",
         header_object(
             {object_with_size(guids::stream_bitrate, 26, le16(1) + le16(3) + le32(1000))}),
         {bitrate_line(3, 1000)},
         at(kBitrate, kEnd, 30 + 24 + 8)},
        {"a mutual exclusion object larger than its streams: delivered, then the end check",
         header_object(
             {object_with_size(guids::bitrate_mutual_exclusion, 42 + 2 + 2,
                               guid(guids::mutex_bitrate) + le16(1) + le16(4) + le16(0))}),
         {mutex_line(0, 1, 1, 4)},
         at(kMutex, kEnd, 30 + 24 + 20)},
    };
    for (const Case &c : cases) expect_case(c);
}

// The count of mutual exclusion objects lives as long as the demuxer: it grows
// with objects whose slot was empty, and goes on in a later run.
TEST(BitrateObjects, MutualExclusionCountGrowsAcrossSlotsAndRuns) {
    const Bytes one = header_object({bitrate_mutual_exclusion(guids::mutex_bitrate, {7})});
    Recorder r(one, {});
    // The first run has no slot for these objects, so the only trace it leaves is the raised
    // count.
    r.slots = 0;
    asf_demux_callbacks c = r.callbacks();
    asf_demux_state *d = asf_demux_create(&c, &r);
    EXPECT_EQ(asf_demux(d), 1);
    // Rewinding the recorder feeds the same object to the same demuxer once more.
    r.position = 0;
    r.slots = kAllSlots;
    c = r.callbacks();
    EXPECT_EQ(asf_demux(d), 1);
    // Number 1 and not 0: the object of the silent first run was counted.
    EXPECT_EQ(r.calls(), (std::vector<std::string>{mutex_line(1, 1, 1, 7)}));
    asf_demux_destroy(d);
}

// ---- The header of a file made by a public muxer, checked against ffprobe ----

namespace {

// Runs a shell command and returns what it wrote to standard output; error output is only included
// if the command redirects it. status is the raw value from pclose, 0 on success, or -1 if the
// command could not be started.
std::string run_command(const std::string &command, int *status) {
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) {
        *status = -1;
        return out;
    }
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    *status = pclose(pipe);
    return out;
}

// Flattens JSON into "streams.0.width" -> "176" (strings unquoted).
class JsonFlattener {
public:
    // The whole text is parsed during construction, so values is complete once the object exists.
    // Anything but white space behind the first value is an error.
    explicit JsonFlattener(const std::string &text) : s_(text) {
        value("");
        skip_space();
        if (i_ != s_.size()) fail();
    }
    std::map<std::string, std::string> values;

private:
    // A reference and not a copy, used only while the constructor runs. The text therefore has to
    // live until construction is over, and values may be moved or copied out afterwards.
    const std::string &s_;
    size_t i_ = 0;

    // Throwing leaves the recursion at once. GoogleTest reports the exception as a failure of the
    // running test.
    [[noreturn]] void fail() const {
        throw std::runtime_error("bad JSON at " + std::to_string(i_));
    }
    void skip_space() {
        while (i_ < s_.size() && std::isspace((unsigned char)s_[i_])) i_++;
    }
    // Skips white space and consumes c only if it comes next. On false the position is past the
    // white space but otherwise unchanged, so callers can try one character after another.
    bool take(char c) {
        skip_space();
        if (i_ < s_.size() && s_[i_] == c) {
            i_++;
            return true;
        }
        return false;
    }
    std::string string() {
        if (!take('"')) fail();
        std::string out;
        // Stops at the closing quote or at the end of the text. In the second case the take()
        // below finds no quote and the parse fails.
        while (i_ < s_.size() && s_[i_] != '"') {
            char c = s_[i_++];
            if (c == '\\') {
                if (i_ >= s_.size()) fail();
                const char e = s_[i_++];
                // The n, t and r escapes become control characters; for a quote, a backslash or a
                // slash the character itself is kept.
                c = e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
                // The four hex digits are skipped and a question mark takes the place of the
                // character. If that steps past the end of the text, the loop stops and the
                // missing quote is reported.
                if (e == 'u') {
                    i_ += 4;
                    c = '?';
                }
            }
            out += c;
        }
        if (!take('"')) fail();
        return out;
    }
    // The top level has an empty path, so its keys get no leading dot: "streams", then
    // "streams.0", then "streams.0.width".
    static std::string join(const std::string &path, const std::string &key) {
        return path.empty() ? key : path + "." + key;
    }
    // Calls itself for nested values and lengthens the path on the way down. Only strings and bare
    // scalars make entries, so an empty object or array leaves none.
    void value(const std::string &path) {
        skip_space();
        if (take('{')) {
            if (take('}')) return;
            do {
                const std::string key = string();
                if (!take(':')) fail();
                value(join(path, key));
            } while (take(','));
            if (!take('}')) fail();
        } else if (take('[')) {
            if (take(']')) return;
            int index = 0;
            // Array elements get their index, counted from 0, as their key.
            do value(join(path, std::to_string(index++)));
            while (take(','));
            if (!take(']')) fail();
        } else if (i_ < s_.size() && s_[i_] == '"') {
            values[path] = string();
        } else {
            // Numbers, true, false and null are kept as the text they were written in, up to the
            // next delimiter. The expected values are turned into text as well, so no number is
            // ever parsed.
            const size_t start = i_;
            while (i_ < s_.size() && !std::strchr(",}] \t\r\n", s_[i_])) i_++;
            // An empty token means that no value stood where one was needed, as after a trailing
            // comma.
            if (i_ == start) fail();
            values[path] = s_.substr(start, i_ - start);
        }
    }
};

// ffprobe's extradata hexdump ("00000000: 50c3 b480   P...") to plain hex.
std::string hexdump_bytes(const std::string &dump) {
    std::string out;
    size_t line_start = 0;
    while (line_start < dump.size()) {
        size_t line_end = dump.find('\n', line_start);
        if (line_end == std::string::npos) line_end = dump.size();
        const std::string line = dump.substr(line_start, line_end - line_start);
        // The hex digits start in column 10, behind the offset and its colon, and fill at most 40
        // columns: eight groups of four digits, each with a space. Taking just those columns keeps
        // the text column out. Shorter lines, such as the empty first one, add nothing.
        if (line.size() > 10)
            for (char c : line.substr(10, 40))
                if (c != ' ') out += c;
        line_start = line_end + 1;
    }
    return out;
}

// One stream put together from its callbacks. codec_size is the length announced, while codec_data
// grows by two hex digits for each byte that arrives, so the stream is complete when codec_data is
// twice as long as codec_size.
struct Announced {
    std::string kind;
    unsigned number = 0;
    uint32_t codec_tag = 0;  // Compression_ID or Codec_ID_Format_Tag
    uint32_t width = 0, height = 0;
    uint32_t rate = 0, channels = 0, bytes_per_second = 0;
    uint32_t codec_size = 0;
    std::string codec_data;
};

// Serves as the user pointer of all the callbacks in demux_header: it supplies the input and
// collects the results.
struct HeaderValues {
    Bytes input;
    int file_properties_calls = 0;
    uint64_t File_Size = 0, Play_Duration = 0, Preroll = 0;
    std::vector<Announced> streams;
    int bitrate_records = 0;

    // Adds a chunk to the current stream, or starts the next stream.
    Announced &stream(const char *kind, unsigned number, uint32_t codec_size) {
        // A new entry starts when kind or number changes, or when the last entry already has all
        // its data. The last test keeps two streams with the same number apart. A stream with
        // codec_size 0 is complete from the start, which fits because it is announced by a single
        // call.
        if (streams.empty() || streams.back().kind != kind || streams.back().number != number ||
            streams.back().codec_data.size() == 2 * streams.back().codec_size)
            streams.push_back({});
        Announced &a = streams.back();
        a.kind = kind;
        a.number = number;
        a.codec_size = codec_size;
        return a;
    }
};

HeaderValues demux_header(const Bytes &header) {
    HeaderValues v;
    v.input = header;
    asf_demux_callbacks c = {};
    c.read = [](void *user, const uint8_t **buffer, uint64_t *size) -> int32_t {
        HeaderValues *h = static_cast<HeaderValues *>(user);
        // Relies on the demuxer showing a null buffer at the first read and its last buffer at
        // later ones. The first call hands over the whole header and the second ends the run with
        // 1.
        if (*buffer) return 1;
        *buffer = h->input.data();
        *size = h->input.size();
        return 0;
    };
    c.file_properties = [](void *user, uint64_t File_Size, uint64_t, uint64_t,
                           uint64_t Play_Duration, uint64_t, uint64_t Preroll, uint32_t, uint32_t,
                           uint32_t, uint8_t, uint8_t) -> int32_t {
        HeaderValues *h = static_cast<HeaderValues *>(user);
        h->file_properties_calls++;
        h->File_Size = File_Size;
        h->Play_Duration = Play_Duration;
        h->Preroll = Preroll;
        return 0;
    };
    c.video_stream = [](void *user, uint8_t Stream_Number, uint32_t Compression_ID,
                        uint32_t Image_Width, uint32_t Image_Height, const uint8_t *chunk,
                        uint32_t chunk_length, uint32_t Codec_Specific_Data_Size) -> int32_t {
        Announced &a = static_cast<HeaderValues *>(user)->stream("video", Stream_Number,
                                                                 Codec_Specific_Data_Size);
        a.codec_tag = Compression_ID;
        a.width = Image_Width;
        a.height = Image_Height;
        // The chunk is null when the stream has no codec data; the entry is then made without any
        // bytes.
        if (chunk) a.codec_data += hex(chunk, chunk_length);
        return 0;
    };
    c.audio_stream = [](void *user, uint8_t Stream_Number, uint16_t Codec_ID_Format_Tag,
                        uint16_t Number_of_Channels, uint32_t Samples_Per_Second,
                        uint32_t Average_Number_of_Bytes_Per_Second, uint16_t, uint16_t,
                        const uint8_t *chunk, uint32_t chunk_length,
                        uint16_t Codec_Specific_Data_Size) -> int32_t {
        Announced &a = static_cast<HeaderValues *>(user)->stream("audio", Stream_Number,
                                                                 Codec_Specific_Data_Size);
        a.codec_tag = Codec_ID_Format_Tag;
        a.channels = Number_of_Channels;
        a.rate = Samples_Per_Second;
        a.bytes_per_second = Average_Number_of_Bytes_Per_Second;
        if (chunk) a.codec_data += hex(chunk, chunk_length);
        return 0;
    };
    c.stream_bitrate = [](void *user, uint8_t, uint32_t) -> int32_t {
        static_cast<HeaderValues *>(user)->bitrate_records++;
        return 0;
    };
    // The callbacks write straight into v, and the buffer they hand out is v.input, so v must not
    // be moved before the demuxer is destroyed.
    asf_demux_state *d = asf_demux_create(&c, &v);
    EXPECT_EQ(asf_demux(d), 1);
    EXPECT_EQ(describe(asf_demux_get_error(d)), "");
    EXPECT_EQ(asf_demux_offset(d), header.size());
    asf_demux_destroy(d);
    return v;
}

// Pads the number with zeros to the width ffprobe uses, eight digits for video and four for audio:
// 0x161 with four digits becomes "0x0161".
std::string tag_text(uint32_t tag, int digits) {
    char s[16];
    std::snprintf(s, sizeof s, "0x%0*x", digits, tag);
    return s;
}

}  // namespace

// ffmpeg makes a small WMV2/WMA2 file at test time (scripts/run-tests installs
// it; without it this test fails). Its Header Object alone goes through the
// demuxer, and every value ffprobe reports for the header must agree.
TEST(RealFile, HeaderOfAnFfmpegFileAgreesWithFfprobe) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "asf_header_test.XXXXXX").string();
    // mkdtemp replaces the X characters in the string itself, so pattern holds the real directory
    // name from here on.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    // A failed ASSERT returns from the middle of the test, and only a destructor runs on that path
    // too. The overload with an error code keeps a failed removal from throwing.
    struct RemoveOnExit {
        fs::path path;
        ~RemoveOnExit() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } remove_dir{dir};
    const std::string file = (dir / "x.wmv").string();
    int status = 0;
    // Makes one second of test picture and tone. Error output is merged into the captured text, so
    // a missing ffmpeg or codec explains itself in the failure message below.
    const std::string made = run_command(
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=176x144:rate=10 "
        "-f lavfi -i sine -t 1 -c:v wmv2 -c:a wmav2 '" +
            file + "' 2>&1",
        &status);
    ASSERT_EQ(status, 0) << "ffmpeg is needed for this test: " << made;
    // -show_data adds the codec data as a hex dump, which is compared byte by byte further down.
    const std::string json = run_command(
        "ffprobe -v error -show_streams -show_format -show_data -of json '" + file + "'", &status);
    ASSERT_EQ(status, 0) << json;
    std::ifstream in(file, std::ios::binary);
    // The extra parentheses keep this from being read as the declaration of a function.
    const Bytes whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();

    const std::map<std::string, std::string> probe = JsonFlattener(json).values;
    // A missing key gives a text that no real value equals, so the comparison fails and names the
    // key.
    auto probed = [&](const std::string &key) {
        const auto found = probe.find(key);
        return found == probe.end() ? std::string("(missing " + key + ")") : found->second;
    };
    ASSERT_GT(whole.size(), 30u);
    ASSERT_EQ(guid_text(whole.data()), guids::header);
    uint64_t header_size = 0;
    // Size is stored with its lowest byte first, in the eight bytes behind the GUID. It is read
    // here without the demuxer, so that the cut does not depend on the code under test.
    for (int i = 0; i < 8; i++) header_size |= (uint64_t)whole[16 + i] << (8 * i);
    ASSERT_LE(header_size, whole.size());
    const Bytes header(whole.begin(), whole.begin() + header_size);

    const HeaderValues v = demux_header(header);
    EXPECT_EQ(v.file_properties_calls, 1);
    EXPECT_EQ(std::to_string(v.File_Size), probed("format.size"));
    ASSERT_EQ(std::to_string(v.streams.size()), probed("format.nb_streams"));
    // Play_Duration counts units of 100 nanoseconds, so 10000 of them make a millisecond, and it
    // includes the preroll. For example, 41000000 with a Preroll of 3100 gives 4100 - 3100 = 1000
    // ms.
    const uint64_t duration_ms = v.Play_Duration / 10000 - v.Preroll;
    // Streams are matched by position, so the order of the callbacks must be the order in which
    // ffprobe lists the streams.
    for (size_t i = 0; i < v.streams.size(); i++) {
        const Announced &a = v.streams[i];
        const std::string s = "streams." + std::to_string(i) + ".";
        SCOPED_TRACE(s + a.kind);
        EXPECT_EQ(a.kind, probed(s + "codec_type"));
        EXPECT_EQ(std::to_string(a.codec_size), probed(s + "extradata_size"));
        EXPECT_EQ(a.codec_data, hexdump_bytes(probed(s + "extradata")));
        // The collected chunks must add up to the announced size, at two digits for each byte.
        EXPECT_EQ(a.codec_data.size(), 2u * a.codec_size);
        char duration[32];
        // ffprobe prints seconds with six decimals. The milliseconds fill three of them and the
        // rest are zeros, so 1045 becomes "1.045000".
        std::snprintf(duration, sizeof duration, "%llu.%03llu000",
                      (unsigned long long)duration_ms / 1000,
                      (unsigned long long)duration_ms % 1000);
        EXPECT_EQ(duration, probed(s + "duration"));
        if (a.kind == "video") {
            EXPECT_EQ(tag_text(a.codec_tag, 8), probed(s + "codec_tag"));
            EXPECT_EQ(std::to_string(a.width), probed(s + "width"));
            EXPECT_EQ(std::to_string(a.height), probed(s + "height"));
        } else {
            EXPECT_EQ(tag_text(a.codec_tag, 4), probed(s + "codec_tag"));
            EXPECT_EQ(std::to_string(a.rate), probed(s + "sample_rate"));
            EXPECT_EQ(std::to_string(a.channels), probed(s + "channels"));
            // The header stores bytes per second while ffprobe reports bits.
            EXPECT_EQ(std::to_string(a.bytes_per_second * 8), probed(s + "bit_rate"));
        }
    }
    // What the muxer was asked for, so that a muxer writing nothing still fails.
    ASSERT_EQ(v.streams.size(), 2u);
    EXPECT_EQ(v.streams[0].codec_tag, fourcc("WMV2"));
    EXPECT_EQ(v.streams[0].width, 176u);
    EXPECT_EQ(v.streams[1].codec_tag, 0x161u);

    // The same header cut into small buffers gives the same trace.
    const Outcome one = demux(header);
    for (const std::vector<size_t> &sizes : std::vector<std::vector<size_t>>{{1}, {7}, {100, 0}})
        EXPECT_EQ(demux(header, sizes).trace, one.trace);
}
