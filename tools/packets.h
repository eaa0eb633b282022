// `packets`: one line per payload, or per reassembled media object, printed
// as soon as it is complete; text or JSON Lines.
#ifndef ASFDEMUX_PACKETS_H
#define ASFDEMUX_PACKETS_H

#include <cstdio>

#include "demux_run.h"
#include "reassembly.h"

namespace asfdemux {

class PacketLister : public Listener {
public:
    PacketLister(std::FILE *out, bool objects, bool json);

    int32_t payload_chunk(const Payload &p, bool first, const uint8_t *chunk,
                          uint32_t length) override;
    int32_t payload(const Payload &p) override;
    // Prints the media objects still open at the end of the input.
    void finish();

private:
    void print(uint32_t stream, bool key_frame, uint32_t media_object, bool time_present,
               uint32_t time, uint64_t length, uint32_t payloads);

    std::FILE *out_;
    bool objects_;
    bool json_;
    Reassembler reassembler_;
};

}  // namespace asfdemux

#endif
