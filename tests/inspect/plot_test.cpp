// plot_svg over models filled by hand: the document is well-formed XML (read
// back with expat), has one series per stream in stream order, marks the
// failure only on a failed input, escapes hostile text and stays bounded.
#include <expat.h>
#include <gtest/gtest.h>

#include <map>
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
    EXPECT_NE(svg.text.find("no data packets read"), std::string::npos);
}

TEST(Plot, SameModelSameBytes) {
    EXPECT_EQ(plot_svg(cut_model()), plot_svg(cut_model()));
}

}  // namespace
}  // namespace asf_inspect
