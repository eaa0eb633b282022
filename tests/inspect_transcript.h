// What an inspection pass gives, as text to compare: the model's JSON and
// every Observer call with a digest of its bytes. The same input must give
// the same text whatever the read sizes (the split tests and the split fuzz
// target compare them).
#ifndef ASF_TEST_INSPECT_TRANSCRIPT_H
#define ASF_TEST_INSPECT_TRANSCRIPT_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "asf_inspect/inspect.h"
#include "asf_inspect/json.h"

namespace asf_test {

inline uint64_t fnv(const uint8_t *p, std::size_t n) {
    uint64_t h = 1469598103934665603ull;
    for (std::size_t i = 0; i < n; i++) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// Hands out an input `piece` bytes per read; 0: random pieces of 1 to 5000
// bytes from `seed`.
class PiecesSource : public asf_inspect::Source {
public:
    PiecesSource(const uint8_t *bytes, std::size_t size, std::size_t piece, uint32_t seed)
        : bytes_(bytes), size_(size), piece_(piece), random_(seed) {}
    int64_t read(uint8_t *buffer, std::size_t capacity) override {
        const std::size_t piece = piece_ ? piece_ : 1 + random_() % 5000;
        const std::size_t n = std::min(std::min(capacity, piece), size_ - at_);
        if (n) std::memcpy(buffer, bytes_ + at_, n);
        at_ += n;
        return (int64_t)n;
    }

private:
    const uint8_t *bytes_;
    std::size_t size_, piece_, at_ = 0;
    std::mt19937 random_;
};

// Writes down every hook call with its bytes' digest. Every stream's bytes
// are wanted, so a payload or object without them is written down as such.
// After `stop_after` payloads it stops the run.
class Transcript : public asf_inspect::Observer {
public:
    std::string text;
    uint64_t stop_after = UINT64_MAX;
    bool bytes_missing = false;

    bool header_complete(const asf_inspect::Model &model) override {
        text += "header " + std::to_string(model.streams.size()) + " streams, " +
                std::to_string(model.objects.size()) + " objects\n";
        return true;
    }
    bool wants_bytes(uint8_t) const override { return true; }
    bool payload(const asf_inspect::Payload &p) override {
        text += "payload " + std::to_string(p.stream) + " " + std::to_string(p.media_object) + " " +
                std::to_string(p.offset_into_object) + " " + std::to_string(p.key_frame) + " " +
                (p.time_ms ? std::to_string(*p.time_ms) : "-") + " " + std::to_string(p.offset) +
                " " + std::to_string(p.packet) + " " + std::to_string(p.size) + " " +
                digest(p.data, p.size) + "\n";
        return ++payloads_ < stop_after;
    }
    bool media_object(const asf_inspect::MediaObject &o) override {
        text += "object " + std::to_string(o.stream) + " " + std::to_string(o.number) + " " +
                std::to_string(o.key_frame) + " " + std::to_string(o.size) + " " +
                std::to_string(o.payloads) + " " + std::to_string(o.offset) + " " +
                digest(o.data, o.size) + "\n";
        return true;
    }

private:
    std::string digest(const uint8_t *data, uint64_t size) {
        if (size == 0) return "-";
        if (!data) {
            bytes_missing = true;
            return "without its bytes";
        }
        return std::to_string(fnv(data, (std::size_t)size));
    }
    uint64_t payloads_ = 0;
};

// The JSON of one pass over `bytes` read `piece` at a time (SIZE_MAX: whole),
// and the Observer's transcript when one is given.
struct PassText {
    std::string json, transcript;
    bool bytes_missing = false;
};

inline PassText inspect_as_text(const uint8_t *bytes, std::size_t size, std::size_t piece,
                                uint32_t seed, Transcript *observer,
                                asf_inspect::Options options = {}) {
    PiecesSource source(bytes, size, piece, seed);
    if (piece != SIZE_MAX) options.read_size = piece ? piece : 1 + seed % 70000;
    const asf_inspect::Model model = asf_inspect::inspect(source, options, observer);
    PassText out{asf_inspect::to_json(model, -1), observer ? observer->text : std::string(),
                 observer && observer->bytes_missing};
    return out;
}

}  // namespace asf_test

#endif
