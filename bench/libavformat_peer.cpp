// The same in-memory bytes demuxed side by side by this library and by
// libavformat (custom AVIOContext over the bytes, av_read_frame loop), best
// of several alternating rounds, with the ratio of their throughputs:
//
//   libavformat_peer FILE [ROUNDS]
//
// libavformat copies every byte into its AVIO buffer and reassembles media
// objects into AVPackets; this library hands out pointers into the caller's
// buffer. That difference is what the ratio measures.
extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "bench_support.h"

using namespace asf_bench;

namespace {

// Feeds a file already in memory to two demuxers in turn and compares their best times. Memory is
// the cursor that libavformat reads through: memory_read_packet advances it and memory_seek moves
// it, and both keep position within 0..size. libavformat_demux builds a fresh cursor and context
// for each pass, so a round's timing includes opening and closing. main alternates the contenders
// inside each round and keeps the fastest time of each.
struct Memory {
    const uint8_t *data;
    size_t size;
    size_t position;
};

int memory_read_packet(void *opaque, uint8_t *buffer, int buffer_size) {
    Memory *m = static_cast<Memory *>(opaque);
    const size_t left = m->size - m->position;
    // End of data has to be reported as AVERROR_EOF; a return of 0 is not an end marker for an
    // AVIO read callback.
    if (left == 0) return AVERROR_EOF;
    const size_t n = std::min(left, (size_t)buffer_size);
    std::memcpy(buffer, m->data + m->position, n);
    m->position += n;
    return (int)n;
}

int64_t memory_seek(void *opaque, int64_t offset, int whence) {
    Memory *m = static_cast<Memory *>(opaque);
    // AVSEEK_SIZE is a query, not a move: it returns the total length and leaves position alone.
    if (whence & AVSEEK_SIZE) return (int64_t)m->size;
    int64_t target;
    // AVSEEK_FORCE is only a hint that may be or-ed into whence, so it is masked off before the
    // origin is compared.
    switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET:
            target = offset;
            break;
        case SEEK_CUR:
            target = (int64_t)m->position + offset;
            break;
        case SEEK_END:
            target = (int64_t)m->size + offset;
            break;
        default:
            return -1;
    }
    // A target equal to size is allowed, and the next read then reports the end. Anything beyond
    // it would make the unsigned size - position in memory_read_packet wrap around. With size
    // 1000, SEEK_END and -100 give 900, while SEEK_SET and 1001 are refused.
    if (target < 0 || target > (int64_t)m->size) return -1;
    m->position = (size_t)target;
    return target;
}

struct Totals {
    uint64_t packets = 0;
    uint64_t bytes = 0;
};

Totals libavformat_demux(const Bytes &file) {
    Memory memory{file.data(), file.size(), 0};
    const int kBufferSize = 64 * 1024;
    uint8_t *avio_buffer = static_cast<uint8_t *>(av_malloc(kBufferSize));
    AVIOContext *avio = avio_alloc_context(avio_buffer, kBufferSize, 0, &memory, memory_read_packet,
                                           nullptr, memory_seek);
    AVFormatContext *format = avformat_alloc_context();
    format->pb = avio;
    // The URL is null because the bytes come from pb, and naming the asf format skips probing.
    if (avformat_open_input(&format, nullptr, av_find_input_format("asf"), nullptr) < 0)
        throw std::runtime_error("libavformat cannot open the input");
    Totals totals;
    AVPacket *packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        totals.packets++;
        totals.bytes += (uint64_t)packet->size;
        // Drops the packet's reference to its data before the next av_read_frame reuses the same
        // AVPacket.
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    // libavformat may have replaced the buffer it was given, so the current one is freed through
    // avio->buffer rather than avio_buffer. Closing the input leaves a caller-supplied pb alone,
    // and avio_context_free does not free the buffer, hence the three steps in this order.
    av_freep(&avio->buffer);
    avio_context_free(&avio);
    return totals;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [ROUNDS]\n", argv[0]);
        return 2;
    }
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    av_log_set_level(AV_LOG_ERROR);
    try {
        const Bytes file = load_file(argv[1]);
        const asf_demux_callbacks callbacks = callbacks_for(Slots::payload_only);
        // Starts far above any real duration, so the first round always replaces it.
        double best_ours = 1e30, best_whole = 1e30, best_theirs = 1e30;
        MemoryRun ours;
        Totals theirs;
        for (int round = 0; round < rounds; round++) {
            auto start = std::chrono::steady_clock::now();
            ours = demux_memory(file.data(), file.size(), 64 * 1024, callbacks);
            best_ours = std::min(best_ours, seconds_since(start));
            start = std::chrono::steady_clock::now();
            // The result is dropped because only the time matters here; the payload counts printed
            // below come from the 64 KiB run.
            demux_memory(file.data(), file.size(), 0, callbacks);
            best_whole = std::min(best_whole, seconds_since(start));
            start = std::chrono::steady_clock::now();
            theirs = libavformat_demux(file);
            best_theirs = std::min(best_theirs, seconds_since(start));
        }
        const double mb = (double)file.size() / 1e6;
        std::printf("input: %s, %.1f MB, best of %d rounds\n", argv[1], mb, rounds);
        std::printf(
            "asf_demux 64KiB buffers: %9.3f ms %10.1f MB/s  (%llu payload calls, %llu bytes)\n",
            best_ours * 1e3, mb / best_ours, (unsigned long long)ours.payload_calls,
            (unsigned long long)ours.payload_bytes);
        std::printf("asf_demux one buffer:    %9.3f ms %10.1f MB/s\n", best_whole * 1e3,
                    mb / best_whole);
        std::printf("libavformat:             %9.3f ms %10.1f MB/s  (%llu AVPackets, %llu bytes)\n",
                    best_theirs * 1e3, mb / best_theirs, (unsigned long long)theirs.packets,
                    (unsigned long long)theirs.bytes);
        // Every contender handles the same bytes, so the throughput ratio is the inverse ratio of
        // times: 30 ms against 10 ms prints 3.0x.
        std::printf("ratio (asf_demux 64KiB / libavformat): %.1fx\n", best_theirs / best_ours);
        std::printf("ratio (asf_demux one buffer / libavformat): %.1fx\n",
                    best_theirs / best_whole);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
