// Prints the streams of an ASF file and how many payloads and bytes each one
// carries: the C example's output, from C++17. It reads in small buffers, as a
// network client would, so payloads often run across two buffers.
//
//     asf_streams_cxx FILE
//
// Exit status: 0 when the whole file was read, 1 when it is malformed or cut
// short, 2 on a usage or I/O error.
#include <asf_demux.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <vector>

namespace {

struct StreamSummary {
    char kind = 0;  // 0 when no properties were seen, 'a' audio, 'v' video
    uint32_t compression_id = 0, width = 0, height = 0, samples_per_second = 0;
    uint16_t format_tag = 0, channels = 0, bits_per_sample = 0;
    uint64_t payloads = 0, bytes = 0;
};

struct FileReader {
    std::ifstream file;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(4096);
    std::map<uint32_t, StreamSummary> streams;
    // A payload that runs across two input buffers arrives as two calls: one
    // ending at the end of the old buffer and one starting the new one.
    const uint8_t *last_payload_end = nullptr;
    bool payload_may_continue = false;
};

FileReader &reader_of(void *context) { return *static_cast<FileReader *>(context); }

asf_demux_callbacks make_callbacks() {
    asf_demux_callbacks callbacks{};
    callbacks.read = [](void *context, const uint8_t **buffer, uint64_t *buffer_size) -> int32_t {
        FileReader &reader = reader_of(context);
        reader.payload_may_continue =
            *buffer != nullptr && reader.last_payload_end == *buffer + *buffer_size;
        reader.last_payload_end = nullptr;
        reader.file.read(reinterpret_cast<char *>(reader.buffer.data()),
                         static_cast<std::streamsize>(reader.buffer.size()));
        if (reader.file.gcount() == 0) return 1;  // end of input: ends the run
        *buffer = reader.buffer.data();
        *buffer_size = static_cast<uint64_t>(reader.file.gcount());
        return 0;
    };
    callbacks.video_stream = [](void *context, uint8_t number, uint32_t compression_id,
                                uint32_t width, uint32_t height, const uint8_t *, uint32_t,
                                uint32_t) -> int32_t {
        StreamSummary &stream = reader_of(context).streams[number];
        stream.kind = 'v';
        stream.compression_id = compression_id;
        stream.width = width;
        stream.height = height;
        return 0;
    };
    callbacks.audio_stream = [](void *context, uint8_t number, uint16_t format_tag,
                                uint16_t channels, uint32_t samples_per_second, uint32_t, uint16_t,
                                uint16_t bits_per_sample, const uint8_t *, uint32_t,
                                uint16_t) -> int32_t {
        StreamSummary &stream = reader_of(context).streams[number];
        stream.kind = 'a';
        stream.format_tag = format_tag;
        stream.channels = channels;
        stream.samples_per_second = samples_per_second;
        stream.bits_per_sample = bits_per_sample;
        return 0;
    };
    callbacks.payload = [](void *context, uint32_t number, const uint8_t *chunk,
                           uint32_t chunk_length, uint32_t, uint32_t, uint32_t, uint32_t,
                           uint32_t) -> int32_t {
        FileReader &reader = reader_of(context);
        bool continued = reader.payload_may_continue && chunk == reader.buffer.data();
        reader.payload_may_continue = false;
        reader.last_payload_end = chunk + chunk_length;
        StreamSummary &stream = reader.streams[number];
        if (!continued) ++stream.payloads;
        stream.bytes += chunk_length;
        return 0;
    };
    return callbacks;
}

void print_streams(const FileReader &reader) {
    for (const auto &[number, s] : reader.streams) {
        std::printf("stream %u: ", static_cast<unsigned>(number));
        if (s.kind == 'v') {
            char fourcc[5] = {};
            for (int i = 0; i < 4; ++i) {
                char c = static_cast<char>((s.compression_id >> (8 * i)) & 0xFF);
                fourcc[i] = c >= ' ' && c <= '~' ? c : '?';
            }
            std::printf("video %s %ux%u", fourcc, static_cast<unsigned>(s.width),
                        static_cast<unsigned>(s.height));
        } else if (s.kind == 'a') {
            std::printf("audio format 0x%04x, %u channels, %u Hz, %u bits",
                        static_cast<unsigned>(s.format_tag), static_cast<unsigned>(s.channels),
                        static_cast<unsigned>(s.samples_per_second),
                        static_cast<unsigned>(s.bits_per_sample));
        } else {
            std::printf("no stream properties");
        }
        std::printf(": %llu payloads, %llu bytes\n", static_cast<unsigned long long>(s.payloads),
                    static_cast<unsigned long long>(s.bytes));
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " FILE\n";
        return 2;
    }
    FileReader reader;
    reader.file.open(argv[1], std::ios::binary);
    if (!reader.file) {
        std::perror(argv[1]);
        return 2;
    }
    const asf_demux_callbacks callbacks = make_callbacks();
    std::unique_ptr<asf_demux_state, decltype(&asf_demux_destroy)> demuxer(
        asf_demux_create(&callbacks, &reader), asf_demux_destroy);
    if (!demuxer) {
        std::cerr << "out of memory\n";
        return 2;
    }

    std::printf("asf_demux %s\n", asf_demux_version());
    asf_demux(demuxer.get());  // one run: it ends when read reports the end
    print_streams(reader);

    if (const asf_demux_error *error = asf_demux_get_error(demuxer.get())) {
        std::cerr << error->unit << ": " << error->function << ": " << error->condition
                  << " (at byte " << error->offset << ")\n";
        return 1;
    }
    if (reader.file.bad()) {
        std::perror(argv[1]);
        return 2;
    }
    if (asf_demux_truncated(demuxer.get())) {
        std::cerr << argv[1] << ": cut short after " << asf_demux_offset(demuxer.get())
                  << " bytes\n";
        return 1;
    }
    return 0;
}
