// `packets`: one line per payload, or per media object (--objects), printed
// as the inspection pass meets it; text or JSON Lines. Times are given raw
// (Preroll included, as stored) and as pts (less Preroll, as ffprobe shows
// them). Media objects of an audio-spread stream come unscrambled when the
// pass could unscramble them.
#ifndef ASFDEMUX_PACKETS_H
#define ASFDEMUX_PACKETS_H

#include <cstdint>
#include <cstdio>
#include <optional>

#include "asf_inspect/inspect.h"

namespace asfdemux {

class PacketLines : public asf_inspect::Observer {
public:
    PacketLines(std::FILE *out, bool objects, bool json)
        : out_(out), objects_(objects), json_(json) {}

    bool payload(const asf_inspect::Payload &p) override;
    bool media_object(const asf_inspect::MediaObject &o) override;

private:
    struct Line {
        uint32_t stream = 0, media_object = 0;
        bool key_frame = false;
        std::optional<uint32_t> time_ms;
        std::optional<int64_t> pts_ms;
        uint64_t length = 0;
        std::optional<uint32_t> payloads;  // media objects only
        // A media object the end of the input cut off: its declared size.
        bool cut = false;
        std::optional<uint32_t> declared_size;
    };
    void print(const Line &line);

    std::FILE *out_;
    bool objects_;
    bool json_;
};

}  // namespace asfdemux

#endif
