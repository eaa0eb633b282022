// The SVG pictures of a Model. Panels are stacked top to bottom, each with
// its own axis; the time panels share one time scale. Coordinates are printed
// with one decimal so that the same model always gives the same bytes.
#include "asf_inspect/plot.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "asf_inspect/inspect.h"

namespace asf_inspect {
namespace {

// Turns a parsed Model into one self-contained SVG string. plot_svg() builds a Drawing, whose
// render() first calls measure() to derive the shared scales and flags, then lets each panel
// append its markup and push the running height y downwards. The opening svg tag needs the final
// y, so the body is built before it. The free functions above the class format numbers, times and
// sizes, pick round axis steps and escape text; the panels rely on them for labels. Text taken
// from the input has to pass through xml() before it reaches the markup.
constexpr double kLeft = 78;    // room for the y-axis labels
constexpr double kRight = 24;
constexpr double kBitrateHeight = 190;
constexpr double kKeyRowHeight = 18;
constexpr double kKeyWordsHeight = 15;  // a key-frame row's words, on a line below its ticks
constexpr double kFillHeight = 90;
constexpr double kMapHeight = 26;
constexpr double kPanelGap = 46;  // panel title and the axis labels of the panel above

// Distinct on white and for the common colour blindnesses (Okabe-Ito).
constexpr const char *kPalette[] = {"#0072B2", "#D55E00", "#009E73", "#CC79A7",
                                    "#E69F00", "#56B4E9", "#000000", "#F0E442"};
// The failure mark is an opaque dashed line in this red, while a damage band uses the same red at
// low opacity, so the two differ by form and not by hue.
constexpr const char *kFailureColour = "#C00000";
// Damage read past: a translucent band over what it cost; mends: ticks.
constexpr const char *kDamageColour = "#C00000";
constexpr const char *kDamageText = "#9a3a00";
constexpr const char *kMendColour = "#6a3d9a";
// The object map: header, data, other known objects, unknown objects.
constexpr const char *kMapColours[] = {"#56B4E9", "#9fb7c9", "#009E73", "#E69F00"};

// A coordinate or value with one decimal, ".0" left out: what "%.1f" writes
// (the exact binary value rounded to tenths, halves to even), worked out on
// the value's integer mantissa. printf is the slow part of a picture in the
// browser (WebAssembly's printf formats through a software long double), and a
// picture prints thousands of numbers.
std::string number(double value) {
    // Worked example: 0.25 has mantissa 2^52 and shift 54, so scaled / 2^54 is 2.5. The remainder
    // equals half and 2 is even, so it stays 2 and prints "0.2". 0.75 gives 7.5, and since 7 is
    // odd it goes up to 8 and prints "0.8".
    std::string s;
    // The test is negated so that NaN, for which every comparison is false, also takes the printf
    // branch. The bound keeps the integer branch's shift positive: 1e15 is below 2^50, so the
    // exponent is at most 50.
    if (!(std::fabs(value) < 1e15)) {  // not a coordinate: printf's own words
        // Large enough for any finite double: the largest has 309 digits before the point, plus a
        // sign and ".0".
        char text[400];
        std::snprintf(text, sizeof text, "%.1f", value);
        s = text;
    } else {
        int exponent = 0;
        const double fraction = std::frexp(std::fabs(value), &exponent);
        // frexp gives a fraction in [0.5, 1), or 0 for zero, so scaling it by 2^53 yields a whole
        // number and the cast loses nothing.
        const auto mantissa = static_cast<uint64_t>(std::ldexp(fraction, 53));
        const int shift = 53 - exponent;  // |value| = mantissa / 2^shift, shift > 3
        uint64_t tenths = 0;              // below 2^-57 * 10 * 2^53: rounds to 0
        // A shift of 64 or more would be undefined for a 64-bit integer, so tiny values skip the
        // arithmetic and keep tenths at 0.
        if (shift <= 60) {
            const uint64_t scaled = mantissa * 10;  // < 2^57
            const uint64_t half = uint64_t{1} << (shift - 1);
            const uint64_t rest = scaled & ((half << 1) - 1);
            tenths = scaled >> shift;
            if (rest > half || (rest == half && (tenths & 1) != 0)) ++tenths;
        }
        // The sign is written only when a nonzero digit follows, so -0.04 becomes "0" and not
        // "-0".
        if (std::signbit(value) && tenths != 0) s += '-';
        s += std::to_string(tenths / 10);
        s += '.';
        s += static_cast<char>('0' + tenths % 10);
    }
    // Trimming applies to both branches: "12.0" becomes "12", while "12.5" and printf's "inf" or
    // "nan" pass unchanged.
    if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
    if (s == "-0") s = "0";
    return s;
}

// Appends one UTF-8 code point.
void append_utf8(std::string &out, uint32_t c) {
    // The caller must have ruled out surrogates and values above 0x10FFFF, as nothing is checked
    // here. Example for three bytes: 0x20AC gives 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C, that is E2
    // 82 AC.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Text from the input made safe inside an XML element or attribute: markup
// characters escaped, malformed UTF-8 and characters XML forbids (controls,
// unpaired surrogates, U+FFFE/U+FFFF) replaced by U+FFFD.
std::string xml(const std::string &text) {
    // Decodes one code point per turn, validates it, then writes an entity, a space or the
    // re-encoded character. The result can be longer than the input, so the reserve is a starting
    // size and not a limit.
    std::string out;
    out.reserve(text.size());
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char b = s[i];
        uint32_t c = 0;
        // Stays 0 for a byte that cannot start a sequence, namely a stray continuation byte (0x80
        // to 0xBF) or 0xF8 and above, which makes the sequence invalid below.
        std::size_t length = 0;
        if (b < 0x80) {
            c = b, length = 1;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F, length = 2;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F, length = 3;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07, length = 4;
        }
        // A sequence cut off by the end of the text is rejected here, and because the loop tests
        // valid first, it never reads past the last byte.
        bool valid = length != 0 && i + length <= n;
        for (std::size_t k = 1; valid && k < length; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) valid = false;
            c = (c << 6) | (s[i + k] & 0x3F);
        }
        // The smallest code point that needs each length, indexed by length. It rejects overlong
        // forms: C0 AF decodes to 0x2F, which is below 0x80 and so must not be spelled in two
        // bytes.
        static constexpr uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (valid && (c < kShortest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) ||
                      c == 0xFFFE || c == 0xFFFF || (c < 0x20 && c != '\t' && c != '\n' &&
                                                     c != '\r')))
            valid = false;
        if (!valid) {
            out += "\xEF\xBF\xBD";
            // Moves on by one byte and not by the announced length, so that a character after a
            // broken sequence is still examined. In E2 82 followed by '<', the two bad bytes each
            // become U+FFFD and the '<' is still escaped.
            i += 1;
            continue;
        }
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            // Line breaks and tabs become spaces because SVG text is laid out on one line and an
            // XML parser would turn them into spaces in attributes anyway.
            case '\n': case '\r': case '\t': out += ' '; break;
            default: append_utf8(out, c);
        }
        i += length;
    }
    return out;
}

// How a time axis writes its ticks: all alike, chosen by the whole span.
enum class TimeFormat { seconds, minutes, hours };

// The limits are two minutes and one hour, each belonging to the coarser format: a span of 120000
// ms is already written as m:ss, and 3600000 ms as h:mm:ss.
TimeFormat time_format(double span_ms) {
    return span_ms < 120000 ? TimeFormat::seconds
           : span_ms < 3600000 ? TimeFormat::minutes
                               : TimeFormat::hours;
}

// The seconds format keeps one decimal, so 1500 ms reads "1.5 s"; the others round to the nearest
// whole second first. The format is fixed by the caller and not by ms, so 3599600 ms in the
// minutes format reads "60:00". ms must not be negative, because it is converted to an unsigned
// count.
std::string time_label(double ms, TimeFormat format) {
    const uint64_t total_s = static_cast<uint64_t>(ms / 1000 + 0.5);
    char text[48];
    if (format == TimeFormat::seconds) {
        std::snprintf(text, sizeof text, "%s s", number(ms / 1000).c_str());
    } else if (format == TimeFormat::minutes) {
        std::snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64, total_s / 60, total_s % 60);
    } else {
        std::snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64 ":%02" PRIu64, total_s / 3600,
                      total_s / 60 % 60, total_s % 60);
    }
    return text;
}

// For a time that stands alone, in a title or a failure label: the format follows the value
// itself, so it can differ from that of the axis ticks.
std::string time_label(double ms) { return time_label(ms, time_format(ms)); }

// Divides by 1024 until the value drops below it, so 1536 gives "1.5 KiB". The loop stops at the
// last unit, so larger values stay in TiB with more digits and the index remains inside kUnits.
std::string bytes_label(double bytes) {
    if (bytes < 1024) return number(bytes) + (bytes == 1 ? " byte" : " bytes");
    static constexpr const char *kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    while (bytes >= 1024 && unit < 4) bytes /= 1024, ++unit;
    return number(bytes) + " " + kUnits[unit];
}

// A step of 1, 2 or 5 times a power of ten giving about `ticks` ticks up to `top`.
double nice_step(double top, int ticks) {
    // Also catches NaN. The logarithm below needs a positive value, and callers loop by the
    // returned step, so it must never be zero.
    if (!(top > 0)) return 1;
    // Example: a top of 870 with 5 ticks gives raw 174 and power 100; 1 * 100 is too small and 2 *
    // 100 is enough, so the step is 200.
    const double raw = top / ticks;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= raw) return m * power;
    // Reached when rounding in log10 or pow leaves power slightly too small for even its tenfold
    // to cover raw.
    return 10 * power;
}

// A time step for about `ticks` ticks over `span_ms` that falls on whole
// seconds, minutes or hours once the axis shows m:ss: 1, 2, 5, 10, 15, 30.
double time_step(double span_ms, int ticks, TimeFormat format) {
    // In the seconds format labels have a decimal, so decimal steps suit them; steps are chosen in
    // seconds and returned in milliseconds.
    if (format == TimeFormat::seconds) return nice_step(span_ms / 1000, ticks) * 1000;
    static constexpr double kSteps[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800,
                                        3600, 7200, 10800, 21600, 43200, 86400};
    // Takes the first step that keeps the interval count within ticks. For ten minutes and 8
    // ticks, 60 s would give 10 intervals, so 120 s is chosen and gives 5.
    for (double step : kSteps)
        if (span_ms / 1000 / step <= ticks) return step * 1000;
    // Past `ticks` days the step is computed in days. The raw step is then above 1, so the result
    // is a whole number of days.
    return nice_step(span_ms / 86400000, ticks) * 86400000;
}

const char *type_name(Stream::Type type) {
    // There is no default label, so a compiler can warn when an enumerator is added without a
    // name. A value outside the enumerators also ends at "unknown".
    switch (type) {
        case Stream::Type::audio: return "audio";
        case Stream::Type::video: return "video";
        case Stream::Type::command: return "command";
        case Stream::Type::jfif: return "JPEG";
        case Stream::Type::degradable_jpeg: return "degradable JPEG";
        case Stream::Type::file_transfer: return "file transfer";
        case Stream::Type::binary: return "binary";
        case Stream::Type::unknown: break;
    }
    return "unknown";
}

// Appends a horizontal step from x1 to x2 at y to polyline points.
void add_step(std::string &points, double x1, double x2, double y) {
    // Each call adds both ends of its level. Two adjoining steps share an x, so the polyline
    // itself draws the vertical riser: levels 5 then 3 over 0..10 and 10..20 give "0,5 10,5 10,3
    // 20,3".
    if (!points.empty()) points += ' ';
    points += number(x1) + "," + number(y) + " " + number(x2) + "," + number(y);
}

// Wraps around, so with eight colours the ninth stream repeats the first. The bitrate lines,
// legend and key-frame ticks all pass the index into model_.streams, which keeps a stream's colour
// the same in each.
const char *colour(std::size_t index) { return kPalette[index % (sizeof kPalette / sizeof *kPalette)]; }

// Holds the state of one picture. The model is kept by reference and must outlive the object. The
// panel methods read the fields that measure() fills, so render() is the one public way in, and y
// is handed from panel to panel as the next free position.
class Drawing {
public:
    // The width is raised to at least 320, which leaves a plot area of 320 - 78 - 24 = 218 and
    // keeps the divisions by pixel sizes meaningful. Below 640 the time axis aims at fewer ticks
    // so that their labels do not run together.
    Drawing(const Model &model, const PlotOptions &options)
        : model_(model), width_(std::max(options.width, 320.0)), plot_width_(width_ - kLeft - kRight),
          ticks_(width_ < 640 ? 4 : 8), ids_(options.id_prefix) {}

    std::string render() {
        // Must come first: the header needs the title and the flags, and the panels need the span,
        // the bin size and the tick format.
        measure();
        double y = 0;
        std::string body;
        body += header(y);
        if (has_data_) {
            body += bitrate_panel(y);
            body += key_frame_panel(y);
            body += packet_fill_panel(y);
        } else {
            // Header-only and foreign inputs: no empty axes, a sentence.
            y += 20;
            body += text(kLeft, y, xml(no_data_text()), " fill=\"#555\" class=\"no-data\"");
            y += 6;
        }
        // Independent of has_data_: a file with a header but no packets still gets its map, and an
        // input with no top-level objects gets none.
        if (!top_level_objects().empty()) body += object_map(y);
        y += 16;
        std::string svg;
        svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(width_) +
               "\" height=\"" + number(y) + "\" viewBox=\"0 0 " + number(width_) + " " +
               number(y) + "\" role=\"img\" aria-labelledby=\"" + ids_ + "plot-title\" font-family=\"sans-serif\" "
               "font-size=\"12\">\n";
        // Referenced by aria-labelledby through the same prefixed id. The prefix lets several
        // pictures stand in one HTML page without their ids clashing; it is inserted as given, so
        // it must consist of characters valid in an id.
        svg += "<title id=\"" + ids_ + "plot-title\">" + xml(title_) + "</title>\n";
        svg += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
        svg += body;
        svg += "</svg>\n";
        return svg;
    }

private:
    void measure() {
        const Timeline &t = model_.timeline;
        // Raised to 1 because the bin length is a divisor in the bitrate panel and the legend.
        bin_ms_ = std::max<uint64_t>(t.bin_ms, 1);
        std::size_t bins = 0;
        for (const auto &series : t.streams) bins = std::max(bins, series.bytes.size());
        bins_ = bins;
        const double measured = static_cast<double>(bins) * static_cast<double>(bin_ms_);
        // The latest presentation time of any stream. Streams without one, or with one at or below
        // zero, are passed over, so last_time_ms_ stays 0 when no usable time exists.
        for (const auto &s : model_.streams) {
            if (s.totals.last_pts_ms && *s.totals.last_pts_ms > 0)
                last_time_ms_ = std::max(last_time_ms_, static_cast<double>(*s.totals.last_pts_ms));
        }
        // A cut file is drawn against what it declares, so the gap shows; a
        // nonsense declared duration must not squash the picture to nothing.
        double declared = static_cast<double>(model_.properties.duration_ms);
        // With 60 bins of 1000 ms, a declared duration of up to 6000 s is kept and a longer one is
        // ignored. When nothing was measured there is nothing to compare with, so the declared
        // value stands.
        if (measured > 0 && declared > measured * 100) declared = 0;
        // The data ends at the last presentation time, not at the end of its
        // bin: a last bin holding one frame would draw as a drop to nothing.
        const double data_end = last_time_ms_ > 0 ? last_time_ms_ : measured;
        // The floor of 1 ms keeps x_time() from dividing by zero when there is neither data nor a
        // declared duration.
        span_ms_ = std::max({data_end, declared, 1.0});
        failed_ = model_.outcome.kind != Outcome::Kind::ok;
        for (const auto &series : t.streams)
            for (uint64_t b : series.bytes) has_data_ = has_data_ || b != 0;
        // Packets may have been read without a single payload byte landing in a bin; the fill
        // panel still has something to show then.
        has_data_ = has_data_ || !t.packet_fill.empty();
        format_ = time_format(span_ms_);
        if (failed_) failure_text_ = describe(model_.outcome);
        const Recovery &r = model_.recovery;
        damaged_ = r.damaged();
        // Includes mends that were counted but not listed, so the legend can name more than the
        // ticks show.
        mends_ = r.mends.size() + r.mends_not_listed;

        char text[160];
        // The strings behind the c_str() calls are temporaries that live until the end of this
        // full expression, so their pointers must not be stored for later. The title shows the
        // declared duration even when the scale above has dropped it.
        std::snprintf(text, sizeof text, "%zu stream%s, %s, %s read", model_.streams.size(),
                      model_.streams.size() == 1 ? "" : "s",
                      model_.properties.duration_ms
                          ? time_label(static_cast<double>(model_.properties.duration_ms)).c_str()
                          : "no declared duration",
                      bytes_label(static_cast<double>(model_.input_bytes)).c_str());
        title_ = std::string("ASF pictures: ") + text;
    }

    std::string no_data_text() const {
        if (model_.outcome.kind == Outcome::Kind::not_asf) return "no ASF data: the input is not an ASF stream";
        if (model_.outcome.kind == Outcome::Kind::empty) return "no data: the input is empty";
        return "no media data read: the input holds no data packets";
    }

    // Returns pointers into model_.objects in their stored order. They stay valid as long as the
    // model is left unchanged.
    std::vector<const ObjectNode *> top_level_objects() const {
        std::vector<const ObjectNode *> out;
        for (const ObjectNode &o : model_.objects)
            if (o.depth == 0) out.push_back(&o);
        return out;
    }

    // Times beyond the span are clamped to the right edge and not drawn outside the plot. In a
    // picture 720 wide the plot is 618 wide, so half the span lands at 78 + 309 = 387.
    double x_time(double ms) const { return kLeft + plot_width_ * std::min(ms, span_ms_) / span_ms_; }

    // The content must already be escaped, and extra is pasted into the tag as it is, so it has to
    // begin with a space and hold complete attributes.
    std::string text(double x, double y, const std::string &escaped, const char *extra = "") const {
        return "<text x=\"" + number(x) + "\" y=\"" + number(y) + "\"" + extra + ">" + escaped +
               "</text>\n";
    }

    std::string line(double x1, double y1, double x2, double y2, const char *stroke,
                     const char *extra = "") const {
        return "<line x1=\"" + number(x1) + "\" y1=\"" + number(y1) + "\" x2=\"" + number(x2) +
               "\" y2=\"" + number(y2) + "\" stroke=\"" + stroke + "\"" + extra + "/>\n";
    }

    std::string header(double &y) {
        // The title and the verdict, wrapped to the picture's width: on a
        // phone a failure's message takes several lines.
        const double x = width_ < 640 ? 8 : kLeft;
        std::string out;
        y = 22;
        // Wrapping comes before escaping: the width estimate then counts the text and not its
        // entities, and no entity such as &amp; can be split between two lines.
        for (const std::string &part : wrapped(title_, 8.5))
            out += text(x, y, xml(part), " font-size=\"15\" font-weight=\"bold\""), y += 19;
        std::string verdict = "read to the end, every check passed";
        std::string attributes = " fill=\"#1a6b1a\"";
        // Problems flagged as budget are not counted, so they do not change the verdict by
        // themselves.
        const std::size_t faults = static_cast<std::size_t>(
            std::count_if(model_.problems.begin(), model_.problems.end(),
                          [](const DecodeProblem &p) { return !p.budget; }));
        // The order of the tests sets the rank of the verdicts: failure, then damage, then decode
        // problems, then mends, which are mentioned only if none of the others apply.
        if (failed_) {
            verdict = failure_text_;
            attributes = std::string(" fill=\"") + kFailureColour + "\" class=\"failure-text\"";
        } else if (damaged_) {
            verdict = "read to the end past damage";  // what it cost: in the legend below
            attributes = std::string(" fill=\"") + kDamageText + "\" class=\"damage-text\"";
        } else if (faults) {
            // The library read it all, but objects hold values that break their layout.
            verdict = "read to the end, with " + std::to_string(faults) + " decode problem" +
                      (faults == 1 ? "" : "s");
            attributes = std::string(" fill=\"") + kFailureColour + "\"";
        }
        if (mends_ && !failed_ && !damaged_ && !faults) {
            verdict = "read to the end, with muxer deviations read as players read them";
            attributes = " fill=\"#1a6b1a\"";
        }
        y += 1;
        for (const std::string &part : wrapped(verdict, 6.5))
            out += text(x, y, xml(part), attributes.c_str()), y += 16;
        y -= 6;
        out += recovery_legend(x, y);
        return out;
    }

    // Counts in words: "2 damaged regions, 3 data packets, 7 media objects left out".
    std::string damage_words() const {
        const Recovery &r = model_.recovery;
        const uint64_t regions = r.regions.size() + r.regions_not_listed;
        return plural(regions, "damaged region") + ", " + plural(r.packets_lost, "data packet") + ", " +
               plural(r.media_objects_lost, "media object") + " left out";
    }

    std::string mend_words() const {
        return plural(mends_, "muxer deviation") + " read as players read " + (mends_ == 1 ? "it" : "them");
    }

    static std::string plural(uint64_t n, const std::string &what) {
        return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
    }

    // What the damage bands and mend ticks mean, under the verdict.
    std::string recovery_legend(double x, double &y) const {
        // Returns without moving y, so a picture with nothing to explain has no gap under its
        // verdict.
        if (!damaged_ && !mends_) return "";
        std::string out = "<g class=\"damage-legend\">\n";
        // Moves y to the baseline of the entry's first line and leaves it on the baseline of its
        // last. The swatch is an argument and so is built before y moves, which is why the calls
        // below place it relative to y + 17, the coming baseline.
        auto entry = [&](const std::string &swatch, const std::string &label) {
            y += 17;
            out += swatch;
            for (const std::string &part : wrapped(label, 6.5))
                out += text(x + 20, y, xml(part), " fill=\"#222\""), y += 15;
            y -= 15;
        };
        if (damaged_)
            entry(band(x, y + 8, 14, 10), "damaged: " + damage_words());
        if (mends_)
            entry(line(x + 7, y + 17 - 10, x + 7, y + 17 + 1, kMendColour, " stroke-width=\"2\""),
                  "mended: " + mend_words());
        y += 4;
        return out + "</g>\n";
    }

    // One damage band, at least 2 px wide so that one packet of many shows.
    std::string band(double x, double top, double width, double height) const {
        return "<rect x=\"" + number(x) + "\" y=\"" + number(top) + "\" width=\"" +
               number(std::max(width, 2.0)) + "\" height=\"" + number(height) + "\" fill=\"" +
               kDamageColour + "\" fill-opacity=\"0.22\" stroke=\"" + kDamageColour +
               "\" stroke-opacity=\"0.5\" stroke-width=\"0.6\"/>\n";
    }

    // Bands over [x1, x2) spans, those that touch merged, so that a thousand
    // regions cost no more than the picture's width in elements.
    std::string bands(std::vector<std::pair<double, double>> spans, double top, double bottom) const {
        if (spans.empty()) return "";
        // Merging needs the spans ordered by start, as each one is compared only with the band
        // that is currently open.
        std::sort(spans.begin(), spans.end());
        std::string out = "<g class=\"damage\">\n";
        double from = spans[0].first, to = std::max(spans[0].second, from + 2);
        // Runs one turn past the end so that the last open band is written too. Spans 10..11,
        // 12..12 and 20..30 give two bands: the first is widened to 10..12, grows to 14 with the
        // second, and is closed by the third, as 20 is more than 1 beyond 14.
        for (std::size_t i = 1; i <= spans.size(); ++i) {
            if (i < spans.size() && spans[i].first <= to + 1) {
                to = std::max({to, spans[i].second, spans[i].first + 2});
                continue;
            }
            out += band(from, top, to - from, bottom - top);
            if (i < spans.size()) from = spans[i].first, to = std::max(spans[i].second, from + 2);
        }
        return out + "</g>\n";
    }

    // What a region lost of `stream` (0: of any stream) on the time axis.
    bool lost_time(const DamagedRegion &region, uint8_t stream, double &from, double &to) const {
        bool any = false;
        // Start values for the minimum and maximum below. If nothing matches they remain reversed,
        // so the caller must use them only when the result is true.
        from = span_ms_, to = 0;
        for (const LostMedia &lost : region.streams) {
            // With stream 0 the result is the hull over all streams: losses at 1 to 2 s in one and
            // 5 to 6 s in another give a single span from 1 to 6 s.
            if (stream != 0 && lost.stream != stream) continue;
            if (lost.media_objects == 0 && !lost.from_pts_ms && !lost.to_pts_ms) continue;
            // An unknown start counts as the beginning of the axis and an unknown end as its end,
            // so missing times widen the band and never hide it. Negative times are moved to 0,
            // the left edge.
            from = std::min(from, lost.from_pts_ms ? static_cast<double>(std::max<int64_t>(*lost.from_pts_ms, 0)) : 0);
            to = std::max(to, lost.to_pts_ms ? static_cast<double>(std::max<int64_t>(*lost.to_pts_ms, 0)) : span_ms_);
            any = true;
        }
        return any;
    }

    std::string time_bands(uint8_t stream, double top, double bottom) const {
        std::vector<std::pair<double, double>> spans;
        for (const DamagedRegion &region : model_.recovery.regions) {
            double from = 0, to = 0;
            if (lost_time(region, stream, from, to)) spans.emplace_back(x_time(from), x_time(to));
        }
        return bands(std::move(spans), top, bottom);
    }

    // Mends as short ticks above a panel's top edge, one per pixel column.
    template <typename XOf>
    std::string mend_ticks(XOf x_of, double top) const {
        // x_of lets the caller choose the scale: the fill panel maps a mend by its packet, the
        // object map by its byte offset. Positions are rounded to whole pixels and made unique, so
        // the path's length is bounded by the width and not by the number of mends.
        if (model_.recovery.mends.empty()) return "";
        std::vector<long> columns;
        for (const Mend &m : model_.recovery.mends) columns.push_back(std::lround(x_of(m)));
        std::sort(columns.begin(), columns.end());
        columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
        std::string path;
        // Each tick starts 6 above the panel's top edge and runs 7 down, so it overlaps the panel
        // by 1.
        for (long c : columns) path += "M" + std::to_string(c) + " " + number(top - 6) + "v7";
        return "<path class=\"mend\" stroke=\"" + std::string(kMendColour) +
               "\" stroke-width=\"2\" d=\"" + path + "\"/>\n";
    }

    // `line` in pieces that fit the picture at about `px` per character,
    // broken at spaces.
    std::vector<std::string> wrapped(const std::string &line, double px) const {
        // An estimate in bytes, not in measured glyphs: a width of 720 at 6.5 px gives 704 / 6.5,
        // so 108. Text with multi-byte characters therefore breaks earlier than it needs to.
        const std::size_t fits = static_cast<std::size_t>((width_ - 16) / px);
        std::vector<std::string> out;
        std::string rest = line;
        while (rest.size() > fits) {
            // Looks for the last space at or before the limit. A space at position 0 is refused,
            // because cutting there would yield an empty piece.
            std::size_t cut = rest.rfind(' ', fits);
            if (cut == std::string::npos || cut == 0) {
                cut = fits;  // no space: a character's first byte
                while (cut > 1 && (static_cast<unsigned char>(rest[cut]) & 0xC0) == 0x80) --cut;
            }
            out.push_back(rest.substr(0, cut));
            // Drops the space at the break. cut is at least 1, so rest shrinks on each turn and
            // the loop ends; cut is also below rest.size(), so reading rest[cut] stays in range.
            rest = rest.substr(cut + (rest[cut] == ' ' ? 1 : 0));
        }
        out.push_back(rest);
        return out;
    }

    // The time axis under a panel whose bottom is at `bottom`.
    std::string time_axis(double bottom) const {
        std::string out = line(kLeft, bottom, kLeft + plot_width_, bottom, "#555");
        const double step = time_step(span_ms_, ticks_, format_);
        // The small tolerance keeps the tick at the very end of the span when repeated addition
        // overshoots it by a rounding error.
        for (double ms = 0; ms <= span_ms_ + 1e-6; ms += step) {
            const double x = x_time(ms);
            out += line(x, bottom, x, bottom + 4, "#555");
            out += text(x, bottom + 16, xml(time_label(ms, format_)),
                        " text-anchor=\"middle\" fill=\"#333\"");
        }
        return out;
    }

    // A vertical mark at the failure on a panel spanning [top, bottom].
    std::string failure_mark(double x, double top, double bottom, const std::string &label) const {
        std::string out = "<g class=\"failure\">\n";
        out += line(x, top, x, bottom, kFailureColour, " stroke-width=\"2\" stroke-dasharray=\"5 3\"");
        // In the right half the label is set to the left of the mark and anchored at its end, so
        // that it does not run off the picture.
        const bool right_half = x > kLeft + plot_width_ / 2;
        if (!label.empty())
            out += text(right_half ? x - 4 : x + 4, top + 12, xml(label),
                        (std::string(" fill=\"") + kFailureColour +
                         "\" stroke=\"#fff\" stroke-width=\"3\" paint-order=\"stroke\"" +
                         (right_half ? " text-anchor=\"end\"" : ""))
                            .c_str());
        out += "</g>\n";
        return out;
    }

    std::string panel_title(double y, const std::string &title) const {
        return text(kLeft, y, xml(title), " font-weight=\"bold\" fill=\"#222\"");
    }

    // Returns null for a stream that has no series in the timeline, which each caller has to allow
    // for.
    const Timeline::Series *series_of(uint8_t stream) const {
        for (const auto &s : model_.timeline.streams)
            if (s.stream == stream) return &s;
        return nullptr;
    }

    std::string bitrate_panel(double &y) {
        std::string out;
        y += 18;
        out += panel_title(y, "Bitrate per stream (kbit/s), " + number(static_cast<double>(bin_ms_)) +
                                  " ms bins");
        const double top = y + 10, bottom = top + kBitrateHeight;
        // Bytes times 8 per millisecond is already kbit/s: 125000 bytes in a 1000 ms bin are 1000
        // kbit/s.
        double peak = 0;  // kbit/s: bits per millisecond
        for (const auto &series : model_.timeline.streams)
            for (uint64_t b : series.bytes)
                peak = std::max(peak, static_cast<double>(b) * 8 / static_cast<double>(bin_ms_));
        const double step = nice_step(peak > 0 ? peak : 1, 5);
        // Rounds the peak up to a whole step so that the top grid line closes the panel: a peak of
        // 870 with step 200 gives 1000. The minimum of one step keeps y_top above zero when no
        // bytes were counted.
        const double y_top = std::max(step, std::ceil(peak / step) * step);
        for (double v = 0; v <= y_top + 1e-9; v += step) {
            const double gy = bottom - kBitrateHeight * v / y_top;
            out += line(kLeft, gy, kLeft + plot_width_, gy, "#e3e3e3");
            out += text(kLeft - 6, gy + 4, number(v), " text-anchor=\"end\" fill=\"#333\"");
        }
        out += line(kLeft, top, kLeft, bottom, "#555");
        // SVG paints in document order, so the bands are written after the grid and before the
        // rate lines, which stay readable on top.
        out += time_bands(0, top, bottom);
        // Goes through the declared streams and not the timeline's series. A stream without a
        // series still gets its polyline element, with no points, which keeps one element per
        // stream.
        for (std::size_t i = 0; i < model_.streams.size(); ++i) {
            const Stream &s = model_.streams[i];
            const Timeline::Series *series = series_of(s.number);
            std::string points;
            const std::size_t n = series ? series->bytes.size() : 0;
            for (std::size_t bin = 0; bin < n; ++bin) {
                const double kbps = static_cast<double>(series->bytes[bin]) * 8 /
                                    static_cast<double>(bin_ms_);
                // A step per bin: the rate holds over the bin's whole span.
                const double py = bottom - kBitrateHeight * kbps / y_top;
                const double start = static_cast<double>(bin) * static_cast<double>(bin_ms_);
                // x_time() clamps the end of the step, which trims the last bin: if the span ends
                // at 4300 ms, the fifth 1000 ms bin is drawn from 4000 to 4300.
                add_step(points, x_time(start), x_time(start + static_cast<double>(bin_ms_)), py);
            }
            out += "<polyline class=\"series\" data-stream=\"" + std::to_string(s.number) +
                   "\" fill=\"none\" stroke=\"" + colour(i) +
                   "\" stroke-width=\"1.6\" stroke-linejoin=\"round\" points=\"" + points + "\"/>\n";
        }
        // Needs a known last time. Without one the failure has no place on a time axis, and the
        // verdict in the header alone reports it.
        if (failed_ && last_time_ms_ > 0)
            out += failure_mark(x_time(last_time_ms_), top, bottom,
                                "input failed after " + time_label(last_time_ms_));
        out += time_axis(bottom);
        y = bottom + 22;
        out += legend(y);
        return out;
    }

    std::string legend(double &y) const {
        std::string out = "<g class=\"legend\">\n";
        double x = kLeft;
        const double row_height = 18;
        y += 14;
        for (std::size_t i = 0; i < model_.streams.size(); ++i) {
            const Stream &s = model_.streams[i];
            std::string label = "stream " + std::to_string(s.number) + ": " + type_name(s.type);
            if (!s.codec.empty()) label += ", " + s.codec;
            // The mean of the line as drawn, so that the two agree; a stream
            // with no data says so rather than taking the declared rate.
            const Timeline::Series *series = series_of(s.number);
            uint64_t bytes = 0;
            if (series)
                for (uint64_t b : series->bytes) bytes += b;
            const double drawn_ms = series ? static_cast<double>(series->bytes.size()) *
                                                 static_cast<double>(bin_ms_)
                                           : 0;
            // Total bits over the length of all the series' bins, empty ones included: 1250000
            // bytes over 10 bins of 1000 ms give 10000000 / 10000 = 1000 kbit/s. Because bits per
            // millisecond are kbit/s, no further factor is needed.
            label += bytes && drawn_ms > 0
                         ? ", mean " + number(static_cast<double>(bytes) * 8 / drawn_ms) + " kbit/s"
                         : std::string(", no data");
            // About 6.5 px per character at 12 px: wrap before the right edge.
            const double width = 22 + 6.5 * static_cast<double>(label.size()) + 18;
            // The first entry of a row is never wrapped, since moving it down would leave an empty
            // row and gain no space.
            if (x > kLeft && x + width > width_ - kRight) x = kLeft, y += row_height;
            if (x == kLeft && width > width_ - kLeft) x = 8;  // a long label on a narrow picture
            out += "<rect x=\"" + number(x) + "\" y=\"" + number(y - 9) +
                   "\" width=\"14\" height=\"10\" fill=\"" + colour(i) + "\"/>\n";
            out += text(x + 20, y, xml(label), " fill=\"#222\"");
            x += width;
        }
        out += "</g>\n";
        y += 8;
        return out;
    }

    // A row per stream with media objects: its key frames as ticks (as a
    // density where they are closer than a few pixels), and below them in
    // words (how many, how often, or that every object is one, as in most
    // audio, or none is). The words have a line of their own so that at any
    // width they never cover a tick.
    std::string key_frame_panel(double &y) const {
        std::string out;
        // Indices into model_.streams and not copies, because colour() must get the stream's own
        // index even when streams without media objects are skipped.
        std::vector<std::size_t> rows;
        for (std::size_t i = 0; i < model_.streams.size(); ++i)
            if (model_.streams[i].totals.media_objects != 0) rows.push_back(i);
        y += kPanelGap - 18;
        out += panel_title(y, "Key frames");
        const double top = y + 8;
        if (rows.empty()) {
            out += text(kLeft, top + 14, "no media objects read", " fill=\"#555\"");
            y = top + 22;
            return out;
        }
        out += "<g class=\"key-frames\">\n";
        double row_top = top;
        std::string words_lines;
        for (std::size_t i : rows) {
            const Stream &s = model_.streams[i];
            const StreamTotals &t = s.totals;
            const Timeline::Series *series = series_of(s.number);
            out += text(kLeft - 6, row_top + 13, "stream " + std::to_string(s.number),
                        " text-anchor=\"end\" fill=\"#333\"");
            out += "<rect x=\"" + number(kLeft) + "\" y=\"" + number(row_top + 2) + "\" width=\"" +
                   number(plot_width_) + "\" height=\"" + number(kKeyRowHeight - 4) +
                   "\" fill=\"#f2f2f2\"/>\n";
            out += time_bands(s.number, row_top + 2, row_top + kKeyRowHeight - 2);
            std::string words;
            // Tested before the other cases: ticks for a stream made up entirely of key frames
            // would fill the row and say nothing more than the words do.
            if (t.key_frames == t.media_objects) {
                words = "every media object is a key frame (" + std::to_string(t.key_frames) + ")";
            } else if (t.key_frames == 0 || !series || series->key_frame_ms.empty()) {
                words = "no key frames among " + std::to_string(t.media_objects) + " media objects";
            } else {
                out += key_frame_ticks(*series, colour(i), row_top, s.number);
                words = std::to_string(t.key_frames) + (t.key_frames == 1 ? " key frame" : " key frames");
                const std::vector<uint64_t> &at = series->key_frame_ms;
                // The interval is the distance from first to last divided by the gaps between
                // them: 3 key frames from 0 to 4000 ms give 4 / 2 = "2 s". The comparison of the
                // two ends also keeps the unsigned subtraction from wrapping around.
                if (t.key_frames > 1 && at.back() > at.front())
                    words += ", one every " +
                             number(static_cast<double>(at.back() - at.front()) / 1000 /
                                    static_cast<double>(t.key_frames - 1)) + " s";
            }
            // The failure on the ticks, not across the words.
            if (failed_ && last_time_ms_ > 0)
                out += failure_mark(x_time(last_time_ms_), row_top + 2, row_top + kKeyRowHeight - 2, "");
            // Collected apart and written after the ticks group, so that the words and their white
            // outline are painted over the rows.
            words_lines += text(kLeft, row_top + kKeyRowHeight + 10, xml(words),
                                " class=\"key-words\" fill=\"#222\" font-size=\"11\" stroke=\"#fff\" "
                                "stroke-width=\"3\" paint-order=\"stroke\"");
            row_top += kKeyRowHeight + kKeyWordsHeight;
        }
        out += "</g>\n";
        out += "<g class=\"key-frame-words\">\n" + words_lines + "</g>\n";
        out += time_axis(row_top);
        y = row_top + 22;
        return out;
    }

    // Ticks at the key frames; where more than one falls in a column of
    // kColumn pixels, one tick per column, its height the column's share.
    std::string key_frame_ticks(const Timeline::Series &series, const char *stroke, double row_top,
                                uint8_t stream) const {
        constexpr double kColumn = 3;
        // The extra column takes the remainder of the division and the right edge itself; a key
        // frame at or beyond the span is put into the last column by the clamp below. A plot 618
        // wide has 207 columns.
        const std::size_t columns = static_cast<std::size_t>(plot_width_ / kColumn) + 1;
        std::vector<uint32_t> count(columns, 0);
        for (uint64_t ms : series.key_frame_ms) {
            const double x = x_time(static_cast<double>(ms)) - kLeft;
            count[std::min(columns - 1, static_cast<std::size_t>(std::max(0.0, x) / kColumn))]++;
        }
        // The vector has at least one column, so the result can be dereferenced.
        const uint32_t most = *std::max_element(count.begin(), count.end());
        const double full = kKeyRowHeight - 4;
        std::string path;
        for (std::size_t c = 0; c < columns; ++c) {
            if (count[c] == 0) continue;
            // Heights are relative to the fullest column, with at least 3 so that a sparse one
            // remains visible. With 4 as the most, a column of 1 gets 14 / 4 = 3.5. The path
            // starts at 2 + full - h, so the ticks stand on the strip's lower edge.
            const double h = most > 1 ? std::max(3.0, full * count[c] / most) : full;
            path += "M" + number(kLeft + (static_cast<double>(c) + 0.5) * kColumn) + " " +
                    number(row_top + 2 + full - h) + "v" + number(h);
        }
        return "<path data-stream=\"" + std::to_string(stream) + "\" stroke=\"" + stroke +
               "\" stroke-width=\"" + (most > 1 ? "2" : "1.2") + "\" d=\"" + path + "\"/>\n";
    }

    // Input byte where the Data Object's packets start, and the packet size
    // when all packets have one size: to place the failure among the packets.
    bool packet_position(uint64_t offset, double &packet) const {
        const FileProperties &p = model_.properties;
        // Dividing by the packet size is meaningful only if the header gives one fixed, nonzero
        // size; otherwise the failure is left unplaced in the fill panel.
        if (!p.present || p.minimum_packet_size == 0 || p.minimum_packet_size != p.maximum_packet_size)
            return false;
        for (const ObjectNode &o : model_.objects) {
            if (o.depth == 0 && o.name == "ASF_Data_Object") {
                // The sizes are 16 + 8 + 16 + 8 + 2 = 50 bytes. With the object at 5000 and
                // packets of 1400, a failure at byte 7850 is (7850 - 5050) / 1400 = packet 2,
                // counted from 0.
                const uint64_t first_packet = o.offset + 50;  // GUID, Size, File ID, count, Reserved
                if (offset < first_packet) return false;
                packet = static_cast<double>(offset - first_packet) / p.minimum_packet_size;
                return true;
            }
        }
        return false;
    }

    std::string packet_fill_panel(double &y) const {
        const Timeline &t = model_.timeline;
        std::string out;
        y += kPanelGap - 18;
        out += panel_title(y, "Packet fill (payload bytes in each packet, %)");
        const double top = y + 10, bottom = top + kFillHeight;
        const double per_bin = static_cast<double>(std::max<uint64_t>(t.packets_per_bin, 1));
        // Each entry of packet_fill stands for per_bin packets, so the axis counts packets
        // although the curve has one step per entry.
        const double packets = per_bin * static_cast<double>(t.packet_fill.size());
        double failure_packet = 0;
        // failure_packet is set only when this is true; every later use is guarded by the flag.
        const bool failure_placed = failed_ && packet_position(model_.outcome.offset, failure_packet);
        double last_damaged = 0;  // a region at the end is drawn where it is
        for (const DamagedRegion &region : model_.recovery.regions)
            last_damaged = std::max(last_damaged, static_cast<double>(region.first_packet + region.packets));
        // The axis reaches as far as the packets read, the failure or the last damaged region,
        // whichever is furthest. The 1 added to the failure's position leaves room for the packet
        // it lies in, and the final 1.0 prevents a division by zero.
        const double x_packets =
            std::max({packets, failure_placed ? failure_packet + 1 : 0.0, last_damaged, 1.0});
        auto x_of = [&](double packet) { return kLeft + plot_width_ * std::min(packet, x_packets) / x_packets; };
        for (int v = 0; v <= 100; v += 25) {
            const double gy = bottom - kFillHeight * v / 100;
            out += line(kLeft, gy, kLeft + plot_width_, gy, "#e3e3e3");
            out += text(kLeft - 6, gy + 4, std::to_string(v), " text-anchor=\"end\" fill=\"#333\"");
        }
        std::vector<std::pair<double, double>> spans;
        for (const DamagedRegion &region : model_.recovery.regions)
            if (region.packets)
                spans.emplace_back(x_of(static_cast<double>(region.first_packet)),
                                   x_of(static_cast<double>(region.first_packet + region.packets)));
        out += bands(std::move(spans), top, bottom);
        // Half a packet is added so that the tick stands over the middle of its packet and not on
        // the border with the one before.
        out += mend_ticks([&](const Mend &m) { return x_of(static_cast<double>(m.packet) + 0.5); }, top);
        std::string points;
        for (std::size_t i = 0; i < t.packet_fill.size(); ++i) {
            // A share outside 0 to 1 would put the curve beyond the panel, so it is held to the 0
            // and 100 % lines.
            const double fill = std::clamp(static_cast<double>(t.packet_fill[i]), 0.0, 1.0);
            add_step(points, x_of(static_cast<double>(i) * per_bin),
                     x_of(static_cast<double>(i + 1) * per_bin), bottom - kFillHeight * fill);
        }
        out += "<polyline class=\"packet-fill\" fill=\"none\" stroke=\"#444\" stroke-width=\"1.4\" "
               "points=\"" + points + "\"/>\n";
        if (t.packet_fill.empty())
            out += text(kLeft + 8, top + kFillHeight / 2, "no data packets read", " fill=\"#555\"");
        if (failure_placed)
            out += failure_mark(x_of(failure_packet), top, bottom,
                                "failure in packet " + std::to_string(static_cast<uint64_t>(failure_packet)));
        out += line(kLeft, bottom, kLeft + plot_width_, bottom, "#555");
        const double step = nice_step(x_packets, 8);
        for (double p = 0; p <= x_packets + 1e-9; p += step) {
            out += line(x_of(p), bottom, x_of(p), bottom + 4, "#555");
            out += text(x_of(p), bottom + 16, number(p), " text-anchor=\"middle\" fill=\"#333\"");
        }
        out += text(kLeft + plot_width_, bottom + 30, "data packet", " text-anchor=\"end\" fill=\"#555\"");
        y = bottom + 30;
        return out;
    }

    // Known is tested first, so an object not recognised gets the unknown colour whatever its name
    // is. The result is one of the pointers in kMapColours itself, and the legend depends on that.
    static const char *object_colour(const ObjectNode &o) {
        return !o.known                          ? kMapColours[3]
               : o.name == "ASF_Header_Object" ? kMapColours[0]
               : o.name == "ASF_Data_Object"   ? kMapColours[1]
                                               : kMapColours[2];
    }

    // What the object map's colours mean, the kinds it holds only.
    std::string object_map_legend(double &y, bool unread) const {
        // The first four follow the order of kMapColours; the fifth stands for the hatched
        // pattern, which has no colour in that table.
        static constexpr const char *kNames[] = {"header", "data", "index and other known objects",
                                                 "unknown object", "declared but not read"};
        bool present[5] = {};
        for (const ObjectNode *o : top_level_objects())
            for (int k = 0; k < 4; ++k) present[k] = present[k] || object_colour(*o) == kMapColours[k];
        present[4] = unread;
        std::string out = "<g class=\"map-legend\">\n";
        double x = kLeft;
        for (int k = 0; k < 5; ++k) {
            if (!present[k]) continue;
            const double width = 22 + 6.5 * static_cast<double>(std::string(kNames[k]).size()) + 14;
            if (x > kLeft && x + width > width_ - kRight) x = kLeft, y += 16;
            out += "<rect x=\"" + number(x) + "\" y=\"" + number(y - 9) + "\" width=\"14\" height=\"10\" fill=\"" +
                   (k == 4 ? "url(#" + ids_ + "unread)" : std::string(kMapColours[k])) +
                   "\" stroke=\"#bbb\"/>\n";
            out += text(x + 20, y, kNames[k], " fill=\"#222\"");
            x += width;
        }
        y += 8;
        return out + "</g>\n";
    }

    // The top-level objects along the input's bytes.
    std::string object_map(double &y) const {
        std::string out;
        y += kPanelGap - 18;
        out += panel_title(y, "Objects by byte position");
        const double top = y + 8;
        // The axis covers what the file declares as well as what was read, so a truncated input
        // shows its missing part.
        uint64_t extent = std::max(model_.input_bytes, model_.properties.file_size);
        // An object's declared end is capped at about four times the input. With 1000 bytes read,
        // an object claiming a huge size extends the map to 4001 at most, and the real objects
        // remain visible.
        for (const ObjectNode &o : model_.objects)
            if (o.depth == 0) extent = std::max(extent, std::min(o.offset + o.size, model_.input_bytes * 4 + 1));
        if (failed_) extent = std::max(extent, model_.outcome.offset + 1);
        const double bytes = static_cast<double>(std::max<uint64_t>(extent, 1));
        auto x_of = [&](uint64_t b) {
            return kLeft + plot_width_ * std::min(static_cast<double>(b), bytes) / bytes;
        };
        out += "<rect x=\"" + number(kLeft) + "\" y=\"" + number(top) + "\" width=\"" + number(plot_width_) +
               "\" height=\"" + number(kMapHeight) + "\" fill=\"#f2f2f2\" stroke=\"#bbb\"/>\n";
        std::string labels;  // drawn last, over the unread part
        for (const ObjectNode &o : model_.objects) {
            if (o.depth != 0) continue;
            // Solid as far as it was read; the rest shows as unread below.
            const double x1 = x_of(o.offset);
            // Never narrower than 1 px, so that a small object in a large file still leaves a mark
            // and the rect never gets a negative width.
            const double x2 = std::max(x1 + 1, x_of(std::min(o.offset + o.size, model_.input_bytes)));
            const char *fill = object_colour(*&o);
            std::string name = o.name;
            // Shortens "ASF_Header_Object" to "Header" for the label inside the box; the tooltip
            // keeps the full name.
            if (name.rfind("ASF_", 0) == 0) name = name.substr(4);
            if (name.size() > 7 && name.compare(name.size() - 7, 7, "_Object") == 0)
                name.resize(name.size() - 7);
            out += "<rect x=\"" + number(x1) + "\" y=\"" + number(top) + "\" width=\"" +
                   number(x2 - x1) + "\" height=\"" + number(kMapHeight) + "\" fill=\"" + fill +
                   "\" stroke=\"#fff\"><title>" + xml(o.name) + " at byte " +
                   std::to_string(o.offset) + ", " + std::to_string(o.size) + " bytes" +
                   (o.complete ? "" : " (cut short)") + "</title></rect>\n";
            // The label is left out where it would spill over its box, at an estimated 7 px per
            // character plus margins: "Header" needs more than 50 px.
            if (x2 - x1 > 7.0 * static_cast<double>(name.size()) + 8)
                labels += text(x1 + 4, top + 17, xml(name), " fill=\"#111\"");
        }
        // Decides both whether the hatched pattern is defined and whether the legend names it, so
        // the legend never refers to a pattern that does not exist.
        const bool unread = model_.input_bytes < extent;
        if (unread) {
            // What was declared but never read.
            out += "<rect x=\"" + number(x_of(model_.input_bytes)) + "\" y=\"" + number(top) +
                   "\" width=\"" + number(x_of(extent) - x_of(model_.input_bytes)) + "\" height=\"" +
                   number(kMapHeight) + "\" fill=\"url(#" + ids_ + "unread)\"/>\n";
            out = "<defs><pattern id=\"" + ids_ + "unread\" width=\"8\" height=\"8\" patternUnits=\"userSpaceOnUse\" "
                  "patternTransform=\"rotate(45)\"><rect width=\"8\" height=\"8\" fill=\"#eee\"/>"
                  "<line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"8\" stroke=\"#bbb\" stroke-width=\"3\"/>"
                  "</pattern></defs>\n" + out;
        }
        std::vector<std::pair<double, double>> spans;
        for (const DamagedRegion &region : model_.recovery.regions)
            spans.emplace_back(x_of(region.offset), x_of(region.end));
        // Bands and mend ticks come after the object boxes, because the boxes are opaque and would
        // cover them.
        out += bands(std::move(spans), top, top + kMapHeight);
        out += mend_ticks([&](const Mend &m) { return x_of(m.offset); }, top);
        out += labels;
        const double bottom = top + kMapHeight;
        out += line(kLeft, bottom, kLeft + plot_width_, bottom, "#555");
        out += text(kLeft, bottom + 16, "0", " fill=\"#333\"");
        out += text(kLeft + plot_width_, bottom + 16, xml(bytes_label(bytes)) + " (" +
                    std::to_string(extent) + " bytes)", " text-anchor=\"end\" fill=\"#333\"");
        y = bottom + 34;
        out += object_map_legend(y, unread);
        // Runs after the legend has moved y, so the label gets a line of its own below it, and y
        // grows to make the picture tall enough.
        if (failed_) {
            // The label goes under the axis labels, clear of the object names.
            const double x = x_of(model_.outcome.offset);
            out += failure_mark(x, top - 4, bottom + 4, "");
            const bool right_half = x > kLeft + plot_width_ / 2;
            out += text(x, y + 12, "failed at byte " + std::to_string(model_.outcome.offset),
                        (std::string(" fill=\"") + kFailureColour + "\"" +
                         (right_half ? " text-anchor=\"end\"" : "")).c_str());
            y += 16;
        }
        return out;
    }

    // Borrowed, not copied: the model must stay alive and unchanged while the picture is drawn.
    const Model &model_;
    uint64_t bin_ms_ = 1000;
    std::size_t bins_ = 0;
    // At least 1 once measure() has run, since every time position is divided by it.
    double span_ms_ = 1;
    // 0 means that no presentation time is known. It also serves as the place of the failure in
    // the two time panels.
    double last_time_ms_ = 0;
    // width_ must stay declared before plot_width_, because members are initialised in declaration
    // order and the second is computed from the first.
    double width_, plot_width_;
    int ticks_;
    std::string ids_;  // prefix of the element ids
    TimeFormat format_ = TimeFormat::seconds;
    bool has_data_ = false;
    bool failed_ = false;
    bool damaged_ = false;
    uint64_t mends_ = 0;
    // Filled only for a failed outcome; the header reads it under the same condition.
    std::string failure_text_;
    std::string title_;
};

}  // namespace

// The Drawing lives only for this expression and the returned string owns its text, so nothing in
// the result refers back to model or options.
std::string plot_svg(const Model &model, const PlotOptions &options) {
    return Drawing(model, options).render();
}

}  // namespace asf_inspect
