// One catalog record per file, for `asfdemux scan` and Python's
// asf_demux.scan(): what a whole archive is asked file by file (is it cut,
// damaged, unindexed, not ASF at all; what it holds; would repair help), made
// from the inspection model by one function and written as one JSON line, so
// that every front-end gives the same record.
#ifndef ASF_INSPECT_SCAN_H
#define ASF_INSPECT_SCAN_H

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "asf_inspect/inspect.h"
#include "asf_inspect/model.h"

namespace asf_inspect {

struct ScanStream {
    uint8_t number = 0;
    std::string type;    // "audio", "video", ... as info --json names it
    std::string codec;   // "Windows Media Video 9", "WMA v2", ...
    std::string fourcc;  // video: "WMV3"
    std::optional<uint16_t> format_tag;             // audio
    std::optional<uint32_t> width, height;          // video
    std::optional<double> frame_rate;               // video, when declared
    std::optional<uint32_t> sample_rate;            // audio
    std::optional<uint16_t> channels;               // audio
    std::string language;
    std::optional<uint32_t> bitrate;                // declared, bits per second
};

// How the file is damaged, in one line. Today from the outcome and the
// decoders' problems; the one place to add damage regions to.
struct DamageSummary {
    std::string text;  // "" when undamaged
    uint64_t decode_problems = 0;
    std::optional<uint64_t> first_byte;  // the first damaged input byte
};

// Whether `asfdemux repair` would make the file whole, and what it would change.
struct RepairAdvice {
    bool would_help = false;
    std::vector<std::string> changes;  // what repair would do, in words
    std::string reason;                // why it would not help, when it would not
};

struct ScanRecord {
    std::string path;
    uint64_t size = 0;
    int64_t mtime_ns = 0;  // since 1970-01-01 UTC
    bool header_only = false;
    // "ok", "truncated", "format_error", "not_asf", "malformed", "empty",
    // "input_error" (unreadable, vanished...), or "header_ok" when only the
    // header was read and it is whole. `message` is what `asfdemux check`
    // prints for the file; `offset` the byte it is about (for header_ok, the
    // Data Object's first byte).
    std::string outcome;
    std::string message;
    uint64_t offset = 0;
    DamageSummary damage;
    std::vector<ScanStream> streams;
    std::optional<uint64_t> duration_ms, bitrate;
    std::vector<std::pair<std::string, std::string>> tags;  // ("title", "...") in a fixed order
    std::optional<bool> indexed;      // unknown with header_only
    std::optional<RepairAdvice> repair;  // unknown with header_only and for input errors
};

// The names, in their order, of the tags a record keeps and the attributes
// they come from.
const std::vector<std::pair<std::string, std::string>> &scan_tag_names();

// The pass a scan runs: `check`'s options, and with header_only an Observer
// that stops the pass once the header is read.
Options scan_options(bool header_only);
class HeaderOnlyObserver : public Observer {
public:
    // Stops at the Data Object; an input that ends before one ends the pass
    // with its own outcome.
    bool header_complete(const Model &model) override;
};

DamageSummary damage_summary(const Model &model);
RepairAdvice repair_advice(const Model &model, uint64_t file_size);

// The record of a file read by the scan's pass (with HeaderOnlyObserver when
// header_only), and of one that could not be read.
ScanRecord scan_record(const std::string &path, uint64_t size, int64_t mtime_ns,
                       const Model &model, bool header_only);
ScanRecord unreadable_record(const std::string &path, const std::string &error,
                             bool header_only);

// Opens `path` read-only, reads it (only its header when header_only) and
// makes its record; never throws for bad input. `cancel`, when set, ends
// the read as an input error "interrupted".
ScanRecord scan_path(const std::string &path, bool header_only,
                     const std::atomic<bool> *cancel = nullptr);

// One line of JSON, no newline.
std::string scan_record_json(const ScanRecord &record);

}  // namespace asf_inspect

#endif
