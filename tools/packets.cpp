#include "packets.h"

#include <nlohmann/json.hpp>

namespace asfdemux {

PacketLister::PacketLister(std::FILE *out, bool objects, bool json)
    : out_(out), objects_(objects), json_(json), reassembler_([this](const MediaObject &o) {
          print(o.stream, o.key_frame, o.number, o.time_present, o.time, o.length, o.payloads);
          return true;
      }) {}

int32_t PacketLister::payload_chunk(const Payload &p, bool first, const uint8_t *chunk,
                                    uint32_t length) {
    if (!objects_) return 0;
    if (first)
        reassembler_.begin_payload(p.stream, p.media_object, p.time, p.time_present,
                                   p.key_frame != 0);
    reassembler_.add(p.stream, chunk, length);
    return 0;
}

int32_t PacketLister::payload(const Payload &p) {
    if (!objects_)
        print(p.stream, p.key_frame != 0, p.media_object, p.time_present, p.time, p.length, 0);
    return 0;
}

void PacketLister::finish() {
    if (objects_) reassembler_.finish();
}

void PacketLister::print(uint32_t stream, bool key_frame, uint32_t media_object, bool time_present,
                         uint32_t time, uint64_t length, uint32_t payloads) {
    if (json_) {
        nlohmann::ordered_json line;
        line["stream"] = stream;
        line["key_frame"] = key_frame;
        line["media_object"] = media_object;
        line["time_ms"] = time_present ? nlohmann::ordered_json(time) : nlohmann::ordered_json();
        line["length"] = length;
        if (objects_) line["payloads"] = payloads;
        std::fprintf(out_, "%s\n", line.dump().c_str());
        return;
    }
    std::fprintf(out_, "stream=%u key=%d object=%u time=", stream, key_frame ? 1 : 0, media_object);
    if (time_present)
        std::fprintf(out_, "%u", time);
    else
        std::fprintf(out_, "-");
    std::fprintf(out_, " length=%llu", (unsigned long long)length);
    if (objects_) std::fprintf(out_, " payloads=%u", payloads);
    std::fprintf(out_, "\n");
}

}  // namespace asfdemux
