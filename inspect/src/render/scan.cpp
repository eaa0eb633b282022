// The scan record: built from the model by scan_record(), written by
// scan_record_json(), the same for the command line and Python.
#include "asf_inspect/scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "asf_inspect/json.h"

namespace asf_inspect {

namespace {

using Json = nlohmann::ordered_json;

constexpr const char *kDataObject = "ASF_Data_Object";
// 64 << 10 is 65536 bytes. Only header-only passes use it; full passes keep the default read size
// of Options.
constexpr std::size_t kHeaderReadSize = 64 << 10;
// Counted from the object's first byte, so the packets start at the Data Object's offset plus 50.
constexpr uint64_t kDataObjectHeader = 50;  // GUID, Size, File_ID, Total_Data_Packets, Reserved

std::string at_byte(uint64_t offset) { return "at byte " + std::to_string(offset); }

// Only top-level nodes (depth 0) are considered, and the first match wins. The pointer aims into
// model.objects, so it holds only while that model lives and its object list is unchanged. Null
// when the pass met no Data Object.
const ObjectNode *data_object(const Model &model) {
    for (const ObjectNode &node : model.objects)
        if (node.depth == 0 && node.name == kDataObject) return &node;
    return nullptr;
}

bool has_data_object(const Model &model) { return data_object(model) != nullptr; }

// A regular file opened read-only, read with plain read(2) into the pass's
// own buffer.
class ReadOnlyFile : public Source {
public:
    // Takes over the descriptor and closes it when destroyed, so the caller must not close it too.
    // The cancel flag is borrowed, may be null, and has to outlive this object.
    ReadOnlyFile(int fd, const std::string &path, const std::atomic<bool> *cancel)
        : fd_(fd), path_(path), cancel_(cancel) {}
    // A copy would close the same descriptor a second time, perhaps after the number was reused
    // for another file.
    ReadOnlyFile(const ReadOnlyFile &) = delete;
    ReadOnlyFile &operator=(const ReadOnlyFile &) = delete;
    ~ReadOnlyFile() override { ::close(fd_); }

    // Returns the bytes read, which may be fewer than capacity, 0 at the end of the input, or -1
    // with the cause left in error_.
    int64_t read(uint8_t *buffer, std::size_t capacity) override {
        for (;;) {
            // Tested before every read, so also after a signal broke one off: a handler that sets
            // the flag is noticed on the retry. Relaxed order is enough because the flag guards no
            // other data.
            if (cancel_ && cancel_->load(std::memory_order_relaxed)) {
                error_ = "interrupted";
                return -1;
            }
            const ssize_t n = ::read(fd_, buffer, capacity);
            if (n >= 0) return n;
            // A signal that arrives before any data is no failure of the file, so the loop goes
            // round again.
            if (errno == EINTR) continue;
            error_ = path_ + ": " + std::strerror(errno);
            return -1;
        }
    }
    std::string error() const override { return error_; }

private:
    int fd_;
    std::string path_, error_;
    const std::atomic<bool> *cancel_;
};

int64_t mtime_of(const struct stat &info) {
    // The cast widens before the multiplication, which would overflow a 32-bit time_t.
    return (int64_t)info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec;
}

// Gives UTC in whole seconds, or an empty string when the year does not fit a std::tm.
std::string mtime_text(int64_t mtime_ns) {
    // Rounds down, also before 1970, where plain division would round towards zero: -1 ns gives 0
    // / 1000000000 - 1 = -1 second, and -1000000000 ns gives -1 as well, not -2.
    const std::time_t seconds = (std::time_t)(mtime_ns >= 0 ? mtime_ns / 1000000000
                                                            : (mtime_ns + 1) / 1000000000 - 1);
    std::tm utc{};
    if (!gmtime_r(&seconds, &utc)) return "";
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// An unset value becomes JSON null, so the key stays in the record and a measured 0 can be told
// from an unknown.
template <typename T>
Json optional(const std::optional<T> &value) {
    return value ? Json(*value) : Json();
}

// Picture fields are filled only for a stream with video properties and sound fields only for one
// with audio properties. The rest keep their defaults, which scan_record_json() writes as null for
// the optional ones.
ScanStream scan_stream(const Stream &s) {
    ScanStream out;
    out.number = s.number;
    out.type = stream_type(s.type);
    out.codec = s.codec;
    if (s.video) {
        out.fourcc = s.video->fourcc;
        out.width = s.video->width;
        out.height = s.video->height;
        out.frame_rate = s.frame_rate;
    }
    if (s.audio) {
        out.format_tag = s.audio->format_tag;
        out.sample_rate = s.audio->samples_per_second;
        out.channels = s.audio->channels;
    }
    out.language = s.language;
    out.bitrate = s.bitrate;
    return out;
}

// A declared duration wins unless it is 0, which counts as not declared. Otherwise the span runs
// across all streams: 3000 to 9000 ms in one and 2500 to 8800 ms in another give 9000 - 2500 =
// 6500 ms. Without any presentation times the result is unset.
std::optional<uint64_t> duration_of(const Model &model) {
    const FileProperties &p = model.properties;
    if (p.present && p.duration_ms != 0) return p.duration_ms;
    // A live capture declares none: the span of presentation times met.
    std::optional<int64_t> first, last;
    for (const Stream &s : model.streams) {
        if (s.totals.first_pts_ms && (!first || *s.totals.first_pts_ms < *first))
            first = s.totals.first_pts_ms;
        if (s.totals.last_pts_ms && (!last || *s.totals.last_pts_ms > *last))
            last = s.totals.last_pts_ms;
    }
    if (first && last && *last >= *first) return (uint64_t)(*last - *first);
    return std::nullopt;
}

}  // namespace

// Pairs of record key and ASF attribute name. The order here is the order of the tags in the
// record, and the attribute names are compared exactly, case included. The table is built once and
// lives as long as the program, so the reference can be kept.
const std::vector<std::pair<std::string, std::string>> &scan_tag_names() {
    static const std::vector<std::pair<std::string, std::string>> names = {
        {"title", "Title"},          {"author", "Author"},
        {"album", "WM/AlbumTitle"},  {"album_artist", "WM/AlbumArtist"},
        {"genre", "WM/Genre"},       {"year", "WM/Year"},
        {"track", "WM/TrackNumber"}, {"copyright", "Copyright"},
        {"description", "Description"}};
    return names;
}

Options scan_options(bool header_only) {
    Options options;  // as `check` reads: the first broken rule
    options.strict = true;
    options.timeline = false;
    options.keep_pictures = false;
    // A header seldom needs more than one such read.
    if (header_only) options.read_size = kHeaderReadSize;
    return options;
}

// Turns false as soon as the model holds the Data Object. scan_record() relies on this: it takes
// the offset of that object when a header-only pass was stopped.
bool HeaderOnlyObserver::header_complete(const Model &model) { return !has_data_object(model); }

// Joins the outcome and the decode problems into one line, such as "cut short at byte 9000; 2
// decode problems (first: ...)". The text stays empty when there is neither.
DamageSummary damage_summary(const Model &model) {
    DamageSummary damage;
    const Outcome &o = model.outcome;
    std::string text;
    switch (o.kind) {
        case Outcome::Kind::ok:
        // A stopped pass is no damage: a header-only scan ends that way by design.
        case Outcome::Kind::stopped: break;
        case Outcome::Kind::truncated: text = "cut short " + at_byte(o.offset); break;
        case Outcome::Kind::format_error:
            text = "breaks " + o.unit + ": " + o.function + " " + at_byte(o.offset);
            break;
        case Outcome::Kind::malformed: text = "malformed object " + at_byte(o.offset); break;
        case Outcome::Kind::not_asf: text = "not ASF"; break;
        case Outcome::Kind::empty: text = "empty"; break;
        case Outcome::Kind::input_error: text = "unreadable " + at_byte(o.offset); break;
    }
    // Tested on the text, not on the offset, because byte 0 is a valid place for damage.
    if (!text.empty()) damage.first_byte = o.offset;
    damage.decode_problems = model.problems.size();
    if (!model.problems.empty()) {
        const DecodeProblem &p = model.problems.front();
        if (!text.empty()) text += "; ";
        text += std::to_string(model.problems.size()) + " decode problem" +
                (model.problems.size() == 1 ? "" : "s") + " (first: " + p.object + " " +
                p.field + " " + at_byte(p.offset) + ")";
        // The smaller offset wins: a file cut at byte 9000 with its first listed problem at byte
        // 700 reports 700.
        if (!damage.first_byte || p.offset < *damage.first_byte) damage.first_byte = p.offset;
    }
    damage.text = text;
    return damage;
}

// The checks run in order and the first that fails gives the only reason. The result has either
// changes or a reason, never both, and the later checks may assume what the earlier ones settled.
RepairAdvice repair_advice(const Model &model, uint64_t file_size) {
    RepairAdvice advice;
    const Outcome &o = model.outcome;
    const FileProperties &p = model.properties;
    // Repair sets the packet counts from the packets there, which mends the
    // check that compares them; it mends no other broken check.
    const bool counts_differ = o.kind == Outcome::Kind::format_error &&
                               o.condition.find("Data_Packets_Count") != std::string::npos;
    // Of the broken outcomes only a cut file and differing packet counts get past this line.
    if (o.kind != Outcome::Kind::ok && o.kind != Outcome::Kind::truncated && !counts_differ) {
        advice.reason = std::string("repair mends a cut or unfinished file, not one that is ") +
                        outcome_kind(o.kind);
        return advice;
    }
    if (!p.present) {
        advice.reason = "the header has no File Properties Object";
        return advice;
    }
    // Repair needs one fixed packet size, so the minimum and maximum must agree and not be 0.
    if (p.minimum_packet_size == 0 || p.minimum_packet_size != p.maximum_packet_size) {
        advice.reason = "packets of variable size";
        return advice;
    }
    const ObjectNode *data = data_object(model);
    // A Data Object at byte 5000 needs a file of at least 5050 bytes; exactly 5050, with no
    // packets, still passes.
    if (!data || file_size < data->offset + kDataObjectHeader) {
        advice.reason = "the input ends before the Data Object's packets";
        return advice;
    }
    if (o.kind == Outcome::Kind::truncated) {
        advice.changes.push_back("drop the cut packet " + at_byte(o.offset));
        advice.changes.push_back(
            "set File_Size, Data_Packets_Count, Play_Duration and Send_Duration from what is there");
    } else if (counts_differ) {
        advice.changes.push_back("set Data_Packets_Count and Total_Data_Packets to the packets "
                                 "there (they differ " + at_byte(o.offset) + ")");
    } else {
        // Reached only when the outcome is ok, so the declared values can be compared with a file
        // that was read to its end.
        if (p.file_size != file_size)
            advice.changes.push_back("set File_Size to " + std::to_string(file_size) +
                                     " (it declares " + std::to_string(p.file_size) + ")");
        // As repair: a Play_Duration that ends before the last presentation
        // time, or more than a second after it, is set from the content.
        std::optional<uint64_t> last_time;
        for (const Stream &s : model.streams)
            if (s.totals.last_time_ms && (!last_time || *s.totals.last_time_ms > *last_time))
                last_time = s.totals.last_time_ms;
        // From units of 100 ns to milliseconds: 50000000 becomes 5000. With content that ends at
        // 5000 ms, a declared 5000 to 6000 is left alone, while 4999 or 6001 is set anew.
        const uint64_t declared_end = p.play_duration_100ns / 10000;
        if (last_time && (declared_end < *last_time || declared_end > *last_time + 1000))
            advice.changes.push_back("set Play_Duration from the content, which ends at " +
                                     std::to_string(*last_time) + " ms (it declares " +
                                     std::to_string(declared_end) + " ms)");
    }
    // Applies to all three cases above, so a cut capture can list this beside its other changes.
    if (p.broadcast) advice.changes.push_back("clear the broadcast flag and set seekable");
    // As repair: no index for a stream that starts more than a minute in.
    if (model.indexes.empty())
        for (const Stream &s : model.streams)
            if (s.type == Stream::Type::video && s.totals.first_time_ms &&
                *s.totals.first_time_ms / 1000 <= p.preroll_ms / 1000 + 60)
                advice.changes.push_back("add a Simple Index Object for video stream " +
                                         std::to_string(s.number));
    // An intact file that needs nothing ends here with no changes, and then the reason says so.
    advice.would_help = !advice.changes.empty();
    if (!advice.would_help) advice.reason = "nothing to repair";
    return advice;
}

// Works on the finished model alone and reads no file. With header_only set and the outcome
// stopped, the model must hold a Data Object, since its offset is taken without a test.
ScanRecord scan_record(const std::string &path, uint64_t size, int64_t mtime_ns,
                       const Model &model, bool header_only) {
    ScanRecord r;
    r.path = path;
    r.size = size;
    r.mtime_ns = mtime_ns;
    r.header_only = header_only;
    // A header-only pass that ended in any other way, say on a broken rule, keeps its own kind,
    // message and offset.
    const bool header_read = header_only && model.outcome.kind == Outcome::Kind::stopped;
    r.outcome = header_read ? "header_ok" : outcome_kind(model.outcome.kind);
    r.message = header_read ? "header ok (data not read)" : describe(model.outcome);
    // A whole header ends where the Data Object starts.
    r.offset = header_read ? data_object(model)->offset : model.outcome.offset;
    r.damage = damage_summary(model);
    for (const Stream &s : model.streams) r.streams.push_back(scan_stream(s));
    r.duration_ms = duration_of(model);
    const FileProperties &p = model.properties;
    if (p.overall_bitrate != 0)
        r.bitrate = p.overall_bitrate;
    else if (p.measured_bitrate != 0)
        r.bitrate = p.measured_bitrate;
    for (const auto &[key, attribute] : scan_tag_names())
        for (const Attribute &a : model.attributes)
            if (a.stream == 0 && a.name == attribute && !a.value.text.utf8.empty()) {
                // One value for each key: the first attribute that has text and belongs to the
                // whole file (stream 0). Empty ones are passed over, and a key without a match is
                // left out.
                r.tags.emplace_back(key, a.value.text.utf8);
                break;
            }
    // Indexes and repair depend on what follows the header, so a header-only record leaves both
    // unset, which is not the same as "not indexed".
    if (!header_only) {
        r.indexed = !model.indexes.empty();
        r.repair = repair_advice(model, size);
    }
    return r;
}

// A record for input that never reached inspect(). It has the same shape as the others, so a
// caller can list failures beside scanned files.
ScanRecord unreadable_record(const std::string &path, const std::string &error,
                             bool header_only) {
    ScanRecord r;
    r.path = path;
    r.header_only = header_only;
    r.outcome = outcome_kind(Outcome::Kind::input_error);
    r.message = error;
    r.damage.text = "unreadable";
    return r;
}

// Failures to open or read come back as a record, not as an exception or an error code.
ScanRecord scan_path(const std::string &path, bool header_only, const std::atomic<bool> *cancel) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // Built before stat() is called, because that call may overwrite errno.
        ScanRecord r = unreadable_record(path, path + ": " + std::strerror(errno), header_only);
        struct stat info;  // an unreadable file still has a size and a time
        // stat() needs no read permission on the file itself, so it can succeed where open() was
        // refused.
        if (::stat(path.c_str(), &info) == 0) {
            r.size = S_ISREG(info.st_mode) ? (uint64_t)info.st_size : 0;
            r.mtime_ns = mtime_of(info);
        }
        return r;
    }
    // Made before the checks below so that each return from here on closes the descriptor. The
    // error text of a failed fstat() is composed before that close runs.
    ReadOnlyFile file(fd, path, cancel);
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return unreadable_record(path, path + ": " + std::strerror(errno), header_only);
    // A directory can be opened read-only and fails only when read; caught here, it gets the usual
    // system message.
    if (S_ISDIR(info.st_mode))
        return unreadable_record(path, path + ": " + std::strerror(EISDIR), header_only);
    const int64_t mtime_ns = mtime_of(info);
    HeaderOnlyObserver stop_after_header;
    const Model model = inspect(file, scan_options(header_only), header_only ? &stop_after_header : nullptr);
    // A FIFO or a device has no size of its own: the bytes read stand for it.
    const uint64_t size = S_ISREG(info.st_mode) ? (uint64_t)info.st_size : model.input_bytes;
    return scan_record(path, size, mtime_ns, model, header_only);
}

// Gives one line without a trailing newline. Keys appear in the order written here, because Json
// is an ordered_json.
std::string scan_record_json(const ScanRecord &r) {
    Json streams = Json::array();
    for (const ScanStream &s : r.streams)
        streams.push_back({{"number", s.number},
                           {"type", s.type},
                           {"codec", s.codec},
                           {"fourcc", s.fourcc.empty() ? Json() : Json(s.fourcc)},
                           {"format_tag", optional(s.format_tag)},
                           {"width", optional(s.width)},
                           {"height", optional(s.height)},
                           {"frame_rate", optional(s.frame_rate)},
                           {"sample_rate", optional(s.sample_rate)},
                           {"channels", optional(s.channels)},
                           {"language", s.language.empty() ? Json() : Json(s.language)},
                           {"bitrate", optional(s.bitrate)}});
    // Starts as an empty object so that a file without tags gives {} and not null.
    Json tags = Json::object();
    for (const auto &[key, value] : r.tags) tags[key] = value;
    // Stays null for a record without repair advice, as in a header-only scan.
    Json repair;
    if (r.repair)
        repair = {{"would_help", r.repair->would_help},
                  {"changes", r.repair->changes},
                  {"reason", r.repair->reason.empty() ? Json() : Json(r.repair->reason)}};
    const Json record = {
        {"path", r.path},
        {"size", r.size},
        {"mtime_ns", r.mtime_ns},
        {"mtime", mtime_text(r.mtime_ns)},
        {"header_only", r.header_only},
        {"outcome", {{"kind", r.outcome}, {"message", r.message}, {"offset", r.offset}}},
        {"damage",
         {{"summary", r.damage.text.empty() ? Json() : Json(r.damage.text)},
          {"decode_problems", r.damage.decode_problems},
          {"first_byte", optional(r.damage.first_byte)}}},
        {"duration_ms", optional(r.duration_ms)},
        {"bitrate", optional(r.bitrate)},
        {"streams", streams},
        {"tags", tags},
        {"indexed", optional(r.indexed)},
        {"repair", repair}};
    // A path that is not UTF-8 is shown with U+FFFD where its bytes are not.
    return record.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace asf_inspect
