// The Simple Index Object: entries bounded by their count and by the object's
// end, and the counter that numbers the objects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asf_builder.h"
#include "recorder.h"

using namespace asf_test;

namespace {

// File_ID (not compared, so it differs from every File Properties Object's),
// Index_Entry_Time_Interval 10000000, Maximum_Packet_Count 1, the count, and
// `entries` entries (packet 10 + i, count i + 1), under a Size of `size`.
Bytes index_object(uint64_t size, uint32_t count, unsigned entries) {
    Bytes body = repeat(0x77, 16) + le64(10000000) + le32(1) + le32(count);
    for (unsigned i = 0; i < entries; i++) body += le32(10 + i) + le16((uint16_t)(i + 1));
    return object_with_size(guids::simple_index, size, body);
}

std::string entry_line(unsigned object, uint32_t count, unsigned i) {
    return "index_entry object=" + std::to_string(object) + " count=" + std::to_string(count) +
           " interval=10000000 packet=" + std::to_string(10 + i) +
           " packets=" + std::to_string(i + 1);
}

std::string index_failure(uint64_t at) {
    return "asf_index: parse_ASF_Simple_Index_Object: position_in_object == Size - 24 (at byte " +
           std::to_string(at) + ")";
}

TEST(SimpleIndex, CountAndSizeBoundTheEntries) {
    struct Case {
        uint64_t size;
        uint32_t count;
        unsigned entries_in_input;  // bytes present for this many entries
        unsigned delivered;
        int64_t fails_at;  // -1: passes
    };
    const Case cases[] = {
        {56, 0, 0, 0, -1}, {74, 3, 3, 3, -1}, {68, 5, 2, 2, -1},  // the object's end stops the loop
        {56, 5, 0, 0, -1}, {80, 2, 4, 2, 68},  // count reached with 12 bytes of the object left
        {71, 3, 3, 3, 74},                     // the third entry reaches 3 bytes past the end
        {40, 1, 1, 0, 56},  // no room even for the fields: they are read all the same
        {10, 2, 2, 2, 68},  // Size below 24: the limit wraps, the count alone stops the loop
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("Size " + std::to_string(c.size) + ", count " + std::to_string(c.count));
        // A second object after it shows the counter raised and the reading
        // resumed at the right byte.
        const Bytes first = index_object(c.size, c.count, c.entries_in_input);
        const Bytes input = first + index_object(62, 1, 1);
        std::vector<std::string> expected;
        for (unsigned i = 0; i < c.delivered; i++) expected.push_back(entry_line(0, c.count, i));
        if (c.fails_at < 0) expected.push_back(entry_line(1, 1, 0));
        for (const auto &sizes : buffer_patterns()) {
            const Outcome o = demux(input, sizes);
            EXPECT_EQ(o.error, c.fails_at < 0 ? "" : index_failure((uint64_t)c.fails_at));
            EXPECT_EQ(o.result, c.fails_at < 0 ? 1 : ASF_DEMUX_FORMAT_ERROR);
            EXPECT_EQ(o.trace, expected);
            if (c.fails_at < 0) {
                EXPECT_EQ(o.offset, input.size());
            }
            // Without the slot: the same bytes read, the same check, no call.
            const Outcome quiet = demux(input, sizes, kAllSlots & ~kIndexEntry);
            EXPECT_EQ(quiet.error, o.error);
            EXPECT_EQ(quiet.offset, o.offset);
            EXPECT_EQ(quiet.read_calls, o.read_calls);
            EXPECT_TRUE(quiet.trace.empty());
        }
    }
}

TEST(SimpleIndex, CounterNumbersObjectsAndWrapsAt256) {
    Bytes input;
    for (unsigned i = 0; i < 258; i++) input += simple_index(5, {{i, 1}});
    const Outcome o = demux(input, {13});
    ASSERT_EQ(o.error, "");
    ASSERT_EQ(o.trace.size(), 258u);
    for (unsigned i = 0; i < 258; i++)
        EXPECT_EQ(o.trace[i], "index_entry object=" + std::to_string(i % 256) +
                                  " count=1 interval=5 packet=" + std::to_string(i) + " packets=1");
}

// Runs on a demuxer whose input grows between runs: each run reads what is
// there and stops at its end.
struct GrowingInput {
    Recorder recorder;
    asf_demux_callbacks callbacks;
    asf_demux_state *demuxer;
    GrowingInput()
        : callbacks(recorder.callbacks()), demuxer(asf_demux_create(&callbacks, &recorder)) {}
    ~GrowingInput() { asf_demux_destroy(demuxer); }
    int32_t run(const Bytes &more) {
        recorder.input += more;
        return asf_demux(demuxer);
    }
};

TEST(SimpleIndex, CounterRisesWithoutACallbackButNotWhenCutShort) {
    GrowingInput g;
    g.callbacks.index_entry = nullptr;
    EXPECT_EQ(g.run(index_object(62, 1, 1)), 1);
    EXPECT_EQ(asf_demux_truncated(g.demuxer), 0);
    // The next object's entries carry 1: the unseen object was counted.
    g.callbacks.index_entry = g.recorder.callbacks().index_entry;
    const Bytes second = index_object(68, 2, 2);
    EXPECT_EQ(g.run(Bytes(second.begin(), second.end() - 3)), 1);
    EXPECT_EQ(asf_demux_truncated(g.demuxer), 1);
    // That object was cut short in its second entry: it is not counted.
    EXPECT_EQ(g.run(index_object(62, 1, 1)), 1);
    EXPECT_EQ(asf_demux_get_error(g.demuxer), nullptr);
    EXPECT_EQ(g.recorder.trace(),
              (std::vector<std::string>{entry_line(1, 2, 0), entry_line(1, 1, 0)}));
}

}  // namespace
