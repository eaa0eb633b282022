// The Data Object: packet framing, payloads single and multiple, normal and
// compressed, broadcast mode, and the points where a run may stop.
//
// Every case is a Header Object with only the File Properties, then the Data
// Object under test. Offsets in the cases count from the first packet's first
// byte (negative: inside the Data Object's own header). Each case runs at every
// buffer pattern and at every split point inside the Data Object, with and
// without a `payload` callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "asf_builder.h"
#include "recorder.h"

using namespace asf_test;

namespace {

FileProperties properties(uint64_t packets, uint32_t minimum = 64, uint32_t maximum = 64,
                          uint32_t flags = 2) {
    FileProperties fp;
    fp.Data_Packets_Count = packets;
    fp.Minimum_Data_Packet_Size = minimum;
    fp.Maximum_Data_Packet_Size = maximum;
    fp.Flags = flags;
    return fp;
}

Bytes header_for(const FileProperties &fp) { return header_object({file_properties(fp)}); }

// The first packet starts after the Data Object's 24-byte object header and its
// 26 bytes of File_ID, Total_Data_Packets and Reserved.
size_t first_packet(const FileProperties &fp) { return header_for(fp).size() + 50; }

Bytes patched(Bytes bytes, size_t at, uint8_t value) {
    bytes.at(at) = value;
    return bytes;
}
Bytes patched(Bytes bytes, size_t at, const Bytes &values) {
    for (size_t i = 0; i < values.size(); i++) bytes.at(at + i) = values[i];
    return bytes;
}

std::string data_failure(const std::string &condition, uint64_t at) {
    return "asf_data: parse_ASF_Data_Object: " + condition + " (at byte " + std::to_string(at) +
           ")";
}

std::string payload_line(unsigned stream, unsigned key, unsigned object, unsigned time,
                         unsigned time_present, const Bytes &data) {
    return "payload stream=" + std::to_string(stream) + " key=" + std::to_string(key) +
           " object=" + std::to_string(object) + "/1 time=" + std::to_string(time) + "/" +
           std::to_string(time_present) + " data=" + hex(data.data(), data.size());
}

std::vector<std::string> without_file_properties(const std::vector<std::string> &trace) {
    std::vector<std::string> out;
    for (const std::string &line : trace)
        if (line.rfind("file_properties", 0) != 0) out.push_back(line);
    return out;
}

std::vector<std::string> without_payloads(const std::vector<std::string> &trace) {
    std::vector<std::string> out;
    for (const std::string &line : trace)
        if (line.rfind("payload", 0) != 0) out.push_back(line);
    return out;
}

std::string join(const std::vector<std::string> &lines) {
    std::string out;
    for (const std::string &l : lines) out += "  " + l + "\n";
    return out;
}

// Runs `input` cut by `sizes`, with all slots and again with `payload` empty,
// and returns the first way it differs from what is expected ("" if none).
std::string run_once(const Bytes &input, const std::vector<size_t> &sizes, const std::string &error,
                     const std::vector<std::string> &expected) {
    const Outcome full = demux(input, sizes);
    const Outcome quiet = demux(input, sizes, kAllSlots & ~kPayload);
    const int32_t result = error.empty() ? 1 : ASF_DEMUX_FORMAT_ERROR;
    if (full.error != error) return "error: " + full.error;
    if (full.result != result) return "result: " + std::to_string(full.result);
    if (error.empty() && full.offset != input.size())
        return "offset: " + std::to_string(full.offset);
    const std::vector<std::string> got = without_file_properties(full.trace);
    if (got != expected) return "trace:\n" + join(got);
    if (!full.violations.empty()) return "violation: " + full.violations[0];
    if (full.truncated != 0) return "truncated";
    // Without a payload callback the same checks pass and fail at the same
    // bytes, with the same read calls.
    if (quiet.error != full.error) return "without payload, error: " + quiet.error;
    if (quiet.result != full.result || quiet.offset != full.offset ||
        quiet.read_calls != full.read_calls)
        return "without payload, result/offset/read calls differ: " + std::to_string(quiet.offset) +
               " " + std::to_string(quiet.read_calls) + " vs " + std::to_string(full.read_calls);
    if (quiet.trace != without_payloads(full.trace)) return "without payload, trace differs";
    return "";
}

std::string run_everywhere(const Bytes &input, size_t split_from, const std::string &error,
                           const std::vector<std::string> &expected) {
    for (const auto &sizes : buffer_patterns()) {
        const std::string problem = run_once(input, sizes, error, expected);
        if (!problem.empty()) {
            std::string cut;
            for (size_t s : sizes) cut += std::to_string(s) + ",";
            return "buffers {" + cut + "}: " + problem;
        }
    }
    for (size_t at = split_from; at < input.size(); at++) {
        const std::string problem = run_once(input, {at, input.size()}, error, expected);
        if (!problem.empty()) return "split at " + std::to_string(at) + ": " + problem;
    }
    return "";
}

struct DataCase {
    const char *name;
    FileProperties fp;
    Bytes data;                         // the Data Object and anything after it
    std::string condition;              // "" when the input passes
    int64_t at;                         // where the check fails, from the first packet's start
    std::vector<std::string> expected;  // trace after the file_properties line
};

void run_cases(const std::vector<DataCase> &cases) {
    for (const DataCase &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes input = header_for(c.fp) + c.data;
        const std::string error =
            !c.condition.empty() ? data_failure(c.condition, first_packet(c.fp) + c.at) : "";
        EXPECT_EQ(run_everywhere(input, header_for(c.fp).size(), error, c.expected), "") << c.name;
    }
}

// ---- Fixtures ----

// Stream 1, key frame, media object 3, replicated data of 8 bytes (size 100,
// presentation time 2000), ten bytes 00..09.
Payload video_payload() {
    Payload p;
    p.stream = 1;
    p.key_frame = true;
    p.media_object_number = 3;
    p.replicated_data = replicated(100, 2000);
    p.data = ramp(10);
    return p;
}
const std::string kVideoLine = payload_line(1, 1, 3, 2000, 1, ramp(10));

Payload audio_payload() {
    Payload p;
    p.stream = 2;
    p.media_object_number = 200;
    p.replicated_data = replicated(6, 2040);
    p.data = ramp(6, 0x40);
    return p;
}
const std::string kAudioLine = payload_line(2, 0, 200, 2040, 1, ramp(6, 0x40));

PacketOptions options(bool multiple = false, unsigned padding_type = 1, bool ec = true) {
    PacketOptions o;
    o.multiple = multiple;
    o.padding_length_type = padding_type;
    o.error_correction = ec;
    return o;
}

// One 64-byte packet: 82 00 00 (error correction), 08 (Length_Type_Flags:
// byte Padding_Length, single payload), 5D (Property_Flags), Padding_Length,
// Send_Time (4), Duration (2); the payload from byte 12: stream byte, media
// object number, Offset_Into_Media_Object (4), Replicated_Data_Length and the
// 8 bytes of replicated data, then its ten bytes of data from byte 27.
Bytes single_packet() { return data_packet(options(), {normal_payload(video_payload(), false)}); }

// A multiple-payload packet: Payload_Flags at byte 12, payloads from byte 13.
Bytes multiple_packet() {
    return data_packet(options(true), {normal_payload(video_payload(), true),
                                       normal_payload(audio_payload(), true)});
}

Bytes data_of(const std::vector<Bytes> &packets) { return data_object(packets); }

// One packet written out byte by byte: a normal and a compressed payload side
// by side, with a Packet_Length and a word Padding_Length.
TEST(DataObject, HandWrittenPacket) {
    const Bytes packet = {
        0x82, 0x00, 0x00,        // error correction: 2 bytes of data; type 0, number 0; cycle 0
        0x51,                    // Length_Type_Flags: multiple payloads, word padding and length
        0x5D,                    // Property_Flags: replicated data, object number and stream
                                 // number one byte each, Offset_Into_Media_Object four bytes
        0x37, 0x00,              // Packet_Length 55
        0x03, 0x00,              // Padding_Length 3
        0x10, 0x27, 0x00, 0x00,  // Send_Time 10000
        0x64, 0x00,              // Duration 100
        0x82,                    // Payload_Flags: 2 payloads, word Payload_Length
        0x83,                    // stream 3, key frame
        0x07,                    // Media_Object_Number 7
        0x00, 0x00, 0x00, 0x00,  // Offset_Into_Media_Object 0
        0x08,                    // Replicated_Data_Length 8
        0x04, 0x00, 0x00, 0x00,  //   Media_Object_Size 4
        0xE8, 0x03, 0x00, 0x00,  //   Presentation_Time 1000
        0x04, 0x00,              // Payload_Length 4
        0xDE, 0xAD, 0xBE, 0xEF,  // payload data
        0x04,                    // stream 4
        0x09,                    // Media_Object_Number 9
        0xD0, 0x07, 0x00, 0x00,  // presentation time of the first sub-payload: 2000
        0x01,                    // Replicated_Data_Length 1: compressed
        0x0A,                    //   Presentation_Time_Delta 10
        0x05, 0x00,              // Payload_Length 5
        0x02, 0xAA, 0xBB,        //   sub-payload of 2 bytes
        0x01, 0xCC,              //   sub-payload of 1 byte
        0x00, 0x00, 0x00,        // padding
    };
    run_cases({{"hand-written",
                properties(1, 40, 80),
                data_of({packet}),
                "",
                0,
                {payload_line(3, 1, 7, 1000, 1, {0xDE, 0xAD, 0xBE, 0xEF}),
                 payload_line(4, 0, 9, 2000, 1, {0xAA, 0xBB}),
                 payload_line(4, 0, 10, 2010, 1, {0xCC})}}});
}

// ---- Framing ----

TEST(DataObject, ErrorCorrectionData) {
    const Bytes p = single_packet();
    const FileProperties fp = properties(1);
    std::vector<DataCase> cases = {
        {"type 0, number 0, cycle 0", fp, data_of({p}), "", 0, {kVideoLine}},
        {"no error correction data",
         fp,
         data_of({data_packet(options(false, 1, false), {normal_payload(video_payload(), false)})}),
         "",
         0,
         {kVideoLine}},
        // Type 1 and 2 accept any Number and Second_Byte_Cycle.
        {"type 1, number 15, cycle FF",
         fp,
         data_of({patched(p, 1, {0xF1, 0xFF})}),
         "",
         0,
         {kVideoLine}},
        {"type 2, number 5, cycle 07",
         fp,
         data_of({patched(p, 1, {0x52, 0x07})}),
         "",
         0,
         {kVideoLine}},
        {"type 3", fp, data_of({patched(p, 1, 0x03)}), "Type < 3", 3, {}},
        {"type 15", fp, data_of({patched(p, 1, 0x0F)}), "Type < 3", 3, {}},
        {"type 0, number 1", fp, data_of({patched(p, 1, 0x10)}), "Number == 0", 3, {}},
        {"type 0, cycle 1", fp, data_of({patched(p, 2, 0x01)}), "Second_Byte_Cycle == 0", 3, {}},
        {"data length 1",
         fp,
         data_of({patched(p, 0, 0x81)}),
         "Error_Correction_Data_Length == 2",
         1,
         {}},
        {"data length 15",
         fp,
         data_of({patched(p, 0, 0x8F)}),
         "Error_Correction_Data_Length == 2",
         1,
         {}},
        {"opaque data", fp, data_of({patched(p, 0, 0x92)}), "Opaque_Data_Present == 0", 1, {}},
        {"length type 1",
         fp,
         data_of({patched(p, 0, 0xA2)}),
         "Error_Correction_Length_Type == 0",
         1,
         {}},
        {"length type 3",
         fp,
         data_of({patched(p, 0, 0xE2)}),
         "Error_Correction_Length_Type == 0",
         1,
         {}},
        // Length 3, opaque and length type 1 all wrong: the length is tested first.
        {"flag checks in order",
         fp,
         data_of({patched(p, 0, 0xB3)}),
         "Error_Correction_Data_Length == 2",
         1,
         {}},
        // Bit 7 of the Length_Type_Flags that follows error correction data.
        {"second error correction byte",
         fp,
         data_of({patched(p, 3, 0x88)}),
         "Error_Correction_Present == 0",
         4,
         {}},
    };
    run_cases(cases);
}

TEST(DataObject, LengthTypeCodes) {
    const Bytes p = single_packet();  // Length_Type_Flags 08 at byte 3, Property_Flags 5D at 4
    const FileProperties fp = properties(1);
    std::vector<DataCase> cases = {
        {"Sequence_Type 1", fp, data_of({patched(p, 3, 0x0A)}), "Sequence_Type == 0", 4, {}},
        {"Sequence_Type 2", fp, data_of({patched(p, 3, 0x0C)}), "Sequence_Type == 0", 4, {}},
        {"Sequence_Type 3", fp, data_of({patched(p, 3, 0x0E)}), "Sequence_Type == 0", 4, {}},
        {"Padding_Length_Type 3",
         fp,
         data_of({patched(p, 3, 0x18)}),
         "Padding_Length_Type != 3",
         4,
         {}},
        {"Packet_Length_Type 1",
         fp,
         data_of({patched(p, 3, 0x28)}),
         "(Packet_Length_Type % 2) == 0",
         4,
         {}},
        {"Packet_Length_Type 3",
         fp,
         data_of({patched(p, 3, 0x68)}),
         "(Packet_Length_Type % 2) == 0",
         4,
         {}},
        // Sequence 3, padding type 3, packet length type 1, bit 7: sequence first.
        {"Length_Type_Flags checks in order",
         fp,
         data_of({patched(p, 3, 0xBE)}),
         "Sequence_Type == 0",
         4,
         {}},
        {"padding type 3 before packet length type 1",
         fp,
         data_of({patched(p, 3, 0x38)}),
         "Padding_Length_Type != 3",
         4,
         {}},
        {"Replicated_Data_Length_Type 0",
         fp,
         data_of({patched(p, 4, 0x5C)}),
         "Replicated_Data_Length_Type == 1",
         5,
         {}},
        {"Replicated_Data_Length_Type 2",
         fp,
         data_of({patched(p, 4, 0x5E)}),
         "Replicated_Data_Length_Type == 1",
         5,
         {}},
        {"Replicated_Data_Length_Type 3",
         fp,
         data_of({patched(p, 4, 0x5F)}),
         "Replicated_Data_Length_Type == 1",
         5,
         {}},
        {"Offset_Into_Media_Object_Length_Type 0",
         fp,
         data_of({patched(p, 4, 0x51)}),
         "Offset_Into_Media_Object_Length_Type != 0",
         5,
         {}},
        {"Media_Object_Number_Length_Type 0",
         fp,
         data_of({patched(p, 4, 0x4D)}),
         "Media_Object_Number_Length_Type == 1",
         5,
         {}},
        {"Media_Object_Number_Length_Type 2",
         fp,
         data_of({patched(p, 4, 0x6D)}),
         "Media_Object_Number_Length_Type == 1",
         5,
         {}},
        {"Media_Object_Number_Length_Type 3",
         fp,
         data_of({patched(p, 4, 0x7D)}),
         "Media_Object_Number_Length_Type == 1",
         5,
         {}},
        {"Stream_Number_Length_Type 0",
         fp,
         data_of({patched(p, 4, 0x1D)}),
         "Stream_Number_Length_Type == 1",
         5,
         {}},
        {"Stream_Number_Length_Type 2",
         fp,
         data_of({patched(p, 4, 0x9D)}),
         "Stream_Number_Length_Type == 1",
         5,
         {}},
        {"Stream_Number_Length_Type 3",
         fp,
         data_of({patched(p, 4, 0xDD)}),
         "Stream_Number_Length_Type == 1",
         5,
         {}},
        // Every wrong code at once: replicated data length type first.
        {"Property_Flags checks in order",
         fp,
         data_of({patched(p, 4, 0x00)}),
         "Replicated_Data_Length_Type == 1",
         5,
         {}},
    };
    // The admitted widths of Offset_Into_Media_Object: 1, 2 and 4 bytes.
    for (unsigned offset_type : {1u, 2u, 3u}) {
        PacketOptions o = options();
        o.property_flags = (uint8_t)(0x51 | offset_type << 2);
        Payload v = video_payload();
        v.offset = 0x12;
        cases.push_back({"Offset_Into_Media_Object width",
                         fp,
                         data_of({data_packet(o, {normal_payload(v, false, offset_type)})}),
                         "",
                         0,
                         {kVideoLine}});
    }
    // The admitted Padding_Length widths: none, 1 and 2 bytes.
    for (unsigned padding_type : {0u, 2u}) {
        Payload v = video_payload();
        // Without a padding length field the single payload runs to the packet's end.
        if (padding_type == 0) v.data = ramp(38);
        cases.push_back(
            {"Padding_Length width",
             fp,
             data_of({data_packet(options(false, padding_type), {normal_payload(v, false)})}),
             "",
             0,
             {payload_line(1, 1, 3, 2000, 1, v.data)}});
    }
    run_cases(cases);
}

// A packet of `size` bytes with a 2-byte Packet_Length (at bytes 5-6) holding it.
Bytes sized_packet(uint32_t size) {
    PacketOptions o = options();
    o.packet_length_type = 2;
    o.packet_size = size;
    return data_packet(o, {normal_payload(video_payload(), false)});
}

TEST(DataObject, PacketLength) {
    const FileProperties fixed = properties(1);
    const FileProperties ranged = properties(1, 60, 70);
    std::vector<DataCase> cases = {
        {"absent, minimum == maximum", fixed, data_of({single_packet()}), "", 0, {kVideoLine}},
        {"absent, minimum != maximum",
         properties(1, 64, 80),
         data_of({single_packet()}),
         "asf_demux_state->Minimum_Data_Packet_Size == asf_demux_state->Maximum_Data_Packet_Size",
         5,
         {}},
        // A two-byte Packet_Length holding 0 means the minimum as well.
        {"zero, minimum == maximum",
         fixed,
         data_of({patched(sized_packet(64), 5, {0, 0})}),
         "",
         0,
         {kVideoLine}},
        {"zero, minimum != maximum",
         properties(1, 64, 80),
         data_of({patched(sized_packet(64), 5, {0, 0})}),
         "asf_demux_state->Minimum_Data_Packet_Size == asf_demux_state->Maximum_Data_Packet_Size",
         7,
         {}},
        {"equal to the maximum", ranged, data_of({sized_packet(70)}), "", 0, {kVideoLine}},
        {"equal to the minimum", ranged, data_of({sized_packet(60)}), "", 0, {kVideoLine}},
        {"one above the maximum",
         ranged,
         data_of({sized_packet(71)}),
         "Packet_Length <= asf_demux_state->Maximum_Data_Packet_Size",
         7,
         {}},
        {"one below the minimum",
         ranged,
         data_of({sized_packet(59)}),
         "Packet_Length >= asf_demux_state->Minimum_Data_Packet_Size",
         7,
         {}},
        // Minimum above maximum: a length between them fails the maximum first.
        {"maximum tested first",
         properties(1, 80, 60),
         data_of({sized_packet(70)}),
         "Packet_Length <= asf_demux_state->Maximum_Data_Packet_Size",
         7,
         {}},
    };
    run_cases(cases);
}

TEST(DataObject, Padding) {
    const FileProperties fp = properties(1);
    Payload full = video_payload();
    full.data = ramp(37);  // fills the packet: Padding_Length 0
    Bytes multiple_unpadded =
        data_packet(options(true, 0),
                    {normal_payload(video_payload(), true), normal_payload(audio_payload(), true)});
    // The payloads end at byte 62; the last two bytes are nobody's business.
    multiple_unpadded[62] = 0xEE;
    multiple_unpadded[63] = 0xEE;
    std::vector<DataCase> cases = {
        {"Padding_Length 0 with a byte field",
         fp,
         data_of({data_packet(options(), {normal_payload(full, false)})}),
         "",
         0,
         {payload_line(1, 1, 3, 2000, 1, full.data)}},
        {"no padding length field, bytes after the payloads unread",
         fp,
         data_of({multiple_unpadded}),
         "",
         0,
         {kVideoLine, kAudioLine}},
        // The payloads end at byte 63; a Padding_Length of 0 for 1 ends the packet short.
        {"padding one byte short",
         fp,
         data_of({patched(multiple_packet(), 5, 0)}),
         "(position_in_object - start_of_packet) == Packet_Length",
         63,
         {kVideoLine, kAudioLine}},
    };
    run_cases(cases);
}

// ---- Payloads ----

TEST(DataObject, NormalPayloads) {
    const FileProperties fp = properties(1);
    Payload none = video_payload();
    none.replicated_data = {};
    Payload twenty = video_payload();
    twenty.replicated_data = replicated(100, 2000) + repeat(0xEE, 12);
    twenty.data = ramp(5);
    Payload wide = video_payload();
    wide.stream = 127;
    std::vector<DataCase> cases = {
        {"single", fp, data_of({single_packet()}), "", 0, {kVideoLine}},
        {"multiple", fp, data_of({multiple_packet()}), "", 0, {kVideoLine, kAudioLine}},
        {"two packets",
         properties(2),
         data_of({single_packet(), multiple_packet()}),
         "",
         0,
         {kVideoLine, kVideoLine, kAudioLine}},
        {"stream 127, key frame",
         fp,
         data_of({data_packet(options(), {normal_payload(wide, false)})}),
         "",
         0,
         {payload_line(127, 1, 3, 2000, 1, ramp(10))}},
        {"no replicated data: no presentation time",
         fp,
         data_of({data_packet(options(), {normal_payload(none, false)})}),
         "",
         0,
         {payload_line(1, 1, 3, 0, 0, ramp(10))}},
        {"20 bytes of replicated data: 12 skipped",
         fp,
         data_of({data_packet(options(), {normal_payload(twenty, false)})}),
         "",
         0,
         {payload_line(1, 1, 3, 2000, 1, ramp(5))}},
        {"20 bytes of replicated data, multiple",
         fp,
         data_of({data_packet(options(true), {normal_payload(twenty, true)})}),
         "",
         0,
         {payload_line(1, 1, 3, 2000, 1, ramp(5))}},
        {"Number_of_Payloads 0",
         fp,
         data_of({patched(multiple_packet(), 12, 0x80)}),
         "Number_of_Payloads != 0",
         13,
         {}},
        {"Payload_Length_Type 0",
         fp,
         data_of({patched(multiple_packet(), 12, 0x02)}),
         "Payload_Length_Type != 0",
         13,
         {}},
        {"Payload_Length_Type 1",
         fp,
         data_of({patched(multiple_packet(), 12, 0x42)}),
         "Payload_Length_Type == 2",
         13,
         {}},
        {"Payload_Length_Type 3",
         fp,
         data_of({patched(multiple_packet(), 12, 0xC2)}),
         "Payload_Length_Type == 2",
         13,
         {}},
        // The first payload's header runs from 13 to 27, its Payload_Length at 28-29.
        {"Payload_Length 0",
         fp,
         data_of({patched(multiple_packet(), 28, {0, 0})}),
         "Payload_Length != 0",
         30,
         {}},
    };
    // Replicated data of 2 to 7 bytes is refused right after its length byte.
    for (uint8_t length = 2; length <= 7; length++) {
        Payload p = video_payload();
        p.replicated_data = ramp(length);
        cases.push_back({"replicated data 2..7",
                         fp,
                         data_of({data_packet(options(), {normal_payload(p, false)})}),
                         "Replicated_Data_Length >= 8",
                         19,
                         {}});
        cases.push_back({"replicated data 2..7, multiple",
                         fp,
                         data_of({data_packet(options(true), {normal_payload(p, true)})}),
                         "Replicated_Data_Length >= 8",
                         20,
                         {}});
    }
    run_cases(cases);
}

// A compressed payload in a single-payload packet; its header (stream byte,
// media object number, 4-byte presentation time, 01, delta) ends at byte 20.
Bytes compressed_packet(uint8_t object, uint32_t time, uint8_t delta,
                        const std::vector<Bytes> &sub_payloads, PacketOptions o = options(),
                        unsigned offset_type = 3) {
    return data_packet(o, {compressed_payload(5, true, object, time, delta, sub_payloads,
                                              o.multiple, offset_type)});
}

TEST(DataObject, CompressedPayloads) {
    const FileProperties fp = properties(1);
    const std::vector<Bytes> three = {ramp(3), {}, ramp(2, 0x10)};
    PacketOptions one_byte_offset = options();
    one_byte_offset.property_flags = 0x55;
    PacketOptions two_byte_offset = options();
    two_byte_offset.property_flags = 0x59;
    PacketOptions unpadded = options(false, 0);
    // Sub-payload of 40 from byte 19 (no padding field) ends at 60; four empty
    // ones fill the packet.
    const Bytes exact_fit = compressed_packet(1, 0, 1, {ramp(40)}, unpadded);
    const Bytes mixed = data_packet(
        options(true), {compressed_payload(5, false, 40, 100, 7, {ramp(2), ramp(1, 0x20)}, true),
                        normal_payload(audio_payload(), true),
                        compressed_payload(6, true, 9, 9, 1, {ramp(1, 0x30)}, true)});
    std::vector<DataCase> cases = {
        // Numbers and times count up per sub-payload; the empty one gets no call.
        {"numbers and times count up",
         fp,
         data_of({compressed_packet(10, 500, 40, three)}),
         "",
         0,
         {payload_line(5, 1, 10, 500, 1, ramp(3)), payload_line(5, 1, 12, 580, 1, ramp(2, 0x10))}},
        {"numbers go past 255",
         fp,
         data_of({compressed_packet(255, 0, 1, three)}),
         "",
         0,
         {payload_line(5, 1, 255, 0, 1, ramp(3)), payload_line(5, 1, 257, 2, 1, ramp(2, 0x10))}},
        {"times wrap at 2^32",
         fp,
         data_of({compressed_packet(0, 0xFFFFFFE0u, 0x10, three)}),
         "",
         0,
         {payload_line(5, 1, 0, 0xFFFFFFE0u, 1, ramp(3)),
          payload_line(5, 1, 2, 0, 1, ramp(2, 0x10))}},
        {"one-byte presentation time",
         fp,
         data_of({compressed_packet(1, 200, 10, three, one_byte_offset, 1)}),
         "",
         0,
         {payload_line(5, 1, 1, 200, 1, ramp(3)), payload_line(5, 1, 3, 220, 1, ramp(2, 0x10))}},
        {"two-byte presentation time",
         fp,
         data_of({compressed_packet(1, 0xBEEF, 10, three, two_byte_offset, 2)}),
         "",
         0,
         {payload_line(5, 1, 1, 0xBEEF, 1, ramp(3)),
          payload_line(5, 1, 3, 0xBEEF + 20, 1, ramp(2, 0x10))}},
        {"no padding field: sub-payloads to the packet's end",
         fp,
         data_of({exact_fit}),
         "",
         0,
         {payload_line(5, 1, 1, 0, 1, ramp(40))}},
        {"multiple, beside a normal payload",
         fp,
         data_of({mixed}),
         "",
         0,
         {payload_line(5, 0, 40, 100, 1, ramp(2)), payload_line(5, 0, 41, 107, 1, ramp(1, 0x20)),
          kAudioLine, payload_line(6, 1, 9, 9, 1, ramp(1, 0x30))}},
        // Payload_Flags at 12, header 13-20, Payload_Length at 21-22.
        {"multiple, Payload_Length 0",
         fp,
         data_of({patched(mixed, 21, {0, 0})}),
         "Payload_Length != 0",
         23,
         {}},
        // Payload_Length 4 against sub-payloads of 3 + 2 bytes: both delivered.
        {"multiple, sub-payloads overrun",
         fp,
         data_of({patched(mixed, 21, {4, 0})}),
         "position_in_object - start_of_sub_payload_data == Payload_Length",
         23 + 5,
         {payload_line(5, 0, 40, 100, 1, ramp(2)), payload_line(5, 0, 41, 107, 1, ramp(1, 0x20))}},
        // Padding_Length 42 for 40: the room ends at 22, the sub-payload at 24.
        {"single, sub-payload past the padding",
         fp,
         data_of({patched(compressed_packet(1, 0, 1, {ramp(3)}), 5, 42)}),
         "((position_in_object - start_of_packet) == Packet_Length - Padding_Length) || "
         "(Padding_Length_Type == 0)",
         24,
         {payload_line(5, 1, 1, 0, 1, ramp(3))}},
    };
    run_cases(cases);
}

// ---- Packets whose contents do not fit their length ----

TEST(DataObject, ContentsThatDoNotFitThePacket) {
    const FileProperties fp = properties(1);
    const Bytes p = single_packet();  // Padding_Length (27) at byte 5
    const std::string room =
        "position_in_object - start_of_packet <= Packet_Length - Padding_Length";
    const std::string end = "position_in_object - start_of_packet <= Packet_Length";
    // Without a padding field, a sub-payload of 50 from byte 19 runs to byte
    // 70, six bytes into the next packet.
    const Bytes overrun_compressed =
        patched(compressed_packet(1, 0, 1, {ramp(40)}, options(false, 0)), 19, 50);
    const Bytes next = single_packet();
    const Bytes overrun_compressed_data =
        ramp(40) + repeat(0, 4) + Bytes(next.begin(), next.begin() + 6);
    // Multiple payloads without a padding field: a 30-byte payload claimed 60.
    Payload long_one = video_payload();
    long_one.data = ramp(30);
    const Bytes overrun_multiple =
        patched(data_packet(options(true, 0), {normal_payload(long_one, true)}), 27, {60, 0});
    Bytes overrun_multiple_data = ramp(30) + repeat(0, 5) + next;
    overrun_multiple_data.resize(60);
    std::vector<DataCase> cases = {
        {"Padding_Length above Packet_Length",
         fp,
         data_of({patched(p, 5, 65)}),
         "Padding_Length <= Packet_Length",
         6,
         {}},
        // Padding 64: the 12 bytes up to Duration already pass its start.
        {"padding from the first byte", fp, data_of({patched(p, 5, 64)}), room, 12, {}},
        // The framing's room is named before anything the payload header
        // would fail: replicated data of 3 bytes, or a compressed payload.
        // Four packets follow, so that the reader may take the first whole.
        {"padding from the first byte, replicated data of 3",
         properties(5),
         data_of({patched(patched(p, 5, 64), 18, 3), p, p, p, p}),
         room,
         12,
         {}},
        {"padding from the first byte, compressed",
         properties(5),
         data_of({patched(compressed_packet(1, 0, 1, {ramp(3)}), 5, 64), p, p, p, p}),
         room,
         12,
         {}},
        // Packets of 10 bytes cannot hold the 12 bytes of their own framing.
        {"packet shorter than its framing",
         properties(1, 10, 10),
         data_of({patched(p, 5, 0)}),
         room,
         12,
         {}},
        // Padding 38: room up to byte 26, but the payload header ends at 27.
        {"single payload header past the padding", fp, data_of({patched(p, 5, 38)}), room, 27, {}},
        // Padding 37: the payload's length comes out 0; no call; the packet passes.
        {"single payload of length 0", fp, data_of({patched(p, 5, 37)}), "", 0, {}},
        // Compressed: header ends at 20; padding 45 leaves room up to 19.
        {"compressed header past the padding",
         fp,
         data_of({patched(compressed_packet(1, 0, 1, {ramp(3)}), 5, 45)}),
         room,
         20,
         {}},
        {"compressed sub-payload past the packet's end",
         properties(2),
         data_of({overrun_compressed, single_packet()}),
         end,
         70,
         {payload_line(5, 1, 1, 0, 1, overrun_compressed_data)}},
        // Payload_Flags at 11, header 12-26, Payload_Length 27-28, data 29-88.
        {"multiple payloads past the packet's end",
         properties(2),
         data_of({overrun_multiple, single_packet()}),
         end,
         89,
         {payload_line(1, 1, 3, 2000, 1, overrun_multiple_data)}},
    };
    run_cases(cases);
}

// Every single-byte change to a packet either fails a check or still parses
// to the end: none makes a length wrap into a skip or a payload that runs on
// through the 70000 bytes behind the Data Object (which would end the run in
// the middle of the input, by `read`). Packets are 64 bytes, so the Data
// Object's end check catches any packet that is read at another length.
struct Outcomes {
    const Bytes *input;
    size_t position = 0;
    static int32_t on_read(void *c, const uint8_t **buffer, uint64_t *size) {
        Outcomes *o = static_cast<Outcomes *>(c);
        if (o->position >= o->input->size()) return 1;
        const size_t n = std::min<size_t>(4096, o->input->size() - o->position);
        *buffer = o->input->data() + o->position;
        *size = n;
        o->position += n;
        return 0;
    }
    static int32_t on_payload(void *, uint32_t, const uint8_t *, uint32_t, uint32_t, uint32_t,
                              uint32_t, uint32_t, uint32_t) {
        return 0;
    }
};

TEST(DataObject, NoSingleByteChangeMakesALengthWrap) {
    PacketOptions word_padding = options(false, 2);
    PacketOptions with_length = options(true);
    with_length.packet_length_type = 2;
    const std::vector<Bytes> packets = {
        single_packet(),
        multiple_packet(),
        data_packet(options(true, 0), {normal_payload(video_payload(), true)}),
        data_packet(word_padding, {normal_payload(video_payload(), false)}),
        data_packet(with_length, {normal_payload(video_payload(), true)}),
        compressed_packet(10, 500, 40, {ramp(3), {}, ramp(2, 0x10)}),
        compressed_packet(1, 0, 1, {ramp(40)}, options(false, 0)),
        data_packet(options(true), {compressed_payload(5, false, 40, 100, 7, {ramp(2)}, true)}),
    };
    const Bytes head = header_for(properties(2));
    const Bytes tail = object(guids::codec_list, repeat(0, 70000));
    unsigned failed = 0, passed = 0;
    for (size_t k = 0; k < packets.size(); k++) {
        Bytes input = head + data_of({packets[k], single_packet()}) + tail;
        const size_t packet_at = first_packet(properties(2));
        for (size_t at = 0; at < 64; at++) {
            const uint8_t original = input[packet_at + at];
            for (unsigned value = 0; value < 256; value++) {
                input[packet_at + at] = (uint8_t)value;
                Outcomes o;
                o.input = &input;
                asf_demux_callbacks c;
                std::memset(&c, 0, sizeof c);
                c.read = Outcomes::on_read;
                c.payload = Outcomes::on_payload;
                asf_demux_state *d = asf_demux_create(&c, &o);
                const int32_t result = asf_demux(d);
                const bool error = asf_demux_get_error(d) != nullptr;
                const bool whole =
                    result == 1 && !asf_demux_truncated(d) && asf_demux_offset(d) == input.size();
                asf_demux_destroy(d);
                if (error) failed++;
                if (whole) passed++;
                if (!error && !whole) {
                    ADD_FAILURE() << "packet " << k << ", byte " << at << " = " << value
                                  << ": the run ended by read inside the input";
                    return;
                }
            }
            input[packet_at + at] = original;
        }
    }
    // Both outcomes occur: the changes reach the checks and the payload data.
    EXPECT_GT(failed, 1000u);
    EXPECT_GT(passed, 1000u);
}

// ---- The Data Object around the packets ----

TEST(DataObject, ObjectHeaderAndPacketCount) {
    const Bytes index = simple_index(10, {{7, 1}});
    const std::string index_line = "index_entry object=0 count=1 interval=10 packet=7 packets=1";
    const Bytes short_object = object_with_size(
        guids::data, 24 + 26 + 64 + 10,
        default_file_id() + le64(2) + le16(0x0101) + single_packet() + single_packet());
    Bytes leftover =
        data_object({single_packet(), single_packet(), repeat(0, 5)}, default_file_id(), 2);
    std::vector<DataCase> cases = {
        {"no packets, Size 50", properties(0), data_object({}) + index, "", 0, {index_line}},
        {"no packets announced, one present",
         properties(0),
         data_object({single_packet()}, default_file_id(), 0),
         "position_in_object == Size - 24",
         0,
         {}},
        {"fewer packets than announced, ending at the object's end",
         properties(3),
         data_object({single_packet(), single_packet()}, default_file_id(), 3) + index,
         "",
         0,
         {kVideoLine, kVideoLine, index_line}},
        // The Size ends 10 bytes into the second packet, which is read whole.
        {"Size ending inside a packet",
         properties(2),
         short_object,
         "position_in_object == Size - 24",
         128,
         {kVideoLine, kVideoLine}},
        {"bytes left after the last packet",
         properties(2),
         leftover,
         "position_in_object == Size - 24",
         128,
         {kVideoLine, kVideoLine}},
        {"File_ID differs",
         properties(1),
         data_object({single_packet()}, repeat(0x11, 16)),
         "!memcmp(asf_demux_state->File_ID, File_ID, 16)",
         -10,
         {}},
        {"Total_Data_Packets differs",
         properties(2),
         data_of({single_packet()}),
         "Total_Data_Packets == asf_demux_state->Data_Packets_Count",
         -2,
         {}},
        {"Reserved",
         properties(1),
         data_object({single_packet()}, default_file_id(), 1, 0x0102),
         "Reserved == 0x0101",
         0,
         {}},
    };
    run_cases(cases);
}

// ---- Broadcast ----

// A broadcast stream: the File Properties' broadcast flag, a Data Object whose
// Size covers only its own header and a Total_Data_Packets of no meaning, then
// the packets.
Bytes broadcast_stream(const std::vector<Bytes> &packets) {
    const Bytes head = header_for(properties(77, 64, 64, 1));
    return head +
           object_with_size(guids::data, 50, default_file_id() + le64(12345) + le16(0x0101)) +
           cat(packets);
}

TEST(DataObject, BroadcastReadsPacketsUntilTheStreamEnds) {
    const Bytes stream = broadcast_stream({single_packet(), multiple_packet(), single_packet()});
    const std::vector<std::string> all = {kVideoLine, kVideoLine, kAudioLine, kVideoLine};
    for (const auto &sizes : buffer_patterns()) {
        const Outcome o = demux(stream, sizes);
        EXPECT_EQ(o.result, 1);
        EXPECT_EQ(o.error, "");
        EXPECT_EQ(o.truncated, 0) << "the stream ended between packets";
        EXPECT_EQ(o.offset, stream.size());
        EXPECT_EQ(without_file_properties(o.trace), all);
    }
    // Cut inside the last packet: in its framing, its payload header, its data
    // and its padding.
    const size_t last = stream.size() - 64;
    for (size_t cut : {last + 1, last + 11, last + 20, last + 30, last + 63}) {
        SCOPED_TRACE(cut);
        const Outcome o = demux(Bytes(stream.begin(), stream.begin() + cut), {7});
        EXPECT_EQ(o.result, 1);
        EXPECT_EQ(o.error, "");
        EXPECT_EQ(o.truncated, 1) << "the stream ended inside a packet";
        EXPECT_EQ(o.offset, cut);
    }
    // Whatever follows is read as one more packet: a Simple Index Object's
    // first byte (90) is taken for error correction flags.
    const Bytes followed = stream + simple_index(1, {});
    const Outcome o = demux(followed, {5});
    EXPECT_EQ(o.error, data_failure("Error_Correction_Data_Length == 2", stream.size() + 1));
    EXPECT_EQ(without_file_properties(o.trace), all);
}

// ---- Delivery across buffers and stopping ----

TEST(DataObject, PayloadStraddlingBuffersArrivesInPieces) {
    const Bytes input = header_for(properties(1)) + data_of({single_packet()});
    const size_t data_at = first_packet(properties(1)) + 27;
    const std::string args = "payload stream=1 key=1 object=3/1 time=2000/1 data=";
    {
        Recorder r(input, {data_at + 4, input.size()});
        const asf_demux_callbacks c = r.callbacks();
        asf_demux_state *d = asf_demux_create(&c, &r);
        EXPECT_EQ(asf_demux(d), 1);
        asf_demux_destroy(d);
        EXPECT_EQ(without_file_properties(r.calls()),
                  (std::vector<std::string>{args + "00010203", args + "040506070809"}));
    }
    {
        // An empty buffer in the middle hands out a chunk of length 0.
        Recorder r(input, {data_at + 4, 0, input.size()});
        const asf_demux_callbacks c = r.callbacks();
        asf_demux_state *d = asf_demux_create(&c, &r);
        EXPECT_EQ(asf_demux(d), 1);
        asf_demux_destroy(d);
        EXPECT_EQ(without_file_properties(r.calls()),
                  (std::vector<std::string>{args + "00010203", args, args + "040506070809"}));
        EXPECT_TRUE(r.violations.empty());
    }
}

TEST(DataObject, PayloadResultStopsTheRunBeforeTheNextRead) {
    const Bytes input = header_for(properties(1)) + data_of({single_packet()});
    const size_t data_at = first_packet(properties(1)) + 27;
    Recorder r(input, {data_at + 4, input.size()});
    r.payload_result = 42;
    r.stop_after_payloads = 1;
    const asf_demux_callbacks c = r.callbacks();
    asf_demux_state *d = asf_demux_create(&c, &r);
    EXPECT_EQ(asf_demux(d), 42);
    EXPECT_EQ(r.read_calls, 1) << "no read after the stopping payload call";
    EXPECT_EQ(r.position, data_at + 4);
    EXPECT_EQ(r.payload_calls, 1);
    EXPECT_EQ(asf_demux_get_error(d), nullptr);
    EXPECT_EQ(asf_demux_truncated(d), 0);
    EXPECT_EQ(asf_demux_offset(d), data_at + 4);
    asf_demux_destroy(d);
}

TEST(DataObject, RunAfterAPayloadStopReadsOnInTheSameBuffer) {
    // The payload fills its packet (no padding), so the next bytes after it
    // are a Simple Index Object, which the next run reads as a new object.
    Payload full = video_payload();
    full.data = ramp(37);
    const Bytes input = header_for(properties(1)) +
                        data_of({data_packet(options(), {normal_payload(full, false)})}) +
                        simple_index(10, {{4, 2}});
    Recorder r(input);
    r.payload_result = -3;
    r.stop_after_payloads = 1;
    const asf_demux_callbacks c = r.callbacks();
    asf_demux_state *d = asf_demux_create(&c, &r);
    EXPECT_EQ(asf_demux(d), -3);
    EXPECT_EQ(r.read_calls, 1);
    r.stop_after_payloads = -1;
    EXPECT_EQ(asf_demux(d), 1);
    EXPECT_EQ(r.read_calls, 2) << "only the read that finds the input's end";
    EXPECT_EQ(asf_demux_get_error(d), nullptr);
    EXPECT_EQ(asf_demux_truncated(d), 0);
    EXPECT_EQ(asf_demux_offset(d), input.size());
    asf_demux_destroy(d);
    EXPECT_EQ(without_file_properties(r.trace()),
              (std::vector<std::string>{payload_line(1, 1, 3, 2000, 1, ramp(37)),
                                        "index_entry object=0 count=1 interval=10 packet=4 "
                                        "packets=2"}));
}

TEST(DataObject, RunAfterAPayloadStopTakesTheRestOfThePacketForAnObject) {
    // Stopped on its payload, the packet's 27 zero bytes of padding are read
    // next as an object header (GUID of zeros, Size 0) and 3 bytes of body.
    const Bytes input = header_for(properties(1)) + data_of({single_packet()});
    Recorder r(input);
    r.payload_result = 9;
    r.stop_after_payloads = 1;
    const asf_demux_callbacks c = r.callbacks();
    asf_demux_state *d = asf_demux_create(&c, &r);
    EXPECT_EQ(asf_demux(d), 9);
    EXPECT_EQ(asf_demux(d), 1);
    EXPECT_EQ(asf_demux_truncated(d), 1) << "the input ended inside that object";
    EXPECT_EQ(asf_demux_get_error(d), nullptr);
    asf_demux_destroy(d);
    EXPECT_EQ(without_file_properties(r.trace()),
              (std::vector<std::string>{kVideoLine,
                                        "raw_object Unknown 00000000-0000-0000-0000-000000000000 "
                                        "body_length=18446744073709551592 data=000000"}));
}

}  // namespace
