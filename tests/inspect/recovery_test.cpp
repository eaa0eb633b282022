// Reading past damage: a table of damage as it happens to stored files, over
// generated and real files. Each case knows, from the undamaged file, which
// media objects lie in packets the damage touches; every other one must come
// out byte for byte, and nothing may come out that the file does not hold.
// Where the damage breaks a packet's framing the packet's objects must be
// dropped whole; damage inside payload data passes every check (as it does
// for every player) and is only counted.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "asf_builder.h"
#include "asf_inspect/inspect.h"
#include "asf_inspect/json.h"

namespace {

using asf_test::Bytes;
using asf_inspect::Model;
using asf_inspect::Options;

class MemorySource : public asf_inspect::Source {
public:
    MemorySource(const Bytes &bytes, std::size_t step) : bytes_(bytes), step_(step) {}
    int64_t read(uint8_t *buffer, std::size_t capacity) override {
        const std::size_t n = std::min({capacity, step_, bytes_.size() - at_});
        std::copy_n(bytes_.data() + at_, n, buffer);
        at_ += n;
        return (int64_t)n;
    }

private:
    const Bytes &bytes_;
    std::size_t step_, at_ = 0;
};

// (stream, media object number, presentation time): unique in these files.
using Key = std::tuple<int, uint32_t, int64_t>;

struct Object {
    Bytes bytes;
    std::set<uint64_t> packets;  // the data packets its payloads lie in
};

// Every media object with its bytes, and the packets of its payloads.
class Collector : public asf_inspect::Observer {
public:
    bool wants_bytes(uint8_t) const override { return true; }
    bool payload(const asf_inspect::Payload &p) override {
        pending_[p.stream].insert(p.packet);
        return true;
    }
    bool media_object(const asf_inspect::MediaObject &o) override {
        const Key key{o.stream, o.number, o.time_ms ? (int64_t)*o.time_ms : -1};
        Object &object = objects[key];
        EXPECT_TRUE(object.bytes.empty()) << "object met twice: stream " << (int)o.stream << " number "
                                          << o.number;
        object.bytes.assign(o.data, o.data + o.size);
        object.packets = std::move(pending_[o.stream]);
        pending_[o.stream].clear();
        order.push_back(key);
        return true;
    }
    std::map<Key, Object> objects;
    std::vector<Key> order;

private:
    std::map<int, std::set<uint64_t>> pending_;
};

struct Read {
    Model model;
    Collector objects;
};

Read read(const Bytes &bytes, std::size_t step = SIZE_MAX, bool strict = false) {
    Read r;
    MemorySource source(bytes, step);
    Options options;
    options.strict = strict;
    r.model = asf_inspect::inspect(source, options, &r.objects);
    return r;
}

Bytes file_of(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Where the packets lie in the undamaged file.
struct Grid {
    uint64_t first = 0, size = 0, count = 0, data_end = 0;
    uint64_t start(uint64_t packet) const { return first + packet * size; }
    std::set<uint64_t> touched(uint64_t from, uint64_t to) const {  // bytes [from, to)
        std::set<uint64_t> packets;
        for (uint64_t at = std::max(from, first); at < std::min(to, data_end); at += 1) {
            packets.insert((at - first) / size);
            at = first + ((at - first) / size + 1) * size - 1;
        }
        return packets;
    }
};

Grid grid_of(const Model &m) {
    Grid g;
    for (const auto &node : m.objects)
        if (node.name == "ASF_Data_Object" && node.depth == 0) {
            g.first = node.offset + 50;
            g.data_end = node.offset + node.size;
        }
    g.size = m.properties.minimum_packet_size;
    g.count = (g.data_end - g.first) / g.size;
    return g;
}

struct Damage {
    std::string name;
    // Damages a copy of the file; says which packets it touches.
    std::function<std::set<uint64_t>(Bytes &, const Grid &)> apply;
    bool framing_only;  // every touched packet fails a check: its objects never come out
};

std::set<uint64_t> zero(Bytes &b, const Grid &g, uint64_t at, uint64_t length) {
    length = std::min<uint64_t>(length, b.size() - at);
    std::fill_n(b.begin() + (std::ptrdiff_t)at, length, 0);
    return g.touched(at, at + length);
}

std::set<uint64_t> invert_packet_starts(Bytes &b, const Grid &g, std::vector<uint64_t> packets) {
    for (uint64_t p : packets) b[g.start(p)] ^= 0xFF;
    return std::set<uint64_t>(packets.begin(), packets.end());
}

const std::vector<Damage> &damages() {
    static const std::vector<Damage> table = {
        {"4 KiB sector of zeros",
         [](Bytes &b, const Grid &g) {
             const uint64_t mid = g.first + (g.data_end - g.first) * 45 / 100;
             return zero(b, g, mid / 4096 * 4096, 4096);
         },
         false},
        {"64 KiB hole",
         [](Bytes &b, const Grid &g) { return zero(b, g, g.first + (g.data_end - g.first) / 3, 65536); },
         false},
        {"inverted byte at a packet's start",
         [](Bytes &b, const Grid &g) { return invert_packet_starts(b, g, {g.count / 2}); }, true},
        {"eight flipped bits",
         [](Bytes &b, const Grid &g) {
             std::set<uint64_t> packets;
             for (uint64_t i = 0; i < 8; i++) {
                 const uint64_t at = g.first + (g.data_end - g.first) * (2 * i + 1) / 16;
                 b[at] ^= (uint8_t)(1u << i);
                 packets.insert((at - g.first) / g.size);
             }
             return packets;
         },
         false},
        {"100 bytes lost from the middle",
         [](Bytes &b, const Grid &g) {
             const uint64_t at = g.first + (g.data_end - g.first) / 2 + 17;
             b.erase(b.begin() + (std::ptrdiff_t)at, b.begin() + (std::ptrdiff_t)at + 100);
             return g.touched(at, at + 100);
         },
         false},
        {"damaged index",
         [](Bytes &b, const Grid &g) {
             if (g.data_end + 60 <= b.size()) zero(b, g, g.data_end + 24, 32);
             return std::set<uint64_t>();
         },
         false},
        {"damaged last packet",
         [](Bytes &b, const Grid &g) { return invert_packet_starts(b, g, {g.count - 1}); }, true},
        {"two adjacent packets",
         [](Bytes &b, const Grid &g) { return invert_packet_starts(b, g, {g.count / 3, g.count / 3 + 1}); },
         true},
        {"every packet",
         [](Bytes &b, const Grid &g) {
             std::vector<uint64_t> all;
             for (uint64_t p = 0; p < g.count; p++) all.push_back(p);
             return invert_packet_starts(b, g, all);
         },
         true},
    };
    return table;
}

struct Figures {
    std::size_t kept = 0, expected = 0, dropped_in_damage = 0, corrupt = 0;
};

// Reads the damaged copy and checks it against the undamaged file's objects.
Figures check_case(const Bytes &original, const Read &clean, const Damage &damage,
                   const std::string &what, bool every_read_size) {
    SCOPED_TRACE(what + ": " + damage.name);
    const Grid g = grid_of(clean.model);
    Bytes damaged = original;
    const std::set<uint64_t> touched = damage.apply(damaged, g);
    const Read got = read(damaged);
    Figures f;
    for (const auto &[key, object] : clean.objects.objects) {
        bool hit = false;
        for (uint64_t p : object.packets) hit = hit || touched.count(p);
        auto it = got.objects.objects.find(key);
        if (!hit) {
            f.expected++;
            EXPECT_TRUE(it != got.objects.objects.end())
                << "sound object lost: stream " << std::get<0>(key) << " number " << std::get<1>(key)
                << " time " << std::get<2>(key);
            if (it != got.objects.objects.end()) {
                EXPECT_EQ(it->second.bytes, object.bytes) << "sound object changed: number " << std::get<1>(key);
                f.kept++;
            }
        } else if (it == got.objects.objects.end()) {
            f.dropped_in_damage++;
        } else {
            EXPECT_FALSE(damage.framing_only) << "object of a broken packet came out: number " << std::get<1>(key);
            if (it->second.bytes == object.bytes) f.kept++; else f.corrupt++;
        }
    }
    for (const auto &entry : got.objects.objects)
        EXPECT_TRUE(clean.objects.objects.count(entry.first))
            << "an object the file does not hold: number " << std::get<1>(entry.first);
    if (damage.framing_only) {
        EXPECT_TRUE(got.model.recovery.damaged());
    }
    // The same model whatever the read sizes, also past damage.
    const std::string json = asf_inspect::to_json(got.model);
    std::vector<std::size_t> steps = {7, 4096};
    if (every_read_size) steps.push_back(1);
    for (std::size_t step : steps) {
        const Read again = read(damaged, step);
        EXPECT_EQ(asf_inspect::to_json(again.model), json) << "read size " << step;
        EXPECT_EQ(again.objects.order, got.objects.order) << "read size " << step;
    }
    return f;
}

void run_table(const std::string &path, const std::string &name) {
    const Bytes original = file_of(path);
    ASSERT_FALSE(original.empty()) << path;
    const Read clean = read(original, SIZE_MAX, true);
    ASSERT_EQ(clean.model.outcome.kind, asf_inspect::Outcome::Kind::ok) << path;
    ASSERT_FALSE(clean.objects.objects.empty());
    for (const Damage &damage : damages()) {
        const Figures f = check_case(original, clean, damage, name, damage.name == damages()[2].name);
        std::printf("%s: %s: %zu of %zu objects kept (%zu sound of %zu), %zu dropped, %zu corrupt\n",
                    name.c_str(), damage.name.c_str(), f.kept, clean.objects.objects.size(),
                    f.expected, f.expected, f.dropped_in_damage, f.corrupt);
    }
}

TEST(Recovery, DamageTableOnTheSample) {
    run_table(ASF_INSPECT_SAMPLES_DIR "/sample.wmv", "sample.wmv");
}

TEST(Recovery, DamageTableOnRealFiles) {
    for (const char *name : {"winus-ladybug.wmv", "wincs-house.wma", "fatesuite-wmv8_x8intra.wmv"})
        run_table(std::string(ASF_INSPECT_CORPUS_DIR) + "/" + name, name);
}

// The example of the report: byte 97133, the first of data packet 30 of 71,
// inverted. The packet's five objects are lost, the other 182 come out.
TEST(Recovery, OneInvertedByteCostsItsPacket) {
    Bytes bytes = file_of(ASF_INSPECT_SAMPLES_DIR "/sample.wmv");
    bytes[97133] ^= 0xFF;
    const Read strict = read(bytes, SIZE_MAX, true);
    EXPECT_EQ(strict.model.outcome.kind, asf_inspect::Outcome::Kind::format_error);
    EXPECT_TRUE(strict.model.recovery.regions.empty());
    const Read got = read(bytes);
    EXPECT_EQ(got.model.outcome.kind, asf_inspect::Outcome::Kind::ok);
    EXPECT_EQ(got.objects.objects.size(), 182u);
    const asf_inspect::Recovery &r = got.model.recovery;
    ASSERT_EQ(r.regions.size(), 1u);
    EXPECT_EQ(r.regions[0].offset, 97133u);
    EXPECT_EQ(r.regions[0].end, 97133u + 3200);
    EXPECT_EQ(r.regions[0].first_packet, 30u);
    EXPECT_EQ(r.regions[0].packets, 1u);
    EXPECT_EQ(r.packets_lost, 1u);
    EXPECT_EQ(r.media_objects_lost, 5u);
    EXPECT_NE(r.regions[0].reason.find("at byte 97134"), std::string::npos) << r.regions[0].reason;
    ASSERT_EQ(r.regions[0].streams.size(), 2u);
    EXPECT_EQ(r.regions[0].streams[0].media_objects + r.regions[0].streams[1].media_objects, 5u);
    for (const asf_inspect::LostMedia &lost : r.regions[0].streams) {
        ASSERT_TRUE(lost.from_pts_ms && lost.to_pts_ms);
        EXPECT_LT(*lost.from_pts_ms, *lost.to_pts_ms);
    }
    uint64_t kept = 0;
    for (const asf_inspect::Stream &s : got.model.streams) kept += s.totals.media_objects;
    EXPECT_EQ(kept, 182u);
}

// Bytes lost in the Data Object end it early, at the index that follows:
// its packets are not all there, but the input is not cut, and the media
// objects of its last packet come out whole (as FFmpeg gives them: 275 of
// debian-mimetype-asf.asf's 277 with 100 bytes lost from the middle).
TEST(Recovery, BytesLostEndTheDataObjectEarlyNotCut) {
    const Bytes original = file_of(ASF_INSPECT_CORPUS_DIR "/debian-mimetype-asf.asf");
    const Read clean = read(original, SIZE_MAX, true);
    const Grid g = grid_of(clean.model);
    Bytes bytes = original;
    const uint64_t at = g.first + (g.data_end - g.first) / 2 + 17;
    bytes.erase(bytes.begin() + (std::ptrdiff_t)at, bytes.begin() + (std::ptrdiff_t)at + 100);
    const Read got = read(bytes);
    EXPECT_EQ(got.model.outcome.kind, asf_inspect::Outcome::Kind::ok) << got.model.outcome.message;
    EXPECT_EQ(got.objects.objects.size(), clean.objects.objects.size() - 2);
    EXPECT_EQ(got.model.recovery.media_objects_lost, 2u);
    // The last object of each stream is there, whole.
    for (const Key &last : {clean.objects.order.back(), clean.objects.order[clean.objects.order.size() - 2]}) {
        auto it = got.objects.objects.find(last);
        ASSERT_TRUE(it != got.objects.objects.end()) << std::get<1>(last);
        EXPECT_EQ(it->second.bytes, clean.objects.objects.at(last).bytes);
    }
}

}  // namespace

namespace {

using namespace asf_test;

// Known muxer deviations: read whole, each listed as a mend, no damage.
TEST(Recovery, ShortPacketLengthAndUncountedPaddingAreMended) {
    // GStreamer's asfmux: Packet_Length 50 of a 64-byte packet, Padding_Length
    // making up the other 14 bytes.
    PacketOptions o;
    o.packet_length_type = 2;
    o.padding_length_type = 2;
    Payload p;
    p.media_object_number = 1;
    p.replicated_data = replicated(20, 100);
    p.data = ramp(20);
    Bytes packet = data_packet(o, {normal_payload(p, false)});
    const uint16_t padding = (uint16_t)(packet[7] | packet[8] << 8);
    const uint16_t length = (uint16_t)(64 - padding);
    packet[5] = (uint8_t)length;
    packet[6] = (uint8_t)(length >> 8);
    Payload q = p;
    q.media_object_number = 2;
    q.replicated_data = replicated(20, 140);
    const Bytes sound = data_packet(o, {normal_payload(q, false)});
    FileProperties fp;
    fp.Data_Packets_Count = 2;
    const Bytes file = header_object({file_properties(fp), video_stream_properties(1, 16, 16, fourcc("WMV2"))}) +
                       data_object({packet, sound});
    const Read strict = read(file, SIZE_MAX, true);
    EXPECT_EQ(strict.model.outcome.kind, asf_inspect::Outcome::Kind::format_error);
    for (std::size_t step : {std::size_t(1), std::size_t(64), SIZE_MAX}) {
        const Read got = read(file, step);
        EXPECT_EQ(got.model.outcome.kind, asf_inspect::Outcome::Kind::ok) << step;
        EXPECT_EQ(got.objects.objects.size(), 2u) << step;
        EXPECT_FALSE(got.model.recovery.damaged());
        ASSERT_EQ(got.model.recovery.mends.size(), 1u);
        EXPECT_EQ(got.model.recovery.mends[0].packet, 0u);
        EXPECT_NE(got.model.recovery.mends[0].message.find("Packet_Length " + std::to_string(length)),
                  std::string::npos);
    }
    // A 2003 Windows Media encoder: Padding_Length 0, 1,462 bytes after the
    // last payload; FFmpeg reads 57 media objects.
    const Bytes hachoir = Bytes(file_of(ASF_INSPECT_CORPUS_DIR "/hachoir-matrix_ping_pong.wmv"));
    const Read old = read(hachoir);
    EXPECT_EQ(old.objects.objects.size(), 57u);
    EXPECT_EQ(old.model.recovery.mends.size(), 13u);
    EXPECT_FALSE(old.model.recovery.damaged());
    EXPECT_LT(read(hachoir, SIZE_MAX, true).objects.objects.size(), 10u);
}

// Bytes after the header that are no object, before the Data Object: the
// Header Object's Size is where its children end, and they give every tag
// (mutagen reads 38 and 6).
TEST(Recovery, BytesAfterTheHeaderAreSetAside) {
    for (const auto &[name, tags] : {std::pair<const char *, std::size_t>{"mediafile-full.wma", 38},
                                     {"mediafile-unparseable.wma", 6}}) {
        const Read got = read(file_of(std::string(ASF_INSPECT_CORPUS_DIR) + "/" + name));
        EXPECT_EQ(got.objects.objects.size(), 22u) << name;
        EXPECT_EQ(got.model.attributes.size(), tags) << name;
        ASSERT_EQ(got.model.recovery.regions.size(), 1u) << name;
        EXPECT_EQ(got.model.recovery.regions[0].packets, 0u);
        EXPECT_EQ(got.model.outcome.kind, asf_inspect::Outcome::Kind::ok) << name;
    }
    // With a Stream Properties Object before them set aside too, whatever the reads.
    Bytes bytes = file_of(ASF_INSPECT_CORPUS_DIR "/mediafile-full.wma");
    bytes[2496 + 24 + 70 + 1] ^= 0xC4;  // Codec_Specific_Data_Size 50186
    const Read got = read(bytes);
    EXPECT_EQ(got.objects.objects.size(), 22u);
    ASSERT_EQ(got.model.recovery.regions.size(), 2u);
    EXPECT_EQ(got.model.recovery.regions[0].offset, 2496u);
    EXPECT_EQ(got.model.recovery.regions[1].offset, 3781u);
    for (std::size_t step : {std::size_t(13), std::size_t(4096)})
        EXPECT_EQ(asf_inspect::to_json(read(bytes, step).model), asf_inspect::to_json(got.model)) << step;
}

}  // namespace

namespace {

// Damage in the header, as one flipped byte or a bad length leaves it. The
// library fails (or reads on past the object's end) where an object's
// inner lengths break its Size, or where the Header Object's Size is not
// where its children end; read past damage, the object is set aside from the
// library's reading and the rest of the header is read. FFmpeg, ffprobe and
// mediainfo read every stream and every media object of each of these.
struct HeaderDamage {
    std::string name;
    // Damages a copy; false when the file has no object for it.
    std::function<bool(Bytes &, const Model &)> apply;
    bool library_fails;  // a damaged region is listed (else only a decode problem)
};

const asf_inspect::ObjectNode *first_node(const Model &m, const std::string &name, bool last = false) {
    const asf_inspect::ObjectNode *found = nullptr;
    for (const auto &node : m.objects)
        if (node.name == name && (!found || last)) found = &node;
    return found;
}

void put_le(Bytes &b, uint64_t at, uint64_t value, unsigned width) {
    for (unsigned i = 0; i < width; i++) b[at + i] = (uint8_t)(value >> (8 * i));
}

uint64_t get_le(const Bytes &b, uint64_t at, unsigned width) {
    uint64_t value = 0;
    for (unsigned i = 0; i < width; i++) value |= (uint64_t)b[at + i] << (8 * i);
    return value;
}

// The first Stream Properties Object's codec data length (BITMAPINFOHEADER
// size or Codec_Specific_Data_Size) changed by `change`.
bool change_codec_length(Bytes &b, const Model &m, int64_t change, bool flip_high_byte) {
    const auto *spo = first_node(m, "ASF_Stream_Properties_Object");
    if (!spo) return false;
    const uint64_t body = spo->offset + 24;
    const bool video = b[body] == 0xC0 && b[body + 1] == 0xEF;  // BC19EFC0-...
    const uint64_t at = body + (video ? 65 : 70);
    const unsigned width = video ? 4 : 2;
    if (flip_high_byte)
        b[at + width - 1] ^= 0xC4;
    else
        put_le(b, at, get_le(b, at, width) + (uint64_t)change, width);
    return true;
}

const std::vector<HeaderDamage> &header_damages() {
    static const std::vector<HeaderDamage> table = {
        {"codec data length past the Stream Properties' Size (one byte XOR 0xC4)",
         [](Bytes &b, const Model &m) { return change_codec_length(b, m, 0, true); }, true},
        {"codec data length 2 short of the Stream Properties' Size",
         [](Bytes &b, const Model &m) { return change_codec_length(b, m, -2, false); }, true},
        {"Error_Correction_Data_Length past the last Stream Properties' Size",
         [](Bytes &b, const Model &m) {
             const auto *spo = first_node(m, "ASF_Stream_Properties_Object", true);
             if (spo) put_le(b, spo->offset + 24 + 44, 0x10000000, 4);
             return spo != nullptr;
         },
         true},
        {"Bitrate_Records_Count past the Stream Bitrate Properties' Size",
         [](Bytes &b, const Model &m) {
             const auto *sbp = first_node(m, "ASF_Stream_Bitrate_Properties_Object");
             if (sbp) put_le(b, sbp->offset + 24, get_le(b, sbp->offset + 24, 2) + 100, 2);
             return sbp != nullptr;
         },
         true},
        {"a video stream's Reserved_Flags broken",
         [](Bytes &b, const Model &m) {
             for (const auto &node : m.objects)
                 if (node.name == "ASF_Stream_Properties_Object" && b[node.offset + 24] == 0xC0) {
                     b[node.offset + 24 + 54 + 8] ^= 0x10;
                     return true;
                 }
             return false;
         },
         true},
        {"Header Object Size ending inside its last child",
         [](Bytes &b, const Model &m) {
             const auto *data = first_node(m, "ASF_Data_Object");
             put_le(b, 16, data->offset - 10, 8);
             return true;
         },
         true},
        {"Header Object Size past the Data Object's start",
         [](Bytes &b, const Model &) {
             put_le(b, 16, get_le(b, 16, 8) + 100, 8);
             return true;
         },
         true},
        // The library passes these by their Size: only the model's decoders see them.
        {"Type_Specific_Data_Length past the Stream Properties' Size",
         [](Bytes &b, const Model &m) {
             const auto *spo = first_node(m, "ASF_Stream_Properties_Object");
             if (spo) put_le(b, spo->offset + 24 + 40, 0x10000, 4);
             return spo != nullptr;
         },
         false},
        {"a descriptor name length past the Extended Content Description's Size",
         [](Bytes &b, const Model &m) {
             const auto *ecd = first_node(m, "ASF_Extended_Content_Description_Object");
             if (ecd) put_le(b, ecd->offset + 24 + 2, 0x4000, 2);
             return ecd != nullptr;
         },
         false},
    };
    return table;
}

struct StreamKey {
    uint8_t number;
    asf_inspect::Stream::Type type;
    std::string codec;
    bool has_format;
    bool operator==(const StreamKey &o) const {
        return number == o.number && type == o.type && codec == o.codec && has_format == o.has_format;
    }
};

std::vector<StreamKey> streams_of(const Model &m) {
    std::vector<StreamKey> keys;
    for (const auto &s : m.streams)
        keys.push_back({s.number, s.type, s.codec, s.audio.has_value() || s.video.has_value()});
    return keys;
}

void run_header_table(const std::string &path, const std::string &name) {
    const Bytes original = file_of(path);
    ASSERT_FALSE(original.empty()) << path;
    const Read clean = read(original, SIZE_MAX, true);
    ASSERT_EQ(clean.model.outcome.kind, asf_inspect::Outcome::Kind::ok) << path;
    for (const HeaderDamage &damage : header_damages()) {
        SCOPED_TRACE(name + ": " + damage.name);
        Bytes damaged = original;
        if (!damage.apply(damaged, clean.model)) continue;
        const Read got = read(damaged);
        EXPECT_EQ(got.model.outcome.kind, asf_inspect::Outcome::Kind::ok) << got.model.outcome.message;
        EXPECT_TRUE(streams_of(got.model) == streams_of(clean.model));
        EXPECT_EQ(got.objects.order, clean.objects.order);
        for (const auto &[key, object] : clean.objects.objects) {
            auto it = got.objects.objects.find(key);
            ASSERT_TRUE(it != got.objects.objects.end()) << "lost: number " << std::get<1>(key);
            EXPECT_EQ(it->second.bytes, object.bytes) << "changed: number " << std::get<1>(key);
        }
        const asf_inspect::Recovery &r = got.model.recovery;
        EXPECT_EQ(r.media_objects_lost, 0u);
        EXPECT_EQ(r.packets_lost, 0u);
        if (damage.library_fails) {
            ASSERT_FALSE(r.regions.empty());
            const auto *data = first_node(clean.model, "ASF_Data_Object");
            for (const auto &region : r.regions) {
                EXPECT_LE(region.end, data->offset + 100) << region.reason;
                EXPECT_EQ(region.packets, 0u);
            }
            // The library's verdict stays: strict, the file fails or ends early.
            EXPECT_NE(read(damaged, SIZE_MAX, true).model.outcome.kind, asf_inspect::Outcome::Kind::ok);
        } else {
            EXPECT_FALSE(r.damaged()) << r.regions[0].reason;
            EXPECT_FALSE(got.model.problems.empty());
        }
        const std::string json = asf_inspect::to_json(got.model);
        for (std::size_t step : {std::size_t(7), std::size_t(4096)}) {
            const Read again = read(damaged, step);
            EXPECT_EQ(asf_inspect::to_json(again.model), json) << "read size " << step;
            EXPECT_EQ(again.objects.order, got.objects.order) << "read size " << step;
        }
    }
}

TEST(Recovery, HeaderDamageTable) {
    run_header_table(ASF_INSPECT_SAMPLES_DIR "/sample.wmv", "sample.wmv");
    for (const char *name : {"winus-ladybug.wmv", "wincs-house.wma"})
        run_header_table(std::string(ASF_INSPECT_CORPUS_DIR) + "/" + name, name);
}

// The report's example: sample.wmv with byte 806 XOR 0xC4, a Bitmap_Format_Data_Size
// of 3,288,334,380. The strict read ends as the library does, with no payload.
TEST(Recovery, StreamPropertiesPastTheirSizeAreSetAside) {
    Bytes bytes = file_of(ASF_INSPECT_SAMPLES_DIR "/sample.wmv");
    bytes[806] ^= 0xC4;
    const Read strict = read(bytes, SIZE_MAX, true);
    EXPECT_EQ(strict.model.outcome.kind, asf_inspect::Outcome::Kind::truncated);
    EXPECT_TRUE(strict.objects.objects.empty());
    const Read got = read(bytes, 1);
    EXPECT_EQ(got.model.outcome.kind, asf_inspect::Outcome::Kind::ok);
    EXPECT_EQ(got.objects.objects.size(), 187u);
    ASSERT_EQ(got.model.recovery.regions.size(), 1u);
    const asf_inspect::DamagedRegion &region = got.model.recovery.regions[0];
    EXPECT_EQ(region.offset, 714u);
    EXPECT_EQ(region.end, 847u);
    EXPECT_NE(region.reason.find("Bitmap_Format_Data_Size 3288334380"), std::string::npos) << region.reason;
    ASSERT_EQ(got.model.streams.size(), 2u);
    EXPECT_EQ(got.model.streams[0].totals.media_objects, 100u);
    ASSERT_TRUE(got.model.streams[0].video);
    EXPECT_EQ(got.model.streams[0].video->codec_data.size, 4u);
}

}  // namespace
