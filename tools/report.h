// `info`: what a run found, collected as it arrives and printed for a person
// (text, the header part as soon as the data starts) or as one JSON document.
#ifndef ASFDEMUX_REPORT_H
#define ASFDEMUX_REPORT_H

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "demux_run.h"
#include "reassembly.h"
#include "tags.h"

namespace asfdemux {

struct StreamData {
    uint64_t payloads = 0, media_objects = 0, key_frames = 0, bytes = 0;
    bool has_time = false;
    uint32_t first_time = 0, last_time = 0;  // ms, preroll included
};

struct IndexSummary {
    uint32_t entries_count = 0;  // the object's own count field
    uint64_t time_interval = 0;  // 100-ns units
    uint64_t entries = 0;        // entries met
    uint8_t library_number = 0;  // the index_entry count argument (modulo 256)
};

class InfoReport : public Listener {
public:
    InfoReport(std::FILE *out, bool json);

    bool wants_body(const std::string &name) const override;
    void file_properties(const FileProperties &p) override;
    void stream(const Stream &s) override;
    void stream_bitrate(uint8_t stream, uint32_t bitrate) override;
    void mutual_exclusion(const MutualExclusion &m) override;
    void raw_object(const RawObject &o) override;
    int32_t payload_chunk(const Payload &p, bool first, const uint8_t *chunk,
                          uint32_t length) override;
    int32_t payload(const Payload &p) override;
    void index_entry(const IndexEntry &e) override;

    // Prints whatever is not printed yet, ending with how the run ended.
    void finish(const Outcome &outcome);

private:
    // Records are listed up to a limit, so that a hostile stream of tiny
    // objects cannot make the report grow without end; the rest are counted.
    static constexpr uint64_t kMaxListed = 10000;
    bool room() {
        if (listed_ < kMaxListed) return ++listed_, true;
        not_listed_++;
        return false;
    }

    // Text: what the header said is printed when the data starts, so that a
    // live stream shows it at once; anything met later is printed at the end.
    void print_new_records_text();
    void print_data_text(const Outcome &outcome);
    void print_json(const Outcome &outcome);

    struct Object {
        std::string name, guid;
        uint64_t body_length = 0;
        bool complete = true;
    };

    std::FILE *out_;
    bool json_;
    bool data_started_ = false;
    struct Printed {
        std::size_t file_properties = 0, streams = 0, type_specific = 0, bitrates = 0,
                    exclusions = 0, tags = 0, codecs = 0, tag_errors = 0, objects = 0;
    } printed_;
    std::vector<FileProperties> file_properties_;
    std::vector<Stream> streams_;
    std::vector<std::pair<uint8_t, uint32_t>> bitrates_;
    std::vector<MutualExclusion> exclusions_;
    std::vector<Object> objects_;
    std::vector<Object> type_specific_;
    std::vector<Tag> tags_;
    std::set<std::pair<std::string, std::string>> listed_tags_;  // name and value
    std::vector<Codec> codecs_;
    std::vector<std::string> tag_errors_;
    std::map<uint32_t, StreamData> data_;
    std::vector<IndexSummary> index_;  // one per Simple Index Object with entries
    Reassembler objects_counter_;
    uint64_t listed_ = 0;
    uint64_t not_listed_ = 0;
};

}  // namespace asfdemux

#endif
