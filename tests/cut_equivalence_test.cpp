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

namespace {

const uint32_t kSinglePacketSize = 160;

// Packets with one normal payload, the kind the reader takes whole from the
// buffer when the packet lies in it: every framing variant, each width of
// Offset_Into_Media_Object, no replicated data, the usual 8 bytes and more.
std::vector<Bytes> single_payload_packets() {
    std::vector<Bytes> packets;
    for (unsigned variant = 0; variant < 36; variant++) {
        PacketOptions po;
        po.packet_size = kSinglePacketSize;
        po.error_correction = variant % 2 == 0;
        po.padding_length_type = variant / 2 % 3;
        po.packet_length_type = variant / 6 % 2 ? 2 : 0;
        const unsigned offset_type = 1 + variant / 12;
        po.property_flags = (uint8_t)(0x51 | offset_type << 2);
        Payload p;
        p.stream = (uint8_t)(1 + variant % 3);
        p.key_frame = variant % 5 == 0;
        p.media_object_number = (uint8_t)variant;
        p.offset = 100 + variant;
        p.replicated_data = variant % 3 == 0   ? Bytes{}
                            : variant % 3 == 1 ? replicated(5000, 2000 + variant)
                                               : replicated(5000, 2000 + variant) + ramp(5);
        p.data = ramp(20 + variant, (uint8_t)(variant * 7));
        packets.push_back(data_packet(po, {normal_payload(p, false, offset_type)}));
    }
    return packets;
}

Bytes file_of(const std::vector<Bytes> &packets) {
    FileProperties fp;
    fp.Data_Packets_Count = packets.size();
    fp.Minimum_Data_Packet_Size = kSinglePacketSize;
    fp.Maximum_Data_Packet_Size = kSinglePacketSize;
    return header_object({file_properties(fp)}) + data_object(packets);
}

}  // namespace

// One buffer holds every packet whole; cut buffers never do. Both must see the
// same payloads, in the same chunks' union, and end at the same byte.
TEST(CutEquivalence, SinglePayloadPacketsGiveOneOutcomeWholeAndCut) {
    const Bytes file = file_of(single_payload_packets());
    const Outcome whole = demux(file);
    ASSERT_EQ(whole.error, "");
    ASSERT_EQ(whole.offset, file.size());
    for (const auto &sizes : buffer_patterns())
        EXPECT_EQ(outcome_text(demux(file, sizes)), outcome_text(whole));
    // The packet cut anywhere but the rest whole in the next buffer.
    const size_t data_start = file.size() - 36 * kSinglePacketSize;
    for (size_t at = data_start + 5 * kSinglePacketSize; at < data_start + 7 * kSinglePacketSize;
         at++)
        ASSERT_EQ(outcome_text(demux(file, split_at(at))), outcome_text(whole)) << "cut at " << at;
}

// Every bit of the framing, payload header and replicated data of packets of
// each variant flipped in turn: whether a check fails, which one and at which
// byte must not depend on whether the packet lay whole in the buffer.
TEST(CutEquivalence, EveryDamagedFramingBitGivesTheSameOutcomeWholeAndCut) {
    const std::vector<Bytes> all = single_payload_packets();
    const std::vector<Bytes> packets = {all[0], all[7], all[14], all[21], all[28], all[35]};
    const Bytes file = file_of(packets);
    const size_t data_start = file.size() - packets.size() * kSinglePacketSize;
    int failures_seen = 0;
    for (size_t packet = 0; packet < packets.size(); packet++) {
        for (size_t byte = 0; byte < 40; byte++) {
            for (int bit = 0; bit < 8; bit++) {
                Bytes damaged = file;
                damaged[data_start + packet * kSinglePacketSize + byte] ^= (uint8_t)(1u << bit);
                const std::string expected = outcome_text(demux(damaged));
                if (expected.find("error= ") == std::string::npos) failures_seen++;
                for (const std::vector<size_t> &sizes :
                     {std::vector<size_t>{1}, {7}, {1, 0}, {kSinglePacketSize + 1}}) {
                    SCOPED_TRACE("packet " + std::to_string(packet) + ", byte " +
                                 std::to_string(byte) + ", bit " + std::to_string(bit) +
                                 ", first buffer size " + std::to_string(sizes[0]));
                    ASSERT_EQ(outcome_text(demux(damaged, sizes)), expected);
                }
                const Outcome skipped = demux(damaged, {}, kAllSlots & ~kPayload);
                const Outcome cut = demux(damaged, {3}, kAllSlots & ~kPayload);
                ASSERT_EQ(outcome_text(cut), outcome_text(skipped));
            }
        }
    }
    EXPECT_GT(failures_seen, 200);
}

// A payload callback that shrinks the buffer through the size address its
// read callback kept: the reader notices right after the chunk, in the check
// that opens BYTES_split's next step, whether the packet lay whole in the
// buffer or began in the one before.
TEST(CutEquivalence, BufferShrunkByThePayloadCallbackIsNoticedOnBothWays) {
    struct Feed {
        Bytes input;
        size_t first_buffer = 0;   // 0: one buffer
        uint64_t shrink_to = 0;    // the size the first payload call leaves
        bool to_position = false;  // shrink to the position instead
        const uint8_t **kept_buffer = nullptr;
        uint64_t *kept_size = nullptr;
        size_t handed = 0;  // input handed out in earlier buffers
        uint64_t buffer_start = 0;
        int reads = 0;
        int payloads = 0;
    };
    const std::vector<Bytes> packets = single_payload_packets();
    const Bytes file = file_of({packets[4], packets[4]});
    const size_t data_start = file.size() - 2 * kSinglePacketSize;
    // packets[4]: error correction, a word of padding length, no packet
    // length, 1-byte offset, 8 bytes of replicated data, 24 bytes of data.
    const size_t payload_end = data_start + (3 + 2 + 2 + 6) + (4 + 8) + 24;
    // The second layout ends the first buffer inside the packet's framing:
    // the packet runs across two buffers, its payload whole in the second.
    for (bool to_position : {false, true}) {
        for (size_t first_buffer : {(size_t)0, data_start + 5}) {
            SCOPED_TRACE(std::string(to_position ? "to the position" : "to 0") +
                         (first_buffer ? ", packet across buffers" : ", one buffer"));
            Feed feed;
            feed.input = file;
            feed.first_buffer = first_buffer;
            feed.to_position = to_position;
            asf_demux_callbacks callbacks = {};
            callbacks.read = [](void *user, const uint8_t **buffer, uint64_t *size) -> int32_t {
                Feed *f = static_cast<Feed *>(user);
                f->reads++;
                if (f->handed == f->input.size()) return 1;
                const size_t n = f->handed == 0 && f->first_buffer ? f->first_buffer
                                                                   : f->input.size() - f->handed;
                f->kept_buffer = buffer;
                f->kept_size = size;
                f->buffer_start = f->handed;
                *buffer = f->input.data() + f->handed;
                *size = n;
                f->handed += n;
                return 0;
            };
            callbacks.payload = [](void *user, uint32_t, const uint8_t *chunk, uint32_t length,
                                   uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) -> int32_t {
                Feed *f = static_cast<Feed *>(user);
                if (f->payloads++ == 0) {
                    const uint64_t position = (uint64_t)(chunk + length - *f->kept_buffer);
                    *f->kept_size = f->to_position ? position : 0;
                    // What follows the shrunk buffer is handed out next.
                    f->handed = (size_t)(f->buffer_start + *f->kept_size);
                }
                return 0;
            };
            asf_demux_state *d = asf_demux_create(&callbacks, &feed);
            const int32_t result = asf_demux(d);
            const int reads_before_the_packet = first_buffer ? 2 : 1;
            if (to_position) {
                // The padding comes from a new buffer, and the run goes on.
                EXPECT_EQ(result, 1);
                EXPECT_EQ(asf_demux_get_error(d), nullptr);
                EXPECT_EQ(feed.payloads, 2);
                EXPECT_EQ(feed.reads, reads_before_the_packet + 2);
                EXPECT_EQ(asf_demux_offset(d), file.size());
            } else {
                EXPECT_EQ(result, ASF_DEMUX_FORMAT_ERROR);
                EXPECT_EQ(describe(asf_demux_get_error(d)),
                          "common: BYTES_split: asf_demux_state->position_in_buffer <= "
                          "asf_demux_state->buffer_size (at byte " +
                              std::to_string(payload_end) + ")");
                EXPECT_EQ(feed.payloads, 1);
                EXPECT_EQ(feed.reads, reads_before_the_packet);
            }
            asf_demux_destroy(d);
        }
    }
}

// The same shrinking at the n-th payload call, for every payload of every
// layout (first or later of several, a sub-payload, one that straddles two
// buffers) and for buffers cut many ways: the run always fails in
// BYTES_split's check, at the byte where the delivered chunk ends.
TEST(CutEquivalence, BufferShrunkAtAnyPayloadFailsInBytesSplitWhateverTheCut) {
    struct Feed {
        const Bytes *input = nullptr;
        std::vector<size_t> sizes;  // repeated; none: one buffer
        size_t next_size = 0;
        int shrink_at = 0;  // payload call, from 1
        int payloads = 0;
        uint64_t *kept_size = nullptr;
        size_t handed = 0;
        size_t chunk_end = 0;  // offset in the input where the shrinking call's chunk ends
    };
    const Bytes file = packets_of_every_layout();
    const std::vector<std::vector<size_t>> cuts = {{}, {1}, {3}, {7}, {64}, {161}, {5, 2}};
    for (const std::vector<size_t> &sizes : cuts) {
        int shrunk_runs = 0;
        for (int shrink_at = 1; shrink_at < 100000; shrink_at++) {
            SCOPED_TRACE("buffers of " + (sizes.empty() ? std::string("the whole input")
                                                        : std::to_string(sizes[0])) +
                         ", shrunk at payload call " + std::to_string(shrink_at));
            Feed feed;
            feed.input = &file;
            feed.sizes = sizes;
            feed.shrink_at = shrink_at;
            asf_demux_callbacks callbacks = {};
            callbacks.read = [](void *user, const uint8_t **buffer, uint64_t *size) -> int32_t {
                Feed *f = static_cast<Feed *>(user);
                if (f->handed == f->input->size()) return 1;
                size_t n = f->input->size() - f->handed;
                if (!f->sizes.empty()) {
                    n = std::min(n, f->sizes[f->next_size]);
                    f->next_size = (f->next_size + 1) % f->sizes.size();
                }
                f->kept_size = size;
                *buffer = f->input->data() + f->handed;
                *size = n;
                f->handed += n;
                return 0;
            };
            callbacks.payload = [](void *user, uint32_t, const uint8_t *chunk, uint32_t length,
                                   uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) -> int32_t {
                Feed *f = static_cast<Feed *>(user);
                if (++f->payloads == f->shrink_at) {
                    f->chunk_end = (size_t)(chunk + length - f->input->data());
                    *f->kept_size = 0;
                }
                return 0;
            };
            asf_demux_state *d = asf_demux_create(&callbacks, &feed);
            const int32_t result = asf_demux(d);
            if (feed.payloads < shrink_at) {  // past the last payload call
                asf_demux_destroy(d);
                break;
            }
            shrunk_runs++;
            EXPECT_EQ(result, ASF_DEMUX_FORMAT_ERROR);
            EXPECT_EQ(describe(asf_demux_get_error(d)),
                      "common: BYTES_split: asf_demux_state->position_in_buffer <= "
                      "asf_demux_state->buffer_size (at byte " +
                          std::to_string(feed.chunk_end) + ")");
            EXPECT_EQ(feed.payloads, shrink_at);
            asf_demux_destroy(d);
        }
        EXPECT_GE(shrunk_runs, 30);  // every payload of the 12 packets, at least
    }
}
