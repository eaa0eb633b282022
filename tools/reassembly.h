// Media objects from payloads. A stream's payloads with one media object
// number, back to back in that stream, make one object; the next number (or
// the end of the input) completes it. Bytes are kept only for the streams
// asked for, and an object's size is capped, so memory stays bounded.
#ifndef ASFDEMUX_REASSEMBLY_H
#define ASFDEMUX_REASSEMBLY_H

#include <bitset>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace asfdemux {

struct MediaObject {
    uint32_t stream = 0, number = 0, time = 0;
    bool time_present = false, key_frame = false;
    uint64_t length = 0;
    uint32_t payloads = 0;
    std::vector<uint8_t> bytes;  // empty unless the stream's bytes are kept
};

class Reassembler {
public:
    static constexpr uint64_t kDefaultCap = 64ull << 20;
    // Called for each completed object; false stops (see stop()).
    using Sink = std::function<bool(const MediaObject &)>;

    explicit Reassembler(Sink sink, uint64_t cap = kDefaultCap)
        : sink_(std::move(sink)), cap_(cap) {}

    void keep_bytes_of(uint32_t stream) { kept_.set(stream & 127); }
    void set_cap(uint64_t cap) { cap_ = cap; }

    // The start of a payload, then its chunks. False: the run must stop; the
    // reason is in error() (empty when the sink stopped).
    bool begin_payload(uint32_t stream, uint32_t media_object, uint32_t time, bool time_present,
                       bool key_frame);
    bool add(uint32_t stream, const uint8_t *chunk, uint32_t length);
    // Completes every open object, in the order they began.
    bool finish();
    // Forgets the open objects (an input cut inside them: they may be partial).
    void drop_open() {
        for (Slot &slot : slots_) slot.open = false;
    }

    const std::string &error() const { return error_; }

private:
    struct Slot {
        bool open = false;
        uint64_t began = 0;  // sequence number, to complete leftovers in order
        MediaObject object;
    };
    bool complete(Slot &slot);

    Sink sink_;
    uint64_t cap_;
    std::bitset<128> kept_;  // streams whose bytes are kept
    uint64_t sequence_ = 0;
    Slot slots_[128];
    std::string error_;
};

}  // namespace asfdemux

#endif
