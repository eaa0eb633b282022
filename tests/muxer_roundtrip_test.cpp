// End to end: files written at test time by public muxers (FFmpeg's asf and
// asf_stream, GStreamer's asfmux), demuxed, and compared per stream with the
// packets FFmpeg's own demuxer reports: the media objects rebuilt from our
// payloads must come in the same order with the same sizes and bytes.
//
// The tools are a hard requirement: scripts/run-tests installs them, and a
// missing one fails the test.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "asf_demux.h"
#include "md5.h"

namespace {

using asf_test::md5_hex;
using Bytes = std::vector<uint8_t>;

TEST(Md5, KnownDigests) {
    EXPECT_EQ(md5_hex(nullptr, 0), "d41d8cd98f00b204e9800998ecf8427e");
    const std::string fox = "The quick brown fox jumps over the lazy dog";
    EXPECT_EQ(md5_hex((const uint8_t *)fox.data(), fox.size()), "9e107d9d372bb6826bd81d3542a419d6");
    const std::string long_text(1000, 'a');  // several blocks
    EXPECT_EQ(md5_hex((const uint8_t *)long_text.data(), long_text.size()),
              "cabe45dcc9ae5b66ba86600cca6b8ba8");
}

// ---- Running the tools ----

struct TempDir {
    std::string path;
    TempDir() {
        char name[] = "/tmp/asf_demux_muxers_XXXXXX";
        if (mkdtemp(name)) path = name;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    std::string operator/(const std::string &file) const { return path + "/" + file; }
};

// Runs a shell command; returns its standard output, or sets `ok` to false.
std::string run(const std::string &command, bool &ok) {
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) {
        ok = false;
        return out;
    }
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ok = pclose(pipe) == 0;
    return out;
}

Bytes read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write((const char *)bytes.data(), (std::streamsize)bytes.size());
}

// One media object as "size md5".
using Objects = std::vector<std::string>;

std::string object_key(const uint8_t *data, size_t size) {
    return std::to_string(size) + " " + md5_hex(data, size);
}

// FFmpeg's packets per stream index, from its framemd5 output.
std::map<int, Objects> ffmpeg_objects(const std::string &file, bool &ok) {
    const std::string text = run(
        "ffmpeg -v error -nostdin -i '" + file + "' -map 0 -c copy -f framemd5 - 2>/dev/null", ok);
    std::map<int, Objects> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::istringstream parts(line);
        std::string field;
        while (std::getline(parts, field, ',')) {
            field.erase(0, field.find_first_not_of(' '));
            fields.push_back(field);
        }
        if (fields.size() != 6) continue;
        out[std::stoi(fields[0])].push_back(fields[4] + " " + fields[5]);
    }
    return out;
}

// ---- Our side: media objects rebuilt from the payloads ----

struct Demuxed {
    Bytes input;
    size_t buffer_size = 1000;  // against every packet size: payloads straddle buffers
    size_t position = 0;
    std::vector<uint32_t> stream_order;  // stream numbers in Stream Properties order
    struct Building {
        uint32_t number = 0;
        Bytes bytes;
    };
    std::map<uint32_t, Objects> objects;
    std::map<uint32_t, Building> open;
    uint64_t payload_calls = 0;
    int32_t result = 0;
    std::string error;
    int32_t truncated = 0;
    int broadcast = -1;  // the File Properties' flag
    uint64_t error_offset = 0;

    void saw_stream(uint32_t stream) {
        for (uint32_t s : stream_order)
            if (s == stream) return;
        stream_order.push_back(stream);
    }
    void close(uint32_t stream) {
        auto it = open.find(stream);
        if (it == open.end()) return;
        objects[stream].push_back(object_key(it->second.bytes.data(), it->second.bytes.size()));
        open.erase(it);
    }

    static Demuxed *self(void *c) { return static_cast<Demuxed *>(c); }
    static int32_t on_read(void *c, const uint8_t **buffer, uint64_t *size) {
        Demuxed *d = self(c);
        if (d->position >= d->input.size()) return 1;
        const size_t n = std::min(d->buffer_size, d->input.size() - d->position);
        *buffer = d->input.data() + d->position;
        *size = n;
        d->position += n;
        return 0;
    }
    static int32_t on_file_properties(void *c, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                      uint64_t, uint32_t, uint32_t, uint32_t, uint8_t broadcast,
                                      uint8_t) {
        self(c)->broadcast = broadcast;
        return 0;
    }
    static int32_t on_video(void *c, uint8_t stream, uint32_t, uint32_t, uint32_t, const uint8_t *,
                            uint32_t, uint32_t) {
        self(c)->saw_stream(stream);
        return 0;
    }
    static int32_t on_audio(void *c, uint8_t stream, uint16_t, uint16_t, uint32_t, uint32_t,
                            uint16_t, uint16_t, const uint8_t *, uint32_t, uint16_t) {
        self(c)->saw_stream(stream);
        return 0;
    }
    static int32_t on_payload(void *c, uint32_t stream, const uint8_t *chunk, uint32_t length,
                              uint32_t, uint32_t number, uint32_t, uint32_t, uint32_t) {
        Demuxed *d = self(c);
        d->payload_calls++;
        auto it = d->open.find(stream);
        if (it != d->open.end() && it->second.number != number) d->close(stream);
        Building &b = d->open[stream];
        b.number = number;
        b.bytes.insert(b.bytes.end(), chunk, chunk + length);
        return 0;
    }

    void demux() {
        asf_demux_callbacks cb;
        std::memset(&cb, 0, sizeof cb);
        cb.read = on_read;
        cb.file_properties = on_file_properties;
        cb.video_stream = on_video;
        cb.audio_stream = on_audio;
        cb.payload = on_payload;
        asf_demux_state *state = asf_demux_create(&cb, this);
        result = asf_demux(state);
        const asf_demux_error *e = asf_demux_get_error(state);
        if (e) {
            error = std::string(e->unit) + ": " + e->function + ": " + e->condition;
            error_offset = e->offset;
        }
        truncated = asf_demux_truncated(state);
        asf_demux_destroy(state);
        while (!open.empty()) close(open.begin()->first);
    }

    // Our objects under FFmpeg's stream indices.
    std::map<int, Objects> by_index() const {
        std::map<int, Objects> out;
        for (size_t i = 0; i < stream_order.size(); i++) {
            auto it = objects.find(stream_order[i]);
            if (it != objects.end()) out[(int)i] = it->second;
        }
        return out;
    }
};

// FFmpeg input options: a second of small test video and a sine tone.
const char kSources[] =
    "-f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine=frequency=440:sample_rate=22050 -t 1";

struct FfmpegCase {
    const char *name;
    const char *codecs;
    int packet_size;  // 0: the muxer's default (3200)
    size_t streams;
};

// Enough objects per stream that a lost or merged one shows.
void expect_substantial(const std::map<int, Objects> &objects, size_t streams,
                        size_t at_least = 8) {
    EXPECT_EQ(objects.size(), streams);
    for (const auto &[index, list] : objects)
        EXPECT_GE(list.size(), at_least) << "stream index " << index;
}

TEST(MuxerRoundTrip, FfmpegAsfAtSeveralPacketSizesAndCodecs) {
    const FfmpegCase cases[] = {
        {"wmv2 + wmav2, default packets", "-c:v wmv2 -c:a wmav2 -b:a 32k", 0, 2},
        {"wmv2 + wmav2, smallest packets", "-c:v wmv2 -c:a wmav2 -b:a 32k", 100, 2},
        {"msmpeg4 + mp3, 512-byte packets", "-c:v msmpeg4 -c:a libmp3lame -b:a 32k", 512, 2},
        {"wmv1 + pcm, largest packets", "-c:v wmv1 -c:a pcm_s16le", 65536, 2},
        {"msmpeg4v2 video only", "-c:v msmpeg4v2 -an", 1000, 1},
    };
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    for (const FfmpegCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir / "out.asf";
        bool ok = true;
        std::string command =
            std::string("ffmpeg -v error -nostdin -y ") + kSources + " " + c.codecs + " -f asf";
        if (c.packet_size) command += " -packet_size " + std::to_string(c.packet_size);
        run(command + " '" + file + "'", ok);
        ASSERT_TRUE(ok) << "ffmpeg could not write " << c.name << ": " << command;
        const std::map<int, Objects> expected = ffmpeg_objects(file, ok);
        ASSERT_TRUE(ok) << "ffmpeg could not read " << file;
        expect_substantial(expected, c.streams);

        const Bytes bytes = read_file(file);
        for (size_t buffer_size : {1000, 7}) {
            SCOPED_TRACE(buffer_size);
            Demuxed d;
            d.input = bytes;
            d.buffer_size = buffer_size;
            d.demux();
            EXPECT_EQ(d.result, 1);
            EXPECT_EQ(d.error, "");
            EXPECT_EQ(d.truncated, 0);
            EXPECT_EQ(d.broadcast, 0);
            EXPECT_EQ(d.by_index(), expected);
        }
    }
}

// Strips the 12-byte chunk headers of FFmpeg's asf_stream output ('$H' for
// the header, '$D' per data packet, '$E' at the end; bytes 2-3 count 8 bytes of
// the header plus the chunk's data), leaving a plain broadcast stream.
bool strip_stream_chunks(const Bytes &in, Bytes &out) {
    size_t at = 0;
    while (at + 12 <= in.size()) {
        if (in[at] != '$') return false;
        const size_t length = in[at + 2] | in[at + 3] << 8;
        if (length < 8 || at + 4 + length > in.size()) return false;
        out.insert(out.end(), in.begin() + at + 12, in.begin() + at + 4 + length);
        at += 4 + length;
    }
    return at == in.size();
}

TEST(MuxerRoundTrip, FfmpegAsfStreamIsReadInBroadcastMode) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string chunked = dir / "out.stream";
    const std::string plain = dir / "plain.asf";
    bool ok = true;
    run(std::string("ffmpeg -v error -nostdin -y ") + kSources +
            " -c:v wmv2 -c:a wmav2 -b:a 32k -packet_size 800 -f asf_stream '" + chunked + "'",
        ok);
    ASSERT_TRUE(ok) << "ffmpeg could not write the stream";
    Bytes stream;
    ASSERT_TRUE(strip_stream_chunks(read_file(chunked), stream));
    write_file(plain, stream);
    const std::map<int, Objects> expected = ffmpeg_objects(plain, ok);
    ASSERT_TRUE(ok);
    expect_substantial(expected, 2);

    Demuxed d;
    d.input = stream;
    d.demux();
    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(d.error, "");
    EXPECT_EQ(d.truncated, 0) << "the stream ends between packets";
    EXPECT_EQ(d.broadcast, 1);
    EXPECT_EQ(d.by_index(), expected);

    // The same stream cut in the middle of its last packet.
    Demuxed cut;
    cut.input = Bytes(stream.begin(), stream.end() - 300);
    cut.demux();
    EXPECT_EQ(cut.result, 1);
    EXPECT_EQ(cut.error, "");
    EXPECT_EQ(cut.truncated, 1) << "the stream ends inside a packet";
}

// The top-level object that starts at `at`: its Size, from its header.
uint64_t object_size_at(const Bytes &file, size_t at) {
    uint64_t size = 0;
    for (int i = 7; i >= 0; i--) size = size << 8 | file.at(at + 16 + i);
    return size;
}

// GStreamer shortens the last packet below the declared packet size (and pads
// the object up to the full size behind it); the demuxer refuses that packet.
// Everything before it must match.
TEST(MuxerRoundTrip, GstreamerAsfmuxUpToItsShortLastPacket) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string file = dir / "gst.asf";
    bool ok = true;
    run("gst-launch-1.0 -q videotestsrc num-buffers=10 ! "
        "video/x-raw,width=64,height=48,framerate=10/1 ! avenc_wmv2 ! "
        "asfmux name=mux packet-size=1000 ! filesink location='" +
            file +
            "' "
            "audiotestsrc num-buffers=10 ! audio/x-raw,rate=22050,channels=1 ! avenc_wmav2 ! mux. "
            ">/dev/null",
        ok);
    ASSERT_TRUE(ok) << "gst-launch-1.0 could not write " << file;
    const std::map<int, Objects> expected = ffmpeg_objects(file, ok);
    ASSERT_TRUE(ok) << "ffmpeg could not read " << file;
    expect_substantial(expected, 2, 5);

    Demuxed d;
    d.input = read_file(file);
    d.demux();
    EXPECT_EQ(d.result, ASF_DEMUX_FORMAT_ERROR);
    EXPECT_EQ(d.error,
              "asf_data: parse_ASF_Data_Object: Packet_Length >= "
              "asf_demux_state->Minimum_Data_Packet_Size");
    // The refused packet is the Data Object's last 1000-byte slot (the Data
    // Object follows the Header Object), refused within its first few bytes.
    const size_t data_object = object_size_at(d.input, 0);
    const uint64_t last_packet = data_object + object_size_at(d.input, data_object) - 1000;
    EXPECT_GE(d.error_offset, last_packet);
    EXPECT_LT(d.error_offset, last_packet + 16);

    // Per stream, every object before the refused packet matches; the last
    // one may have lost its tail in that packet.
    const std::map<int, Objects> got = d.by_index();
    ASSERT_EQ(got.size(), expected.size());
    size_t matched = 0;
    for (const auto &[index, objects] : got) {
        SCOPED_TRACE(index);
        const Objects &want = expected.at(index);
        ASSERT_FALSE(objects.empty());
        ASSERT_LE(objects.size() - 1, want.size());
        EXPECT_EQ(Objects(objects.begin(), objects.end() - 1),
                  Objects(want.begin(), want.begin() + (long)objects.size() - 1));
        matched += objects.size() - 1;
    }
    EXPECT_GE(matched, 10u);
}

}  // namespace
