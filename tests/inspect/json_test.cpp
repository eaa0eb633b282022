// to_json(): every model it renders, from an empty one to one with every
// optional record filled and real files, validates against
// docs/info.schema.json; bytes come out as base64 with their true size.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "asf_inspect/json.h"
#include "asf_inspect/names.h"
#include "object_walk.h"

namespace asf_inspect {
namespace {

// Kept bytes and true size are separate arguments, so a test can describe data that was cut short:
// two bytes with size 9000 stand for a 9000-byte field of which only the start was kept.
Blob blob(std::vector<uint8_t> bytes, uint64_t size) { return {std::move(bytes), size}; }

// One of each record, each optional present, so the schema sees every branch.
Model full_model() {
    Model m;
    m.input_bytes = 1234;
    m.framing = "http-streaming";
    m.outcome = {Outcome::Kind::format_error, 5170, "asf_data: f: c (at byte 5170)",
                 "asf_data", "parse_ASF_Data_Object", "Reserved == 0x0101", false, ""};
    m.input_size = 99999;
    m.properties.present = true;
    m.properties.start_time_ms = 0;
    Stream audio;
    audio.number = 1;
    audio.type = Stream::Type::audio;
    audio.audio = AudioFormat{};
    audio.audio->codec_data = blob({1, 2, 3}, 3);
    audio.spread = AudioSpread{7, 4096, 512, 1};
    audio.bitrate = 64000;
    // The negative presentation time on the next line makes the schema check cover a signed value,
    // which a time of 0 or more would not.
    audio.totals.first_time_ms = 3100;
    audio.totals.first_pts_ms = -5;
    Stream video;
    video.number = 2;
    video.type = Stream::Type::video;
    video.video = VideoFormat{};
    video.extended = ExtendedStream{};
    video.extended->names.push_back({0, "en-us", {"Camera 1", 18, false}});
    video.extended->payload_extensions.push_back({{}, "Timecode", 14, 0});
    video.frame_rate = 29.97;
    video.totals.frame_rate = 15.0;
    audio.totals.frame_header_bitrate = 64000;
    Stream image;
    image.number = 3;
    image.type = Stream::Type::jfif;
    image.image = ImageSize{640, 480};
    // The list copies the three streams, so any field set on audio, video or image after this line
    // would not reach the model.
    m.streams = {audio, video, image};
    m.id3.push_back({"TIT2", {"Piste 5", 8, false}});
    m.xmp = Text{"<x:xmpmeta/>", 12, false};
    const Value::Type types[] = {Value::Type::string, Value::Type::bytes, Value::Type::boolean,
                                 Value::Type::dword,  Value::Type::qword, Value::Type::word,
                                 Value::Type::guid};
    // Each value type gets the same single byte 0xFF with a claimed size of 10, so the wider
    // number types are rendered from fewer bytes than their width and must still satisfy the
    // schema.
    for (Value::Type type : types) {
        Attribute a;
        a.source = Attribute::Source::metadata_library;
        a.name = "WM/Test";
        a.value.type = type;
        a.value.bytes = blob({0xFF}, 10);
        m.attributes.push_back(a);
    }
    // A default-constructed record is enough here: one element makes the list non-empty, so the
    // schema's rules for its items are applied.
    m.pictures.push_back({});
    m.codecs.push_back({});
    m.markers.push_back({});
    m.script_command_types = {"URL"};
    m.script_commands.push_back({});
    m.languages = {"fr"};
    m.mutual_exclusions.push_back({{}, "language", {1, 2}});
    m.group_mutual_exclusions.push_back({{}, "bitrate", {{1}, {2, 3}}});
    m.stream_priorities.push_back({1, true});
    m.bandwidth_sharing.push_back({{}, "partial", 1, 2, {1}});
    m.index_parameters.push_back({"ASF_Index_Parameters_Object", 1000, {{1, 3}}});
    m.error_correction = ErrorCorrection{};
    m.protection.digital_signature = true;
    m.branding = ContentBranding{};
    m.compatibility = Compatibility{2, 1};
    m.indexes.push_back({});
    m.objects.push_back({});
    Timeline::Series series;
    series.bytes = {1, 2};
    m.timeline.streams.push_back(series);
    m.timeline.packet_fill = {0.5f};
    m.problems.push_back({"ASF_Metadata_Object", "Name_Length", 99, "Name_Length 70 runs past"});
    return m;
}

// Owns a fresh directory for one scope. The path is empty if it could not be created, so a test
// checks that before writing.
class TempDir {
public:
    TempDir() {
        // mkdtemp writes the generated name over the six X characters, so this has to be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/asf_inspect_json_XXXXXX";
        path_ = mkdtemp(pattern) ? pattern : "";
    }
    ~TempDir() {
        // The overload taking an error code reports failure without throwing a filesystem error;
        // an exception leaving a destructor would end the whole test program.
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// Writes each model to its own file, then validates all of them in a single Python run. The names
// become file names inside single quotes in a shell command, so they must be unique and hold no
// slash or quote.
TEST(Json, EveryRenderedModelValidatesAgainstTheSchema) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    std::vector<std::pair<std::string, Model>> models = {{"empty", Model{}}, {"full", full_model()}};
    models.emplace_back("sample", testing::decode_file(std::string(ASF_INSPECT_SAMPLE)));
    // The same full model with only the broadcast flag changed, so the schema has to accept both
    // the numbers of a file and the nulls of a broadcast.
    Model broadcast = full_model();
    broadcast.properties.broadcast = true;
    models.emplace_back("broadcast", broadcast);
    for (const char *name : {"wincs-multilang.wma", "musicmetadata-issue_57.wma",
                             "fatesuite-wmv_drm.wmv", "tika-testasf.asf", "wincs-rendering.asf",
                             "debian-mimetype-asf.asf"})
        models.emplace_back(name,
                            testing::decode_file(std::string(ASF_INSPECT_CORPUS_DIR) + "/" + name));
    // The macros must expand to string literals, since they are joined to their neighbours at
    // compile time. The space before each macro name is needed, or it would be read as a literal
    // suffix.
    std::string command = "/usr/bin/python3 " ASF_INSPECT_TESTS_DIR "/validate_json.py " ASF_INSPECT_SCHEMA;
    for (const auto &[name, model] : models) {
        const std::string path = dir.path() + "/" + name + ".json";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the validator opens it.
        std::ofstream(path) << to_json(model, 1);
        command += " '" + path + "'";
    }
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

TEST(Json, BytesAsBase64WithTheirTrueSizeAndTheSchemaVersion) {
    Model m;
    Stream s;
    s.audio = AudioFormat{};
    s.audio->codec_data = blob({'a', 'b', 'c', 'd'}, 4);
    s.audio->waveformatex = blob({0xFB, 0xFF}, 9000);
    m.streams.push_back(s);
    const std::string line = to_json(m, -1);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    const auto doc = nlohmann::json::parse(line);
    EXPECT_EQ(doc["schema_version"], kJsonSchemaVersion);
    const auto &audio = doc["streams"][0]["audio"];
    // The first three bytes "abc" give YWJj; the one left over, "d", gives ZA and two padding
    // signs.
    EXPECT_EQ(audio["codec_data"]["base64"], "YWJjZA==");
    // The bits 11111011 11111111 split into 62, 63 and, padded with two zero bits, 60: "+", "/"
    // and "8". This pins the standard alphabet, as the URL-safe one has "-" and "_" for the first
    // two.
    EXPECT_EQ(audio["waveformatex"]["base64"], "+/8=");
    EXPECT_EQ(audio["waveformatex"]["size"], 9000);
    EXPECT_EQ(audio["waveformatex"]["kept"], 2);
    // An absent record is written as an explicit null. The key must exist, because looking up a
    // missing key in a const document is not allowed.
    EXPECT_TRUE(doc["streams"][0]["video"].is_null());
}

// write_json streams the same document to_json returns, in both layouts.
// A broadcast's size, date, packet count and durations are undefined: null,
// not 0 and 1601-01-01. A file's are numbers, also when 0.
TEST(Json, UnknownIsNullNotZero) {
    Model m;
    m.properties.present = true;
    for (bool broadcast : {true, false}) {
        m.properties.broadcast = broadcast;
        // Taken by value on purpose: the parsed document is a temporary, and a reference to its
        // member would dangle after this line.
        const auto p = nlohmann::json::parse(to_json(m, -1))["properties"];
        // Comparing is_null() with the flag tests both directions: null for a broadcast, and not
        // null for a file even though these fields were left at their defaults.
        for (const char *field : {"file_size", "creation_date_100ns", "creation_date",
                                  "data_packets_count", "play_duration_100ns",
                                  "send_duration_100ns", "duration_ms", "overall_bitrate"})
            EXPECT_EQ(p[field].is_null(), broadcast) << field;
        EXPECT_EQ(p["preroll_ms"], 0);
    }
}

// The one date text of the document and of `asfdemux info`: whole seconds
// unless the file has a fraction, years past 9999 as they are.
TEST(Json, CreationDateText) {
    // Input counts 100 ns steps from 1601. 116444736000000000 is 11644473600 seconds, or 134774
    // days, which lands on 1970-01-01. One step more must show as .0000001, and a fraction keeps
    // all seven digits, trailing zeros included.
    const struct {
        uint64_t hundred_ns;
        const char *text;
    } cases[] = {{0, "1601-01-01T00:00:00Z"},
                 {116444736000000000u, "1970-01-01T00:00:00Z"},
                 {127962696264710000u, "2006-07-01T23:20:26.4710000Z"},
                 {116444736000000001u, "1970-01-01T00:00:00.0000001Z"},
                 {INT64_MAX, "30828-09-14T02:48:05.4775807Z"}};
    for (const auto &c : cases) {
        EXPECT_EQ(filetime_text(c.hundred_ns), c.text);
        Model m;
        m.properties.present = true;
        m.properties.creation_date_100ns = c.hundred_ns;
        EXPECT_EQ(nlohmann::json::parse(to_json(m, -1))["properties"]["creation_date"], c.text);
    }
}

TEST(Json, WrittenAsMadeEqualsTheWholeDocument) {
    const Model model = full_model();
    // -1 puts everything on one line, 0 breaks lines without indenting, and 2 indents by two
    // spaces.
    for (int indent : {-1, 0, 2}) {
        std::ostringstream out;
        write_json(model, out, indent);
        // The parse after this uses ordered_json because it keeps keys in the order written; plain
        // json sorts them, and the dump would then differ.
        EXPECT_EQ(out.str(), to_json(model, indent)) << indent;
        // nlohmann lays out a document it parsed the same way.
        EXPECT_EQ(out.str(), nlohmann::ordered_json::parse(out.str()).dump(indent)) << indent;
    }
}

}  // namespace
}  // namespace asf_inspect
