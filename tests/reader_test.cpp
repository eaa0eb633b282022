// The input reader called directly: integers across buffer ends, chunks that
// are exactly the caller's buffer pieces, skips, empty buffers, the end of a
// run inside a value, and the check against a buffer size changed behind the
// reader's back.
#include <gtest/gtest.h>

#include <csetjmp>

#include "asf_demux_private.h"
#include "recorder.h"

using namespace asf_test;

namespace {

// A demuxer whose reader is driven by the test instead of by asf_demux.
struct Direct {
    Recorder recorder;
    asf_demux_callbacks callbacks;
    asf_demux_state *state;
    uint64_t position = 0;  // the test's own position counter

    Direct(Bytes input, std::vector<size_t> sizes, int32_t end_result = 1)
        : recorder(std::move(input), std::move(sizes)) {
        recorder.end_result = end_result;
        callbacks = recorder.callbacks();
        state = asf_demux_create(&callbacks, &recorder);
    }
    ~Direct() { asf_demux_destroy(state); }
};

// Runs `step` as a parser runs inside asf_demux: returns 0 when it returned,
// or the value the run ended with when a callback or a failed check ended it.
// `step` must hold no object with a destructor while it calls the reader.
// Out of line, so that nothing of `step` lives in the frame that calls setjmp
// (GCC at -O1 warns that such locals might be clobbered by the longjmp).
template <class Step>
__attribute__((noinline)) void call_step(Step &step) {
    step();
}

template <class Step>
int32_t run_step(asf_demux_state *state, Step &&step) {
    if (setjmp(state->return_point) != 0) return state->run_result;
    call_step(step);
    return 0;
}

// The number of read calls that the buffers of `sizes` (repeated) take to
// supply the first `needed` bytes: an empty buffer costs a call too.
long reads_for(const std::vector<size_t> &sizes, size_t needed) {
    long calls = 0;
    for (size_t got = 0, i = 0; got < needed; i++, calls++)
        got += sizes.empty() ? needed : std::min(needed - got, sizes[i % sizes.size()]);
    return calls;
}

}  // namespace

TEST(Reader, IntegersComeOutRightAcrossEveryCutWithNoReadAhead) {
    const Bytes input = cat(
        {u8(0x9A), le16(0xF1E2), le32(0x8877C655), le64(0xFEDCBA9876543210ull), ramp(16, 0xC0)});
    for (const auto &sizes : every_cut(input)) {
        SCOPED_TRACE(testing::PrintToString(sizes));
        Direct d(input, sizes);
        uint8_t byte = 0;
        uint16_t word = 0;
        uint32_t dword = 0;
        uint64_t qword = 0;
        uint8_t file_id[16] = {};
        ASSERT_EQ(run_step(d.state,
                           [&] {
                               byte = BYTE_get(d.state, &d.position);
                               word = WORD_get(d.state, &d.position);
                               dword = DWORD_get(d.state, &d.position);
                               qword = QWORD_get(d.state, &d.position);
                               File_ID_get(d.state, &d.position, file_id);
                           }),
                  0);
        EXPECT_EQ(byte, 0x9A);
        EXPECT_EQ(word, 0xF1E2);
        EXPECT_EQ(dword, 0x8877C655u);
        EXPECT_EQ(qword, 0xFEDCBA9876543210ull);
        EXPECT_EQ(hex(file_id, 16), hex(ramp(16, 0xC0).data(), 16));
        EXPECT_EQ(d.position, input.size());
        // The last byte used up its buffer: nothing more was asked for.
        EXPECT_EQ(d.recorder.read_calls, reads_for(sizes, input.size()));
        EXPECT_EQ(asf_demux_offset(d.state), input.size());
        EXPECT_TRUE(d.recorder.violations.empty());
    }
}

TEST(Reader, QwordSplitThreeFiveTakesOneReadBetweenThirdAndFourthByte) {
    Direct d(le64(0x0807060504030201ull), {3, 5});
    uint8_t first = 0;
    ASSERT_EQ(run_step(d.state,
                       [&] {
                           for (int i = 0; i < 3; i++) first = BYTE_get(d.state, &d.position);
                       }),
              0);
    EXPECT_EQ(first, 3);
    EXPECT_EQ(d.recorder.read_calls, 1);
    Direct e(le64(0x0807060504030201ull), {3, 5});
    uint64_t value = 0;
    ASSERT_EQ(run_step(e.state, [&] { value = QWORD_get(e.state, &e.position); }), 0);
    EXPECT_EQ(value, 0x0807060504030201ull);
    EXPECT_EQ(e.recorder.read_calls, 2);
}

TEST(Reader, SplitHandsOutExactlyTheBufferPiecesOfARun) {
    // Two bytes taken first, then a 10-byte run, then one more byte.
    const Bytes input = ramp(13);
    for (const auto &sizes : every_cut(input)) {
        SCOPED_TRACE(testing::PrintToString(sizes));
        Direct d(input, sizes);
        struct Piece {
            const uint8_t *chunk;
            uint64_t length;
            const uint8_t *buffer;
            uint64_t buffer_size;
            std::string bytes;  // taken at once: the buffer goes at the next read
        };
        Piece pieces[64];
        int count = 0;
        uint8_t after = 0;
        ASSERT_EQ(run_step(d.state,
                           [&] {
                               BYTE_get(d.state, &d.position);
                               BYTE_get(d.state, &d.position);
                               uint64_t remaining = 10;
                               const uint8_t *chunk;
                               uint64_t length;
                               while (count < 64 && BYTES_split(d.state, &d.position, &remaining,
                                                                &chunk, &length))
                                   pieces[count++] = {chunk, length, d.state->buffer,
                                                      d.state->buffer_size, hex(chunk, length)};
                               after = BYTE_get(d.state, &d.position);
                           }),
                  0);
        EXPECT_EQ(after, 12);
        // Each chunk is the rest of its buffer or the rest of the run, and
        // starts its buffer unless it is the first.
        std::string joined;
        uint64_t offset = 2;
        for (int i = 0; i < count; i++) {
            joined += pieces[i].bytes;
            const uint64_t rest_of_run = 12 - offset;
            if (i > 0) {
                EXPECT_EQ(pieces[i].chunk, pieces[i].buffer) << "chunk " << i;
            }
            const uint64_t rest_of_buffer =
                pieces[i].buffer + pieces[i].buffer_size - pieces[i].chunk;
            EXPECT_EQ(pieces[i].length, std::min(rest_of_run, rest_of_buffer)) << "chunk " << i;
            offset += pieces[i].length;
        }
        EXPECT_EQ(joined, hex(input.data() + 2, 10));
        EXPECT_EQ(d.position, 13u);
        EXPECT_EQ(d.recorder.read_calls, reads_for(sizes, 13));
    }
}

TEST(Reader, RunInsideOneBufferIsOneChunk) {
    Direct d(ramp(20), {});
    int chunks = 0;
    uint64_t length = 0;
    ASSERT_EQ(run_step(d.state,
                       [&] {
                           BYTE_get(d.state, &d.position);
                           uint64_t remaining = 15;
                           const uint8_t *chunk;
                           uint64_t n;
                           while (BYTES_split(d.state, &d.position, &remaining, &chunk, &n)) {
                               chunks++;
                               length = n;
                           }
                       }),
              0);
    EXPECT_EQ(chunks, 1);
    EXPECT_EQ(length, 15u);
    EXPECT_EQ(d.recorder.read_calls, 1);
}

TEST(Reader, RunOfLengthZeroNeverCallsRead) {
    // A new demuxer counts as used up, as does a buffer whose last byte went.
    for (size_t taken : {0, 1}) {
        Direct d(ramp(4), {1});
        const uint8_t sentinel = 0;
        const uint8_t *chunk = &sentinel;
        uint64_t length = 77;
        int32_t split = -1;
        ASSERT_EQ(run_step(d.state,
                           [&] {
                               if (taken) BYTE_get(d.state, &d.position);
                               uint64_t remaining = 0;
                               split =
                                   BYTES_split(d.state, &d.position, &remaining, &chunk, &length);
                               BYTES_skip(d.state, &d.position, 0);
                           }),
                  0);
        EXPECT_EQ(split, 0);
        EXPECT_EQ(chunk, &sentinel);
        EXPECT_EQ(length, 77u);
        EXPECT_EQ(d.position, taken);
        EXPECT_EQ(d.recorder.read_calls, (long)taken);
    }
}

TEST(Reader, SkipCallsReadOnlyForBytesBeyondTheBuffer) {
    struct Case {
        std::vector<size_t> sizes;
        uint64_t skip;  // after one byte was taken
        long reads_after_skip;
        long reads_after_next_byte;
    };
    const Case cases[] = {
        {{4, 100}, 3, 1, 2},   // exactly the rest of the buffer: no read yet
        {{4, 100}, 2, 1, 1},   // inside the buffer
        {{4, 100}, 4, 2, 2},   // one byte into the next buffer
        {{3}, 11, 4, 5},       // 2 + 3 + 3 + 3 across four buffers, exact end
        {{1, 0}, 3, 7, 9},     // empty buffers between the bytes are asked past
        {{1, 0, 0}, 1, 4, 7},  // two empty buffers before the skipped byte and the next
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.sizes) + " skip " + std::to_string(c.skip));
        Direct d(ramp(40), c.sizes);
        long reads_after_skip = 0;
        uint8_t next = 0;
        ASSERT_EQ(run_step(d.state,
                           [&] {
                               BYTE_get(d.state, &d.position);
                               BYTES_skip(d.state, &d.position, c.skip);
                               reads_after_skip = d.recorder.read_calls;
                               next = BYTE_get(d.state, &d.position);
                           }),
                  0);
        EXPECT_EQ(reads_after_skip, c.reads_after_skip);
        EXPECT_EQ(d.recorder.read_calls, c.reads_after_next_byte);
        EXPECT_EQ(next, 1 + c.skip);
        EXPECT_EQ(d.position, 2 + c.skip);
    }
}

TEST(Reader, EmptyBuffersAreAskedPastOrHandedOnAsEmptyChunks) {
    // BYTE_get asks again until a byte comes.
    {
        Direct d(ramp(3, 5), {0, 0, 1});
        uint8_t byte = 0;
        ASSERT_EQ(run_step(d.state, [&] { byte = BYTE_get(d.state, &d.position); }), 0);
        EXPECT_EQ(byte, 5);
        EXPECT_EQ(d.recorder.read_calls, 3);
        EXPECT_EQ(d.position, 1u);
        EXPECT_LE(d.state->position_in_buffer, d.state->buffer_size);
    }
    // BYTES_split passes the empty buffer on as a chunk of length 0.
    {
        Direct d(ramp(2, 5), {1, 0, 1});
        std::vector<uint64_t> lengths;
        ASSERT_EQ(run_step(d.state,
                           [&] {
                               uint64_t remaining = 2;
                               const uint8_t *chunk;
                               uint64_t n;
                               while (BYTES_split(d.state, &d.position, &remaining, &chunk, &n))
                                   lengths.push_back(n);
                           }),
                  0);
        EXPECT_EQ(lengths, (std::vector<uint64_t>{1, 0, 1}));
        EXPECT_EQ(d.recorder.read_calls, 3);
    }
}

TEST(Reader, FirstReadSeesNoBufferAndLaterReadsSeeTheUsedUpOne) {
    struct Feed {
        const uint8_t bytes[2] = {1, 2};
        std::vector<std::pair<const uint8_t *, uint64_t>> entries;
        int calls = 0;
    } feed;
    asf_demux_callbacks callbacks = {};
    callbacks.read = [](void *user, const uint8_t **buffer, uint64_t *size) -> int32_t {
        Feed *f = static_cast<Feed *>(user);
        f->entries.push_back({*buffer, *size});
        if (f->calls == 2) return 3;
        *buffer = f->bytes + f->calls++;
        *size = 1;
        return 0;
    };
    asf_demux_state *state = asf_demux_create(&callbacks, &feed);
    uint64_t position = 0;
    EXPECT_EQ(run_step(state, [&] { (void)WORD_get(state, &position); }), 0);
    EXPECT_EQ(run_step(state, [&] { (void)BYTE_get(state, &position); }), 3);
    const std::vector<std::pair<const uint8_t *, uint64_t>> expected = {
        {nullptr, 0}, {feed.bytes, 1}, {feed.bytes + 1, 1}};
    EXPECT_EQ(feed.entries, expected);
    asf_demux_destroy(state);
}

TEST(Reader, ReadStoppingInsideAValueEndsTheRunAndLosesTheValue) {
    for (int32_t stop : {-7, 5, INT32_MIN}) {
        Direct d(u8(0x11), {}, stop);
        uint16_t word = 0xBEEF;
        bool returned = false;
        EXPECT_EQ(run_step(d.state,
                           [&] {
                               word = WORD_get(d.state, &d.position);
                               returned = true;
                           }),
                  stop);
        EXPECT_FALSE(returned);
        EXPECT_EQ(word, 0xBEEF);
        EXPECT_EQ(d.recorder.read_calls, 2);
        EXPECT_EQ(asf_demux_offset(d.state), 1u);
        // The buffer counts as used up: the next byte wanted asks for a new one.
        d.recorder.input = u8(0x22);
        d.recorder.position = 0;
        uint8_t byte = 0;
        EXPECT_EQ(run_step(d.state, [&] { byte = BYTE_get(d.state, &d.position); }), 0);
        EXPECT_EQ(byte, 0x22);
        EXPECT_EQ(d.recorder.read_calls, 3);
        EXPECT_EQ(asf_demux_offset(d.state), 2u);
    }
}

// A caller that keeps the address of buffer_size from its read callback and
// shrinks the buffer afterwards: every reader entry point notices before it
// takes a byte.
TEST(Reader, BufferSizeChangedBehindTheReaderFailsTheCommonCheck) {
    struct Case {
        const char *function;
        void (*call)(asf_demux_state *, uint64_t *);
    };
    static const Case cases[] = {
        {"BYTE_get", [](asf_demux_state *s, uint64_t *p) { (void)BYTE_get(s, p); }},
        {"BYTE_get", [](asf_demux_state *s, uint64_t *p) { (void)QWORD_get(s, p); }},
        {"BYTE_get",
         [](asf_demux_state *s, uint64_t *p) {
             uint8_t id[16];
             File_ID_get(s, p, id);
         }},
        {"BYTES_split",
         [](asf_demux_state *s, uint64_t *p) {
             uint64_t remaining = 4;
             const uint8_t *chunk;
             uint64_t n;
             (void)BYTES_split(s, p, &remaining, &chunk, &n);
         }},
        {"BYTES_split",  // the check comes before the test for an empty run
         [](asf_demux_state *s, uint64_t *p) {
             uint64_t remaining = 0;
             const uint8_t *chunk;
             uint64_t n;
             (void)BYTES_split(s, p, &remaining, &chunk, &n);
         }},
        {"BYTES_skip", [](asf_demux_state *s, uint64_t *p) { BYTES_skip(s, p, 0); }},
        {"BYTES_skip", [](asf_demux_state *s, uint64_t *p) { BYTES_skip(s, p, 9); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.function);
        struct Feed {
            Bytes input = ramp(10);
            uint64_t *kept_size = nullptr;
            int calls = 0;
        } feed;
        asf_demux_callbacks callbacks = {};
        callbacks.read = [](void *user, const uint8_t **buffer, uint64_t *size) -> int32_t {
            Feed *f = static_cast<Feed *>(user);
            if (f->calls++) return 1;
            f->kept_size = size;
            *buffer = f->input.data();
            *size = f->input.size();
            return 0;
        };
        asf_demux_state *state = asf_demux_create(&callbacks, &feed);
        uint64_t position = 0;
        ASSERT_EQ(run_step(state,
                           [&] {
                               BYTE_get(state, &position);
                               BYTE_get(state, &position);
                               BYTE_get(state, &position);
                           }),
                  0);
        *feed.kept_size = 2;  // below the three bytes already taken
        EXPECT_EQ(run_step(state, [&] { c.call(state, &position); }), ASF_DEMUX_FORMAT_ERROR);
        EXPECT_EQ(describe(asf_demux_get_error(state)),
                  std::string("common: ") + c.function +
                      ": asf_demux_state->position_in_buffer <= asf_demux_state->buffer_size (at "
                      "byte 3)");
        EXPECT_EQ(feed.calls, 1);
        asf_demux_destroy(state);
    }
}
