// A whole small file through the demuxer at every buffer pattern.
#include <gtest/gtest.h>

#include "asf_builder.h"
#include "recorder.h"

using namespace asf_test;

// Builds two streams, two data packets and an index in memory. The first packet uses the
// single-payload form and the second the multiple-payload form, so one input takes both layouts.
static Bytes small_file() {
    FileProperties fp;
    fp.Data_Packets_Count = 2;
    const PacketOptions po;
    Payload a;
    a.stream = 1;
    a.key_frame = true;
    a.replicated_data = replicated(10, 100);
    a.data = ramp(10);
    // Copying keeps the replicated data, so b also shows time=100; its bytes start at 0x40 to tell
    // the two payloads apart in the trace.
    Payload b = a;
    b.stream = 2;
    b.key_frame = false;
    b.media_object_number = 7;
    b.data = ramp(5, 0x40);
    PacketOptions multi;
    multi.multiple = true;
    return header_object({file_properties(fp),
                          audio_stream_properties(2, 0x161, 2, 44100, 16000, 1487, 16, ramp(10)),
                          video_stream_properties(1, 32, 16, fourcc("WMV2"), ramp(4))}) +
           data_object({data_packet(po, {normal_payload(a, false)}),
                        data_packet(multi, {normal_payload(a, true), normal_payload(b, true)})}) +
           simple_index(10000000, {{0, 1}, {1, 1}});
}

TEST(Smoke, SmallFileGivesTheSameTraceAtEveryBufferPattern) {
    const Bytes file = small_file();
    const Outcome whole = demux(file);
    // 1 is the recorder's end_result, which its read callback returns once the input is used up,
    // so it marks a normal end here.
    EXPECT_EQ(whole.result, 1);
    EXPECT_EQ(whole.error, "");
    EXPECT_EQ(whole.offset, file.size());
    EXPECT_EQ(whole.truncated, 0);
    const std::vector<std::string> expected = {
        "file_properties File_Size=0 Creation_Date=0 Data_Packets_Count=2 Play_Duration=0 "
        "Send_Duration=0 Preroll=0 Minimum=64 Maximum=64 Maximum_Bitrate=0 Broadcast=0 Seekable=1",
        "audio_stream stream=2 tag=0161 channels=2 rate=44100 bytes_per_second=16000 block=1487 "
        "bits=16 codec_size=10 data=00010203040506070809",
        "video_stream stream=1 compression=32564d57 32x16 codec_size=4 data=00010203",
        "payload stream=1 key=1 object=0/1 time=100/1 data=00010203040506070809",
        "payload stream=1 key=1 object=0/1 time=100/1 data=00010203040506070809",
        "payload stream=2 key=0 object=7/1 time=100/1 data=4041424344",
        "index_entry object=0 count=2 interval=10000000 packet=0 packets=1",
        "index_entry object=0 count=2 interval=10000000 packet=1 packets=1",
    };
    // The two equal stream 1 lines are separate payloads from separate packets; the trace joins
    // only chunks that were cut by a buffer end.
    EXPECT_EQ(whole.trace, expected);
    // With buffers of 3 bytes a ten-byte payload arrives in several calls, which the trace merges
    // back into one line before the comparison.
    for (const auto &sizes : buffer_patterns()) {
        const Outcome cut = demux(file, sizes);
        EXPECT_EQ(cut.trace, expected);
        EXPECT_EQ(cut.result, 1);
        EXPECT_EQ(cut.error, "");
        EXPECT_TRUE(cut.violations.empty());
    }
}
