// plot_svg over models filled by hand: the document is well-formed XML (read
// back with expat), has one series per stream in stream order, marks the
// failure only on a failed input, escapes hostile text and stays bounded.
#include <expat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <cctype>
#include <string>
#include <vector>

#include "asf_inspect/model.h"
#include "asf_inspect/plot.h"

namespace asf_inspect {
namespace {

// What a reader of the SVG finds in it.
struct Parsed {
    bool well_formed = false;
    std::string error;
    std::string root;
    std::vector<std::string> series_streams;  // data-stream of each polyline.series
    std::map<std::string, int> classes;        // elements per class attribute
    std::string text;                          // all character data
};

Parsed parse(const std::string &svg) {
    Parsed parsed;
    XML_Parser parser = XML_ParserCreate("UTF-8");
    XML_SetUserData(parser, &parsed);
    XML_SetElementHandler(
        parser,
        [](void *data, const XML_Char *name, const XML_Char **attributes) {
            auto &p = *static_cast<Parsed *>(data);
            if (p.root.empty()) p.root = name;
            std::string klass, stream;
            for (int i = 0; attributes[i]; i += 2) {
                if (std::string(attributes[i]) == "class") klass = attributes[i + 1];
                if (std::string(attributes[i]) == "data-stream") stream = attributes[i + 1];
            }
            if (!klass.empty()) ++p.classes[klass];
            if (klass == "series" && std::string(name) == "polyline") p.series_streams.push_back(stream);
        },
        [](void *, const XML_Char *) {});
    XML_SetCharacterDataHandler(parser, [](void *data, const XML_Char *s, int length) {
        static_cast<Parsed *>(data)->text.append(s, static_cast<std::size_t>(length));
    });
    parsed.well_formed =
        XML_Parse(parser, svg.data(), static_cast<int>(svg.size()), XML_TRUE) == XML_STATUS_OK;
    if (!parsed.well_formed) parsed.error = XML_ErrorString(XML_GetErrorCode(parser));
    XML_ParserFree(parser);
    return parsed;
}

// A time tick in seconds ("0 s", "100 s"), not the title's "3 streams".
bool has_seconds_tick(const std::string &text) {
    for (std::size_t at = text.find(" s"); at != std::string::npos; at = text.find(" s", at + 1)) {
        const char next = at + 2 < text.size() ? text[at + 2] : '\0';
        if (at > 0 && std::isdigit(static_cast<unsigned char>(text[at - 1])) && next != 't' && next != ',')
            return true;
    }
    return false;
}

int count(const Parsed &svg, const std::string &klass) {
    const auto found = svg.classes.find(klass);
    return found == svg.classes.end() ? 0 : found->second;
}

Stream stream(uint8_t number, Stream::Type type, std::string codec, uint64_t objects,
              uint64_t key_frames) {
    Stream s;
    s.number = number;
    s.type = type;
    s.codec = std::move(codec);
    s.totals.media_objects = objects;
    s.totals.key_frames = key_frames;
    s.totals.last_pts_ms = 9500;
    return s;
}

// Three streams over ten seconds, read to the end.
Model good_model() {
    Model m;
    m.input_bytes = 500000;
    m.properties.present = true;
    m.properties.duration_ms = 10000;
    m.properties.file_size = 500000;
    m.properties.minimum_packet_size = m.properties.maximum_packet_size = 3200;
    m.streams = {stream(2, Stream::Type::video, "Windows Media Video 9", 250, 4),
                 stream(5, Stream::Type::audio, "WMA v2", 400, 400),
                 stream(1, Stream::Type::binary, "", 3, 0)};
    m.timeline.bin_ms = 1000;
    for (const Stream &s : m.streams) {
        Timeline::Series series;
        series.stream = s.number;
        for (uint64_t bin = 0; bin < 10; ++bin) series.bytes.push_back(1000 * s.number + 100 * bin);
        if (s.type == Stream::Type::video) series.key_frame_ms = {0, 2500, 5000, 7500};
        m.timeline.streams.push_back(series);
    }
    m.timeline.packets_per_bin = 2;
    m.timeline.packet_fill = std::vector<float>(75, 0.8f);
    ObjectNode header;
    header.name = "ASF_Header_Object";
    header.size = 5000;
    header.known = true;
    ObjectNode data = header;
    data.name = "ASF_Data_Object";
    data.offset = 5000;
    data.size = 495000;
    m.objects = {header, data};
    return m;
}

Model cut_model() {
    Model m = good_model();
    m.input_bytes = 250000;
    m.objects[1].complete = false;
    m.outcome.kind = Outcome::Kind::truncated;
    m.outcome.offset = 250000;
    m.outcome.message = "the input ends inside an object (at byte 250000)";
    return m;
}

TEST(Plot, OneSeriesPerStreamInStreamOrder) {
    const Parsed svg = parse(plot_svg(good_model()));
    ASSERT_TRUE(svg.well_formed) << svg.error;
    EXPECT_EQ(svg.root, "svg");
    EXPECT_EQ(svg.series_streams, (std::vector<std::string>{"2", "5", "1"}));
    EXPECT_EQ(count(svg, "packet-fill"), 1);
    // Key frames are drawn for the video stream only: in audio every object is one.
    EXPECT_EQ(count(svg, "key-frames"), 1);
}

TEST(Plot, StreamWithoutDataStillHasItsSeries) {
    Model m = good_model();
    m.timeline.streams.pop_back();  // stream 1 never had a payload
    const Parsed svg = parse(plot_svg(m));
    ASSERT_TRUE(svg.well_formed) << svg.error;
    EXPECT_EQ(svg.series_streams, (std::vector<std::string>{"2", "5", "1"}));
}

TEST(Plot, FailureMarkedOnlyOnAFailedInput) {
    const Parsed good = parse(plot_svg(good_model()));
    ASSERT_TRUE(good.well_formed) << good.error;
    EXPECT_EQ(good.classes.count("failure"), 0u);
    EXPECT_NE(good.text.find("every check passed"), std::string::npos);

    const Parsed cut = parse(plot_svg(cut_model()));
    ASSERT_TRUE(cut.well_formed) << cut.error;
    EXPECT_GE(count(cut, "failure"), 2);  // on the time panels and the object map
    EXPECT_EQ(count(cut, "failure-text"), 1);
    EXPECT_NE(cut.text.find("byte 250000"), std::string::npos);
}

TEST(Plot, TextFromTheInputIsEscaped) {
    Model m = good_model();
    m.streams[0].codec = "<script>alert(1)</script> & \"quotes\" \x01 \xff\xfe";
    m.objects[0].name = "</title><x>";
    const std::string text = plot_svg(m);
    const Parsed svg = parse(text);
    ASSERT_TRUE(svg.well_formed) << svg.error;
    EXPECT_EQ(text.find("<script>"), std::string::npos);
    EXPECT_NE(svg.text.find("<script>alert(1)</script> & \"quotes\""), std::string::npos);
    EXPECT_NE(svg.text.find("\xEF\xBF\xBD"), std::string::npos);  // U+FFFD for the bad bytes
}

TEST(Plot, SizeIsBoundedByTheTimeline) {
    Model m = good_model();
    m.streams.clear();
    m.timeline.streams.clear();
    for (uint8_t n = 1; n <= 127; ++n) {
        m.streams.push_back(stream(n, Stream::Type::video, "WMV3", 100000, 5000));
        Timeline::Series series;
        series.stream = n;
        series.bytes.assign(Timeline::kMaxBins, 123456);
        series.key_frame_ms.assign(Timeline::kMaxBins, 5000);
        m.timeline.streams.push_back(series);
    }
    m.timeline.packet_fill.assign(Timeline::kMaxBins, 0.5f);
    const std::string text = plot_svg(m);
    const Parsed svg = parse(text);
    ASSERT_TRUE(svg.well_formed) << svg.error;
    EXPECT_EQ(svg.series_streams.size(), 127u);
    EXPECT_LT(text.size(), 8u << 20);
}

TEST(Plot, EmptyModelIsStillAPicture) {
    Model m;
    m.outcome.kind = Outcome::Kind::empty;
    m.outcome.message = "no byte at all";
    const Parsed svg = parse(plot_svg(m));
    ASSERT_TRUE(svg.well_formed) << svg.error;
    EXPECT_TRUE(svg.series_streams.empty());
    EXPECT_NE(svg.text.find("no data: the input is empty"), std::string::npos);
    EXPECT_FALSE(has_seconds_tick(svg.text)) << "an empty time axis";
}

// Header-only and foreign inputs: a sentence, not empty axes ("0 s" six
// times) nor a map of "1 B (1 bytes)".
TEST(Plot, NoDataNoEmptyAxes) {
    Model header_only = good_model();
    header_only.timeline = Timeline{};
    header_only.objects.pop_back();
    header_only.input_bytes = 5000;
    header_only.outcome.kind = Outcome::Kind::truncated;
    header_only.outcome.message = "truncated: after the header";
    Model foreign;
    foreign.input_bytes = 1;
    foreign.outcome.kind = Outcome::Kind::not_asf;
    foreign.outcome.message = "not an ASF stream";
    struct Case { const Model &model; const char *said; bool map; };
    for (const Case &c : {Case{header_only, "no media data read", true},
                          Case{foreign, "no ASF data: the input is not an ASF stream", false}}) {
        const Parsed svg = parse(plot_svg(c.model));
        ASSERT_TRUE(svg.well_formed) << svg.error;
        EXPECT_EQ(count(svg, "no-data"), 1);
        EXPECT_NE(svg.text.find(c.said), std::string::npos) << svg.text;
        EXPECT_TRUE(svg.series_streams.empty());
        EXPECT_EQ(count(svg, "packet-fill") + count(svg, "key-frames"), 0);
        EXPECT_FALSE(has_seconds_tick(svg.text)) << svg.text;
        EXPECT_EQ(count(svg, "map-legend"), c.map ? 1 : 0);
        EXPECT_EQ(svg.text.find("(1 bytes)"), std::string::npos);
    }
}

// Every time tick in one format, chosen by the span: a 10-minute file has
// m:ss at whole minutes, never "100 s" beside "3:20"; fewer ticks at 400 px.
// (The title's "10 s," is the duration, not a tick.)
TEST(Plot, TimeTicksInOneFormat) {
    for (double width : {960.0, 400.0}) {
        Model m = good_model();
        m.properties.duration_ms = 600000;
        for (auto &s : m.streams) s.totals.last_pts_ms = 599000;
        m.timeline.streams[0].key_frame_ms.clear();  // its row's words hold "s" too
        m.streams[0].totals.key_frames = 0;
        PlotOptions options;
        options.width = width;
        const Parsed svg = parse(plot_svg(m, options));
        ASSERT_TRUE(svg.well_formed) << svg.error;
        EXPECT_FALSE(has_seconds_tick(svg.text)) << "a seconds tick on a minutes axis: " << svg.text;
        for (const char *tick : {"0:00", "10:00"}) EXPECT_NE(svg.text.find(tick), std::string::npos) << tick;
        // Steps of 2 minutes on a desktop, of 5 on a phone.
        EXPECT_EQ(svg.text.find("5:00") != std::string::npos, width < 640) << width;
        EXPECT_EQ(svg.text.find("2:00") != std::string::npos, width >= 640) << width;
    }
}

// The legend's kbit/s is the mean of the line as drawn; a stream with no
// data says so instead of taking the declared rate.
TEST(Plot, LegendAgreesWithTheLine) {
    Model m = good_model();
    m.streams[1].bitrate = 999000;
    m.streams[1].totals.measured_bitrate = 123456;
    m.timeline.streams.pop_back();  // stream 1: no data
    const Parsed svg = parse(plot_svg(m));
    // Stream 5: bins of 5000 + 100 x bin bytes over 1 s each: mean 5450 bytes/s.
    EXPECT_NE(svg.text.find("stream 5: audio, WMA v2, mean 43.6 kbit/s"), std::string::npos) << svg.text;
    EXPECT_NE(svg.text.find("stream 1: binary, no data"), std::string::npos);
    EXPECT_EQ(svg.text.find("999"), std::string::npos);
}

// Every stream with media objects has a row: ticks, or words when every
// object is a key frame or none is; 1250 key frames become columns, not a bar.
TEST(Plot, KeyFrameRowsSayWhatTheyHold) {
    Model m = good_model();
    Timeline::Series &video = m.timeline.streams[0];
    video.key_frame_ms.clear();
    for (uint64_t k = 0; k < 1250; ++k) video.key_frame_ms.push_back(k * 8);
    m.streams[0].totals.key_frames = 1250;
    m.streams[0].totals.media_objects = 2500;
    const std::string text = plot_svg(m);
    const Parsed svg = parse(text);
    EXPECT_NE(svg.text.find("every media object is a key frame (400)"), std::string::npos);
    EXPECT_NE(svg.text.find("no key frames among 3 media objects"), std::string::npos);
    EXPECT_NE(svg.text.find("1250 key frames, one every 0 s"), std::string::npos) << svg.text;
    const auto path = text.find("d=\"M", text.find("class=\"key-frames\""));
    const std::string d = text.substr(path, text.find('"', path + 3) - path);
    EXPECT_LT(std::count(d.begin(), d.end(), 'M'), 1250 / 3) << "one tick per column";
}

TEST(Plot, NarrowPictureAndItsIds) {
    PlotOptions options;
    options.width = 400;
    options.id_prefix = "narrow-";
    const std::string text = plot_svg(cut_model(), options);
    const Parsed svg = parse(text);
    ASSERT_TRUE(svg.well_formed) << svg.error;
    EXPECT_NE(text.find("width=\"400\""), std::string::npos);
    EXPECT_EQ(svg.series_streams, (std::vector<std::string>{"2", "5", "1"}));
    EXPECT_NE(text.find("id=\"narrow-plot-title\""), std::string::npos);
    EXPECT_NE(text.find("id=\"narrow-unread\""), std::string::npos);
    EXPECT_EQ(text.find("id=\"plot-title\""), std::string::npos);
}

TEST(Plot, DamagedFileNotCalledGood) {
    Model m = good_model();
    m.problems.push_back({"ASF_Index_Object", "Index_Type", 877383, "runs past", false});
    const Parsed svg = parse(plot_svg(m));
    EXPECT_NE(svg.text.find("read to the end, with 1 decode problem"), std::string::npos);
    EXPECT_EQ(svg.text.find("every check passed"), std::string::npos);
    m.problems.back().budget = true;  // a value left out to stay within the budget
    EXPECT_NE(parse(plot_svg(m)).text.find("every check passed"), std::string::npos);
}

// Read past one damaged packet (number 30 at byte 101000) and two mended ones.
Model damaged_model() {
    Model m = good_model();
    DamagedRegion region;
    region.offset = 101000;
    region.end = 104200;
    region.first_packet = 30;
    region.packets = 1;
    region.failed_at = 101001;
    region.reason = "asf_data: parse_ASF_Data_Object: Sequence_Type == 0 (at byte 101001)";
    region.streams = {{2, 3, 5600, 6000}, {5, 2, 5550, std::nullopt}};
    m.recovery.regions = {region};
    m.recovery.packets_lost = 1;
    m.recovery.media_objects_lost = 5;
    m.recovery.mends = {{8200, 1, "Packet_Length 993 is shorter than the packet size 3200"},
                        {11400, 2, "Packet_Length 993 is shorter than the packet size 3200"}};
    return m;
}

TEST(Plot, DamageAndMendsMarkedOnlyWhereThereAreAny) {
    for (double width : {960.0, 400.0}) {
        PlotOptions options;
        options.width = width;
        const Parsed clean = parse(plot_svg(good_model(), options));
        for (const char *klass : {"damage", "damage-legend", "damage-text", "mend"})
            EXPECT_EQ(count(clean, klass), 0) << klass;

        const Parsed svg = parse(plot_svg(damaged_model(), options));
        ASSERT_TRUE(svg.well_formed) << svg.error;
        // Bitrate, the key-frame rows of streams 2 and 5 (1 lost nothing), packet fill, object map.
        EXPECT_EQ(count(svg, "damage"), 5);
        EXPECT_EQ(count(svg, "mend"), 2);  // packet fill and object map
        EXPECT_EQ(count(svg, "damage-legend"), 1);
        EXPECT_EQ(count(svg, "damage-text"), 1);
        EXPECT_EQ(count(svg, "failure"), 0);
        EXPECT_EQ(svg.text.find("every check passed"), std::string::npos);
        // The verdict wraps on a narrow picture: compare without white space.
        auto squeezed = [](std::string text) {
            text.erase(std::remove_if(text.begin(), text.end(),
                                      [](unsigned char c) { return std::isspace(c); }),
                       text.end());
            return text;
        };
        for (const char *words : {"read to the end past damage", "1 damaged region", "1 data packet",
                                  "5 media objects left out", "2 muxer deviations"})
            EXPECT_NE(squeezed(svg.text).find(squeezed(words)), std::string::npos) << words << " at " << width;
    }
    Model mended = good_model();
    mended.recovery.mends = damaged_model().recovery.mends;
    const Parsed svg = parse(plot_svg(mended));
    EXPECT_EQ(count(svg, "damage"), 0);
    EXPECT_EQ(count(svg, "mend"), 2);
    EXPECT_NE(svg.text.find("read to the end, with muxer deviations read as players read them"),
              std::string::npos);
    EXPECT_NE(svg.text.find("mended: 2 muxer deviations read as players read them"), std::string::npos);
}

TEST(Plot, ThousandsOfDamagedPacketsStayBounded) {
    Model m = damaged_model();
    DamagedRegion region = m.recovery.regions[0];
    m.recovery.regions.clear();
    for (uint64_t k = 0; k < Recovery::kMaxListed; ++k) {
        region.first_packet = k % 150;
        region.offset = 5050 + 3200 * region.first_packet;
        region.end = region.offset + 3200;
        m.recovery.regions.push_back(region);
    }
    m.recovery.regions_not_listed = 5000;
    const std::string text = plot_svg(m);
    const Parsed svg = parse(text);
    ASSERT_TRUE(svg.well_formed) << svg.error;
    // Touching bands are merged: one band per panel, not one per region.
    EXPECT_LT(text.size(), plot_svg(good_model()).size() + 4000);
    EXPECT_NE(svg.text.find("6000 damaged regions"), std::string::npos);
}

TEST(Plot, SameModelSameBytes) {
    EXPECT_EQ(plot_svg(cut_model()), plot_svg(cut_model()));
}

}  // namespace
}  // namespace asf_inspect
