// The library's allocations, counted: one block per demuxer at creation, none
// in a run, one release at destruction.
//
// The test binary is linked with --wrap for the allocation functions, so every
// call the library's objects make to them lands in the counters below. Only
// calls made while `counting` is on are counted, and the callbacks used here
// allocate nothing themselves.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "asf_builder.h"
#include "asf_demux.h"

extern "C" {
void *__real_malloc(size_t);
void *__real_calloc(size_t, size_t);
void *__real_realloc(void *, size_t);
void __real_free(void *);
}

// Volatile: the compiler takes malloc for the C library's, which touches no
// program data, and would otherwise move these stores across the calls.
namespace {
volatile bool counting = false;
volatile long allocations = 0;
volatile long releases = 0;
}  // namespace

extern "C" {
void *__wrap_malloc(size_t n) {
    if (counting) allocations++;
    return __real_malloc(n);
}
void *__wrap_calloc(size_t count, size_t n) {
    if (counting) allocations++;
    return __real_calloc(count, n);
}
void *__wrap_realloc(void *p, size_t n) {
    if (counting) allocations++;
    return __real_realloc(p, n);
}
void __wrap_free(void *p) {
    if (counting && p) releases++;
    __real_free(p);
}
// operator new(size_t) and operator new[](size_t), by their linker names.
void *__real__Znwm(size_t);
void *__real__Znam(size_t);
void *__wrap__Znwm(size_t n) {
    if (counting) allocations++;
    return __real__Znwm(n);
}
void *__wrap__Znam(size_t n) {
    if (counting) allocations++;
    return __real__Znam(n);
}
}

namespace {

using namespace asf_test;

// A `read` over one fixed input in 7-byte buffers, and a payload that stops
// after its third chunk; nothing here allocates.
struct Feed {
    const uint8_t *input;
    size_t size;
    size_t position = 0;
    long payloads = 0;
};

int32_t feed_read(void *context, const uint8_t **buffer, uint64_t *buffer_size) {
    Feed *f = static_cast<Feed *>(context);
    if (f->position >= f->size) return 1;
    const size_t n = f->size - f->position < 7 ? f->size - f->position : 7;
    *buffer = f->input + f->position;
    *buffer_size = n;
    f->position += n;
    return 0;
}

int32_t feed_payload(void *context, uint32_t, const uint8_t *, uint32_t, uint32_t, uint32_t,
                     uint32_t, uint32_t, uint32_t) {
    return ++static_cast<Feed *>(context)->payloads == 3 ? 2 : 0;
}

int32_t ignore_raw(void *, const uint8_t *, const char *, const uint8_t *, uint64_t, uint64_t) {
    return 0;
}

Bytes small_file() {
    FileProperties fp;
    fp.Data_Packets_Count = 3;
    PacketOptions o;
    Payload p;
    p.data = ramp(20);
    const Bytes packet = data_packet(o, {normal_payload(p, false)});
    return header_object({file_properties(fp), object(guids::codec_list, ramp(9)),
                          audio_stream_properties(1, 0x161, 1, 8000, 1000, 64, 16, ramp(3))}) +
           data_object({packet, packet, packet}) + simple_index(1, {{0, 1}});
}

TEST(Allocation, OneBlockPerDemuxerAndNonePerRun) {
    const Bytes file = small_file();
    Bytes broken = file;
    broken.resize(file.size() - 30);
    broken += repeat(0xFF, 30);  // the index's tail becomes a hostile object

    for (const Bytes *input : {&file, static_cast<const Bytes *>(&broken)}) {
        Feed feed{input->data(), input->size()};
        asf_demux_callbacks callbacks = {};
        callbacks.read = feed_read;
        callbacks.payload = feed_payload;
        callbacks.raw_object = ignore_raw;

        allocations = releases = 0;
        counting = true;
        asf_demux_state *d = asf_demux_create(&callbacks, &feed);
        const long at_creation = allocations;
        // Runs until the input is used up or fails: stopped by payload, resumed.
        int32_t result;
        int runs = 0;
        do {
            result = asf_demux(d);
            runs++;
        } while (result == 2 && runs < 10);
        const long in_runs = allocations - at_creation;
        const long released_before_destroy = releases;
        asf_demux_destroy(d);
        counting = false;

        EXPECT_EQ(at_creation, 1);
        EXPECT_EQ(in_runs, 0);
        EXPECT_EQ(released_before_destroy, 0);
        EXPECT_EQ(releases, 1);
        EXPECT_GE(runs, 2);  // the stop and the resumed run were both measured
    }
}

// The counters see what they are meant to see.
TEST(Allocation, CountersSeeAnAllocation) {
    allocations = 0;
    counting = true;
    void *volatile p = std::malloc(16);  // kept: the call may not be optimised away
    counting = false;
    std::free(p);
    EXPECT_EQ(allocations, 1);
}

}  // namespace
