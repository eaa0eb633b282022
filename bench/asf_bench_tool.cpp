// Small drivers for measurements outside Google Benchmark:
//
//   asf_bench_tool check FILE [BUFFER_SIZE]    read(2) the file into one reused buffer
//                                              (default 128 KiB) and demux it, as
//                                              `asfdemux check` does; for the
//                                              comparison with `cat FILE > /dev/null`
//                                              and for peak RSS
//   asf_bench_tool check-mmap FILE [BUFFER_SIZE]
//                                              the same over the file mapped into
//                                              memory, handed out in BUFFER_SIZE
//                                              pieces (default 1 MiB): no copy at all
//   asf_bench_tool memory FILE [BUFFER_SIZE]   load the file, then demux it once from
//                                              memory (0 = one buffer); the run to
//                                              put under callgrind (--toggle-collect=asf_demux)
//   asf_bench_tool synthetic OUT [PACKETS]     write the synthetic input to OUT
//
// Every mode prints the data packets, payload calls and payload bytes.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "bench_support.h"

using namespace asf_bench;

namespace {

struct FileRun {
    int fd;
    uint8_t *buffer;
    size_t capacity;
    MemoryRun counts;
};

int32_t file_read(void *user_context, const uint8_t **buffer, uint64_t *buffer_size) {
    FileRun *run = static_cast<FileRun *>(user_context);
    ssize_t n;
    do n = ::read(run->fd, run->buffer, run->capacity);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return n == 0 ? 1 : 2;
    *buffer = run->buffer;
    *buffer_size = (uint64_t)n;
    return 0;
}

int32_t count_payload(void *user_context, uint32_t, const uint8_t *, uint32_t chunk_length,
                      uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
    FileRun *run = static_cast<FileRun *>(user_context);
    run->counts.payload_bytes += chunk_length;
    run->counts.payload_calls++;
    return 0;
}

int32_t count_file_properties(void *user_context, uint64_t, uint64_t, uint64_t Data_Packets_Count,
                              uint64_t, uint64_t, uint64_t, uint32_t, uint32_t, uint32_t, uint8_t,
                              uint8_t) {
    static_cast<FileRun *>(user_context)->counts.data_packets = Data_Packets_Count;
    return 0;
}

void print_counts(const MemoryRun &counts) {
    std::printf("data_packets=%llu payload_calls=%llu payload_bytes=%llu\n",
                (unsigned long long)counts.data_packets, (unsigned long long)counts.payload_calls,
                (unsigned long long)counts.payload_bytes);
}

int check(const char *path, size_t capacity) {
    FileRun run{::open(path, O_RDONLY), nullptr, capacity, MemoryRun()};
    if (run.fd < 0) {
        std::perror(path);
        return 2;
    }
    // Page aligned, as cat aligns its buffer: the kernel copies into it faster.
    run.buffer = static_cast<uint8_t *>(std::aligned_alloc(4096, (capacity + 4095) / 4096 * 4096));
    asf_demux_callbacks c;
    std::memset(&c, 0, sizeof c);
    c.read = file_read;
    c.payload = count_payload;
    c.file_properties = count_file_properties;
    asf_demux_state *demuxer = asf_demux_create(&c, &run);
    const int32_t result = asf_demux(demuxer);
    int status = 0;
    if (const asf_demux_error *e = asf_demux_get_error(demuxer)) {
        std::fprintf(stderr, "%s: %s: %s: %s (at byte %llu)\n", path, e->unit, e->function,
                     e->condition, (unsigned long long)e->offset);
        status = 1;
    } else if (result != 1 || asf_demux_truncated(demuxer)) {
        std::fprintf(stderr, "%s: input ended early\n", path);
        status = 1;
    }
    asf_demux_destroy(demuxer);
    ::close(run.fd);
    std::free(run.buffer);
    print_counts(run.counts);
    return status;
}

int check_mmap(const char *path, size_t buffer_size) {
    const int fd = ::open(path, O_RDONLY);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        std::perror(path);
        return 2;
    }
    void *map = ::mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (map == MAP_FAILED) {
        std::perror(path);
        return 2;
    }
    ::madvise(map, (size_t)st.st_size, MADV_SEQUENTIAL);
    int status = 0;
    try {
        const MemoryRun run =
            demux_memory(static_cast<const uint8_t *>(map), (size_t)st.st_size, buffer_size,
                         callbacks_for(Slots::payload_and_file_properties));
        print_counts(run);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", path, e.what());
        status = 1;
    }
    ::munmap(map, (size_t)st.st_size);
    ::close(fd);
    return status;
}

int memory(const char *path, size_t buffer_size) {
    const Bytes bytes = load_file(path);
    const MemoryRun run = demux_memory(bytes.data(), bytes.size(), buffer_size,
                                       callbacks_for(Slots::payload_and_file_properties));
    std::printf("bytes=%zu ", bytes.size());
    print_counts(run);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "check" && argc >= 3)
            return check(argv[2], argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 128 * 1024);
        if (mode == "check-mmap" && argc >= 3)
            return check_mmap(argv[2], argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1 << 20);
        if (mode == "memory" && argc >= 3)
            return memory(argv[2], argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 0);
        if (mode == "synthetic" && argc >= 3) {
            const Bytes bytes =
                synthetic_file(argc > 3 ? (unsigned)std::strtoul(argv[3], nullptr, 10) : 20000);
            std::FILE *f = std::fopen(argv[2], "wb");
            if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
                std::perror(argv[2]);
                return 2;
            }
            std::fclose(f);
            return 0;
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::fprintf(stderr,
                 "usage: %s check FILE [BUFFER_SIZE] | check-mmap FILE [BUFFER_SIZE] | "
                 "memory FILE [BUFFER_SIZE] | "
                 "synthetic OUT [PACKETS]\n",
                 argv[0]);
    return 2;
}
