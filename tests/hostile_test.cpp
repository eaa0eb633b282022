// Hostile inputs: each case with the exact outcome it gives, run at every
// buffer pattern and with no slot set, with the bounds every run must keep:
// no chunk outside its buffer, input consumed at most once (read calls and
// offset never beyond the input), and either the callbacks or a failure record.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "asf_builder.h"
#include "recorder.h"

using namespace asf_test;

namespace {

// The tests use this GUID for objects the demuxer has no name for. raw_line() prints the same text
// in the expected trace, so input and expectation share one constant.
const char kUnknownGuid[] = "01020304-0506-0708-090A-0B0C0D0E0F10";

// What one input must produce. A default Expect{} means a clean run: no failure record, no
// truncation and no callback lines. An error and truncated = 1 exclude each other, because
// run_checked() requires truncated to be 0 whenever there is a failure record.
struct Expect {
    std::string error;  // describe() of the failure record, "" when none
    int32_t truncated = 0;
    std::vector<std::string> trace;
};

// Buffers `read` hands out for `size` input bytes cut by `sizes`.
long buffers_for(size_t size, const std::vector<size_t> &sizes) {
    // An empty `sizes` stands for the whole input in one buffer, and an empty input then needs no
    // buffer at all.
    if (sizes.empty()) return size ? 1 : 0;
    long buffers = 0;
    size_t given = 0;
    // The sizes are used in rotation until the input is given out, and a size of 0 still counts as
    // a buffer. For size 10 and sizes {5, 0, 2} the pieces are 5, 0, 2 and 3, so the result is 4.
    // At least one size must be non-zero, or `given` would not advance and the loop would not end.
    for (size_t i = 0; given < size; i = (i + 1) % sizes.size(), buffers++)
        given += std::min(sizes[i], size - given);
    return buffers;
}

// After a failure the demuxer calls nothing more and keeps its record.
void expect_finished_for_good(const Bytes &input) {
    // Drives the demuxer directly rather than through demux(), because it needs the same state for
    // a second call after the failure. The input must be one that fails, otherwise the first
    // assertion ends the check.
    Recorder r(input);
    const asf_demux_callbacks c = r.callbacks();
    asf_demux_state *d = asf_demux_create(&c, &r);
    ASSERT_EQ(asf_demux(d), ASF_DEMUX_FORMAT_ERROR);
    const asf_demux_error *record = asf_demux_get_error(d);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->offset, asf_demux_offset(d));
    // The text is copied before the second call. The record pointer is expected to stay the same,
    // so comparing pointers alone would not show that its contents had changed.
    const std::string first = describe(record);
    // The counters are taken after the failing run, so equality after the second call shows that
    // it neither read input nor delivered an event.
    const long reads = r.read_calls;
    const size_t events = r.events.size();
    EXPECT_EQ(asf_demux(d), ASF_DEMUX_FORMAT_ERROR);
    EXPECT_EQ(r.read_calls, reads);
    EXPECT_EQ(r.events.size(), events);
    EXPECT_EQ(asf_demux_get_error(d), record);
    EXPECT_EQ(describe(asf_demux_get_error(d)), first);
    asf_demux_destroy(d);
}

// Runs `input` at every buffer pattern and with every slot empty, checks the
// bounds and that all runs agree, and returns the one-buffer outcome.
Outcome run_checked(const Bytes &input) {
    // The run with one buffer is the reference. Each other run is compared with it, and the
    // callers then need to check just this one against their expectation.
    const Outcome whole = demux(input);
    for (const auto &sizes : buffer_patterns()) {
        const Outcome cut = demux(input, sizes);
        // The trace names the pattern by its length and first size, so a failed check below can be
        // matched to the run that caused it.
        SCOPED_TRACE("buffer pattern of " + std::to_string(sizes.size()) + " sizes, first " +
                     (sizes.empty() ? std::string("whole") : std::to_string(sizes[0])));
        EXPECT_TRUE(cut.violations.empty());
        EXPECT_LE(cut.offset, input.size());
        // The extra call is the one in which `read` reports that there is no more input. For 10
        // bytes cut by {5, 0, 2} the limit is therefore 4 + 1 = 5 calls.
        EXPECT_LE(cut.read_calls, buffers_for(input.size(), sizes) + 1);
        EXPECT_EQ(cut.result, whole.result);
        EXPECT_EQ(cut.error, whole.error);
        EXPECT_EQ(cut.offset, whole.offset);
        EXPECT_EQ(cut.truncated, whole.truncated);
        // Equal traces mean that data split over several buffers must add up to the same lines as
        // data delivered in one piece.
        EXPECT_EQ(cut.trace, whole.trace);
    }
    // The 0 leaves the callback slots empty, and one-byte buffers make each multi-byte field
    // straddle a buffer edge. Parsing must not depend on a callback being there, so result, error,
    // offset and truncation still have to match while the trace stays empty.
    const Outcome silent = demux(input, {1}, 0);
    EXPECT_EQ(silent.result, whole.result);
    EXPECT_EQ(silent.error, whole.error);
    EXPECT_EQ(silent.offset, whole.offset);
    EXPECT_EQ(silent.truncated, whole.truncated);
    EXPECT_TRUE(silent.trace.empty());
    // Either a failure record, or `read` ended the run with all input consumed.
    if (whole.error.empty()) {
        // 1 is the result of a run that `read` ended. It covers both clean and truncated input, so
        // `truncated` is what tells the two apart.
        EXPECT_EQ(whole.result, 1);
        EXPECT_EQ(whole.offset, input.size());
    } else {
        EXPECT_EQ(whole.result, ASF_DEMUX_FORMAT_ERROR);
        EXPECT_EQ(whole.truncated, 0);
        // Runs just for failing input, since expect_finished_for_good() asserts a format error on
        // its first call.
        expect_finished_for_good(input);
    }
    return whole;
}

// Compares the reference outcome with the expected one. Result and offset have no place in Expect
// because run_checked() already ties them to whether an error is present.
void expect_outcome(const Bytes &input, const Expect &expected) {
    const Outcome o = run_checked(input);
    EXPECT_EQ(o.error, expected.error);
    EXPECT_EQ(o.truncated, expected.truncated);
    EXPECT_EQ(o.trace, expected.trace);
}

// Gives the body length the demuxer computes after the 24-byte object header, in the same unsigned
// 64-bit arithmetic. A Size of 0 gives 18446744073709551592 and a Size of 23 gives
// 18446744073709551615, so a too small Size turns into a huge body.
std::string wrapped(uint64_t Size) { return std::to_string(Size - 24); }

// The trace line for the object built from one_packet(). The two must be changed together, since
// many cases below expect this exact text. Cases with other packet sizes or counts spell out their
// own line.
const std::string kFileProperties1 =
    "file_properties File_Size=0 Creation_Date=0 Data_Packets_Count=1 Play_Duration=0 "
    "Send_Duration=0 Preroll=0 Minimum=64 Maximum=64 Maximum_Bitrate=0 Broadcast=0 Seekable=1";

// Announces a single data packet, which makes the Data Objects below stop after one packet even
// when their Size is wrong.
FileProperties one_packet() {
    FileProperties fp;
    fp.Data_Packets_Count = 1;
    return fp;
}
Bytes fp_object() { return file_properties(one_packet()); }
// A packet built with the default options, 64 bytes long with a Padding_Length byte. Its payload
// bytes 0 to 3 show up in traces as data=00010203.
Bytes four_byte_packet() {
    Payload p;
    p.data = ramp(4);
    return data_packet(PacketOptions{}, {normal_payload(p, false)});
}
// Bytes placed after an object with a forged Size, so that a read past the object's real end finds
// something recognisable. Eight bytes of 0x11 must stay in step with tail_hex().
Bytes tail() { return repeat(0x11, 8); }
std::string tail_hex() { return "1111111111111111"; }
std::string hex_of(uint8_t byte, size_t count) { return hex(repeat(byte, count).data(), count); }
std::string zeros(size_t count) { return hex_of(0, count); }

// ---- Object sizes 0..23 at every level ----

struct SizeLevel {
    const char *name;
    std::function<Bytes(uint64_t Size)> build;
    std::function<Expect(uint64_t Size)> expect;
};

// Expectation for a run that ends in a failure record. `trace` lists what was delivered before the
// check failed.
Expect failure(const std::string &error, std::vector<std::string> trace = {}) {
    return Expect{error, 0, std::move(trace)};
}
// Expectation for input that ends inside an object: no failure record, but the truncated flag set.
Expect cut_short(std::vector<std::string> trace) { return Expect{"", 1, std::move(trace)}; }

// Builds the line for an object delivered as raw bytes. body_length is what the Size field claims,
// while `data` holds the bytes that really arrived, so the two disagree when the input ends early.
std::string raw_line(const std::string &name, const std::string &guid_text_form, uint64_t Size,
                     const std::string &data) {
    return "raw_object " + name + " " + guid_text_form + " body_length=" + wrapped(Size) +
           " data=" + data;
}

const std::vector<SizeLevel> &size_levels() {
    // Built once, on the first call, and then shared by reference.
    static const std::vector<SizeLevel> levels = {
        {"top-level unknown object: the body wraps to ~2^64 and takes the rest",
         [](uint64_t s) { return object_with_size(kUnknownGuid, s, {}) + tail(); },
         [](uint64_t s) { return cut_short({raw_line("Unknown", kUnknownGuid, s, tail_hex())}); }},
        {"Header Object",
         [](uint64_t s) {
             // The minimum of 30 is the 24-byte object header plus the 6 bytes of fields built
             // here. The check runs at byte 24, before those fields are read.
             return object_with_size(guids::header, s, le32(1) + u8(1) + u8(2)) + fp_object();
         },
         [](uint64_t) {
             return failure("asf_header: parse_ASF_Header_Object: Size >= 30 (at byte 24)");
         }},
        {"Data Object: the packet count bounds the packets, then the end check",
         [](uint64_t s) {
             // The Header Object takes 30 + 104 = 134 bytes, the Data Object's header and fields
             // take 24 + 26, and the packet takes 64, which gives byte 248. The position in the
             // object is then 26 + 64 = 90, which cannot equal the wrapped Size - 24, so the
             // payload is delivered before the failure.
             return header_object({fp_object()}) +
                    object_with_size(guids::data, s, default_file_id() + le64(1) + le16(0x101)) +
                    four_byte_packet();
         },
         [](uint64_t) {
             return failure(
                 "asf_data: parse_ASF_Data_Object: position_in_object == Size - 24 (at byte 248)",
                 {kFileProperties1, "payload stream=1 key=0 object=0/1 time=0/1 data=00010203"});
         }},
        {"Simple Index Object: the entry count bounds the entries, then the end check",
         [](uint64_t s) {
             // The object declares two entries but carries one. Its fixed part ends at byte 56 and
             // the first entry at 62, so the second entry takes six bytes of the tail and ends at
             // 68. Those bytes read as packet 0x11111111 = 286331153 and packets 0x1111 = 4369.
             return object_with_size(
                        guids::simple_index, s,
                        repeat(0x55, 16) + le64(10) + le32(1) + le32(2) + le32(7) + le16(1)) +
                    tail();
         },
         [](uint64_t) {
             return failure(
                 "asf_index: parse_ASF_Simple_Index_Object: position_in_object == Size - 24 (at "
                 "byte 68)",
                 {"index_entry object=0 count=2 interval=10 packet=7 packets=1",
                  "index_entry object=0 count=2 interval=10 packet=286331153 packets=4369"});
         }},
        {"File Properties Object in the Header Object",
         [](uint64_t s) {
             // Byte 54 in the expected error is 30 for the Header Object's fixed part plus 24 for
             // the child's own header. The size is refused there, before a field of the body is
             // read.
             return header_object({object_with_size(guids::file_properties, s, {})}) + tail();
         },
         [](uint64_t) {
             return failure(
                 "asf_header: parse_ASF_File_Properties_Object: Size >= 104 (at byte 54)");
         }},
        {"Stream Properties Object",
         [](uint64_t s) {
             return header_object({object_with_size(guids::stream_properties, s, {})}) + tail();
         },
         [](uint64_t) {
             return failure(
                 "asf_header: parse_ASF_Stream_Properties_Object: Size >= 78 (at byte 54)");
         }},
        {"Stream Bitrate Properties Object",
         [](uint64_t s) {
             // This object has no minimum size check to stop it. The record count of 0 is read,
             // which leads from byte 54 to 56, and the end check then compares position 2 with the
             // wrapped length.
             return header_object({object_with_size(guids::stream_bitrate, s, le16(0))}) + tail();
         },
         [](uint64_t) {
             return failure(
                 "asf_header: parse_ASF_Stream_Bitrate_Properties_Object: position_in_object == "
                 "Size - 24 (at byte 56)");
         }},
        {"Bitrate Mutual Exclusion Object",
         [](uint64_t s) {
             // The 16-byte GUID and the 2-byte count bring the position from byte 54 to 72. With a
             // count of 0 there are no stream numbers to read, so the end check comes next.
             return header_object({object_with_size(guids::bitrate_mutual_exclusion, s,
                                                    guid(guids::mutex_bitrate) + le16(0))}) +
                    tail();
         },
         [](uint64_t) {
             return failure(
                 "asf_header: parse_ASF_Bitrate_Mutual_Exclusion_Object: position_in_object == "
                 "Size - 24 (at byte 72)");
         }},
        {"Header Extension Object",
         [](uint64_t s) {
             return header_object({object_with_size(guids::header_extension, s, {})}) + tail();
         },
         [](uint64_t) {
             return failure(
                 "asf_header: parse_ASF_Header_Extension_Object: Size >= 46 (at byte 54)");
         }},
        {"Padding Object: skips the rest",
         [](uint64_t s) {
             // The wrapped length far exceeds the 8 bytes of tail, so the skip uses up the input.
             // The run ends as truncated before the Header Object's own end check is reached.
             return header_object({object_with_size(guids::padding, s, {})}) + tail();
         },
         [](uint64_t) { return cut_short({}); }},
        {"Codec List Object (raw by name)",
         [](uint64_t s) {
             return header_object({object_with_size(guids::codec_list, s, {})}) + tail();
         },
         [](uint64_t s) {
             return cut_short(
                 {raw_line("ASF_Codec_List_Object", guids::codec_list, s, tail_hex())});
         }},
        {"unknown object in the Header Object",
         [](uint64_t s) { return header_object({object_with_size(kUnknownGuid, s, {})}) + tail(); },
         [](uint64_t s) { return cut_short({raw_line("Unknown", kUnknownGuid, s, tail_hex())}); }},
        {"unknown object in a Header Extension Object",
         [](uint64_t s) {
             // The inner object inherits no limit from its two containers while its body is read.
             // It takes the tail behind them, and the input ends before either container can
             // compare its position with its Size.
             return header_object({header_extension({object_with_size(kUnknownGuid, s, {})})}) +
                    tail();
         },
         [](uint64_t s) { return cut_short({raw_line("Unknown", kUnknownGuid, s, tail_hex())}); }},
        {"File Properties Object in a Header Extension Object",
         [](uint64_t s) {
             return header_object(
                        {header_extension({object_with_size(guids::file_properties, s, {})})}) +
                    tail();
         },
         [](uint64_t) {
             // Byte 100 is 30 for the Header Object, 46 for the fixed part of the Header Extension
             // Object and 24 for the child's header. The same size check applies here as directly
             // under the Header Object.
             return failure(
                 "asf_header: parse_ASF_File_Properties_Object: Size >= 104 (at byte 100)");
         }},
    };
    return levels;
}

TEST(Hostile, ObjectSizesBelowTheHeaderAtEveryLevel) {
    for (const SizeLevel &level : size_levels()) {
        // 24 is left out because it is the smallest Size that covers the object header itself, so
        // Size - 24 no longer wraps.
        for (uint64_t Size = 0; Size < 24; Size++) {
            SCOPED_TRACE(std::string(level.name) + ", Size " + std::to_string(Size));
            expect_outcome(level.build(Size), level.expect(Size));
        }
    }
}

// ---- Single cases ----

struct Case {
    const char *name;
    std::function<Bytes()> input;
    Expect expected;
};

void run_cases(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        expect_outcome(c.input(), c.expected);
    }
}

// This is 2^64 - 3. It passes minimum checks such as Size >= 30 that the sizes below 24 fail, and
// Size - 24 gives 18446744073709551589 without wrapping. Adding such a length to a file offset
// could overflow, which these cases would bring out.
constexpr uint64_t kNear2To64 = ~0ull - 2;

TEST(Hostile, SizesNearTwoToTheSixtyFour) {
    run_cases({
        {"top-level unknown object",
         [] { return object_with_size(kUnknownGuid, kNear2To64, {}) + tail(); },
         cut_short({raw_line("Unknown", kUnknownGuid, kNear2To64, tail_hex())})},
        {"Header Object: walks its children until the input ends",
         [] {
             // Here the input stops exactly after a complete child. It still counts as truncated,
             // because the enclosing Header Object claims more bytes.
             return object_with_size(guids::header, kNear2To64, le32(1) + u8(1) + u8(2)) +
                    fp_object();
         },
         cut_short({kFileProperties1})},
        {"Data Object: the packet count bounds the walk",
         [] {
             // Leads to the same failure at byte 248 as a Size below 24: one packet is read
             // because the count is 1, and position 90 then differs from Size - 24.
             return header_object({fp_object()}) +
                    object_with_size(guids::data, kNear2To64,
                                     default_file_id() + le64(1) + le16(0x101)) +
                    four_byte_packet();
         },
         failure("asf_data: parse_ASF_Data_Object: position_in_object == Size - 24 (at byte 248)",
                 {kFileProperties1, "payload stream=1 key=0 object=0/1 time=0/1 data=00010203"})},
        {"Simple Index Object with Index_Entries_Count 0xFFFFFFFF: entries until the input ends",
         [] {
             // Neither Size nor the count stops the walk within this input. One entry is present
             // and is delivered, and the attempt to read the second meets the end of the input.
             return object_with_size(
                 guids::simple_index, kNear2To64,
                 repeat(0x55, 16) + le64(10) + le32(1) + le32(0xFFFFFFFF) + le32(7) + le16(1));
         },
         cut_short({"index_entry object=0 count=4294967295 interval=10 packet=7 packets=1"})},
        {"File Properties Object: reads on past the input",
         [] {
             // The Size passes the minimum of 104, so the fields are read and use up the 8 bytes
             // of tail. The object is incomplete at that point, hence no file_properties line.
             return header_object({object_with_size(guids::file_properties, kNear2To64, {})}) +
                    tail();
         },
         cut_short({})},
        {"Padding Object: skips the rest",
         [] { return header_object({object_with_size(guids::padding, kNear2To64, {})}) + tail(); },
         cut_short({})},
    });
}

TEST(Hostile, ChildrenOverrunningTheirContainer) {
    run_cases({
        {"File Properties Object 10 bytes past the Header Object's end",
         [] {
             Bytes h = header_object({fp_object()});
             // Byte 16 is the lowest byte of the little-endian Size that follows the 16-byte GUID.
             // Size goes from 134 to 124 without a borrow. The child ends at position 110 of the
             // body while Size - 24 is 100, so the end check fails, after the child has been
             // delivered.
             h[16] -= 10;  // the Header Object's Size
             return h + tail();
         },
         failure("asf_header: parse_ASF_Header_Object: position_in_object == Size - 24 (at byte "
                 "134)",
                 {kFileProperties1})},
        {"Padding Object past the Header Extension Object's end",
         [] {
             // The extension is 46 + 28 = 74 bytes long and is cut to 72. Byte 42 is where its
             // data size starts, after GUID, Size and 18 bytes of reserved fields. Lowering both
             // keeps them in agreement, so the failure comes from the padding child ending at
             // position 50 instead of 48.
             Bytes ext = header_extension({padding_object(4)});
             ext[16] -= 2;  // Size
             ext[42] -= 2;  // Header_Extension_Data_Size, kept consistent with Size
             return header_object({ext}) + tail();
         },
         failure("asf_header: parse_ASF_Header_Extension_Object: position_in_object == Size - "
                 "24 (at byte 104)")},
        {"type-specific data of a command stream past the Stream Properties Object's end",
         [] {
             // The last argument declares 12 bytes of type-specific data although 4 are present.
             // The other 8 come from the tail, giving byte 30 + 78 + 12 = 120. The object's real
             // Size is 82, so its body should end at position 58 and not at 66.
             return header_object({stream_properties(guids::command_media, 3, ramp(4), {}, 12)}) +
                    tail();
         },
         failure("asf_header: parse_ASF_Stream_Properties_Object: position_in_object == Size - "
                 "24 (at byte 120)",
                 {"raw_object ASF_Command_Media 59DACFC0-59E6-11D0-A3AC-00A0C90348F6 "
                  "body_length=12 data=000102031111111111111111"})},
    });
}

// Wraps a small Padding Object in `depth` Header Extension Objects, from the inside out. Padding
// produces no event, so an accepted file has an empty trace.
Bytes nested_header_extensions(int depth) {
    Bytes inner = padding_object(1);
    for (int i = 0; i < depth; i++) inner = header_extension({inner});
    return header_object({inner});
}

TEST(Hostile, HeaderExtensionNesting) {
    run_cases({
        {"16 deep: walked", [] { return nested_header_extensions(16); }, Expect{}},
        {"17 deep: refused before the 17th is read", [] { return nested_header_extensions(17); },
         failure("asf_header: parse_ASF_Header_Extension_Object: header_extension_depth < 16 (at "
                 "byte 790)")},
    });
}

TEST(Hostile, CountsAndLengthsLargerThanTheirObject) {
    run_cases({
        {"Index_Entries_Count 0xFFFFFFFF in a 56-byte Simple Index Object",
         [] {
             // The Size of 56 leaves no room for entries, so the walk stops at once despite the
             // huge count and the end check passes. The second object shows that parsing goes on,
             // and object=1 that the first one was counted although it delivered nothing.
             return simple_index(10, {}, 0xFFFFFFFF) + simple_index(20, {{3, 1}});
         },
         Expect{"", 0, {"index_entry object=1 count=1 interval=20 packet=3 packets=1"}}},
        {"Bitmap_Format_Data_Size 0",
         [] {
             // The field is checked after the fixed part of the video format has been read: 30 +
             // 78 + 51 = 159. A value below 40 would make the codec data size, which is this field
             // minus 40, wrap around.
             return header_object({stream_properties(
                 guids::video_media, 1, video_format(8, 8, fourcc("WMV2"), {}, 2, 0))});
         },
         failure("asf_header: parse_ASF_Stream_Properties_Object: Bitmap_Format_Data_Size >= 40 "
                 "(at byte 159)")},
        {"Bitmap_Format_Data_Size 39",
         [] {
             // The largest value that must still be refused, one below the limit of 40.
             return header_object({stream_properties(
                 guids::video_media, 1, video_format(8, 8, fourcc("WMV2"), {}, 2, 39))});
         },
         failure("asf_header: parse_ASF_Stream_Properties_Object: Bitmap_Format_Data_Size >= 40 "
                 "(at byte 159)")},
        {"Bitmap_Format_Data_Size 0xFFFFFFFF: codec data runs to the end of the input",
         [] {
             // codec_size is 4294967295 - 40 = 4294967255. The stream is announced with that size
             // and the 8 bytes of tail are delivered as its data before the input ends.
             return header_object({stream_properties(
                        guids::video_media, 1,
                        video_format(8, 8, fourcc("WMV2"), {}, 2, 0xFFFFFFFF))}) +
                    tail();
         },
         cut_short({"video_stream stream=1 compression=32564d57 8x8 codec_size=4294967255 data=" +
                    tail_hex()})},
        {"audio codec data 10 bytes longer than the type-specific data",
         [] {
             Bytes format = audio_format(0x161, 1, 8000, 1000, 64, 16, ramp(10));
             // Removes the codec data but leaves the length field in the format that announces 10
             // bytes. The demuxer takes them from behind the object, 8 from the first tail and 2
             // from the second, which is why two tails are needed.
             format.resize(format.size() - 10);
             return header_object({stream_properties(guids::audio_media, 2, format)}) + tail() +
                    tail();
         },
         failure("asf_header: parse_ASF_Stream_Properties_Object: position_in_object == Size - 24 "
                 "(at byte 136)",
                 {"audio_stream stream=2 tag=0161 channels=1 rate=8000 bytes_per_second=1000 "
                  "block=64 bits=16 codec_size=10 data=11111111111111111111"})},
    });
}

// ---- Data packets ----

// A file of one Data Object holding `packet` (any bytes).
Bytes file_with_packet(const Bytes &packet, FileProperties fp = one_packet()) {
    // The object's Size is computed from the real body, so a failure comes from the packet and not
    // from its container. With a Header Object of 134 bytes and 24 + 26 bytes before the packet,
    // the packet starts at byte 184. The offsets expected below count from there.
    const Bytes data_body = default_file_id() + le64(1) + le16(0x0101) + packet;
    return header_object({file_properties(fp)}) +
           object_with_size(guids::data, 24 + data_body.size(), data_body);
}

// A single-payload packet of 64 bytes, with a byte of Padding_Length at byte 5.
Bytes single_packet() { return four_byte_packet(); }

// Overwrites one byte of a valid packet. Index 5 is the Padding_Length byte, after three error
// correction bytes, the length type flags and the property flags.
Bytes packet_with_byte(size_t at, uint8_t value) {
    Bytes p = single_packet();
    p[at] = value;
    return p;
}

// Payload parsing information of a 64-byte single-payload packet with a
// padding byte, then `rest`, padded with zeros to 64 bytes.
Bytes single_packet_with(const Bytes &payload_bytes, uint8_t padding) {
    // These are 12 bytes before the payload, with 0x08 selecting a one-byte padding length. The
    // resize also cuts: a payload longer than 52 bytes loses its end, and the demuxer then reads
    // on into whatever follows the packet.
    Bytes p =
        Bytes{0x82, 0x00, 0x00, 0x08, kPropertyFlags, padding} + le32(0) + le16(0) + payload_bytes;
    p.resize(64, 0);
    return p;
}

// Data packet failures differ in the condition and the offset alone, because the packets are
// parsed inside the Data Object's function.
std::string data_error(const std::string &condition, uint64_t at) {
    return "asf_data: parse_ASF_Data_Object: " + condition + " (at byte " + std::to_string(at) +
           ")";
}

TEST(Hostile, PaddingAndPacketLengths) {
    run_cases({
        {"Padding_Length equal to the packet",
         [] { return file_with_packet(packet_with_byte(5, 64)); },
         failure(data_error(
                     "position_in_object - start_of_packet <= Packet_Length - Padding_Length", 196),
                 {kFileProperties1})},
        {"Padding_Length larger than the packet",
         [] { return file_with_packet(packet_with_byte(5, 65)); },
         failure(data_error("Padding_Length <= Packet_Length", 190), {kFileProperties1})},
        {"explicit Packet_Length 8, smaller than the packet's own 14-byte header",
         [] {
             FileProperties fp = one_packet();
             fp.Minimum_Data_Packet_Size = 0;
             PacketOptions o;
             // Type 2 selects a 16-bit length field, here at bytes 5 and 6 in little-endian order.
             // With padding type 0 there is no padding byte in the packet.
             o.packet_length_type = 2;
             o.padding_length_type = 0;
             Payload p;
             p.data = ramp(4);
             Bytes packet = data_packet(o, {normal_payload(p, false)});
             packet[5] = 8;  // Packet_Length
             packet[6] = 0;
             return file_with_packet(packet, fp);
         },
         failure(data_error(
                     "position_in_object - start_of_packet <= Packet_Length - Padding_Length", 197),
                 {"file_properties File_Size=0 Creation_Date=0 Data_Packets_Count=1 "
                  "Play_Duration=0 Send_Duration=0 Preroll=0 Minimum=0 Maximum=64 "
                  "Maximum_Bitrate=0 Broadcast=0 Seekable=1"})},
        {"Minimum and Maximum_Data_Packet_Size 0: a packet without length field has length 0",
         [] {
             FileProperties fp = one_packet();
             fp.Minimum_Data_Packet_Size = 0;
             fp.Maximum_Data_Packet_Size = 0;
             // The packet still carries its non-zero Padding_Length, which already exceeds a
             // packet length of 0. It is therefore refused right after that byte.
             return file_with_packet(single_packet(), fp);
         },
         failure(data_error("Padding_Length <= Packet_Length", 190),
                 {"file_properties File_Size=0 Creation_Date=0 Data_Packets_Count=1 "
                  "Play_Duration=0 Send_Duration=0 Preroll=0 Minimum=0 Maximum=0 "
                  "Maximum_Bitrate=0 Broadcast=0 Seekable=1"})},
        {"Minimum and Maximum_Data_Packet_Size 0, no padding field",
         [] {
             FileProperties fp = one_packet();
             fp.Minimum_Data_Packet_Size = 0;
             fp.Maximum_Data_Packet_Size = 0;
             PacketOptions o;
             // Without a padding field Padding_Length counts as 0, so the earlier check passes
             // with 0 <= 0. The packet is then refused after its 11 header bytes, at 184 + 11 =
             // 195, because 11 is more than 0.
             o.padding_length_type = 0;
             Payload p;
             p.data = ramp(4);
             return file_with_packet(data_packet(o, {normal_payload(p, false)}), fp);
         },
         failure(data_error(
                     "position_in_object - start_of_packet <= Packet_Length - Padding_Length", 195),
                 {"file_properties File_Size=0 Creation_Date=0 Data_Packets_Count=1 "
                  "Play_Duration=0 Send_Duration=0 Preroll=0 Minimum=0 Maximum=0 "
                  "Maximum_Bitrate=0 Broadcast=0 Seekable=1"})},
    });
}

// A payload header (stream 1, object 0, 4-byte offset 0) with `replicated`.
Bytes header_with_replicated(const Bytes &replicated_data) {
    // The length byte follows from the size of `replicated_data`, so the header is 7 bytes plus
    // that data.
    return payload_header(1, false, 0, 0, replicated_data);
}

TEST(Hostile, ReplicatedDataLengthsInAShortPacket) {
    std::vector<Case> cases = {
        {"0: no presentation time",
         [] { return file_with_packet(single_packet_with(header_with_replicated({}), 0)); },
         Expect{"",
                0,
                {kFileProperties1, "payload stream=1 key=0 object=0/1 time=0/0 data=" +
                                       hex(repeat(0, 45).data(), 45)}}},
        {"1: a compressed payload, sub-payloads up to the packet's end",
         [] {
             // The two 40s are unrelated: the first is the single replicated byte, the second is
             // the padding. The header ends at 12 + 8 = 20 and the sub-payload takes a length byte
             // and 3 bytes of data. That reaches 24 = 64 - 40, exactly where the padding starts.
             return file_with_packet(
                 single_packet_with(header_with_replicated({40}) + u8(3) + ramp(3), 40));
         },
         Expect{
             "", 0, {kFileProperties1, "payload stream=1 key=0 object=0/1 time=0/1 data=000102"}}},
        {"255 in a 64-byte single-payload packet: refused once the header passes the padding",
         [] {
             // The 255 bytes are cut off at the packet's end, but the length byte at index 18
             // survives. The demuxer reads the rest from the 0x22 bytes, reaches 12 + 7 + 255 =
             // 274 and fails there, at 184 + 274 = 458. The filler has to be long enough, or the
             // run would end as truncated instead.
             return file_with_packet(
                        single_packet_with(header_with_replicated(repeat(0, 255)), 0)) +
                    repeat(0x22, 300);
         },
         failure(data_error("position_in_object - start_of_packet <= Packet_Length - "
                            "Padding_Length",
                            458),
                 {kFileProperties1})},
    };
    // Lengths 2 to 7 are neither empty, nor the compressed marker 1, nor enough for the 8 bytes
    // the check requires. The failure comes right after the length byte, at 184 + 19 = 203.
    for (uint8_t length = 2; length < 8; length++) {
        cases.push_back(
            {"2..7: too short for a presentation time",
             [length] {
                 return file_with_packet(
                     single_packet_with(header_with_replicated(repeat(0, length)), 0));
             },
             failure(data_error("Replicated_Data_Length >= 8", 203), {kFileProperties1})});
    }
    run_cases(cases);
}

// A 64-byte multiple-payload packet holding `payloads` (bytes after the
// Payload_Flags byte), padded with zeros.
Bytes multiple_packet_with(uint8_t number_of_payloads, const Bytes &payloads, uint8_t padding) {
    // 0x09 is the single-payload flags byte with the multiple-payloads bit added. In the
    // Payload_Flags byte, 0x80 selects 16-bit payload lengths and the low 6 bits hold the count.
    // The number of payloads must stay below 64 to leave the length type intact.
    Bytes p = Bytes{0x82, 0x00, 0x00, 0x09, kPropertyFlags, padding} + le32(0) + le16(0) +
              u8((uint8_t)(0x80 | number_of_payloads)) + payloads;
    p.resize(64, 0);
    return p;
}

TEST(Hostile, PayloadLengthsPastThePacket) {
    run_cases({
        {"Payload_Length 100 in a 64-byte packet: delivered, then the packet's end check",
         [] {
             // The data starts at 30 in the packet and ends at 130, so the check fails at 184 +
             // 130 = 314. The 100 delivered bytes are the 4 of the ramp, 30 zeros up to the
             // packet's end and 66 from the filler behind it.
             return file_with_packet(multiple_packet_with(
                        1, header_with_replicated(replicated(0, 5)) + le16(100) + ramp(4), 0)) +
                    repeat(0x22, 80);
         },
         failure(data_error("(position_in_object - start_of_packet) == Packet_Length", 314),
                 {kFileProperties1, "payload stream=1 key=0 object=0/1 time=5/1 data=00010203" +
                                        zeros(30) + hex_of(0x22, 66)})},
        {"sub-payload of 200 bytes in a Payload_Length of 10",
         [] {
             // The sub-payload's data starts at 24 in the packet and ends at 224, which is byte
             // 408. It is delivered in full, as 9 + 31 + 160 = 200 bytes, and the mismatch with
             // Payload_Length is found afterwards.
             return file_with_packet(multiple_packet_with(
                        1, header_with_replicated({40}) + le16(10) + u8(200) + ramp(9), 0)) +
                    repeat(0x22, 200);
         },
         failure(
             data_error("position_in_object - start_of_sub_payload_data == Payload_Length", 408),
             {kFileProperties1, "payload stream=1 key=0 object=0/1 time=0/1 data=" +
                                    hex(ramp(9).data(), 9) + zeros(31) + hex_of(0x22, 160)})},
        {"sub-payload past the padding of a single-payload packet",
         [] {
             // The data starts at 21 and ends at 81 in the packet, so byte 265. Its 60 bytes are 3
             // of the ramp, 40 zeros and 17 from the filler. Because the packet has a padding
             // field, the sub-payloads must end exactly where the padding starts.
             return file_with_packet(
                        single_packet_with(header_with_replicated({40}) + u8(60) + ramp(3), 0)) +
                    repeat(0x22, 40);
         },
         failure(data_error("((position_in_object - start_of_packet) == Packet_Length - "
                            "Padding_Length) || (Padding_Length_Type == 0)",
                            265),
                 {kFileProperties1, "payload stream=1 key=0 object=0/1 time=0/1 data=000102" +
                                        zeros(40) + hex_of(0x22, 17)})},
        {"sub-payload past the end of a packet without padding field",
         [] {
             // Flags of 0x00 leave out the padding byte, so the data starts at 20 and ends at 80,
             // which is byte 264. The exact-end check passes for Padding_Length_Type 0, and it
             // takes the separate bound against Packet_Length to refuse the packet.
             Bytes p = Bytes{0x82, 0x00, 0x00, 0x00, kPropertyFlags} + le32(0) + le16(0) +
                       header_with_replicated({40}) + u8(60) + ramp(3);
             p.resize(64, 0);
             return file_with_packet(p) + repeat(0x22, 40);
         },
         failure(data_error("position_in_object - start_of_packet <= Packet_Length", 264),
                 {kFileProperties1, "payload stream=1 key=0 object=0/1 time=0/1 data=000102" +
                                        zeros(41) + hex_of(0x22, 16)})},
    });
}

TEST(Hostile, FileProperties) {
    run_cases({
        {"a Data Object before any File Properties Object: the File ID differs",
         [] { return data_object({four_byte_packet()}); },
         failure("asf_data: parse_ASF_Data_Object: !memcmp(asf_demux_state->File_ID, File_ID, 16) "
                 "(at byte 40)")},
        {"a Data Object before any File Properties Object, zero File ID and no packets: passes",
         [] { return data_object({}, repeat(0, 16)); }, Expect{}},
        {"duplicate File Properties Objects: both delivered, the second one rules",
         [] {
             FileProperties second = one_packet();
             second.Data_Packets_Count = 2;
             // The size differs from the first object's 64, so the result shows which object is in
             // force. If the first still ruled, the 32-byte packets would be read as 64 bytes long
             // and the count would be 1 instead of 2.
             second.Minimum_Data_Packet_Size = second.Maximum_Data_Packet_Size = 32;
             PacketOptions o;
             o.packet_size = 32;
             Payload p;
             p.data = ramp(2);
             const Bytes packet = data_packet(o, {normal_payload(p, false)});
             return header_object({fp_object(), file_properties(second)}) +
                    data_object({packet, packet});
         },
         Expect{"",
                0,
                {kFileProperties1,
                 "file_properties File_Size=0 Creation_Date=0 Data_Packets_Count=2 "
                 "Play_Duration=0 Send_Duration=0 Preroll=0 Minimum=32 Maximum=32 "
                 "Maximum_Bitrate=0 Broadcast=0 Seekable=1",
                 "payload stream=1 key=0 object=0/1 time=0/1 data=0001",
                 "payload stream=1 key=0 object=0/1 time=0/1 data=0001"}}},
    });
}

// ---- Truncation ----

// Every line of `got` as in `full`, but the last may be cut inside its data.
bool is_delivered_prefix(const std::vector<std::string> &got,
                         const std::vector<std::string> &full) {
    // More lines than the full run means that something was delivered which the whole file does
    // not contain.
    if (got.size() > full.size()) return false;
    // Stops before the last line, since delivery can be interrupted just in the final one. `i + 1
    // < got.size()` also avoids the underflow that size() - 1 would have on an empty vector.
    for (size_t i = 0; i + 1 < got.size(); i++)
        if (got[i] != full[i]) return false;
    if (got.empty()) return true;
    const std::string &last = got.back();
    const std::string &whole = full[got.size() - 1];
    // The cut line must already contain " data=", so a line without data, or one cut in its
    // fields, is not accepted. For a full line ending in data=000102, one ending in data=0001
    // passes.
    return last == whole ||
           (last.find(" data=") != std::string::npos && whole.compare(0, last.size(), last) == 0);
}

// A valid file together with the cut positions that must not set the truncated flag.
struct TruncationFile {
    const char *name;
    Bytes bytes;
    std::vector<size_t> boundaries;  // cuts that end no object or packet part-way
};

std::vector<TruncationFile> truncation_files() {
    FileProperties fp;
    // Two packets are announced, so a cut between them leaves the Data Object of the plain file
    // incomplete. That is why its packet boundary is missing from the list below.
    fp.Data_Packets_Count = 2;
    PacketOptions single;
    PacketOptions multiple;
    multiple.multiple = true;
    Payload a;
    a.key_frame = true;
    a.replicated_data = replicated(6, 40);
    a.data = ramp(6);
    Payload b = a;
    b.stream = 2;
    b.data = ramp(3, 0x30);
    // The header mixes objects that are parsed with one delivered raw, so the cuts fall into both
    // kinds of reading.
    const Bytes header = header_object(
        {file_properties(fp), audio_stream_properties(2, 0x161, 1, 8000, 1000, 64, 16, ramp(4)),
         object(guids::codec_list, ramp(5))});
    // The same payload appears in a single-payload and in a multiple-payload packet, so each way
    // of parsing a packet is cut at each of its bytes.
    const Bytes packets[] = {
        data_packet(single, {normal_payload(a, false)}),
        data_packet(multiple, {normal_payload(a, true), normal_payload(b, true)})};
    const Bytes data = data_object({packets[0], packets[1]});
    const Bytes index = simple_index(10000000, {{0, 1}, {1, 1}});
    TruncationFile plain{"file",
                         header + data + index,
                         {0, header.size(), header.size() + data.size(),
                          header.size() + data.size() + index.size()}};

    // In a broadcast Data Object every packet boundary is clean.
    fp.Flags = 1;
    const Bytes live_header = header_object({file_properties(fp)});
    const Bytes live_data = data_object({packets[0], packets[1]}, default_file_id(), 0);
    // The packets start after the Data Object's 24-byte header and 26 bytes of fields, and each is
    // 64 bytes long. Here the cuts between packets count as clean.
    const size_t first_packet = live_header.size() + 50;
    TruncationFile live{
        "broadcast",
        live_header + live_data,
        {0, live_header.size(), first_packet, first_packet + 64, first_packet + 128}};
    return {plain, live};
}

TEST(Hostile, TruncationAtEveryByte) {
    for (const TruncationFile &file : truncation_files()) {
        const Outcome full = demux(file.bytes);
        // The full run supplies the lines that each prefix is compared with, so it has to succeed
        // before the cuts mean anything.
        ASSERT_EQ(full.error, "");
        // Includes 0 and the full size, so the empty input and the uncut file are checked too.
        for (size_t cut = 0; cut <= file.bytes.size(); cut++) {
            SCOPED_TRACE(std::string(file.name) + " cut after " + std::to_string(cut) + " bytes");
            const Bytes prefix(file.bytes.begin(), file.bytes.begin() + (long)cut);
            const bool boundary = std::count(file.boundaries.begin(), file.boundaries.end(), cut);
            // One buffer, one byte at a time, and a mix with an empty buffer in it. The empty one
            // must not be taken for the end of the input, or the offset would stop short of `cut`.
            for (const auto &sizes : std::vector<std::vector<size_t>>{{}, {1}, {5, 0, 2}}) {
                const Outcome o = demux(prefix, sizes);
                EXPECT_EQ(o.result, 1);
                EXPECT_EQ(o.error, "");
                // Cut input must still be consumed to its last byte, even where the cut falls
                // inside a field.
                EXPECT_EQ(o.offset, cut);
                EXPECT_EQ(o.truncated, boundary ? 0 : 1);
                EXPECT_TRUE(is_delivered_prefix(o.trace, full.trace));
                EXPECT_TRUE(o.violations.empty());
            }
        }
    }
}

// The flag describes the last run only: a run after a cut one starts afresh.
TEST(Hostile, TruncationIsResetByTheNextRun) {
    const Bytes file = header_object({file_properties(one_packet())});
    // The 40 bytes end inside the File Properties Object's header, which starts at byte 30.
    Recorder r(Bytes(file.begin(), file.begin() + 40));
    const asf_demux_callbacks c = r.callbacks();
    asf_demux_state *d = asf_demux_create(&c, &r);
    EXPECT_EQ(asf_demux_truncated(d), 0);
    // A cut run returns 1 like a complete one and, unlike a format error, does not finish the
    // demuxer. That is what makes the second run below possible.
    EXPECT_EQ(asf_demux(d), 1);
    EXPECT_EQ(asf_demux_truncated(d), 1);
    EXPECT_EQ(asf_demux_offset(d), 40u);
    // More input arrives: the next run starts a new top-level object there.
    r.input += object(kUnknownGuid, ramp(2));
    EXPECT_EQ(asf_demux(d), 1);
    EXPECT_EQ(asf_demux_truncated(d), 0);
    EXPECT_EQ(asf_demux_offset(d), 66u);
    asf_demux_destroy(d);
}

}  // namespace
