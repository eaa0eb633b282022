// The data packet reader takes fields and payloads straight from the buffer
// when they lie in it and goes through the byte-wise reader when they do not.
// Both ways must give the same outcome, so damaged packets of every layout are
// run whole and cut into small buffers, and every outcome must match.
#include <gtest/gtest.h>

#include <random>

#include "asf_builder.h"
#include "recorder.h"

using namespace asf_test;

namespace {

// Packets of every layout the reader knows: error correction or not, single
// or multiple payloads, normal or compressed, each kind of padding field.
Bytes packets_of_every_layout() {
    const uint32_t kPacketSize = 160;
    std::vector<Bytes> packets;
    for (unsigned layout = 0; layout < 12; layout++) {
        PacketOptions po;
        po.packet_size = kPacketSize;
        po.error_correction = layout % 2 == 0;
        po.padding_length_type = layout % 3;
        po.packet_length_type = layout % 4 < 2 ? 0 : 2;
        po.multiple = layout >= 6;
        Payload p;
        p.stream = (uint8_t)(1 + layout % 2);
        p.key_frame = layout % 5 == 0;
        p.media_object_number = (uint8_t)layout;
        p.replicated_data = layout % 4 == 3 ? Bytes{} : replicated(100, 1000 + layout);
        if (layout == 5) p.replicated_data = replicated(100, 7) + ramp(4);
        p.data = ramp(20 + layout, (uint8_t)(layout * 16));
        const Bytes compressed = compressed_payload((uint8_t)(2 - layout % 2), false, 250, 3000, 40,
                                                    {ramp(5), {}, ramp(9, 0x30)}, po.multiple);
        if (!po.multiple)
            packets.push_back(
                data_packet(po, {layout % 2 ? compressed : normal_payload(p, false)}));
        else
            packets.push_back(
                data_packet(po, {normal_payload(p, true), compressed, normal_payload(p, true)}));
    }
    FileProperties fp;
    fp.Data_Packets_Count = packets.size();
    fp.Minimum_Data_Packet_Size = kPacketSize;
    fp.Maximum_Data_Packet_Size = kPacketSize;
    return header_object({file_properties(fp)}) + data_object(packets);
}

std::string outcome_text(const Outcome &o) {
    std::string text = "result=" + std::to_string(o.result) + " error=" + o.error +
                       " offset=" + std::to_string(o.offset) +
                       " truncated=" + std::to_string(o.truncated) + "\n";
    for (const std::string &line : o.trace) text += line + "\n";
    for (const std::string &v : o.violations) text += "violation: " + v + "\n";
    return text;
}

}  // namespace

TEST(CutEquivalence, IntactPacketsOfEveryLayoutGiveOneOutcome) {
    const Bytes file = packets_of_every_layout();
    const Outcome whole = demux(file);
    ASSERT_EQ(whole.error, "");
    ASSERT_EQ(whole.offset, file.size());
    for (const auto &sizes : buffer_patterns())
        EXPECT_EQ(outcome_text(demux(file, sizes)), outcome_text(whole));
}

TEST(CutEquivalence, DamagedPacketsGiveTheSameOutcomeWholeAndCut) {
    const Bytes file = packets_of_every_layout();
    const size_t data_start = file.size() - 12 * 160;
    std::mt19937 random(20261222);
    int failures_seen = 0;
    for (int round = 0; round < 400; round++) {
        Bytes damaged = file;
        const int changes = 1 + round % 3;
        for (int i = 0; i < changes; i++) {
            const size_t at = data_start + random() % (file.size() - data_start);
            damaged[at] = (uint8_t)random();
        }
        const std::string expected = outcome_text(demux(damaged));
        if (expected.find("error= ") == std::string::npos) failures_seen++;
        for (const std::vector<size_t> &sizes : {std::vector<size_t>{1}, {3}, {7}, {1, 0}, {161}}) {
            SCOPED_TRACE("round " + std::to_string(round) + ", first buffer size " +
                         std::to_string(sizes[0]));
            ASSERT_EQ(outcome_text(demux(damaged, sizes)), expected);
        }
        for (unsigned slots : {kAllSlots & ~kPayload}) {
            // Without a payload slot the same checks pass or fail at the same byte.
            const Outcome skipped = demux(damaged, {}, slots);
            const Outcome cut = demux(damaged, {5}, slots);
            ASSERT_EQ(outcome_text(cut), outcome_text(skipped));
        }
    }
    // The damage must reach the checks, or this test shows nothing.
    EXPECT_GT(failures_seen, 50);
}
