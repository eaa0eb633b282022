// `info`: what a run found, collected as it arrives and printed for a person
// (text, the header part as soon as the data starts) or as one JSON document.
#ifndef ASFDEMUX_REPORT_H
#define ASFDEMUX_REPORT_H

#include <cstdio>
#include <map>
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
    void print_header_text();
    void print_data_text(const Outcome &outcome);
    void print_json(const Outcome &outcome);

    struct Object {
        std::string name, guid;
        uint64_t body_length = 0;
        bool complete = true;
    };

    std::FILE *out_;
    bool json_;
    bool header_printed_ = false;
    std::vector<FileProperties> file_properties_;
    std::vector<Stream> streams_;
    std::vector<std::pair<uint8_t, uint32_t>> bitrates_;
    std::vector<MutualExclusion> exclusions_;
    std::vector<Object> objects_;       // met before the header part was printed
    std::vector<Object> late_objects_;  // met after it
    std::vector<Object> type_specific_;
    std::vector<Tag> tags_;
    std::vector<Codec> codecs_;
    std::vector<std::string> tag_errors_;
    std::map<uint32_t, StreamData> data_;
    std::map<uint8_t, IndexSummary> index_;
    Reassembler objects_counter_;
};

}  // namespace asfdemux

#endif
