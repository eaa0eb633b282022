// What the benchmarks share: an in-memory input fed to the demuxer in buffers
// of a chosen size (pointers into the file's bytes, no copy), a `payload`
// callback that sums chunk lengths, and the synthetic input built with the
// test builder: many small multiple and compressed payloads per packet.
#ifndef ASF_BENCH_SUPPORT_H
#define ASF_BENCH_SUPPORT_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "asf_builder.h"
#include "asf_demux.h"

namespace asf_bench {

using Bytes = std::vector<uint8_t>;

inline Bytes load_file(const std::string &path) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) throw std::runtime_error("cannot open " + path);
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    Bytes bytes((size_t)size);
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    if (got != bytes.size()) throw std::runtime_error("short read of " + path);
    return bytes;
}

// One run over bytes in memory. `buffer_size` 0 hands the whole input over
// in one buffer.
struct MemoryRun {
    const uint8_t *data = nullptr;
    size_t size = 0;
    size_t position = 0;
    size_t buffer_size = 0;
    uint64_t payload_bytes = 0;
    uint64_t payload_calls = 0;
    uint64_t data_packets = 0;  // Data_Packets_Count of the file's File Properties Object
};

inline int32_t memory_read(void *user_context, const uint8_t **buffer, uint64_t *buffer_size) {
    MemoryRun *run = static_cast<MemoryRun *>(user_context);
    const size_t left = run->size - run->position;
    if (left == 0) return 1;
    const size_t n = run->buffer_size == 0 || run->buffer_size > left ? left : run->buffer_size;
    *buffer = run->data + run->position;
    *buffer_size = n;
    run->position += n;
    return 0;
}

inline int32_t sum_payload(void *user_context, uint32_t, const uint8_t *, uint32_t chunk_length,
                           uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
    MemoryRun *run = static_cast<MemoryRun *>(user_context);
    run->payload_bytes += chunk_length;
    run->payload_calls++;
    return 0;
}

inline int32_t note_file_properties(void *user_context, uint64_t, uint64_t,
                                    uint64_t Data_Packets_Count, uint64_t, uint64_t, uint64_t,
                                    uint32_t, uint32_t, uint32_t, uint8_t, uint8_t) {
    static_cast<MemoryRun *>(user_context)->data_packets = Data_Packets_Count;
    return 0;
}

enum class Slots { payload_only, payload_and_file_properties, none };

inline asf_demux_callbacks callbacks_for(Slots slots) {
    asf_demux_callbacks c;
    std::memset(&c, 0, sizeof c);
    c.read = memory_read;
    if (slots != Slots::none) c.payload = sum_payload;
    if (slots == Slots::payload_and_file_properties) c.file_properties = note_file_properties;
    return c;
}

// Demuxes `bytes` once; throws when the input fails a check or stops early.
inline MemoryRun demux_memory(const uint8_t *data, size_t size, size_t buffer_size,
                              const asf_demux_callbacks &callbacks) {
    MemoryRun run;
    run.data = data;
    run.size = size;
    run.buffer_size = buffer_size;
    asf_demux_state *demuxer = asf_demux_create(&callbacks, &run);
    if (!demuxer) throw std::runtime_error("out of memory");
    const int32_t result = asf_demux(demuxer);
    const asf_demux_error *e = asf_demux_get_error(demuxer);
    std::string failure;
    if (e)
        failure = std::string(e->unit) + ": " + e->function + ": " + e->condition + " (at byte " +
                  std::to_string(e->offset) + ")";
    else if (result != 1 || run.position != size || asf_demux_offset(demuxer) != size)
        failure = "run ended early with " + std::to_string(result);
    asf_demux_destroy(demuxer);
    if (!failure.empty()) throw std::runtime_error(failure);
    return run;
}

// Data packets of an input: its File Properties Object's count.
inline uint64_t data_packets_of(const Bytes &bytes) {
    const asf_demux_callbacks c = callbacks_for(Slots::payload_and_file_properties);
    return demux_memory(bytes.data(), bytes.size(), 0, c).data_packets;
}

// `packets` data packets of 3200 bytes, each with nine payloads: six normal
// ones of 60 to 200 bytes and three compressed ones of eight sub-payloads of
// 20 to 48 bytes, on two streams.
inline Bytes synthetic_file(unsigned packets) {
    using namespace asf_test;
    const uint32_t kPacketSize = 3200;
    FileProperties fp;
    fp.Data_Packets_Count = packets;
    fp.Minimum_Data_Packet_Size = kPacketSize;
    fp.Maximum_Data_Packet_Size = kPacketSize;
    PacketOptions po;
    po.packet_size = kPacketSize;
    po.multiple = true;
    po.padding_length_type = 2;
    std::vector<Bytes> data_packets;
    data_packets.reserve(packets);
    uint8_t media_object = 0;
    for (unsigned p = 0; p < packets; p++) {
        std::vector<Bytes> payloads;
        for (unsigned i = 0; i < 9; i++) {
            const uint8_t stream = (uint8_t)(1 + (i & 1));
            if (i % 3 == 2) {
                std::vector<Bytes> subs;
                for (unsigned s = 0; s < 8; s++) subs.push_back(ramp(20 + (p + s * 4) % 29));
                payloads.push_back(
                    compressed_payload(stream, false, media_object, p * 40, 5, subs, true));
                media_object = (uint8_t)(media_object + 8);
            } else {
                Payload n;
                n.stream = stream;
                n.key_frame = i == 0;
                n.media_object_number = media_object++;
                n.replicated_data = replicated(4000, p * 40);
                n.data = ramp(60 + (p * 7 + i * 13) % 141);
                payloads.push_back(normal_payload(n, true));
            }
        }
        data_packets.push_back(data_packet(po, payloads));
    }
    return header_object({file_properties(fp),
                          audio_stream_properties(2, 0x161, 2, 44100, 16000, 1487, 16, ramp(10)),
                          video_stream_properties(1, 320, 240, fourcc("WMV2"), ramp(4))}) +
           data_object(data_packets);
}

}  // namespace asf_bench

#endif  // ASF_BENCH_SUPPORT_H
