#include "report.h"

#include <nlohmann/json.hpp>

#include "names.h"

namespace asfdemux {

namespace {

using Json = nlohmann::ordered_json;

const char kContentDescription[] = "ASF_Content_Description_Object";
const char kExtendedContentDescription[] = "ASF_Extended_Content_Description_Object";
const char kCodecList[] = "ASF_Codec_List_Object";

// The type-specific data of streams that are neither audio nor video reaches
// raw_object under these names; it is not an object of its own.
bool is_type_specific_data(const std::string &name) {
    return name == "ASF_Command_Media" || name == "Stream Type";
}

// Control characters would break the one-value-per-line text layout.
std::string printable(const std::string &text) {
    std::string out = text;
    for (char &c : out)
        if ((unsigned char)c < 0x20 || c == 0x7F) c = ' ';
    return out;
}

std::string audio_codec_text(uint16_t tag) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%04X", tag);
    const std::string name = audio_codec_name(tag);
    return name.empty() ? std::string(hex) : name + " (" + hex + ")";
}

std::string yes_no(bool flag) { return flag ? "yes" : "no"; }

double seconds(uint64_t count, double units_per_second) { return (double)count / units_per_second; }

Json outcome_json(const Outcome &outcome) {
    static const char *const kStatus[] = {"ok",          "truncated",   "format_error",
                                          "input_error", "interrupted", "limit_exceeded",
                                          "output_error", "empty"};
    Json result;
    result["status"] = kStatus[outcome.kind];
    result["offset"] =
        outcome.kind == Outcome::kFormatError ? outcome.error.offset : outcome.offset;
    if (outcome.kind == Outcome::kFormatError) {
        result["unit"] = outcome.error.unit;
        result["function"] = outcome.error.function;
        result["condition"] = outcome.error.condition;
    }
    if (outcome.kind != Outcome::kClean) result["message"] = describe(outcome);
    return result;
}

}  // namespace

InfoReport::InfoReport(std::FILE *out, bool json)
    : out_(out), json_(json), objects_counter_([this](const MediaObject &object) {
          StreamData &data = data_[object.stream];
          data.media_objects++;
          if (object.key_frame) data.key_frames++;
          return true;
      }) {}

bool InfoReport::wants_body(const std::string &name) const {
    return name == kContentDescription || name == kExtendedContentDescription || name == kCodecList;
}

void InfoReport::file_properties(const FileProperties &p) {
    if (room()) file_properties_.push_back(p);
}

void InfoReport::stream(const Stream &s) {
    if (room()) streams_.push_back(s);
}

void InfoReport::stream_bitrate(uint8_t stream, uint32_t bitrate) {
    if (room()) bitrates_.emplace_back(stream, bitrate);
}

void InfoReport::mutual_exclusion(const MutualExclusion &m) {
    if (room()) exclusions_.push_back(m);
}

void InfoReport::raw_object(const RawObject &o) {
    Object object{o.name, guid_text(o.guid.data()), o.body_length, o.complete()};
    if (!room()) return;
    if (is_type_specific_data(o.name)) {
        type_specific_.push_back(object);
        return;
    }
    objects_.push_back(object);
    if (!o.body_kept || !o.complete()) return;
    Decoded decoded;
    if (o.name == kContentDescription)
        decoded = decode_content_description(o.body);
    else if (o.name == kExtendedContentDescription)
        decoded = decode_extended_content_description(o.body);
    else
        decoded = decode_codec_list(o.body);
    // Writers often store title, author and copyright in both description
    // objects; a tag met again with the same value is shown once.
    for (const Tag &tag : decoded.tags)
        if (listed_tags_.count({tag.name, tag.value}) == 0 && room()) {
            listed_tags_.insert({tag.name, tag.value});
            tags_.push_back(tag);
        }
    for (const Codec &codec : decoded.codecs)
        if (room()) codecs_.push_back(codec);
    not_listed_ += decoded.not_decoded;
    if (!decoded.error.empty()) tag_errors_.push_back(o.name + ": " + decoded.error);
}

int32_t InfoReport::payload_chunk(const Payload &p, bool first, const uint8_t *chunk,
                                  uint32_t length) {
    if (first) {
        if (!json_ && !data_started_) {
            data_started_ = true;
            print_new_records_text();
        }
        objects_counter_.begin_payload(p.stream, p.media_object, p.time, p.time_present,
                                       p.key_frame != 0);
    }
    objects_counter_.add(p.stream, chunk, length);
    return 0;
}

int32_t InfoReport::payload(const Payload &p) {
    StreamData &data = data_[p.stream];
    data.payloads++;
    data.bytes += p.length;
    if (p.time_present) {
        if (!data.has_time) data.first_time = p.time;
        data.has_time = true;
        data.last_time = p.time;
    }
    return 0;
}

void InfoReport::index_entry(const IndexEntry &e) {
    // The library numbers index objects modulo 256; a change of number is a new object.
    if (index_.empty() || index_.back().library_number != e.index) {
        if (!room()) return;
        index_.emplace_back();
        index_.back().library_number = e.index;
    }
    IndexSummary &summary = index_.back();
    summary.entries_count = e.entries_count;
    summary.time_interval = e.time_interval;
    summary.entries++;
}

void InfoReport::finish(const Outcome &outcome) {
    objects_counter_.finish();
    if (json_) {
        print_json(outcome);
        return;
    }
    print_new_records_text();
    print_data_text(outcome);
}

namespace {

// Prints the records of `list` not printed yet, under `title` (none: each
// record prints its own).
template <class T, class Print>
void print_new(std::FILE *f, const char *title, const std::vector<T> &list, std::size_t *printed,
               Print print) {
    if (*printed == list.size()) return;
    if (title) std::fprintf(f, "%s\n", title);
    for (; *printed < list.size(); ++*printed) print(list[*printed]);
}

}  // namespace

void InfoReport::print_new_records_text() {
    std::FILE *f = out_;
    print_new(
        f, nullptr, file_properties_, &printed_.file_properties, [f](const FileProperties &p) {
            std::fprintf(f, "File properties\n");
            if (p.broadcast) {
                std::fprintf(
                    f, "  broadcast:      yes (size, date, packet count and durations unknown)\n");
            } else {
                std::fprintf(f, "  file size:      %llu bytes\n", (unsigned long long)p.file_size);
                std::fprintf(f, "  created:        %s\n", filetime_text(p.creation_date).c_str());
                std::fprintf(f, "  data packets:   %llu\n",
                             (unsigned long long)p.data_packets_count);
                std::fprintf(f, "  play duration:  %s s\n",
                             seconds_text(p.play_duration, 10000000).c_str());
                std::fprintf(f, "  send duration:  %s s\n",
                             seconds_text(p.send_duration, 10000000).c_str());
            }
            std::fprintf(f, "  preroll:        %s s\n", seconds_text(p.preroll, 1000).c_str());
            if (p.minimum_packet_size == p.maximum_packet_size)
                std::fprintf(f, "  packet size:    %u bytes\n", p.maximum_packet_size);
            else
                std::fprintf(f, "  packet size:    %u to %u bytes\n", p.minimum_packet_size,
                             p.maximum_packet_size);
            std::fprintf(f, "  max bitrate:    %u bit/s\n", p.maximum_bitrate);
            if (!p.broadcast) std::fprintf(f, "  broadcast:      no\n");
            std::fprintf(f, "  seekable:       %s\n", yes_no(p.seekable).c_str());
        });
    print_new(f, "Streams", streams_, &printed_.streams, [f](const Stream &s) {
        const std::string incomplete = s.complete ? "" : " (cut short)";
        if (s.kind == Stream::kAudio)
            std::fprintf(f,
                         "  stream %u: audio, %s, %u channels, %u Hz, %u bits, %u bytes/s, "
                         "block %u, codec data %u bytes%s\n",
                         s.number, audio_codec_text(s.format_tag).c_str(), s.channels,
                         s.samples_per_second, s.bits_per_sample, s.bytes_per_second,
                         s.block_alignment, s.codec_data_size, incomplete.c_str());
        else
            std::fprintf(f, "  stream %u: video, %s, %ux%u, codec data %u bytes%s\n", s.number,
                         fourcc_text(s.compression_id).c_str(), s.width, s.height,
                         s.codec_data_size, incomplete.c_str());
    });
    print_new(f, "Other streams", type_specific_, &printed_.type_specific, [f](const Object &o) {
        std::fprintf(f, "  type %s, type-specific data %llu bytes\n", o.name.c_str(),
                     (unsigned long long)o.body_length);
    });
    print_new(f, "Bitrates", bitrates_, &printed_.bitrates,
              [f](const std::pair<uint8_t, uint32_t> &b) {
                  std::fprintf(f, "  stream %u: %u bit/s\n", b.first, b.second);
              });
    print_new(f, "Mutual exclusions", exclusions_, &printed_.exclusions,
              [f](const MutualExclusion &m) {
                  std::fprintf(f, "  %s:", m.bitrate ? "bitrate" : "other");
                  for (uint8_t stream : m.streams) std::fprintf(f, " %u", stream);
                  std::fprintf(f, "\n");
              });
    print_new(f, "Tags", tags_, &printed_.tags, [f](const Tag &t) {
        std::fprintf(f, "  %s: %s\n", printable(t.name).c_str(), printable(t.value).c_str());
    });
    print_new(f, "Codecs", codecs_, &printed_.codecs, [f](const Codec &c) {
        std::fprintf(f, "  %s: %s%s%s\n", c.kind.c_str(), printable(c.name).c_str(),
                     c.description.empty() ? "" : ", ", printable(c.description).c_str());
    });
    print_new(f, "Tags not decoded", tag_errors_, &printed_.tag_errors,
              [f](const std::string &e) { std::fprintf(f, "  %s\n", e.c_str()); });
    print_new(f, "Objects", objects_, &printed_.objects, [f](const Object &o) {
        std::fprintf(f, "  %s %s, %llu bytes%s\n", o.name.c_str(), o.guid.c_str(),
                     (unsigned long long)(o.body_length + 24), o.complete ? "" : " (cut short)");
    });
}

void InfoReport::print_data_text(const Outcome &outcome) {
    std::FILE *f = out_;
    if (!data_.empty()) std::fprintf(f, "Data\n");
    for (const auto &entry : data_) {
        const StreamData &d = entry.second;
        std::fprintf(
            f, "  stream %u: %llu payloads, %llu media objects, %llu key frames, %llu bytes",
            entry.first, (unsigned long long)d.payloads, (unsigned long long)d.media_objects,
            (unsigned long long)d.key_frames, (unsigned long long)d.bytes);
        if (d.has_time)
            std::fprintf(f, ", time %s to %s s", seconds_text(d.first_time, 1000).c_str(),
                         seconds_text(d.last_time, 1000).c_str());
        std::fprintf(f, "\n");
    }
    if (!index_.empty()) std::fprintf(f, "Index\n");
    for (std::size_t i = 0; i < index_.size(); i++)
        std::fprintf(f, "  simple index %zu: %llu entries, one every %s s\n", i,
                     (unsigned long long)index_[i].entries,
                     seconds_text(index_[i].time_interval, 10000000).c_str());
    if (not_listed_ != 0)
        std::fprintf(f, "Not listed\n  %llu records past the first %llu\n",
                     (unsigned long long)not_listed_, (unsigned long long)kMaxListed);
    if (outcome.kind != Outcome::kClean)
        std::fprintf(f, "Error\n  %s\n", describe(outcome).c_str());
}

void InfoReport::print_json(const Outcome &outcome) {
    Json doc;
    Json files = Json::array();
    for (const FileProperties &p : file_properties_) {
        Json j;
        j["broadcast"] = p.broadcast;
        j["seekable"] = p.seekable;
        j["file_size"] = p.file_size;
        j["creation_date"] = p.broadcast ? Json() : Json(filetime_text(p.creation_date));
        j["data_packets_count"] = p.data_packets_count;
        j["play_duration_seconds"] = seconds(p.play_duration, 1e7);
        j["send_duration_seconds"] = seconds(p.send_duration, 1e7);
        j["preroll_seconds"] = seconds(p.preroll, 1e3);
        j["minimum_packet_size"] = p.minimum_packet_size;
        j["maximum_packet_size"] = p.maximum_packet_size;
        j["maximum_bitrate"] = p.maximum_bitrate;
        files.push_back(j);
    }
    doc["file_properties"] = files;
    Json streams = Json::array();
    for (const Stream &s : streams_) {
        Json j;
        j["number"] = s.number;
        if (s.kind == Stream::kAudio) {
            j["type"] = "audio";
            j["format_tag"] = s.format_tag;
            j["codec"] = audio_codec_name(s.format_tag);
            j["channels"] = s.channels;
            j["sample_rate"] = s.samples_per_second;
            j["bits_per_sample"] = s.bits_per_sample;
            j["bytes_per_second"] = s.bytes_per_second;
            j["block_alignment"] = s.block_alignment;
        } else {
            j["type"] = "video";
            j["fourcc"] = fourcc_text(s.compression_id);
            j["width"] = s.width;
            j["height"] = s.height;
        }
        j["codec_data_size"] = s.codec_data_size;
        j["complete"] = s.complete;
        streams.push_back(j);
    }
    for (const Object &o : type_specific_)
        streams.push_back({{"type", o.name}, {"type_specific_data_size", o.body_length}});
    doc["streams"] = streams;
    Json bitrates = Json::array();
    for (const auto &b : bitrates_)
        bitrates.push_back({{"stream", b.first}, {"bitrate", b.second}});
    doc["bitrates"] = bitrates;
    Json exclusions = Json::array();
    for (const MutualExclusion &m : exclusions_)
        exclusions.push_back({{"type", m.bitrate ? "bitrate" : "other"}, {"streams", m.streams}});
    doc["mutual_exclusions"] = exclusions;
    Json tags = Json::array();
    for (const Tag &t : tags_) {
        Json value = t.type >= 3   ? Json(t.number)
                     : t.type == 2 ? Json(t.number != 0)
                                   : Json(t.value);
        tags.push_back({{"name", t.name}, {"value", value}});
    }
    doc["tags"] = tags;
    Json codecs = Json::array();
    for (const Codec &c : codecs_)
        codecs.push_back({{"type", c.kind}, {"name", c.name}, {"description", c.description}});
    doc["codecs"] = codecs;
    doc["tag_errors"] = tag_errors_;
    Json objects = Json::array();
    for (const Object &o : objects_)
        objects.push_back({{"name", o.name},
                           {"guid", o.guid},
                           {"size", o.body_length + 24},
                           {"complete", o.complete}});
    doc["objects"] = objects;
    Json data = Json::array();
    for (const auto &entry : data_) {
        const StreamData &d = entry.second;
        Json j = {{"stream", entry.first},
                  {"payloads", d.payloads},
                  {"media_objects", d.media_objects},
                  {"key_frames", d.key_frames},
                  {"bytes", d.bytes}};
        j["first_time_ms"] = d.has_time ? Json(d.first_time) : Json();
        j["last_time_ms"] = d.has_time ? Json(d.last_time) : Json();
        data.push_back(j);
    }
    doc["data"] = data;
    Json index = Json::array();
    for (std::size_t i = 0; i < index_.size(); i++)
        index.push_back({{"index", i},
                         {"entries", index_[i].entries},
                         {"entries_count", index_[i].entries_count},
                         {"time_interval_seconds", seconds(index_[i].time_interval, 1e7)}});
    doc["index"] = index;
    doc["records_not_listed"] = not_listed_;
    doc["result"] = outcome_json(outcome);
    std::fprintf(out_, "%s\n", doc.dump(2).c_str());
}

}  // namespace asfdemux
