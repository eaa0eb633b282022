// The inspection pass: the object tree, totals and payload positions of real
// files at any read size; how every kind of bad input is classified; memory
// kept within the budget on hostile headers; audio spread unscrambled as
// FFmpeg does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "asf_builder.h"
#include "asf_inspect/inspect.h"
#include "md5.h"
#include "pass/spread.h"
#include "decode/decode.h"
#include "pass/timeline.h"

namespace {

using namespace asf_test;
using asf_inspect::Model;
using asf_inspect::Options;
using asf_inspect::Outcome;
using Kind = asf_inspect::Outcome::Kind;

// Hands out its bytes at most `step` at a time; fails after `fail_after` bytes.
class MemorySource : public asf_inspect::Source {
public:
    MemorySource(const Bytes &bytes, std::size_t step = SIZE_MAX, std::size_t fail_after = SIZE_MAX)
        : bytes_(bytes), step_(step), fail_after_(fail_after) {}
    int64_t read(uint8_t *buffer, std::size_t capacity) override {
        if (at_ >= fail_after_) return -1;
        const std::size_t n = std::min({capacity, step_, bytes_.size() - at_, fail_after_ - at_});
        std::copy_n(bytes_.data() + at_, n, buffer);
        at_ += n;
        return (int64_t)n;
    }
    std::string error() const override { return "Input/output error"; }

private:
    const Bytes &bytes_;
    std::size_t step_, fail_after_, at_ = 0;
};

// Produces `count` copies of `unit` after `prefix` without holding them.
class RepeatSource : public asf_inspect::Source {
public:
    RepeatSource(Bytes prefix, Bytes unit, uint64_t count)
        : prefix_(std::move(prefix)), unit_(std::move(unit)), count_(count) {}
    int64_t read(uint8_t *buffer, std::size_t capacity) override {
        std::size_t n = 0;
        while (n < capacity) {
            const Bytes *from = at_ < prefix_.size() ? &prefix_ : &unit_;
            const uint64_t within = at_ < prefix_.size() ? at_ : (at_ - prefix_.size()) % unit_.size();
            if (from == &unit_ && (at_ - prefix_.size()) / unit_.size() >= count_) break;
            const std::size_t take = std::min<std::size_t>(capacity - n, from->size() - within);
            std::memcpy(buffer + n, from->data() + within, take);
            n += take;
            at_ += take;
        }
        return (int64_t)n;
    }

private:
    Bytes prefix_, unit_;
    uint64_t count_, at_ = 0;
};

Bytes read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
const std::string kSample = ASF_INSPECT_SAMPLES_DIR "/sample.wmv";
std::string corpus(const std::string &name) { return ASF_INSPECT_CORPUS_DIR "/" + name; }

Model inspect_bytes(const Bytes &bytes, std::size_t read_size = 1 << 20,
                    asf_inspect::Observer *observer = nullptr, Options options = {}) {
    MemorySource source(bytes);
    options.read_size = read_size;
    return asf_inspect::inspect(source, options, observer);
}

const asf_inspect::Stream *stream(const Model &model, uint8_t number) {
    for (const auto &s : model.streams)
        if (s.number == number) return &s;
    return nullptr;
}

// Records what the Observer hooks see.
struct Recorder : asf_inspect::Observer {
    std::function<bool(uint8_t)> wanted = [](uint8_t) { return true; };
    std::vector<asf_inspect::Payload> payloads;
    std::vector<Bytes> payload_bytes;
    std::vector<asf_inspect::MediaObject> objects;
    std::vector<Bytes> object_bytes;
    int headers = 0;
    uint64_t input = 0;
    bool stop_at_header = false;
    bool header_complete(const Model &) override {
        headers++;
        return !stop_at_header;
    }
    bool wants_bytes(uint8_t s) const override { return wanted(s); }
    bool payload(const asf_inspect::Payload &p) override {
        payloads.push_back(p);
        payload_bytes.emplace_back(p.data ? Bytes(p.data, p.data + p.size) : Bytes());
        return true;
    }
    bool media_object(const asf_inspect::MediaObject &o) override {
        objects.push_back(o);
        object_bytes.emplace_back(o.data ? Bytes(o.data, o.data + o.size) : Bytes());
        return true;
    }
    void input_bytes(const uint8_t *, std::size_t length, uint64_t offset) override {
        EXPECT_EQ(offset, input);
        input += length;
    }
};

// ---- Real files ----

TEST(InspectPass, SampleTreeTotalsAndTimesAgreeWithFfprobe) {
    const Bytes file = read_file(kSample);
    ASSERT_FALSE(file.empty());
    Recorder recorder;
    const Model m = inspect_bytes(file, 1 << 20, &recorder);
    EXPECT_EQ(m.outcome.kind, Kind::ok) << describe(m.outcome);
    EXPECT_EQ(m.input_bytes, file.size());
    EXPECT_EQ(recorder.input, file.size());
    EXPECT_EQ(recorder.headers, 1);

    // The tree: top level, the Header Object's children, the Header Extension's child.
    std::vector<std::string> tree;
    for (const auto &o : m.objects)
        tree.push_back(std::to_string(o.depth) + " " + o.name + " @" + std::to_string(o.offset) +
                       (o.complete ? "" : " cut"));
    EXPECT_EQ(tree, (std::vector<std::string>{
                        "0 ASF_Header_Object @0", "1 ASF_File_Properties_Object @30",
                        "1 ASF_Header_Extension_Object @134", "2 ASF_Metadata_Object @180",
                        "1 ASF_Content_Description_Object @290",
                        "1 ASF_Extended_Content_Description_Object @386",
                        "1 ASF_Stream_Properties_Object @714", "1 ASF_Stream_Properties_Object @847",
                        "1 ASF_Codec_List_Object @961", "0 ASF_Data_Object @1083",
                        "0 ASF_Simple_Index_Object @228333"}));
    EXPECT_EQ(m.objects[3].parent, 2);
    // Decoded from the bodies kept on the way: streams, and the index after the data.
    EXPECT_EQ(m.streams.size(), 2u);
    ASSERT_EQ(m.indexes.size(), 1u);
    EXPECT_EQ(m.indexes[0].offset, 228333u);

    // ffprobe: duration 4.046 s per stream, video starts at 0.046 s; 100 video
    // and 87 audio packets (media objects).
    EXPECT_EQ(m.properties.preroll_ms, 3100u);
    EXPECT_EQ(m.properties.duration_ms, 4046u);
    EXPECT_EQ(m.properties.start_time_ms, 0);
    const auto *video = stream(m, 1), *audio = stream(m, 2);
    ASSERT_TRUE(video && audio);
    EXPECT_EQ(video->totals.media_objects, 100u);
    EXPECT_EQ(audio->totals.media_objects, 87u);
    EXPECT_EQ(video->totals.first_pts_ms, 46);
    EXPECT_EQ(video->totals.first_time_ms, 3146u);
    EXPECT_EQ(audio->totals.first_pts_ms, 0);
    EXPECT_EQ(video->totals.key_frames, 9u);
    EXPECT_EQ(video->totals.payloads, 155u);
    EXPECT_EQ(video->totals.bytes + audio->totals.bytes, 184571u + 32277u);
    EXPECT_GT(video->totals.measured_bitrate, 0u);
    EXPECT_EQ(recorder.objects.size(), 187u);

    // Every payload's offset and packet number point at its bytes in the file.
    ASSERT_EQ(recorder.payloads.size(), video->totals.payloads + audio->totals.payloads);
    const uint64_t packets_at = 1083 + 50, packet_size = m.properties.minimum_packet_size;
    for (std::size_t i = 0; i < recorder.payloads.size(); i++) {
        const auto &p = recorder.payloads[i];
        ASSERT_LE(p.offset + p.size, file.size());
        ASSERT_EQ(Bytes(file.begin() + (long)p.offset, file.begin() + (long)(p.offset + p.size)),
                  recorder.payload_bytes[i]) << "payload " << i;
        ASSERT_EQ(p.packet, (p.offset - packets_at) / packet_size);
    }
    // Media objects: their payloads joined.
    uint64_t object_total = 0;
    for (const auto &b : recorder.object_bytes) object_total += b.size();
    EXPECT_EQ(object_total, 184571u + 32277u);

    // The timeline holds every payload byte.
    uint64_t binned = 0;
    for (const auto &series : m.timeline.streams)
        for (uint64_t b : series.bytes) binned += b;
    EXPECT_EQ(binned, 184571u + 32277u);
    EXPECT_FALSE(m.timeline.packet_fill.empty());
}

// Real files against ffprobe: the duration (its stream duration), the media
// objects of each stream (its packet count; compared sorted, as ffprobe
// numbers streams by index) and the earliest pts (its start_time).
TEST(InspectPass, CorpusFilesAgreeWithFfprobe) {
    struct Expected {
        const char *file;
        uint64_t duration_ms;
        std::vector<uint64_t> objects;  // sorted
        int64_t first_pts_ms;           // earliest over the streams
        int64_t latest_first_pts_ms;    // latest start of a stream
    };
    const Expected table[] = {
        {"wincs-multilang.wma", 22244, {60, 60, 60, 60, 61}, 0, 0},
        {"fatesuite-wmv8_x8intra.wmv", 35168, {110, 474}, 0, 0},
        {"tika-testasf.asf", 14976, {11, 87, 108}, 0, 192},
        {"debian-mimetype-asf.asf", 4407, {116, 161}, 0, 7},
        {"fatesuite-screencapture.asf", 8671, {128}, 0, 0},
    };
    for (const Expected &e : table) {
        const Model m = inspect_bytes(read_file(corpus(e.file)));
        EXPECT_EQ(m.outcome.kind, Kind::ok) << e.file << ": " << describe(m.outcome);
        EXPECT_EQ(m.properties.duration_ms, e.duration_ms) << e.file;
        std::vector<uint64_t> objects;
        int64_t earliest = INT64_MAX, latest = INT64_MIN;
        for (const auto &s : m.streams) {
            if (s.totals.media_objects == 0) continue;
            objects.push_back(s.totals.media_objects);
            earliest = std::min(earliest, *s.totals.first_pts_ms);
            latest = std::max(latest, *s.totals.first_pts_ms);
        }
        std::sort(objects.begin(), objects.end());
        EXPECT_EQ(objects, e.objects) << e.file;
        // Every stream ffprobe lists is declared (some inside Extended Stream Properties).
        EXPECT_EQ(m.streams.size(), e.objects.size()) << e.file;
        for (const auto &s : m.streams) EXPECT_NE(s.type, asf_inspect::Stream::Type::unknown) << e.file;
        EXPECT_EQ(earliest, e.first_pts_ms) << e.file;
        EXPECT_EQ(latest, e.latest_first_pts_ms) << e.file;
        EXPECT_EQ(m.properties.start_time_ms, e.first_pts_ms) << e.file;
    }
}

// What players and ffprobe show where the file's own fields mislead or are
// silent: the frame rate of the timestamps (ffprobe's r_frame_rate) beside
// the declared one, none for streams without frames, a start before 0, the
// codec of a screen capture, the XMP object and an ID3v2 tag in an attribute.
TEST(InspectPass, WhatPeopleLookForAgreesWithThePeers) {
    struct Expected {
        const char *file;
        uint8_t stream;
        std::optional<double> declared_rate, measured_rate;
    };
    const Expected rates[] = {
        {"wincs-seattle.wmv", 2, 29.97, 15.0},       // ffprobe 15/1, mediainfo 15.000
        {"fatesuite-wmv_drm.wmv", 2, 29.97, 24.0},   // 24/1
        {"winus-ladybug.wmv", 2, 25.0, 25.0},
        {"wincs-tallship-medium.wmv", 2, 30.0, 29.97},
        {"picard-test.wmv", 1, std::nullopt, 25.0},  // no Extended Stream Properties
        {"wincs-glass.wmv", 2, std::nullopt, 15.0},
    };
    for (const Expected &e : rates) {
        const Model m = inspect_bytes(read_file(corpus(e.file)));
        const auto *s = stream(m, e.stream);
        ASSERT_TRUE(s) << e.file;
        EXPECT_EQ(s->frame_rate.has_value(), e.declared_rate.has_value()) << e.file;
        if (s->frame_rate && e.declared_rate) {
            EXPECT_NEAR(*s->frame_rate, *e.declared_rate, 0.001) << e.file;
        }
        EXPECT_EQ(s->totals.frame_rate, e.measured_rate) << e.file;
    }
    // Audio and command streams: Average_Time_Per_Frame is a packet rate, not shown.
    for (const char *file : {"wincs-multilang.wma", "tika-testasf.asf", "wincs-rendering.asf"}) {
        const Model m = inspect_bytes(read_file(corpus(file)));
        for (const auto &s : m.streams)
            if (s.type != asf_inspect::Stream::Type::video) {
                EXPECT_FALSE(s.frame_rate) << file << " stream " << (int)s.number;
                EXPECT_FALSE(s.totals.frame_rate) << file << " stream " << (int)s.number;
            }
    }

    // ffprobe: start_time -0.109 s; it was clamped to 0.
    EXPECT_EQ(inspect_bytes(read_file(corpus("winus-ring03part3.wma"))).properties.start_time_ms, -109);

    const Model screen = inspect_bytes(read_file(corpus("fatesuite-screencapture.asf")));
    EXPECT_EQ(screen.streams.at(0).codec, "MS Expression Encoder Screen");

    // exiftool reads the XMP packet of atl-xmp.wma.
    const Model xmp = inspect_bytes(read_file(corpus("atl-xmp.wma")));
    ASSERT_TRUE(xmp.xmp);
    EXPECT_EQ(xmp.xmp->size, 6496u);
    EXPECT_NE(xmp.xmp->utf8.find("<x:xmpmeta"), std::string::npos);
    EXPECT_TRUE(std::any_of(xmp.objects.begin(), xmp.objects.end(), [](const auto &o) {
        return o.name == "XMP_Object" && o.known;
    }));

    // mutagen reads the ID3v2.3 tag of this file: TIT2 "Piste 5", an APIC picture.
    const Model id3 = inspect_bytes(read_file(corpus("fatesuite-wma_with_id3_apic_trimmed.wma")));
    auto frame = [&](const std::string &id) -> std::string {
        for (const auto &f : id3.id3)
            if (f.id == id) return f.text.utf8;
        return "(none)";
    };
    EXPECT_EQ(frame("TIT2"), "Piste 5");
    EXPECT_EQ(frame("TPE1"), "Higelin");
    EXPECT_EQ(frame("APIC").rfind("picture, image/jpg, type 0", 0), 0u) << frame("APIC");
    EXPECT_TRUE(id3.problems.empty());
}

// An MPEG audio stream whose WAVEFORMATEX declares 0 bytes per second gets
// the bitrate its frames give; the size the caller knows is kept whatever
// part of the input was read.
TEST(InspectPass, MpegAudioBitrateFromItsFramesAndTheKnownInputSize) {
    Bytes file = read_file(corpus("wincs-rendering.asf"));
    const Model before = inspect_bytes(file);
    std::optional<uint8_t> mp3;
    for (const auto &s : before.streams)
        if (s.audio && s.audio->format_tag == 0x55) {
            mp3 = s.number;
            const Bytes &format = s.audio->waveformatex.bytes;
            const auto at = std::search(file.begin(), file.end(), format.begin(), format.end());
            ASSERT_NE(at, file.end());
            std::fill(at + 8, at + 12, 0);  // Average_Number_of_Bytes_Per_Second
        }
    ASSERT_TRUE(mp3);
    EXPECT_FALSE(stream(before, *mp3)->totals.frame_header_bitrate);  // declared: not needed
    const Model after = inspect_bytes(file);
    EXPECT_EQ(stream(after, *mp3)->totals.frame_header_bitrate, 56000u);  // ffprobe: 56 kb/s

    struct Header { Bytes bytes; std::optional<uint32_t> bitrate; };
    const Header headers[] = {
        {{0xFF, 0xFB, 0x50, 0xC4}, 64000},  // MPEG-1 Layer III
        {{0xFF, 0xFD, 0x50, 0xC4}, 80000},  // MPEG-1 Layer II
        {{0xFF, 0xF3, 0x80, 0xC4}, 64000},  // MPEG-2 Layer III
        {{0xFF, 0xFB, 0x00, 0xC4}, std::nullopt},  // free format
        {{0xFF, 0xFB, 0xF0, 0xC4}, std::nullopt},  // bad index
        {{0x00, 0xFB, 0x50, 0xC4}, std::nullopt},  // no sync
        {{0xFF, 0xFB}, std::nullopt},
    };
    for (const Header &h : headers)
        EXPECT_EQ(asf_inspect::mpeg_audio_bitrate(h.bytes.data(), h.bytes.size()), h.bitrate);

    Options options;
    options.input_size = 228443;
    Bytes cut = read_file(kSample);
    cut.resize(5000);
    EXPECT_EQ(inspect_bytes(cut, 1 << 20, nullptr, options).input_size, 228443u);
    EXPECT_FALSE(inspect_bytes(cut).input_size);
}

// The same model whatever the read size, down to one byte: also when the
// library fails part-way or the input is malformed (the model covers exactly
// the bytes the library took).
TEST(InspectPass, ReadSizeDoesNotChangeTheModel) {
    for (const std::string &path :
         {kSample, corpus("taglib-real_example.wma"), corpus("hachoir-matrix_ping_pong.wmv"),
          corpus("musicmetadata-cwe-835.wma"), corpus("musicmetadata-max-numberofobjectheaders.wma")}) {
        const Bytes file = read_file(path);
        const Model whole = inspect_bytes(file);
        for (std::size_t size : {1u, 7u, 4096u}) {
            SCOPED_TRACE(path + " at read size " + std::to_string(size));
            const Model m = inspect_bytes(file, size);
            EXPECT_EQ(describe(m.outcome), describe(whole.outcome));
            EXPECT_EQ(m.input_bytes, whole.input_bytes);
            ASSERT_EQ(m.objects.size(), whole.objects.size());
            for (std::size_t i = 0; i < m.objects.size(); i++) {
                EXPECT_EQ(m.objects[i].offset, whole.objects[i].offset);
                EXPECT_EQ(m.objects[i].complete, whole.objects[i].complete);
                EXPECT_EQ(m.objects[i].known, whole.objects[i].known);
            }
            EXPECT_EQ(m.attributes.size(), whole.attributes.size());
            EXPECT_EQ(m.problems.size(), whole.problems.size());
            ASSERT_EQ(m.streams.size(), whole.streams.size());
            for (std::size_t i = 0; i < m.streams.size(); i++) {
                EXPECT_EQ(m.streams[i].totals.payloads, whole.streams[i].totals.payloads);
                EXPECT_EQ(m.streams[i].totals.media_objects, whole.streams[i].totals.media_objects);
                EXPECT_EQ(m.streams[i].totals.bytes, whole.streams[i].totals.bytes);
            }
        }
    }
}

// A header-only pass gives the full pass's header (streams, tags,
// properties) and stops where the packets start, at any read size, having
// read at most one small step past them; damage in the data is not seen.
TEST(InspectPass, HeaderOnlyStopsWhereThePacketsStart) {
    for (const std::string &path :
         {kSample, corpus("picard-test.wma"), corpus("wincs-laure_multi.wma"),
          corpus("fatesuite-wma_with_id3_apic_trimmed.wma")}) {
        Bytes file = read_file(path);
        const Model whole = inspect_bytes(file);
        ASSERT_TRUE(whole.properties.present) << path;
        Options header_only;
        header_only.header_only = true;
        uint64_t packets = 0;
        for (const auto &o : whole.objects)
            if (o.name == "ASF_Data_Object") packets = o.offset + 50;
        ASSERT_GT(packets, 0u) << path;
        file[packets + 10] ^= 0xFF;  // a broken first packet
        for (std::size_t size : {1u, 7u, 4096u, 1u << 20}) {
            SCOPED_TRACE(path + " at read size " + std::to_string(size));
            MemorySource source(file);
            header_only.read_size = size;
            const Model m = asf_inspect::inspect(source, header_only);
            EXPECT_EQ(m.outcome.kind, Kind::ok) << describe(m.outcome);
            EXPECT_TRUE(m.outcome.header_only);
            EXPECT_EQ(m.outcome.offset, packets);
            EXPECT_EQ(m.input_bytes, packets);
            EXPECT_EQ(m.attributes.size(), whole.attributes.size());
            EXPECT_EQ(m.streams.size(), whole.streams.size());
            EXPECT_EQ(m.properties.file_size, whole.properties.file_size);
            EXPECT_EQ(m.properties.duration_ms, whole.properties.duration_ms);
            EXPECT_EQ(m.pictures.size(), whole.pictures.size());
            uint8_t probe;
            uint64_t read = file.size();
            while (source.read(&probe, 1) == 1) read--;
            EXPECT_LE(read, packets + (64u << 10)) << "bytes read";  // the framing probe reads 64 KiB
        }
        EXPECT_FALSE(whole.outcome.header_only);
    }
}

// An HTTP streaming capture (FFmpeg's asf_stream: framed, broadcast) gives
// the data of the plain file.
TEST(InspectPass, FramedBroadcastCaptureGivesThePlainFilesData) {
    char dir_template[] = "/tmp/asf-inspect-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    for (const char *format : {"asf", "asf_stream"}) {
        const std::string command = "ffmpeg -nostdin -v error -y -i " + kSample +
                                    " -map 0 -c copy -fflags +bitexact -f " + format + " " + dir +
                                    "/out." + format;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    const Model plain = inspect_bytes(read_file(dir + "/out.asf"));
    const Bytes framed_bytes = read_file(dir + "/out.asf_stream");
    std::system(("rm -rf " + dir).c_str());
    const Model framed = inspect_bytes(framed_bytes, 4096);
    EXPECT_EQ(framed.framing, "http-streaming");
    EXPECT_EQ(plain.framing, "");
    EXPECT_EQ(framed.outcome.kind, Kind::ok) << describe(framed.outcome);
    EXPECT_TRUE(framed.properties.broadcast);
    EXPECT_EQ(framed.properties.duration_ms, 0u);
    ASSERT_FALSE(framed.objects.empty());
    EXPECT_TRUE(framed.objects.back().complete);  // the broadcast Data Object, to the end
    ASSERT_EQ(framed.streams.size(), plain.streams.size());
    for (std::size_t i = 0; i < plain.streams.size(); i++) {
        EXPECT_EQ(framed.streams[i].totals.media_objects, plain.streams[i].totals.media_objects);
        EXPECT_EQ(framed.streams[i].totals.bytes, plain.streams[i].totals.bytes);
        EXPECT_EQ(framed.streams[i].totals.first_pts_ms, plain.streams[i].totals.first_pts_ms);
    }
    // Cut inside a data packet: truncated, as the library says.
    Bytes cut = framed_bytes;
    cut.resize(cut.size() - 1000);
    EXPECT_EQ(inspect_bytes(cut).outcome.kind, Kind::truncated);
}

// Damaged copies of real files (bytes changed, cuts), read at random sizes:
// whatever the outcome, the model keeps its invariants.
TEST(InspectPass, DamagedInputsKeepTheInvariants) {
    std::mt19937 random(2026);
    for (const std::string &path : {kSample, corpus("tika-testasf.asf"), corpus("wincs-multilang.wma")}) {
        const Bytes original = read_file(path);
        for (int round = 0; round < 150; round++) {
            Bytes damaged = original;
            for (int k = 1 + (int)(random() % 8); k > 0; k--) {
                // Mostly in the header, where the structure is.
                const std::size_t span = random() % 2 ? std::min<std::size_t>(4000, damaged.size())
                                                      : damaged.size();
                damaged[random() % span] = random() % 3 ? (uint8_t)random() : 0xFF;
            }
            if (random() % 4 == 0) damaged.resize(random() % damaged.size());
            Recorder recorder;
            Options options;
            options.memory_budget = 1 << 20;
            const Model m = inspect_bytes(damaged, 1 + random() % 70000, &recorder, options);
            SCOPED_TRACE(path + " round " + std::to_string(round) + ": " + describe(m.outcome));
            EXPECT_FALSE(describe(m.outcome).empty());
            EXPECT_LE(m.memory_used, options.memory_budget);
            EXPECT_LE(m.input_bytes, damaged.size());
            EXPECT_LE(m.input_bytes, recorder.input);
            for (std::size_t i = 0; i < recorder.payloads.size(); i++) {
                const auto &p = recorder.payloads[i];
                ASSERT_LE(p.offset + p.size, m.input_bytes);
                ASSERT_TRUE(std::equal(recorder.payload_bytes[i].begin(), recorder.payload_bytes[i].end(),
                                       damaged.begin() + (long)p.offset));
            }
            for (const auto &o : m.objects) {
                // A malformed object is listed; the input taken in stops at it.
                EXPECT_LE(o.offset, m.input_bytes);
                if (m.outcome.kind == Kind::ok) {
                    EXPECT_TRUE(o.complete) << o.name << " @" << o.offset;
                }
            }
        }
    }
}

// ---- Classification ----

struct Case {
    const char *name;
    Bytes input;
    Kind kind;
    std::string message;  // exact, or the start of it when ending in "..."
};

Bytes sample_cut(std::size_t length) {
    Bytes file = read_file(kSample);
    file.resize(std::min(length, file.size()));
    return file;
}

// A Data Object whose Size holds one 64-byte packet of the two it and File
// Properties declare: the library's checks all pass.
Bytes one_of_two_packets() {
    FileProperties fp;
    fp.Data_Packets_Count = 2;
    Payload payload;
    payload.data = Bytes(10, 7);
    const Bytes packet = data_packet(PacketOptions(), {normal_payload(payload, false)});
    return header_object({file_properties(fp)}) + data_object({packet}, default_file_id(), 2);
}

Bytes minimal_header(uint64_t data_packets) {
    FileProperties fp;
    fp.Data_Packets_Count = data_packets;
    return header_object({file_properties(fp)});
}

TEST(InspectClassification, EveryKindOfInputWithItsMessage) {
    std::mt19937 random(12);
    Bytes noise(4096);
    for (auto &b : noise) b = (uint8_t)random();
    Bytes mp3 = Bytes{'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0x21} + noise;
    Bytes wav = Bytes{'R', 'I', 'F', 'F', 0x24, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '} +
                repeat(0, 40);
    const char *unknown = "01020304-0506-0708-090A-0B0C0D0E0F10";
    const std::vector<Case> cases = {
        {"empty", {}, Kind::empty, "empty: the input holds no bytes"},
        {"mp3", mp3, Kind::not_asf,
         "not an ASF stream: the input looks like MP3 (ID3v2 tag): it starts with GUID "
         "03334449-0000-0000-0021-4B9B86FDF182, not "
         "a Header Object (at byte 0)"},
        {"wav", wav, Kind::not_asf,
         "not an ASF stream: the input looks like RIFF/WAV: it starts with GUID "
         "46464952-0024-0000-5741-5645666D7420, not "
         "a Header Object (at byte 0)"},
        {"random bytes", noise, Kind::not_asf, "not an ASF stream: the input starts with GUID ..."},
        {"two bytes", Bytes{'a', 'b'}, Kind::not_asf,
         "not an ASF stream: the input starts with bytes 6162, not a Header Object (at byte 0)"},
        {"24-byte fake", object(unknown, {}), Kind::not_asf,
         "not an ASF stream: the input starts with GUID 01020304-0506-0708-090A-0B0C0D0E0F10, "
         "not a Header Object (at byte 0)"},
        {"bare Data Object", data_object({}), Kind::not_asf,
         "not an ASF stream: the input starts with GUID 75B22636-668E-11CF-A6D9-00AA0062CE6C, "
         "not a Header Object (at byte 0)"},
        {"real Size 0", read_file(corpus("musicmetadata-cwe-835.wma")), Kind::malformed,
         "malformed: the object at byte 180 has Size 0, smaller than its own header"},
        {"Size 23 in the header",
         header_object({file_properties({}), object_with_size(unknown, 23, repeat(0, 8))}),
         Kind::malformed, "malformed: the object at byte 134 has Size 23, smaller than its own header"},
        {"Size 0 at the top level", minimal_header(0) + object_with_size(unknown, 0, {}),
         Kind::malformed, "malformed: the object at byte 134 has Size 0, smaller than its own header"},
        {"child past its container", read_file(corpus("musicmetadata-max-numberofobjectheaders.wma")),
         Kind::malformed,
         "malformed: the object at byte 54 has Size 35742, past the end of the ASF_Header_Object at "
         "byte 0 (its Size 492 ends at byte 492)"},
        {"child past the Header Extension",
         header_object({header_extension({object_with_size(unknown, 1u << 30, repeat(0, 8))})}),
         Kind::malformed,
         "malformed: the object at byte 76 has Size 1073741824, past the end of the "
         "ASF_Header_Extension_Object at byte 30 (its Size 78 ends at byte 108)"},
        {"header alone, packets declared", sample_cut(1083), Kind::truncated,
         "truncated: the input ends at byte 1083 after the header; File Properties declare 71 "
         "data packets but no Data Object follows"},
        {"before File_Size", sample_cut(228333), Kind::truncated,
         "truncated: the input ends at byte 228333, before the File_Size of 228443 bytes that File "
         "Properties declare"},
        {"fewer packets than declared", one_of_two_packets(), Kind::truncated,
         "truncated: the Data Object holds 1 of the 2 data packets that File Properties declare "
         "(at byte 248)"},
        {"inside the Data Object", sample_cut(5000), Kind::truncated,
         "truncated: the input ends at byte 5000 inside the ASF_Data_Object at byte 1083 of Size "
         "227250"},
        {"inside an object header", sample_cut(40), Kind::truncated,
         "truncated: the input ends at byte 40 inside the object at byte 30"},
        {"format error", minimal_header(0) + data_object({}, default_file_id(), -1, 0x0202),
         Kind::format_error,
         "asf_data: parse_ASF_Data_Object: Reserved == 0x0101 (at byte 184)"},
        {"header and empty Data Object", minimal_header(0) + data_object({}), Kind::ok, "ok"},
    };
    // The first failure, as the library reports it (reading past it is the
    // recovery tests' matter).
    Options strict;
    strict.strict = true;
    for (const Case &c : cases) {
        for (std::size_t read_size : {1u, 5u, 1u << 20}) {
            const Model m = inspect_bytes(c.input, read_size, nullptr, strict);
            const std::string text = describe(m.outcome);
            EXPECT_EQ(m.outcome.kind, c.kind) << c.name << ": " << text;
            const bool prefix = c.message.size() > 3 && c.message.substr(c.message.size() - 3) == "...";
            if (prefix)
                EXPECT_EQ(text.substr(0, c.message.size() - 3), c.message.substr(0, c.message.size() - 3))
                    << c.name;
            else
                EXPECT_EQ(text, c.message) << c.name << " at read size " << read_size;
        }
    }
}

// A cut at any object boundary is never "ok": only the whole file is.
TEST(InspectClassification, CutsAtEveryObjectBoundary) {
    const Bytes file = read_file(kSample);
    const Model whole = inspect_bytes(file);
    std::vector<uint64_t> cuts;
    for (const auto &o : whole.objects) cuts.insert(cuts.end(), {o.offset, o.offset + o.size});
    for (uint64_t cut : cuts) {
        const Model m = inspect_bytes(sample_cut(cut));
        if (cut == file.size())
            EXPECT_EQ(m.outcome.kind, Kind::ok);
        else
            EXPECT_EQ(m.outcome.kind, cut == 0 ? Kind::empty : Kind::truncated)
                << cut << ": " << describe(m.outcome);
    }
}

TEST(InspectClassification, InputErrorStopAndLimit) {
    const Bytes file = read_file(kSample);
    {
        MemorySource failing(file, 4096, 8192);
        const Model m = asf_inspect::inspect(failing);
        EXPECT_EQ(m.outcome.kind, Kind::input_error);
        EXPECT_EQ(describe(m.outcome), "input error: Input/output error (at byte 8192)");
    }
    {
        Recorder stopper;
        stopper.stop_at_header = true;
        const Model m = inspect_bytes(file, 1 << 20, &stopper);
        EXPECT_EQ(m.outcome.kind, Kind::stopped);
        EXPECT_TRUE(stopper.payloads.empty());
    }
    {
        Recorder recorder;
        Options options;
        options.max_media_object = 1000;
        const Model m = inspect_bytes(file, 1 << 20, &recorder, options);
        EXPECT_EQ(m.outcome.kind, Kind::input_error);
        EXPECT_EQ(describe(m.outcome).rfind("media object ", 0), 0u) << describe(m.outcome);
        // Streams whose bytes nobody wants are not limited.
        Recorder counting;
        counting.wanted = [](uint8_t) { return false; };
        EXPECT_EQ(inspect_bytes(file, 1 << 20, &counting, options).outcome.kind, Kind::ok);
    }
}

// ---- Memory ----

TEST(InspectBudget, HostileHeadersStayWithinTheBudget) {
    // 2,400 distinct 64 KiB tag objects (157 MB of header), streamed.
    const uint64_t count = 2400;
    Bytes tag = object(guids::extended_content_description, le16(1) + le16(20) +
                                                                repeat('A', 20) + le16(0) +
                                                                le16(65000) + repeat('v', 65000));
    const Bytes properties = file_properties({});
    const uint64_t header_size = 30 + properties.size() + count * tag.size();
    Bytes prefix = guid(guids::header) + le64(header_size) + le32((uint32_t)count + 1) +
                   Bytes{1, 2} + properties;
    RepeatSource source(prefix, tag, count);
    Options options;
    options.memory_budget = 4u << 20;
    const Model m = asf_inspect::inspect(source, options);
    EXPECT_EQ(m.input_bytes, header_size);
    // A header with no Data Object after it.
    EXPECT_EQ(m.outcome.kind, Kind::truncated) << describe(m.outcome);
    EXPECT_LE(m.memory_used, options.memory_budget);
    EXPECT_GT(m.memory_used, options.memory_budget / 2);
    EXPECT_TRUE(m.budget_exhausted);
    EXPECT_EQ(m.objects.size(), count + 2);

    // Bitrate Mutual Exclusion Objects of 65,535 streams each: the records
    // kept stop at the budget, the rest are counted.
    Bytes exclusion = guid(guids::mutex_bitrate) + le16(65535);
    for (uint32_t i = 0; i < 65535; i++) exclusion += le16((uint16_t)(i % 127 + 1));
    const Bytes exclusion_object = object(guids::bitrate_mutual_exclusion, exclusion);
    const uint64_t exclusions = 200;
    RepeatSource mutex(guid(guids::header) +
                           le64(30 + properties.size() + exclusions * exclusion_object.size()) +
                           le32((uint32_t)exclusions + 1) + Bytes{1, 2} + properties,
                       exclusion_object, exclusions);
    const Model x = asf_inspect::inspect(mutex, options);
    EXPECT_LE(x.memory_used, options.memory_budget);
    EXPECT_TRUE(x.budget_exhausted);
    EXPECT_GT(x.records_not_kept, 0u);
    EXPECT_EQ(x.objects.size(), exclusions + 2);

    // A Codec List that declares 0xFFFFFFFF entries and holds one.
    const Bytes codecs = object(guids::codec_list, repeat(0, 16) + le32(0xFFFFFFFF) + le16(2) +
                                                       le16(2) + Bytes{'a', 0, 'b', 0} + le16(0) +
                                                       le16(0));
    const Model c = inspect_bytes(header_object({properties, codecs}));
    EXPECT_EQ(c.codecs.size(), 1u);
    EXPECT_LT(c.memory_used, 4096u);
    EXPECT_EQ(c.problems.size(), 1u);

    // Objects past the listing cap are counted, not kept.
    Options listing;
    listing.max_listed_objects = 100;
    RepeatSource small(guid(guids::header) + le64(30 + 24 * 5000ull) + le32(5000) + Bytes{1, 2},
                       padding_object(0), 5000);
    const Model capped = asf_inspect::inspect(small, listing);
    EXPECT_EQ(capped.objects.size(), 100u);
    EXPECT_EQ(capped.objects_not_listed, 5001u - 100u);
}

// ---- Timeline ----

TEST(InspectTimeline, BinsMergeInPairsAndKeepEveryByte) {
    asf_inspect::TimelineBuilder builder(4);
    uint64_t total = 0;
    for (int64_t ms = -100; ms < 10000; ms += 250) {
        builder.payload(1, ms, 10);
        builder.key_frame(1, ms);
        total += 10;
    }
    const asf_inspect::Timeline t = builder.build(0, 0);
    ASSERT_EQ(t.streams.size(), 1u);
    EXPECT_EQ(t.bin_ms, 4000u);  // 1 s bins doubled twice to hold 10 s in 4 bins
    EXPECT_LE(t.streams[0].bytes.size(), 4u);
    uint64_t binned = 0;
    for (uint64_t b : t.streams[0].bytes) binned += b;
    EXPECT_EQ(binned, total);
    EXPECT_LE(t.streams[0].key_frame_ms.size(), 4u);
    EXPECT_EQ(t.streams[0].key_frame_ms.front(), 0u);  // negative times count as 0
}

// ---- Audio spread ----

// `ffmpeg -nostdin -i tika-testasf.asf -map 0:a -c copy -f framemd5 -`: the
// span-7 Voxware stream. FFmpeg unscrambles the 2,240-byte objects (7 x 320)
// and passes the shorter ones as stored, with a warning; so do we.
const char *const kTikaAudioMd5[] = {
    "5d1593fbb6de17bd295051f5a67b432d", "31b274e3e2cb960acef19c5e4c9fedb8",
    "2a650674c2a912bf4798c57488912228", "cc2e4039dc7390d22e0a33e37d5d488b",
    "75b9a89a4350c97b39cfd063004033a2", "c1a0dfd795f384396b6467592c6f9b4a",
    "810d5e59b395e04730d1aae123c4790f", "1b139e571f532f2f981ae85b054d0f0e",
    "34fa4acc659aa0d59c7b4e78a7b595fc", "a2dd26d1ad3110961cbe66e2e9863b95",
    "e0e9927a3b2a869ed5c56c7e2c84f89b"};
const int64_t kTikaAudioPts[] = {192, 2432, 4672, 6912, 9152, 11392, 13632, 13952, 14272, 14592, 14912};

TEST(InspectAudioSpread, UnscrambledObjectsEqualFfmpeg) {
    const Bytes file = read_file(corpus("tika-testasf.asf"));
    auto audio_objects = [&](bool unscramble, Model &model) {
        Recorder recorder;
        recorder.wanted = [](uint8_t s) { return s == 1; };
        Options options;
        options.unscramble = unscramble;
        model = inspect_bytes(file, 1 << 20, &recorder, options);
        std::vector<std::pair<Bytes, int64_t>> objects;
        for (std::size_t i = 0; i < recorder.objects.size(); i++)
            if (recorder.objects[i].stream == 1)
                objects.emplace_back(recorder.object_bytes[i], recorder.objects[i].pts_ms.value_or(-1));
        return objects;
    };
    Model m, stored_model;
    const auto objects = audio_objects(true, m);
    const auto stored = audio_objects(false, stored_model);
    ASSERT_EQ(m.outcome.kind, Kind::ok) << describe(m.outcome);
    const auto *voxware = stream(m, 1);
    ASSERT_TRUE(voxware && voxware->spread);
    // The stream's Error Correction Data, as the decoders read it.
    EXPECT_EQ(voxware->spread->span, 7);
    EXPECT_EQ(voxware->spread->virtual_packet_length, 320);
    EXPECT_EQ(voxware->spread->virtual_chunk_length, 64);
    EXPECT_TRUE(voxware->unscrambled);
    EXPECT_FALSE(stream(stored_model, 1)->unscrambled);

    std::vector<std::string> md5s;
    std::vector<int64_t> pts;
    ASSERT_EQ(objects.size(), stored.size());
    for (std::size_t i = 0; i < objects.size(); i++) {
        md5s.push_back(md5_hex(objects[i].first.data(), objects[i].first.size()));
        pts.push_back(objects[i].second);
        // Only the span x virtual packet objects change; the rest are as stored.
        EXPECT_EQ(objects[i].first != stored[i].first, objects[i].first.size() == 7 * 320) << i;
    }
    EXPECT_EQ(md5s, std::vector<std::string>(std::begin(kTikaAudioMd5), std::end(kTikaAudioMd5)));
    EXPECT_EQ(pts, std::vector<int64_t>(std::begin(kTikaAudioPts), std::end(kTikaAudioPts)));

    // The matrix itself: chunk k of the real order is stored at row k / span,
    // column k % span, columns one after another.
    asf_inspect::AudioSpread spread;
    spread.span = 3;
    spread.virtual_packet_length = 4;
    spread.virtual_chunk_length = 2;
    EXPECT_FALSE(asf_inspect::spread_applies(spread, 10));
    ASSERT_TRUE(asf_inspect::spread_applies(spread, 12));
    const Bytes in = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    Bytes out(12);
    asf_inspect::unscramble(spread, in.data(), in.size(), out.data());
    EXPECT_EQ(out, (Bytes{0, 1, 4, 5, 8, 9, 2, 3, 6, 7, 10, 11}));
}

}  // namespace
