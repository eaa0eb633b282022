// Separate demuxers on separate threads over the same input share nothing
// that changes: each gets the trace and outcome a lone demuxer gets. The
// suite runs this under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "asf_builder.h"
#include "recorder.h"

using namespace asf_test;

namespace {

// Returns a valid file first and a damaged copy second; the test relies on this order when it
// indexes its expected outcomes.
std::vector<Bytes> shared_inputs() {
    FileProperties fp;
    fp.Data_Packets_Count = 2;
    PacketOptions single;
    PacketOptions multiple;
    multiple.multiple = true;
    Payload a;
    a.key_frame = true;
    a.replicated_data = replicated(8, 120);
    a.data = ramp(8);
    Payload b = a;
    b.stream = 2;
    b.data = ramp(5, 0x50);
    const Bytes header =
        header_object({file_properties(fp), stream_bitrate_properties({{1, 64000}, {2, 32000}}),
                       audio_stream_properties(2, 0x161, 2, 44100, 16000, 1487, 16, ramp(10)),
                       video_stream_properties(1, 32, 16, fourcc("WMV2"), ramp(4)),
                       header_extension({bitrate_mutual_exclusion(guids::mutex_bitrate, {1, 2}),
                                         object(guids::metadata, ramp(6))})});
    const Bytes valid =
        header +
        data_object({data_packet(single, {normal_payload(a, false)}),
                     data_packet(multiple, {normal_payload(a, true), normal_payload(b, true)})}) +
        simple_index(10000000, {{0, 1}, {1, 1}});
    Bytes broken = valid;
    // The data object starts right after the header: 16 bytes of GUID, 8 of size and 16 of file ID
    // put the count at byte 40. Flipping its low byte turns 2 into 253.
    broken[header.size() + 40] ^= 0xFF;  // Total_Data_Packets no longer matches
    return {valid, broken};
}

TEST(Threads, DemuxersOnSeveralThreadsAgreeWithALoneOne) {
    const std::vector<Bytes> inputs = shared_inputs();
    std::vector<Outcome> expected;
    for (const Bytes &input : inputs) expected.push_back(demux(input));
    // One input has to pass and the other has to fail, or the threads would not run both the
    // normal and the error path.
    ASSERT_EQ(expected[0].error, "");
    ASSERT_NE(expected[1].error, "");

    constexpr int kThreads = 4;
    constexpr int kRounds = 25;
    // Sized before any thread starts, so the outer vector does not move and each thread appends
    // only to its own element, without a lock.
    std::vector<std::vector<Outcome>> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        // t is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&, t] {
            const auto patterns = buffer_patterns();
            for (int round = 0; round < kRounds; round++)
                for (const Bytes &input : inputs)
                    results[t].push_back(
                        demux(input, patterns[(size_t)(t + round) % patterns.size()]));
        });
    }
    // Joining comes before any result is read, and a thread still joinable at destruction would
    // end the program.
    for (std::thread &thread : threads) thread.join();

    for (int t = 0; t < kThreads; t++) {
        ASSERT_EQ(results[t].size(), (size_t)kRounds * inputs.size());
        for (size_t i = 0; i < results[t].size(); i++) {
            // Inputs alternate within a round, so even positions belong to the valid file and odd
            // ones to the broken file. read_calls is not compared because it depends on the cut.
            const Outcome &want = expected[i % inputs.size()];
            const Outcome &got = results[t][i];
            EXPECT_EQ(got.result, want.result);
            EXPECT_EQ(got.error, want.error);
            EXPECT_EQ(got.offset, want.offset);
            EXPECT_EQ(got.trace, want.trace);
            EXPECT_TRUE(got.violations.empty());
        }
    }
}

}  // namespace
