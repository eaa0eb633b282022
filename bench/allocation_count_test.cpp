// Counts the heap allocations the library makes: one block per demuxer, taken
// by asf_demux_create and released by asf_demux_destroy, and none at all
// while a run parses. The C allocator is replaced in this executable, so the
// shared library's calls land here.
#include <gtest/gtest.h>

#include <cstddef>

#include "bench_support.h"

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
}

namespace {
long allocations = 0;
long releases = 0;
}  // namespace

extern "C" void *malloc(size_t size) {
    allocations++;
    return __libc_malloc(size);
}
extern "C" void *calloc(size_t count, size_t size) {
    allocations++;
    return __libc_calloc(count, size);
}
extern "C" void *realloc(void *block, size_t size) {
    allocations++;
    return __libc_realloc(block, size);
}
extern "C" void free(void *block) {
    if (block) releases++;
    __libc_free(block);
}

using namespace asf_bench;

namespace {

struct Counts {
    long create_allocations, run_allocations, run_releases, destroy_releases;
};

Counts count_one_demuxer(const Bytes &input, size_t buffer_size, Slots slots) {
    const asf_demux_callbacks callbacks = callbacks_for(slots);
    MemoryRun run;
    run.data = input.data();
    run.size = input.size();
    run.buffer_size = buffer_size;
    Counts counts;
    long a = allocations;
    asf_demux_state *demuxer = asf_demux_create(&callbacks, &run);
    counts.create_allocations = allocations - a;
    a = allocations;
    long r = releases;
    const int32_t result = asf_demux(demuxer);
    counts.run_allocations = allocations - a;
    counts.run_releases = releases - r;
    EXPECT_EQ(result, 1);
    EXPECT_EQ(asf_demux_get_error(demuxer), nullptr);
    EXPECT_EQ(run.position, input.size());
    r = releases;
    asf_demux_destroy(demuxer);
    counts.destroy_releases = releases - r;
    return counts;
}

}  // namespace

TEST(Allocations, OneBlockPerDemuxerAndNoneDuringARun) {
    // The counters must see an allocation at all, or every figure below is 0.
    const long before = allocations;
    void *probe = std::malloc(16);
    ASSERT_EQ(allocations, before + 1);
    std::free(probe);

    const Bytes input = synthetic_file(64);
    for (size_t buffer_size : {size_t(0), size_t(1), size_t(7), size_t(64 * 1024)}) {
        for (Slots slots : {Slots::payload_and_file_properties, Slots::none}) {
            SCOPED_TRACE("buffer size " + std::to_string(buffer_size));
            const Counts c = count_one_demuxer(input, buffer_size, slots);
            EXPECT_EQ(c.create_allocations, 1);
            EXPECT_EQ(c.run_allocations, 0);
            EXPECT_EQ(c.run_releases, 0);
            EXPECT_EQ(c.destroy_releases, 1);
        }
    }
}

TEST(Allocations, NoneDuringARunOverARealFile) {
    const Bytes input = load_file(std::string(ASF_DEMUX_CORPUS_DIR) + "/wincs-seattle.wmv");
    const Counts c = count_one_demuxer(input, 4096, Slots::payload_and_file_properties);
    EXPECT_EQ(c.create_allocations, 1);
    EXPECT_EQ(c.run_allocations, 0);
    EXPECT_EQ(c.destroy_releases, 1);
}
