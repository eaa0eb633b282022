/*
 * Prints a line for each payload or each media object that the inspection pass reports. Both
 * callbacks bring their input into the same Line, and objects_ lets just one of them print, so the
 * two kinds never mix in one listing. print() then writes the Line as a JSON record or as
 * key=value text.
 */
#include "packets.h"

#include <cinttypes>
#include <nlohmann/json.hpp>

namespace asfdemux {

bool PacketLines::payload(const asf_inspect::Payload &p) {
    if (!objects_)
        print({p.stream, p.media_object, p.key_frame, p.time_ms, p.pts_ms, p.size, std::nullopt, false,
               std::nullopt});
    return true;
}

bool PacketLines::media_object(const asf_inspect::MediaObject &o) {
    if (objects_)
        print({o.stream, o.number, o.key_frame, o.time_ms, o.pts_ms, o.size, o.payloads, !o.complete,
               o.declared_size});
    return true;
}

void PacketLines::print(const Line &line) {
    if (json_) {
        using Json = nlohmann::ordered_json;
        // An ordered_json keeps the keys in the order they are set below; a plain json would sort
        // them by name.
        Json j;
        j["stream"] = line.stream;
        j["key_frame"] = line.key_frame;
        j["media_object"] = line.media_object;
        // An unknown time stays in the record as null, and as "-" in the text form, so a reader
        // finds the field on every line.
        j["time_ms"] = line.time_ms ? Json(*line.time_ms) : Json();
        j["pts_ms"] = line.pts_ms ? Json(*line.pts_ms) : Json();
        j["length"] = line.length;
        if (line.payloads) j["payloads"] = *line.payloads;
        // Only a cut object carries these keys; a missing "complete" means nothing was cut off.
        if (line.cut) {
            j["complete"] = false;
            j["declared_size"] = line.declared_size ? Json(*line.declared_size) : Json();
        }
        std::fprintf(out_, "%s\n", j.dump().c_str());
        return;
    }
    std::fprintf(out_, "stream=%" PRIu32 " key=%d object=%" PRIu32, line.stream,
                 line.key_frame ? 1 : 0, line.media_object);
    if (line.time_ms)
        std::fprintf(out_, " time=%" PRIu32, *line.time_ms);
    else
        std::fprintf(out_, " time=-");
    if (line.pts_ms)
        std::fprintf(out_, " pts=%" PRId64, *line.pts_ms);
    else
        std::fprintf(out_, " pts=-");
    std::fprintf(out_, " length=%" PRIu64, line.length);
    if (line.payloads) std::fprintf(out_, " payloads=%" PRIu32, *line.payloads);
    if (line.cut) {
        std::fprintf(out_, " complete=0");
        if (line.declared_size) std::fprintf(out_, " declared=%" PRIu32, *line.declared_size);
    }
    std::fprintf(out_, "\n");
}

}  // namespace asfdemux
