// The model does not depend on how the input is split into reads: its whole
// JSON (outcome, totals, timeline, objects, values) and everything an
// Observer is told are byte-identical whether the input comes whole, in
// 1-byte, 13-byte or 4096-byte reads or in random pieces. Over every corpus
// file, the generated files (the fuzz seeds, builder-made files, the inputs
// that once broke this) and cuts of each at a sample of offsets.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "asf_builder.h"
#include "inspect_transcript.h"

namespace {

using namespace asf_test;

// How the input is handed out: `piece` bytes per read (0: random pieces),
// with the same largest buffer for the library.
struct Reads {
    std::size_t piece;
    std::string name() const { return piece ? std::to_string(piece) + "-byte reads" : "random reads"; }
};

// The model alone; with an Observer that wants every byte; with one that
// stops the run part-way (the model then covers the same bytes).
enum class Way { model, observed, stopped };
constexpr Way kWays[] = {Way::model, Way::observed, Way::stopped};
const char *name_of(Way way) {
    return way == Way::model ? "model" : way == Way::observed ? "observed" : "stopped";
}

PassText inspect_one_way(const Bytes &input, Way way, std::size_t piece, uint32_t seed) {
    Transcript transcript;
    if (way == Way::stopped) transcript.stop_after = 3;
    const PassText text = inspect_as_text(input.data(), input.size(), piece, seed,
                                          way == Way::model ? nullptr : &transcript);
    // Every stream's bytes were asked for: no payload comes without them.
    EXPECT_FALSE(text.bytes_missing) << text.transcript;
    return text;
}

// Where two texts first differ, with some context.
std::string first_difference(const std::string &a, const std::string &b) {
    const std::size_t at = (std::size_t)(std::mismatch(a.begin(), a.begin() + (long)std::min(a.size(), b.size()),
                                                       b.begin()).first - a.begin());
    const std::size_t from = at > 80 ? at - 80 : 0;
    return "at character " + std::to_string(at) + ":\n  whole: " + a.substr(from, 200) +
           "\n  split: " + b.substr(from, 200);
}

// Read size 1 costs a callback per byte: it reads at most this much of an input.
constexpr std::size_t kByteReadsUpTo = 128 << 10;

// Every way at every read size, or for the cuts (to keep the time to
// seconds) the Observer alone (it sees everything the model sees) at 1, 13
// and random sizes.
void expect_split_invariant(const Bytes &input, const std::string &name, uint32_t seed,
                            bool every_way) {
    for (Way way : kWays) {
        if (!every_way && way != Way::observed) continue;
        std::vector<Reads> reads = {{13}, {0}};
        if (every_way && way != Way::stopped) reads.push_back({4096});
        if (input.size() <= kByteReadsUpTo) reads.push_back({1});
        const PassText whole = inspect_one_way(input, way, SIZE_MAX, seed);
        for (const Reads &r : reads) {
            const PassText split = inspect_one_way(input, way, r.piece, seed);
            ASSERT_TRUE(split.json == whole.json)
                << name << ", " << name_of(way) << ", " << r.name() << ": JSON differs "
                << first_difference(whole.json, split.json);
            ASSERT_TRUE(split.transcript == whole.transcript)
                << name << ", " << name_of(way) << ", " << r.name() << ": Observer calls differ "
                << first_difference(whole.transcript, split.transcript);
        }
    }
}

Bytes read_file(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The input and cuts of it: three in its first bytes (where the objects
// are), three further on, and a 1-byte read's share of a large input.
void expect_split_invariant_with_cuts(const Bytes &input, const std::string &name) {
    std::mt19937 random((uint32_t)fnv(input.data(), std::min<std::size_t>(input.size(), 4096)));
    expect_split_invariant(input, name, (uint32_t)random(), true);
    if (input.size() < 2 || ::testing::Test::HasFatalFailure()) return;
    std::vector<std::size_t> cuts;
    for (int k = 0; k < 3; k++) cuts.push_back(1 + random() % std::min<std::size_t>(input.size() - 1, 8192));
    for (int k = 0; k < 3; k++) cuts.push_back(1 + random() % (input.size() - 1));
    if (input.size() > kByteReadsUpTo) cuts.push_back(kByteReadsUpTo);
    for (std::size_t cut : cuts) {
        expect_split_invariant(Bytes(input.begin(), input.begin() + (long)cut),
                               name + " cut at " + std::to_string(cut), (uint32_t)random(), false);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

std::vector<std::string> files_in(const std::string &dir) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(dir, error))
        if (entry.is_regular_file() && entry.path().extension() != ".md")
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class CorpusFile : public ::testing::TestWithParam<std::string> {};

TEST_P(CorpusFile, SameModelWhateverTheReads) {
    const std::string path = std::string(ASF_INSPECT_CORPUS_DIR) + "/" + GetParam();
    expect_split_invariant_with_cuts(read_file(path), GetParam());
}

INSTANTIATE_TEST_SUITE_P(InspectSplit, CorpusFile, ::testing::ValuesIn(files_in(ASF_INSPECT_CORPUS_DIR)),
                         [](const ::testing::TestParamInfo<std::string> &param) {
                             std::string name = param.param;
                             for (char &c : name)
                                 if (!std::isalnum((unsigned char)c)) c = '_';
                             return name;
                         });

// The demuxer fuzzer's seeds (made by ffmpeg and by the builder, after their
// 4 control bytes) and the inputs that broke this split invariance once.
TEST(InspectSplit, GeneratedFilesAndReproductions) {
    std::vector<std::string> paths;
    for (const std::string &name : files_in(ASF_INSPECT_FUZZ_CORPUS_DIR))
        paths.push_back(std::string(ASF_INSPECT_FUZZ_CORPUS_DIR) + "/" + name);
    for (const std::string &name : files_in(ASF_INSPECT_REPRO_DIR))
        paths.push_back(std::string(ASF_INSPECT_REPRO_DIR) + "/" + name);
    ASSERT_GT(paths.size(), 10u);
    for (const std::string &path : paths) {
        Bytes input = read_file(path);
        if (path.find("/fuzz/") != std::string::npos) input.erase(input.begin(), input.begin() + 4);
        expect_split_invariant_with_cuts(input, path);
        if (HasFatalFailure()) return;
    }
}

// Builder-made files for what the corpus lacks: a payload that runs past its
// packet into the next (the library finds out only at that packet's end, so
// a cut before it is still being delivered), a Data Object too short for its
// own header, object headers and a malformed object straddling any read.
TEST(InspectSplit, BuilderMadeEdgeCases) {
    FileProperties fp;
    fp.Data_Packets_Count = 2;
    fp.Minimum_Data_Packet_Size = fp.Maximum_Data_Packet_Size = 128;
    Payload a;
    a.stream = 1;
    a.replicated_data = replicated(300, 100);
    a.data = ramp(20);
    Payload overflowing = a;
    overflowing.offset = 20;
    overflowing.data = ramp(30, 7);
    PacketOptions single;
    single.packet_size = 128;
    PacketOptions multi = single;
    multi.multiple = true;
    const Bytes first =
        data_packet(multi, {normal_payload(a, true), normal_payload(overflowing, true)});
    const Bytes second = data_packet(single, {normal_payload(a, false)});
    const Bytes header = header_object({file_properties(fp),
                                        video_stream_properties(1, 32, 16, fourcc("WMV2"), ramp(4))});
    // The second payload's Payload_Length (right before its 30 bytes) says
    // 120: it runs on into the next packet.
    Bytes overrun = first;
    const std::size_t data_at = (std::size_t)(std::search(overrun.begin(), overrun.end(),
                                                          overflowing.data.begin(),
                                                          overflowing.data.end()) - overrun.begin());
    overrun[data_at - 2] = 120;
    const Bytes unknown = object_with_size("01020304-0506-0708-090A-0B0C0D0E0F10", 0, {});
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"payload past its packet", header + data_object({overrun, second})},
        {"payload past its packet, then Size 0", header + data_object({overrun, second}) + unknown},
        {"Data Object too short for its header", header + object(guids::data, ramp(20)) + first},
        {"well-formed two packets", header + data_object({first, second}) +
                                        simple_index(10000000, {{0, 1}, {1, 1}})},
        {"Size 0 after the Data Object", header + data_object({first, second}) + unknown},
    };
    for (const auto &[name, bytes] : files) {
        expect_split_invariant_with_cuts(bytes, name);
        if (HasFatalFailure()) return;
    }
    // Stopped by the Observer just before an object that classifies the
    // input: whether the reads had brought that object's header must not
    // show. After each payload, at every read size up to past the file.
    const Bytes stopped_before = header + data_object({first, second}) + unknown;
    for (uint64_t payloads = 1; payloads <= 3; payloads++) {
        Transcript whole_observer;
        whole_observer.stop_after = payloads;
        const PassText whole =
            inspect_as_text(stopped_before.data(), stopped_before.size(), SIZE_MAX, 0, &whole_observer);
        for (std::size_t piece = 1; piece <= stopped_before.size(); piece++) {
            Transcript observer;
            observer.stop_after = payloads;
            const PassText split =
                inspect_as_text(stopped_before.data(), stopped_before.size(), piece, 0, &observer);
            ASSERT_TRUE(split.json == whole.json)
                << "stopped after " << payloads << " payloads, " << piece << "-byte reads: JSON differs "
                << first_difference(whole.json, split.json);
        }
    }
}

// Damaged copies read past the damage: the damage people bring (a sector of
// zeros, bytes lost mid-file, a packet's first byte inverted, bytes lost
// just before the Data Object's end, where a packet off the grid runs past
// it, a header object the library fails), the whole JSON and every Observer call compared at 1 (small files
// only), 13 and 4096-byte reads against the whole input.
TEST(InspectSplit, DamagedCopiesReadPastTheDamage) {
    struct Packets {
        std::size_t first = 0, size = 0, end = 0;  // of the undamaged file
        std::size_t file_properties = 0, stream_properties = 0;  // the first of each
    };
    using Damage = std::function<void(Bytes &, const Packets &)>;
    const std::vector<std::pair<std::string, Damage>> damages = {
        {"a 4 KiB sector of zeros",
         [](Bytes &b, const Packets &p) {
             const std::size_t at = (p.first + (p.end - p.first) / 2) / 4096 * 4096;
             std::fill(b.begin() + (long)at, b.begin() + (long)std::min(at + 4096, p.end), 0);
         }},
        {"100 bytes lost mid-file",
         [](Bytes &b, const Packets &) { b.erase(b.begin() + (long)b.size() / 2, b.begin() + (long)b.size() / 2 + 100); }},
        {"a packet's first byte inverted",
         [](Bytes &b, const Packets &p) { b[p.first + (p.end - p.first) / p.size / 2 * p.size] ^= 0xFF; }},
        {"bytes lost before the Data Object's end",
         [](Bytes &b, const Packets &p) {
             const std::size_t at = p.end - p.size - p.size / 2;
             b.erase(b.begin() + (long)at, b.begin() + (long)at + 24);
         }},
        // In the header: the library fails inside the object, which is set
        // aside, and the objects after the Data Object are read all the same.
        {"a Stream Properties Object's reserved flag set",
         [](Bytes &b, const Packets &p) { b[p.stream_properties + 24 + 48] |= 0x80; }},
        // Then, with packets of no fixed size, none is read past it.
        {"that flag, and the Maximum_Data_Packet_Size changed",
         [](Bytes &b, const Packets &p) {
             b[p.stream_properties + 24 + 48] |= 0x80;
             b[p.file_properties + 24 + 72] ^= 1;
         }},
    };
    const std::vector<std::pair<std::string, bool>> files = {  // the file, and whether 1-byte reads too
        {ASF_INSPECT_SAMPLES_DIR "/sample.wmv", false},
        {std::string(ASF_INSPECT_CORPUS_DIR) + "/wincs-house.wma", true},
        {std::string(ASF_INSPECT_CORPUS_DIR) + "/fatesuite-streaming_cbr-19k.wma", true},
        {std::string(ASF_INSPECT_CORPUS_DIR) + "/wincs-smooth.wmv", true},
        {std::string(ASF_INSPECT_CORPUS_DIR) + "/winus-ladybug.wmv", false},
        // Objects that stay open over many packets (screen captures).
        {std::string(ASF_INSPECT_CORPUS_DIR) + "/fatesuite-g2m2.asf", false},
        {std::string(ASF_INSPECT_CORPUS_DIR) + "/wincs-rendering.asf", false},
    };
    for (const auto &[path, byte_reads] : files) {
        const Bytes sound = read_file(path);
        PiecesSource source(sound.data(), sound.size(), SIZE_MAX, 0);
        const asf_inspect::Model model = asf_inspect::inspect(source);
        ASSERT_EQ(model.outcome.kind, asf_inspect::Outcome::Kind::ok) << path;
        Packets packets;
        packets.size = model.properties.minimum_packet_size;
        for (const asf_inspect::ObjectNode &node : model.objects)
            if (node.name == "ASF_Data_Object") {
                packets.first = (std::size_t)node.offset + 50;
                packets.end = (std::size_t)(node.offset + node.size);
            } else if (node.name == "ASF_Stream_Properties_Object" && packets.stream_properties == 0) {
                packets.stream_properties = (std::size_t)node.offset;
            } else if (node.name == "ASF_File_Properties_Object") {
                packets.file_properties = (std::size_t)node.offset;
            }
        ASSERT_TRUE(packets.size > 0 && packets.end >= packets.first + 4 * packets.size) << path;
        for (const auto &[damage_name, damage] : damages) {
            const std::string name = path + ", " + damage_name;
            Bytes damaged = sound;
            damage(damaged, packets);
            const PassText whole = inspect_one_way(damaged, Way::observed, SIZE_MAX, 0);
            // Read past the damage, not stopped by it.
            ASSERT_NE(whole.json.find("\"regions\":[{"), std::string::npos) << name << ": " << whole.json;
            std::vector<std::size_t> pieces = {13, 4096};
            if (byte_reads) pieces.push_back(1);
            for (std::size_t piece : pieces) {
                const PassText split = inspect_one_way(damaged, Way::observed, piece, 0);
                ASSERT_TRUE(split.json == whole.json)
                    << name << ", " << piece << "-byte reads: JSON differs " << first_difference(whole.json, split.json);
                ASSERT_TRUE(split.transcript == whole.transcript)
                    << name << ", " << piece << "-byte reads: Observer calls differ "
                    << first_difference(whole.transcript, split.transcript);
            }
        }
    }
}

}  // namespace
