/*
 * Renders an inspected model as plain text, in sections made of a heading and indented lines.
 * Small helpers turn raw values into strings, and one print function per section writes them
 * through a Printer, most returning early when the model has nothing for them. InfoText decides
 * when this happens: header_complete() may print the summary and header sections early, and
 * finish() adds the trailing ones, printing the earlier part first if that has not been done.
 * header_printed_ carries this between the two. The verdict functions at the end use the same
 * helpers, so their words match the report's.
 */
#include "report.h"

#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "asf_inspect/names.h"

namespace asfdemux {

namespace am = asf_inspect;

namespace {

// ---- Text forms of values -------------------------------------------------

// Control characters would break the one-value-per-line layout.
std::string printable(const std::string &text) {
    std::string out = text;
    // Works byte by byte on UTF-8 text: the bytes of multi-byte characters are 0x80 or above and
    // pass unchanged. The cast matters where char is signed, as those bytes would be negative
    // there and count as below 0x20. The length stays the same, so "a\nb" gives "a b".
    for (char &c : out)
        if ((unsigned char)c < 0x20 || c == 0x7F) c = ' ';
    return out;
}

// A kept text value; a cut one says how long it really is.
std::string text_of(const am::Text &text) {
    std::string out = printable(text.utf8);
    // With "abc" kept of a text of 5000 bytes this gives "abc... (5000 bytes)".
    if (text.cut) out += "... (" + std::to_string(text.size) + " bytes)";
    return out;
}

std::string number(uint64_t n) { return std::to_string(n); }

// Pads to four digits but does not cut: 0x55 gives "0x0055", and a value above 0xFFFF takes up to
// eight digits, which still fit the buffer.
std::string hex4(uint32_t n) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%04X", n);
    return buffer;
}

std::string guid_text(const am::Guid &g) { return am::guid_text(g.data()); }

// "4.046 s" from a count of units per second.
std::string seconds(uint64_t count, uint64_t units_per_second) {
    return am::seconds_text(count, units_per_second) + " s";
}

// The magnitude is taken in unsigned arithmetic, because negating the lowest int64_t would
// overflow. -1500 becomes 1500 and prints as "-1.500 s".
std::string signed_seconds(int64_t ms) {
    const uint64_t magnitude = ms < 0 ? (uint64_t)0 - (uint64_t)ms : (uint64_t)ms;
    return (ms < 0 ? "-" : "") + seconds(magnitude, 1000);
}

std::string bitrate(uint64_t bits_per_second) { return number(bits_per_second) + " bit/s"; }

std::string bytes(uint64_t n) { return number(n) + (n == 1 ? " byte" : " bytes"); }

std::string yes_no(bool flag) { return flag ? "yes" : "no"; }

// One space between the numbers, so 1 and 3 give "1 3". An empty list says "(none)", so that a
// line ending in "streams " does not look broken off.
std::string stream_list(const std::vector<uint16_t> &streams) {
    std::string out;
    for (uint16_t s : streams) out += (out.empty() ? "" : " ") + number(s);
    return out.empty() ? "(none)" : out;
}

// There is no default case, so a compiler that warns about unhandled enumerators points here when
// a type is added. The last return serves the unknown type and any value outside the enumeration.
std::string type_name(am::Stream::Type type) {
    switch (type) {
        case am::Stream::Type::audio:
            return "audio";
        case am::Stream::Type::video:
            return "video";
        case am::Stream::Type::command:
            return "command";
        case am::Stream::Type::jfif:
            return "JFIF image";
        case am::Stream::Type::degradable_jpeg:
            return "degradable JPEG";
        case am::Stream::Type::file_transfer:
            return "file transfer";
        case am::Stream::Type::binary:
            return "binary";
        case am::Stream::Type::unknown:
            break;
    }
    return "unknown type";
}

// Returns string literals, so the pointer stays valid and the caller frees nothing. The return
// after the switch is reached only by a value outside the four sources.
const char *source_name(am::Attribute::Source source) {
    switch (source) {
        case am::Attribute::Source::content_description:
            return "Content Description";
        case am::Attribute::Source::extended_content_description:
            return "Extended Content Description";
        case am::Attribute::Source::metadata:
            return "Metadata";
        case am::Attribute::Source::metadata_library:
            return "Metadata Library";
    }
    return "";
}

// The first bytes of a value in hex, and its size.
std::string blob_text(const am::Blob &blob) {
    // blob.size is the size that is reported, while blob.bytes holds what was kept of the value.
    // When no bytes were kept, the size alone is the answer.
    std::string out = bytes(blob.size);
    if (blob.bytes.empty()) return out;
    constexpr std::size_t kShown = 16;
    out += ":";
    // Just large enough for a space, two hex digits and the terminating null.
    char hex[4];
    for (std::size_t i = 0; i < blob.bytes.size() && i < kShown; i++) {
        std::snprintf(hex, sizeof hex, " %02x", blob.bytes[i]);
        out += hex;
    }
    // Judged by the full size, so a value of 20 bytes that was kept whole shows 16 of them and
    // then the dots.
    if (blob.size > kShown) out += " ...";
    return out;
}

// Booleans and all integer types share v.number, and any number but 0 is true. Byte arrays leave
// the switch and go in parentheses, as in "(3 bytes: 01 02 03)", which sets them apart from a text
// value.
std::string value_text(const am::Value &v) {
    switch (v.type) {
        case am::Value::Type::string:
            return text_of(v.text);
        case am::Value::Type::boolean:
            return v.number ? "true" : "false";
        case am::Value::Type::dword:
        case am::Value::Type::qword:
        case am::Value::Type::word:
            return number(v.number);
        case am::Value::Type::guid:
            return guid_text(v.guid);
        case am::Value::Type::bytes:
            break;
    }
    return "(" + blob_text(v.bytes) + ")";
}

// ID3v2 picture types, as WM/Picture uses them.
std::string picture_type(uint8_t type) {
    // Indexed by the type byte, so the order of the names must not change: entry 3 is "front
    // cover".
    static const char *const kNames[] = {"other",
                                         "file icon",
                                         "other file icon",
                                         "front cover",
                                         "back cover",
                                         "leaflet page",
                                         "media",
                                         "lead artist",
                                         "artist",
                                         "conductor",
                                         "band",
                                         "composer",
                                         "lyricist",
                                         "recording location",
                                         "during recording",
                                         "during performance",
                                         "video capture",
                                         "bright coloured fish",
                                         "illustration",
                                         "band logo",
                                         "publisher logo"};
    // The number is always printed after the name, so a type beyond the table can still be told: 3
    // gives "front cover (3)" and 40 gives "type (40)".
    const std::string name =
        type < sizeof kNames / sizeof kNames[0] ? kNames[type] : std::string("type");
    return name + " (" + number(type) + ")";
}

// ---- Printing ---------------------------------------------------------------

class Printer {
public:
    explicit Printer(std::FILE *out) : out_(out) {}
    void heading(const std::string &title) { std::fprintf(out_, "%s\n", title.c_str()); }
    // "  name:  value", the values of one section in a column.
    void field(const std::string &name, const std::string &value, int indent = 2) {
        // The colon is joined to the name first, so the padding falls after it. Labels of up to 18
        // characters line up; a longer one is not cut but pushes its own value to the right.
        const std::string label = name + ":";
        // An empty string printed with a width of indent makes the indentation.
        std::fprintf(out_, "%*s%-18s %s\n", indent, "", label.c_str(), value.c_str());
    }
    void line(const std::string &text, int indent = 2) {
        std::fprintf(out_, "%*s%s\n", indent, "", text.c_str());
    }

private:
    // Borrowed from the caller and not closed here. It is the only state, so several Printers may
    // be used on one stream in turn.
    std::FILE *out_;
};

// ---- Summary: what mediainfo shows first ------------------------------------

std::string kbits(uint64_t bits_per_second) {
    char text[32];
    // From 10000 up the rate is rounded to the nearest kbit/s by adding half a unit before the
    // division: 128500 gives 129000 / 1000, "129 kbit/s". Below that the exact count is shown, so
    // 9999 stays "9999 bit/s".
    if (bits_per_second >= 10000)
        std::snprintf(text, sizeof text, "%llu kbit/s",
                      (unsigned long long)((bits_per_second + 500) / 1000));
    else
        std::snprintf(text, sizeof text, "%llu bit/s", (unsigned long long)bits_per_second);
    return text;
}

// "223.1 KiB" beside a count of bytes.
std::string size_text(uint64_t n) {
    static const char *const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    if (n < 1024) return bytes(n);
    double value = (double)n / 1024;
    std::size_t unit = 0;
    // Divides until the value is below 1024: 1572864 bytes are 1536 KiB, then "1.5 MiB (1572864
    // bytes)". The second test keeps the index inside kUnits, so huge sizes stay in TiB; its 4
    // must follow the length of that table.
    while (value >= 1024 && unit + 1 < 4) {
        value /= 1024;
        unit++;
    }
    char text[48];
    std::snprintf(text, sizeof text, "%.1f %s (%llu bytes)", value, kUnits[unit],
                  (unsigned long long)n);
    return text;
}

// "4.046 s (0:04)", "614.2 s (10:14)".
std::string duration_text(uint64_t ms) {
    // The clock counts whole seconds and drops the rest, while the first figure keeps three
    // decimals. 3725000 ms are 3725 s: 3725 / 3600 is 1, 3725 / 60 % 60 is 2 and 3725 % 60 is 5,
    // so the result is "3725.000 s (1:02:05)". Hours appear only from 3600 s on.
    const uint64_t s = ms / 1000;
    char clock[32];
    if (s >= 3600)
        std::snprintf(clock, sizeof clock, "%llu:%02llu:%02llu", (unsigned long long)(s / 3600),
                      (unsigned long long)(s / 60 % 60), (unsigned long long)(s % 60));
    else
        std::snprintf(clock, sizeof clock, "%llu:%02llu", (unsigned long long)(s / 60),
                      (unsigned long long)(s % 60));
    return seconds(ms, 1000) + " (" + clock + ")";
}

// Three decimals keep 23.976 and 24.000 apart.
std::string fps(double rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f fps", rate);
    return text;
}

// Display aspect of the coded size: "4:3", "16:9", or "1.85:1".
std::string aspect_text(uint32_t width, uint32_t height) {
    // A size with a zero side has no ratio. The caller tests for the empty result and then leaves
    // out the parentheses as well.
    if (width == 0 || height == 0) return "";
    static const struct { uint32_t w, h; } kCommon[] = {{4, 3}, {16, 9}, {5, 4}, {3, 2}, {16, 10},
                                                        {1, 1}, {11, 9}, {21, 9}};
    const double ratio = (double)width / height;
    // The first common ratio within 1% is taken, which absorbs sizes rounded to whole pixels:
    // 1366x768 is 1.7786 and counts as 16:9. 1280x692 is 1.8497, matches none and becomes
    // "1.85:1".
    for (const auto &c : kCommon)
        if (std::abs(ratio - (double)c.w / c.h) < 0.01 * ratio)
            return number(c.w) + ":" + number(c.h);
    char text[32];
    std::snprintf(text, sizeof text, "%.2f:1", ratio);
    return text;
}

// The rate a person expects: Stream Bitrate Properties, else what the
// format or the frames say, else what the data measured.
uint64_t stream_bitrate(const am::Stream &s) {
    // A declared rate of 0 counts as not given. The audio format's bytes per second are widened to
    // 64 bits before the multiplication, so the product cannot wrap: 16000 gives 128000 bit/s. The
    // last resort may itself be 0, which stream_summary() takes as nothing to show.
    if (s.bitrate && *s.bitrate != 0) return *s.bitrate;
    if (s.audio && s.audio->bytes_per_second != 0) return (uint64_t)s.audio->bytes_per_second * 8;
    if (s.totals.frame_header_bitrate) return *s.totals.frame_header_bitrate;
    return s.totals.measured_bitrate;
}

// Builds one line in which each part after the type brings its own leading comma, so that a
// missing part leaves no gap. A file_bytes of 0 means there is no size to compare with, and the
// share of the file is then left out.
std::string stream_summary(const am::Stream &s, uint64_t file_bytes) {
    std::string out = type_name(s.type);
    // The codec's name if there is one, else the FourCC of a video stream, else the format tag of
    // an audio stream in hex, such as "0x0161". A stream with none of them gets no codec part.
    const std::string codec =
        !s.codec.empty() ? s.codec : s.video ? printable(s.video->fourcc)
                                             : s.audio ? hex4(s.audio->format_tag) : "";
    if (!codec.empty()) out += ", " + codec;
    const uint32_t width = s.video ? s.video->width : s.image ? s.image->width : 0;
    const uint32_t height = s.video ? s.video->height : s.image ? s.image->height : 0;
    // One side other than 0 is enough to show the size, but aspect_text() needs both.
    if (width != 0 || height != 0) {
        out += ", " + number(width) + "x" + number(height);
        const std::string aspect = aspect_text(width, height);
        if (!aspect.empty()) out += " (" + aspect + ")";
    }
    // The measured rate leads. The declared one is added only when the two are more than 0.01
    // apart: measured 25 against declared 30 gives "25.000 fps (declares 30.000 fps)", while
    // 29.971 against 29.970 shows one figure. Without a measurement the declared rate stands alone
    // and is marked as such.
    if (s.totals.frame_rate) {
        out += ", " + fps(*s.totals.frame_rate);
        if (s.frame_rate && std::abs(*s.frame_rate - *s.totals.frame_rate) > 0.01)
            out += " (declares " + fps(*s.frame_rate) + ")";
    } else if (s.frame_rate) {
        out += ", " + fps(*s.frame_rate) + " declared";
    }
    if (s.audio) {
        const am::AudioFormat &a = *s.audio;
        out += ", " + number(a.samples_per_second) + " Hz, " + number(a.channels) +
               (a.channels == 1 ? " channel" : " channels");
        if (a.bits_per_sample != 0) out += ", " + number(a.bits_per_sample) + " bits";
    }
    // The rate is fetched and tested in one step, so a stream without any known rate says nothing
    // about it.
    if (const uint64_t rate = stream_bitrate(s)) out += ", " + kbits(rate);
    if (!s.language.empty()) out += ", " + printable(s.language);
    // The stream's own bytes against the whole file: 750 of 1000 gives "75.0% of the file".
    // Headers and packet overhead take room too, so the shares of all streams need not add up to
    // 100.
    if (file_bytes != 0 && s.totals.bytes != 0) {
        char share[32];
        std::snprintf(share, sizeof share, ", %.1f%% of the file",
                      100.0 * (double)s.totals.bytes / (double)file_bytes);
        out += share;
    }
    if (s.encrypted) out += ", encrypted";
    return out;
}

// The first value of the first of `names` that the file has.
const am::Attribute *tag(const am::Model &m, std::initializer_list<const char *> names) {
    // The outer loop runs over the names, so their order counts for more than the order in the
    // file. Attributes that belong to a single stream are passed over, and so are empty strings:
    // an empty "Title" lets a filled "WM/Title" through. The result points into m.attributes, so
    // it is valid only while the model lives unchanged; null means that no name matched.
    for (const char *name : names)
        for (const am::Attribute &a : m.attributes)
            if (a.name == name && a.stream == 0 && !(a.value.type == am::Value::Type::string &&
                                                     a.value.text.utf8.empty()))
                return &a;
    return nullptr;
}

void print_tags_card(Printer &p, const am::Model &m) {
    // The names in a row stand in order of preference, as tag() takes the first that has a value.
    // A row without any match prints nothing.
    static const struct {
        const char *label;
        std::initializer_list<const char *> names;
    } kCard[] = {
        {"title", {"Title", "WM/Title"}},
        {"artist", {"Author", "WM/AlbumArtist", "WM/Composer"}},
        {"album", {"WM/AlbumTitle"}},
        {"year", {"WM/Year", "WM/OriginalReleaseYear"}},
        {"genre", {"WM/Genre"}},
    };
    for (const auto &entry : kCard)
        if (const am::Attribute *a = tag(m, entry.names)) p.field(entry.label, value_text(a->value));
    // WM/TrackNumber is shown as it stands and wins over WM/Track. A numeric WM/Track of 4 becomes
    // "5", while one stored as a string is shown unchanged.
    if (const am::Attribute *a = tag(m, {"WM/TrackNumber"}))
        p.field("track", value_text(a->value));
    else if (const am::Attribute *zero_based = tag(m, {"WM/Track"}))  // counted from 0
        p.field("track", zero_based->value.type == am::Value::Type::string
                             ? value_text(zero_based->value)
                             : number(zero_based->value.number + 1));
    // Only the first picture that belongs to the file as a whole is shown here; print_pictures()
    // lists them all.
    for (const am::Picture &pic : m.pictures)
        if (pic.stream == 0) {
            p.field("cover", picture_type(pic.picture_type) + ", " +
                                 (pic.mime_type.empty() ? "no MIME type" : printable(pic.mime_type)) +
                                 ", " + size_text(pic.data.size));
            break;
        }
}

// The verdict with the problems next to it: a file the library reads to
// the end but whose objects hold broken values is "ok" by the library's
// checks, and the count of what could not be decoded is said with it.
std::size_t faults(const am::Model &m) {
    // Problems flagged as budget are not counted, so on their own they never change an "ok"
    // verdict.
    std::size_t n = 0;
    for (const am::DecodeProblem &d : m.problems) n += d.budget ? 0 : 1;
    return n;
}

// A failed pass is described by its outcome alone, without its decode problems. A pass without
// faults gives exactly "ok", a text that print_summary() compares against, so it must not be
// reworded here alone. Two faults give "ok, with 2 decode problems".
std::string verdict_text(const am::Model &m) {
    if (m.outcome.kind != am::Outcome::Kind::ok) return am::describe(m.outcome);
    const std::size_t n = faults(m);
    if (n == 0) return "ok";
    return "ok, with " + number(n) + " decode problem" + (n == 1 ? "" : "s");
}

// The one form of a problem, shared by the summary, the problem list and problem_line(), so the
// same problem reads alike in each.
std::string problem_text(const am::DecodeProblem &d) {
    return d.object + ": " + d.field + " at byte " + number(d.offset) + ": " + printable(d.message);
}

// What reading past damage left out, for the summary's verdict.
std::string damage_read_past(const am::Recovery &r) {
    // The list holds only part of the regions when there are many, and the rest are just counted.
    // Two listed, one not listed and four lost objects give "read past 3 damaged regions (4 media
    // objects left out)".
    const uint64_t regions = r.regions.size() + r.regions_not_listed;
    return "read past " + number(regions) + " damaged region" + (regions == 1 ? "" : "s") + " (" +
           number(r.media_objects_lost) + " media object" + (r.media_objects_lost == 1 ? "" : "s") +
           " left out)";
}

// pass_over tells whether the reading has ended. Before that there is no verdict to give, and the
// streams' shares of the file are left out, because their totals are still growing.
void print_summary(Printer &p, const am::Model &m, bool pass_over) {
    p.heading("Summary");
    const am::FileProperties &f = m.properties;
    if (pass_over) {
        const std::string verdict = verdict_text(m);
        // The first problem that faults() would count, so the one quoted in the verdict belongs to
        // the number beside it.
        const am::DecodeProblem *first = nullptr;
        for (const am::DecodeProblem &d : m.problems)
            if (!d.budget && !first) first = &d;
        // A pass told to stop after the header must not claim that the data was checked.
        const char *ok_text = m.outcome.header_only
                                  ? "ok: header read, every check passed; the data was not read"
                                  : "ok: read to the end, every check passed";
        // Three cases: a plain "ok" becomes the longer sentence, a failed outcome keeps its
        // description, and an ok outcome with faults quotes the first of them, with "; ..." when
        // there are more. In that last case faults() is above 0, so first is set; the test for
        // null only guards the access.
        std::string line = verdict == "ok" ? ok_text
                           : m.outcome.kind != am::Outcome::Kind::ok || !first
                               ? verdict
                               : verdict + " (" + problem_text(*first) +
                                     (faults(m) > 1 ? "; ..." : "") + ")";
        // A read past damage is never "every check passed".
        if (m.recovery.damaged())
            line = m.outcome.kind == am::Outcome::Kind::ok && verdict == "ok"
                       ? "damaged: read to the end, " + damage_read_past(m.recovery)
                       : line + "; " + damage_read_past(m.recovery);
        p.field("verdict", line);
    }
    if (f.present && !f.broadcast) p.field("duration", duration_text(f.duration_ms));
    if (f.present && f.broadcast) p.field("duration", "unknown (a broadcast)");
    // The declared rate of a broadcast is not used. The measured one takes its place when there is
    // one, and is marked as measured.
    if (f.overall_bitrate != 0 && !f.broadcast) p.field("overall bitrate", kbits(f.overall_bitrate));
    else if (f.measured_bitrate != 0) p.field("overall bitrate", kbits(f.measured_bitrate) + " measured");
    // The size on disk if it is known, as for a file. Otherwise the bytes read serve as the whole
    // size, but only once the pass is over, since until then they cover just a part of the input.
    const uint64_t file_bytes = m.input_size ? *m.input_size : pass_over ? m.input_bytes : 0;
    if (m.input_size) p.field("size on disk", size_text(*m.input_size));
    for (const am::Stream &s : m.streams)
        p.field("stream " + number(s.number), stream_summary(s, pass_over ? file_bytes : 0));
    print_tags_card(p, m);
}

// Without a File Properties Object the section is left out, and with it the line on protection at
// its end.
void print_file_properties(Printer &p, const am::Model &m) {
    const am::FileProperties &f = m.properties;
    if (!f.present) return;
    p.heading("File properties");
    // For a broadcast one line replaces the fields whose stored values mean nothing there. The
    // fields after this block, from the preroll on, are printed in both cases.
    if (f.broadcast) {
        p.field("broadcast", "yes (size, date, packet count and durations unknown)");
    } else {
        p.field("duration", seconds(f.duration_ms, 1000));
        if (f.overall_bitrate != 0) p.field("overall bitrate", bitrate(f.overall_bitrate));
        p.field("file size", bytes(f.file_size));
        p.field("created", am::filetime_text(f.creation_date_100ns));
        p.field("data packets", number(f.data_packets_count));
        // These two durations are stored in 100-ns units, 10000000 to the second, unlike
        // duration_ms and the preroll: 40460000 gives "4.046 s".
        p.field("play duration", seconds(f.play_duration_100ns, 10000000));
        p.field("send duration", seconds(f.send_duration_100ns, 10000000));
    }
    p.field("preroll", seconds(f.preroll_ms, 1000));
    // Equal limits mean a fixed packet size and are shown as one number. Otherwise the range is
    // given, as in "1400 to 2800 bytes".
    if (f.minimum_packet_size == f.maximum_packet_size)
        p.field("packet size", bytes(f.maximum_packet_size));
    else
        p.field("packet size",
                number(f.minimum_packet_size) + " to " + bytes(f.maximum_packet_size));
    p.field("max bitrate", bitrate(f.maximum_bitrate));
    if (!f.broadcast) p.field("broadcast", "no");
    p.field("seekable", yes_no(f.seekable));
    p.field("file id", guid_text(f.file_id));
    if (m.protection.protected_file()) {
        // Joins the kinds of protection found with commas. The std::string() around the later
        // names is needed, as two character pointers cannot be added.
        std::string how;
        if (m.protection.content_encryption) how += "content encryption";
        if (m.protection.extended_content_encryption)
            how += (how.empty() ? "" : ", ") + std::string("extended content encryption");
        if (m.protection.digital_signature)
            how += (how.empty() ? "" : ", ") + std::string("digital signature");
        p.field("protected", "yes (" + how + ")");
    }
}

// Writes one head line for the stream and then its details, indented further, most of them only
// when they are set. The head has three shapes: an audio format, a video format, or for the other
// kinds just the codec and the size of the type-specific data.
void print_stream(Printer &p, const am::Stream &s) {
    std::string head = "stream " + number(s.number) + ": " + type_name(s.type);
    if (s.audio) {
        const am::AudioFormat &a = *s.audio;
        // The tag is shown even when the codec has a name, as in "WMA v2 (0x0161)", so that the
        // stored value can always be read.
        head += ", " +
                (s.codec.empty() ? hex4(a.format_tag) : s.codec + " (" + hex4(a.format_tag) + ")");
        head += ", " + number(a.channels) + " channels, " + number(a.samples_per_second) + " Hz, " +
                number(a.bits_per_sample) + " bits, " + number(a.bytes_per_second) +
                " bytes/s, block " + number(a.block_alignment) + ", codec data " +
                bytes(a.codec_data.size);
    } else if (s.video) {
        const am::VideoFormat &v = *s.video;
        head += ", " + printable(v.fourcc);
        // The name is added only when it says something other than the FourCC just printed.
        if (!s.codec.empty() && s.codec != v.fourcc) head += " (" + s.codec + ")";
        head += ", " + number(v.width) + "x" + number(v.height) + ", " + number(v.bits_per_pixel) +
                " bits per pixel, codec data " + bytes(v.codec_data.size);
    } else {
        if (!s.codec.empty()) head += ", " + s.codec;
        head += ", type-specific data " + bytes(s.type_specific_data.size);
    }
    p.line(head);
    constexpr int kDetail = 4;
    if (s.bitrate) p.field("bitrate", bitrate(*s.bitrate), kDetail);
    // Average_Time_Per_Frame of an audio stream is a packet rate, not shown.
    if (s.frame_rate && s.type == am::Stream::Type::video) {
        char rate[32];
        std::snprintf(rate, sizeof rate, "%.3f fps", *s.frame_rate);
        p.field("frame rate", rate, kDetail);
    }
    if (!s.language.empty()) p.field("language", printable(s.language), kDetail);
    if (s.extended)
        for (const am::StreamName &name : s.extended->names)
            p.field("name",
                    text_of(name.name) +
                        (name.language.empty() ? "" : " (" + printable(name.language) + ")"),
                    kDetail);
    if (s.encrypted) p.field("encrypted", "yes", kDetail);
    if (s.time_offset_100ns != 0)
        p.field("time offset", seconds(s.time_offset_100ns, 10000000), kDetail);
    // A span of 1 spreads nothing over several packets, so it is not worth a line. The note at the
    // end tells whether the stream's data was put back in order or delivered in its scrambled
    // form.
    if (s.spread && s.spread->span > 1) {
        const am::AudioSpread &a = *s.spread;
        p.field("error correction",
                "audio spread, span " + number(a.span) + ", virtual packet " +
                    number(a.virtual_packet_length) + ", virtual chunk " +
                    number(a.virtual_chunk_length) +
                    (s.unscrambled ? " (unscrambled)" : " (delivered as stored)"),
                kDetail);
    }
    if (s.declared_in_extended)
        p.field("declared", "in an Extended Stream Properties Object", kDetail);
    if (s.extended) {
        const am::ExtendedStream &e = *s.extended;
        // Both ends at 0 are taken as no range given. An end of 0 alone is still printed.
        if (e.start_time_ms != 0 || e.end_time_ms != 0)
            p.field("time range",
                    seconds(e.start_time_ms, 1000) + " to " + seconds(e.end_time_ms, 1000),
                    kDetail);
        // Printed for every extended stream, zeros included, whereas the alternate values below
        // appear only when the rate or the buffer is set.
        p.field("leaky bucket",
                bitrate(e.data_bitrate) + ", buffer " + number(e.buffer_size) +
                    " ms, initial fullness " + number(e.initial_buffer_fullness) + " ms",
                kDetail);
        if (e.alternate_data_bitrate != 0 || e.alternate_buffer_size != 0)
            p.field("alternate bucket",
                    bitrate(e.alternate_data_bitrate) + ", buffer " +
                        number(e.alternate_buffer_size) + " ms, initial fullness " +
                        number(e.alternate_initial_buffer_fullness) + " ms",
                    kDetail);
        if (e.maximum_object_size != 0)
            p.field("max object size", bytes(e.maximum_object_size), kDetail);
        std::string flags;
        // The first pair spells out its type, from which the element type of the whole list is
        // deduced, so a further flag needs only one more braced pair. With the first two set the
        // result is "reliable, seekable".
        for (auto [set, name] : {std::pair<bool, const char *>{e.reliable, "reliable"},
                                 {e.seekable, "seekable"},
                                 {e.no_cleanpoints, "no cleanpoints"},
                                 {e.resend_live_cleanpoints, "resend live cleanpoints"}})
            if (set) flags += (flags.empty() ? "" : ", ") + std::string(name);
        if (!flags.empty()) p.field("flags", flags, kDetail);
        // A data size of 0xFFFF is the format's mark for a size that varies from payload to
        // payload, not a length of 65535 bytes. A system without a known name is shown by its
        // GUID.
        for (const am::PayloadExtension &x : e.payload_extensions)
            p.field("payload extension",
                    (x.name.empty() ? guid_text(x.system) : x.name) + ", " +
                        (x.data_size == 0xFFFF ? std::string("variable size") : bytes(x.data_size)),
                    kDetail);
    }
}

void print_streams(Printer &p, const am::Model &m) {
    if (m.streams.empty()) return;
    p.heading("Streams");
    for (const am::Stream &s : m.streams) print_stream(p, s);
}

void print_tags(Printer &p, const am::Model &m) {
    if (m.attributes.empty()) return;
    p.heading("Tags");
    // A sub-heading each time the object, stream or language changes.
    const am::Attribute *group = nullptr;
    // group is the attribute that opened the current sub-heading; null makes the first tag open
    // one. Only neighbours are compared and the model's order is kept, so a group that is
    // interrupted by another gets its heading again.
    for (const am::Attribute &a : m.attributes) {
        if (!group || group->source != a.source || group->stream != a.stream ||
            group->language_index != a.language_index) {
            std::string title = source_name(a.source);
            if (a.stream != 0) title += ", stream " + number(a.stream);
            // Index 0 is not mentioned. For the others the number is printed in any case, and the
            // name only when the index lies inside the language list, because a file can refer to
            // a language that it does not list.
            if (a.language_index != 0) {
                title += ", language " + number(a.language_index);
                if (a.language_index < m.languages.size())
                    title += " (" + printable(m.languages[a.language_index]) + ")";
            }
            p.line(title);
            group = &a;
        }
        p.field(printable(a.name), value_text(a.value), 4);
    }
}

void print_id3(Printer &p, const am::Model &m) {
    if (m.id3.empty()) return;
    p.heading("ID3v2 tag (in the ID3 attribute)");
    for (const am::Id3Frame &f : m.id3) p.field(printable(f.id), text_of(f.text));
}

void print_xmp(Printer &p, const am::Model &m) {
    if (!m.xmp) return;
    p.heading("XMP (" + bytes(m.xmp->size) + ")");
    // One line per line of the packet, blank ones left out.
    std::string line;
    // The added line end makes the loop print a last line that has none of its own. Both '\r' and
    // '\n' end a line, so "\r\n" leaves an empty line between them, which the test for blanks
    // below drops.
    for (char c : m.xmp->utf8 + "\n") {
        if (c != '\n' && c != '\r') {
            line += c;
            continue;
        }
        // Leading blanks are kept, so the nesting of the XML stays visible; tabs come out as
        // single spaces.
        if (line.find_first_not_of(" \t") != std::string::npos) p.line(printable(line));
        line.clear();
    }
    if (m.xmp->cut) p.line("...");
}

void print_pictures(Printer &p, const am::Model &m) {
    if (m.pictures.empty()) return;
    p.heading("Pictures");
    for (const am::Picture &pic : m.pictures) {
        // A finished line reads like "front cover (3), image/png, 5000 bytes (Metadata Library,
        // stream 2)". The stream is named only when the picture belongs to one, and a description
        // goes in quotes before the parenthesis.
        std::string line = picture_type(pic.picture_type) + ", " +
                           (pic.mime_type.empty() ? "no MIME type" : printable(pic.mime_type)) +
                           ", " + bytes(pic.data.size);
        if (!pic.description.utf8.empty()) line += ", \"" + text_of(pic.description) + "\"";
        line += std::string(" (") + source_name(pic.source) +
                (pic.stream ? ", stream " + number(pic.stream) : "") + ")";
        p.line(line);
    }
}

void print_codecs(Printer &p, const am::Model &m) {
    if (m.codecs.empty()) return;
    p.heading("Codecs");
    for (const am::Codec &c : m.codecs) {
        // 1 stands for video and 2 for audio; any other stored value is shown as "unknown" and the
        // entry is still listed.
        const std::string type = c.type == 1 ? "video" : c.type == 2 ? "audio" : "unknown";
        std::string line = type + ": " + text_of(c.name);
        if (!c.description.utf8.empty()) line += ", " + text_of(c.description);
        p.line(line);
    }
}

// A time as stored (Preroll included) shown as the pts that ffprobe and
// players show, with the stored time beside it when they differ.
std::string pts_text(uint64_t stored_ms, const am::Model &m) {
    // Both times are unsigned, so the smaller is taken from the larger and the sign is set
    // afterwards; a plain subtraction would wrap for a time before the end of the preroll. With a
    // preroll of 3000 ms, a stored 5000 gives "2.000 s (stored 5.000 s)" and a stored 1000 gives
    // "-2.000 s (stored 1.000 s)".
    const uint64_t preroll = m.properties.preroll_ms;
    if (preroll == 0) return seconds(stored_ms, 1000);
    const int64_t pts = stored_ms >= preroll ? (int64_t)(stored_ms - preroll)
                                             : -(int64_t)(preroll - stored_ms);
    return signed_seconds(pts) + " (stored " + seconds(stored_ms, 1000) + ")";
}

void print_markers(Printer &p, const am::Model &m) {
    // A marker object may have a name but no markers, and then the section still shows the name.
    if (m.markers.empty() && m.marker_name.empty()) return;
    p.heading("Markers");
    if (!m.marker_name.empty()) p.field("name", printable(m.marker_name));
    // The presentation time is in 100-ns units, 10000 to the millisecond, and is brought to the
    // milliseconds that pts_text() expects; a remainder is dropped. The send time is in
    // milliseconds already and is printed as stored, without taking off the preroll.
    for (const am::Marker &k : m.markers)
        p.line(pts_text(k.presentation_time_100ns / 10000, m) + ": " + text_of(k.description) +
               " (packet offset " + number(k.offset) + ", send time " + number(k.send_time_ms) +
               " ms)");
}

void print_script_commands(Printer &p, const am::Model &m) {
    if (m.script_commands.empty() && m.script_command_types.empty()) return;
    p.heading("Script commands");
    std::string types;
    for (const std::string &t : m.script_command_types)
        types += (types.empty() ? "" : ", ") + printable(t);
    if (!types.empty()) p.field("types", types);
    // A command whose type has no name is shown by its index into the type list, as in "type 3",
    // so it can still be told from the others.
    for (const am::ScriptCommand &c : m.script_commands)
        p.line(pts_text(c.presentation_time_ms, m) + " " +
               (c.type.empty() ? "type " + number(c.type_index) : printable(c.type)) + ": " +
               text_of(c.name));
}

void print_languages(Printer &p, const am::Model &m) {
    if (m.languages.empty()) return;
    p.heading("Languages");
    // Counted from 0, so the numbers agree with the language index that print_tags() puts in its
    // sub-headings.
    for (std::size_t i = 0; i < m.languages.size(); i++)
        p.line(number(i) + ": " + printable(m.languages[i]));
}

void print_stream_relations(Printer &p, const am::Model &m) {
    // All four lists must be empty for the section to be left out; a new kind of relation has to
    // be added to this test as well.
    if (m.mutual_exclusions.empty() && m.group_mutual_exclusions.empty() &&
        m.stream_priorities.empty() && m.bandwidth_sharing.empty())
        return;
    p.heading("Stream relations");
    for (const am::MutualExclusion &x : m.mutual_exclusions)
        p.field("mutual exclusion", x.type + ": streams " + stream_list(x.streams));
    for (const am::GroupMutualExclusion &g : m.group_mutual_exclusions) {
        std::string groups;
        // Each record goes in its own brackets, because a group of streams is excluded as a whole:
        // the groups 1 2 and 3 give "[1 2] [3]".
        for (const std::vector<uint16_t> &r : g.records)
            groups += (groups.empty() ? "[" : " [") + stream_list(r) + "]";
        p.field("group exclusion", g.type + ": " + (groups.empty() ? "(none)" : groups));
    }
    if (!m.stream_priorities.empty()) {
        std::string order;
        // The order of the list is the order of priority, so it is kept and not sorted by stream
        // number. A result may read "2 (mandatory) 1".
        for (const am::StreamPriority &s : m.stream_priorities)
            order +=
                (order.empty() ? "" : " ") + number(s.stream) + (s.mandatory ? " (mandatory)" : "");
        p.field("priority", order);
    }
    for (const am::BandwidthSharing &b : m.bandwidth_sharing)
        p.field("bandwidth sharing", b.type + ", " + bitrate(b.data_bitrate) + ", buffer " +
                                         number(b.buffer_size) + " ms: streams " +
                                         stream_list(b.streams));
}

void print_other_header_objects(Printer &p, const am::Model &m) {
    // Must name everything the section can print. An item missing here would be lost in a file
    // where it is the only one.
    const bool any = !m.index_parameters.empty() || m.error_correction || m.branding ||
                     m.compatibility || m.padding_bytes != 0 || m.protection.protected_file();
    if (!any) return;
    p.heading("Other header objects");
    for (const am::IndexParameters &ip : m.index_parameters) {
        std::string specifiers;
        for (const am::IndexParameters::Specifier &s : ip.specifiers)
            specifiers += (specifiers.empty() ? "" : ", ") + std::string("stream ") +
                          number(s.stream) + " type " + number(s.index_type);
        // The unit of the interval depends on the kind of object: a count of media objects for the
        // media object index, milliseconds for the others. A line may read "interval 1000 ms;
        // stream 1 type 3, stream 2 type 3".
        p.field(ip.object, "interval " +
                               (ip.object == "ASF_Media_Object_Index_Parameters_Obj"
                                    ? number(ip.entry_time_interval) + " media objects"
                                    : number(ip.entry_time_interval) + " ms") +
                               (specifiers.empty() ? "" : "; " + specifiers));
    }
    if (m.error_correction)
        p.field("error correction", guid_text(m.error_correction->type) + ", data " +
                                        blob_text(m.error_correction->data));
    const am::Protection &pr = m.protection;
    // Of the secret data only the size is printed, and below the same holds for the extended
    // encryption data and the signature; their bytes do not reach the report.
    if (pr.content_encryption) {
        std::string what = "type " + printable(pr.protection_type) + ", key id " +
                           printable(pr.key_id) + ", secret data " + bytes(pr.secret_data.size);
        if (!pr.license_url.empty()) what += ", license " + printable(pr.license_url);
        p.field("content encryption", what);
    }
    if (pr.extended_content_encryption)
        p.field("extended encryption", "data " + bytes(pr.extended_data.size));
    if (pr.digital_signature)
        p.field("digital signature",
                "type " + number(pr.signature_type) + ", " + bytes(pr.signature_data.size));
    if (m.branding) {
        // Indexed by banner_image_type, so the order of the names matters. The test against 4
        // keeps a larger stored value out of the table and prints it as, say, "type 7"; it must
        // grow with the table.
        static const char *const kImage[] = {"none", "bitmap", "JPEG", "GIF"};
        const am::ContentBranding &b = *m.branding;
        // Both branches of the choice become a temporary std::string, whose c_str() is valid until
        // the end of this statement; by then its text has been copied into what.
        std::string what = std::string("banner ") +
                           (b.banner_image_type < 4 ? kImage[b.banner_image_type]
                                                    : "type " + number(b.banner_image_type))
                               .c_str() +
                           ", " + bytes(b.banner_image.size);
        if (!b.banner_url.empty()) what += ", banner URL " + printable(b.banner_url);
        if (!b.copyright_url.empty()) what += ", copyright URL " + printable(b.copyright_url);
        p.field("content branding", what);
    }
    if (m.compatibility)
        p.field("compatibility", "profile " + number(m.compatibility->profile) + ", mode " +
                                     number(m.compatibility->mode));
    if (m.padding_bytes != 0) p.field("padding", bytes(m.padding_bytes));
}

void print_objects(Printer &p, const am::Model &m) {
    if (m.objects.empty()) return;
    p.heading("Objects");
    // The tree is stored as a flat list, and only depth tells the nesting. Children therefore
    // appear under their parent only as long as the list keeps its order.
    for (const am::ObjectNode &o : m.objects) {
        std::string line = o.name + " " + guid_text(o.guid) + ", " + bytes(o.size) + " at byte " +
                           number(o.offset);
        // A header-only pass stops inside the Data Object on purpose.
        if (!o.complete) line += m.outcome.header_only ? " (not read)" : " (cut short)";
        // Two more spaces for each level: depth 0 starts at column 2, depth 1 at column 4.
        p.line(line, 2 + 2 * (int)o.depth);
    }
    // The model may list fewer objects than the input holds, and this line keeps the list from
    // looking complete.
    if (m.objects_not_listed != 0)
        p.line("... and " + number(m.objects_not_listed) + " more objects, not listed");
}

void print_data(Printer &p, const am::Model &m) {
    // The section appears when there is a start time, a measured bitrate or at least one payload.
    // The start time is an optional that is only tested for being set, so a start at 0 counts too.
    bool any = m.properties.start_time_ms || m.properties.measured_bitrate != 0;
    for (const am::Stream &s : m.streams) any = any || s.totals.payloads != 0;
    if (!any) return;
    p.heading("Data");
    if (m.properties.start_time_ms)
        p.field("start time", signed_seconds(*m.properties.start_time_ms));
    // Shown only when the pass read a different amount than the file holds, for instance "1000
    // bytes of the 5000 bytes on disk" after an early stop.
    if (m.input_size && *m.input_size != m.input_bytes)
        p.field("read", bytes(m.input_bytes) + " of the " + bytes(*m.input_size) + " on disk");
    if (m.properties.measured_bitrate != 0)
        p.field("measured bitrate", bitrate(m.properties.measured_bitrate));
    for (const am::Stream &s : m.streams) {
        const am::StreamTotals &t = s.totals;
        if (t.payloads == 0) continue;
        std::string line = "stream " + number(s.number) + ": " + number(t.payloads) +
                           " payloads, " + number(t.media_objects) + " media objects, " +
                           number(t.key_frames) + " key frames, " + bytes(t.bytes);
        // Both ends must be known for a range. The pts may be negative and goes through
        // signed_seconds(), while the stored time after it is unsigned.
        if (t.first_pts_ms && t.last_pts_ms)
            line += ", pts " + signed_seconds(*t.first_pts_ms) + " to " +
                    signed_seconds(*t.last_pts_ms);
        if (t.first_time_ms && t.last_time_ms)
            line += " (time " + seconds(*t.first_time_ms, 1000) + " to " +
                    seconds(*t.last_time_ms, 1000) + ")";
        p.line(line);
        if (t.largest_object != 0) p.field("largest object", bytes(t.largest_object), 4);
        if (t.measured_bitrate != 0) p.field("measured bitrate", bitrate(t.measured_bitrate), 4);
        if (t.frame_rate) p.field("frame rate", fps(*t.frame_rate) + " measured", 4);
        if (t.frame_header_bitrate)
            p.field("frame bitrate", bitrate(*t.frame_header_bitrate) + " (first frame header)", 4);
        // Needs more than one object, since a single key frame would say nothing about how the
        // stream is coded.
        if (s.type == am::Stream::Type::video && t.media_objects > 1 && t.key_frames == t.media_objects)
            p.field("key frames", "every media object", 4);
    }
}

void print_indexes(Printer &p, const am::Model &m) {
    if (m.indexes.empty()) return;
    p.heading("Index");
    for (const am::Index &x : m.indexes) {
        std::string line = x.object + " at byte " + number(x.offset) + ": ";
        // The object's name decides how the interval is read. A Simple Index counts in 100-ns
        // units, so 10000000 gives "1.000 s"; below, a media object index counts objects and an
        // ASF_Index_Object milliseconds. For any other name the bare number is printed without a
        // unit.
        if (x.object == "ASF_Simple_Index_Object") {
            line += number(x.entries) + " entries, one every " +
                    seconds(x.time_interval, 10000000) + ", max packet count " +
                    number(x.maximum_packet_count);
        } else {
            line += number(x.blocks) + " blocks, " + number(x.entries) + " entries, one every " +
                    (x.object == "ASF_Media_Object_Index_Object"
                         ? number(x.time_interval) + " media objects"
                         : x.object == "ASF_Index_Object" ? seconds(x.time_interval, 1000)
                                                          : number(x.time_interval));
            std::string specifiers;
            for (const am::IndexParameters::Specifier &s : x.specifiers)
                specifiers += (specifiers.empty() ? "" : ", ") + std::string("stream ") +
                              number(s.stream) + " type " + number(s.index_type);
            if (!specifiers.empty()) line += "; " + specifiers;
        }
        // The declared count is shown only where it differs from the number of entries met, and
        // only for a Simple Index.
        if (x.declared_entries != x.entries && x.object == "ASF_Simple_Index_Object")
            line += " (" + number(x.declared_entries) + " declared)";
        p.line(line);
    }
}

void print_problems(Printer &p, const am::Model &m) {
    if (m.problems.empty()) return;
    p.heading("Decode problems");
    // Lists the problems flagged as budget too, so there can be more lines here than the verdict
    // counts.
    for (const am::DecodeProblem &d : m.problems) p.line(problem_text(d));
}

// What was read past and mended, in the model's words.
void print_recovery(Printer &p, const am::Model &m) {
    const am::Recovery &r = m.recovery;
    if (r.damaged()) {
        // The first line gives the totals, including regions that are only counted; the lines
        // after it describe the listed ones.
        p.heading("Damage read past");
        p.line(number(r.regions.size() + r.regions_not_listed) + " region(s), " +
               number(r.packets_lost) + " data packet(s), " + number(r.media_objects_lost) +
               " media object(s) left out");
        for (const am::DamagedRegion &d : r.regions) p.line(printable(am::describe(d)));
        if (r.regions_not_listed > 0) p.line(number(r.regions_not_listed) + " more regions");
    }
    // Independent of the damage above: packets can have been mended in an input where nothing was
    // left out, and then this heading stands alone.
    if (!r.mends.empty()) {
        p.heading("Mended as players read them");
        for (const am::Mend &mend : r.mends)
            p.line("packet " + number(mend.packet) + " (at byte " + number(mend.offset) +
                   "): " + printable(mend.message));
        if (r.mends_not_listed > 0) p.line(number(r.mends_not_listed) + " more packets");
    }
}

}  // namespace

// These sections must need nothing beyond the header, because header_complete() prints them before
// the data has been read. Whatever is learned from the data belongs in print_trailing_sections().
void print_header_sections(std::FILE *out, const am::Model &model) {
    Printer p(out);
    print_file_properties(p, model);
    print_streams(p, model);
    print_tags(p, model);
    print_id3(p, model);
    print_pictures(p, model);
    print_codecs(p, model);
    print_markers(p, model);
    print_script_commands(p, model);
    print_languages(p, model);
    print_stream_relations(p, model);
    print_other_header_objects(p, model);
}

// Called once the pass is over, when the totals, the indexes and the outcome are settled. Problems
// and damage come near the end, close to the closing error or verdict.
void print_trailing_sections(std::FILE *out, const am::Model &model) {
    Printer p(out);
    print_objects(p, model);
    print_data(p, model);
    print_indexes(p, model);
    print_xmp(p, model);
    print_problems(p, model);
    print_recovery(p, model);
    // Known only once the pass is over, so not among the file properties.
    if (!model.framing.empty()) {
        p.heading("Input");
        p.field("framing", model.framing + " chunks, removed");
    }
    // Two separate effects of the memory budget, either of which opens the section: values that
    // were shortened, and whole records that were met but dropped.
    if (model.budget_exhausted || model.records_not_kept != 0) {
        p.heading("Memory");
        if (model.budget_exhausted)
            p.line("some values were cut to stay within the memory budget (" +
                   bytes(model.memory_used) + " kept)");
        if (model.records_not_kept != 0)
            p.line(number(model.records_not_kept) + " records met but not kept, to stay within it");
    }
    // The line break inside the title prints the heading and its single line in one call; the two
    // spaces match the indent of line().
    if (model.outcome.header_only)
        p.heading("Header only\n  " + model.outcome.message + "; the data was not read");
    // A failed pass ends the report with its error, and decode problems then get no verdict of
    // their own. A pass without failure or faults ends without either heading.
    if (model.outcome.kind != am::Outcome::Kind::ok)
        p.heading("Error\n  " + am::describe(model.outcome));
    else if (faults(model) != 0)
        p.heading("Verdict\n  " + verdict_text(model));
}

bool InfoText::header_complete(const am::Model &model) {
    // A file is printed whole at the end, its summary with the measured
    // values first; a pipe (a live stream) shows its header at once.
    if (whole_at_end_) return true;
    Printer p(out_);
    // false, as the pass is still running: no verdict and no shares of the file yet.
    print_summary(p, model, false);
    print_header_sections(out_, model);
    // Without the flush the header could sit in the output buffer for as long as the stream goes
    // on.
    std::fflush(out_);
    // Tells finish() to leave out the summary and the header sections.
    header_printed_ = true;
    return true;
}

void InfoText::finish(const am::Model &model) {
    // True when the output waits for the end, and also when the pass ended before
    // header_complete() was called, so that a broken header still gets a summary with its verdict.
    // After an early header the summary is not repeated, and the outcome shows only in the
    // trailing sections.
    if (!header_printed_) {
        Printer p(out_);
        print_summary(p, model, true);
        print_header_sections(out_, model);
    }
    header_printed_ = true;
    print_trailing_sections(out_, model);
}

std::string verdict(const am::Model &model) { return verdict_text(model); }

// True only for a pass that ended ok but met decode faults. It does not look at model.recovery, so
// regions that were read past do not count here, nor do problems flagged as budget; a failed
// outcome gives false.
bool damaged(const am::Model &model) {
    return model.outcome.kind == am::Outcome::Kind::ok && faults(model) != 0;
}

std::string problem_line(const am::DecodeProblem &problem) { return problem_text(problem); }

}  // namespace asfdemux
