// Builds the model's Timeline as payloads go by: bytes per stream per bin of
// presentation time, key frame times, packet fill. Bins double in span
// (merged in pairs) whenever the data runs past the last one, so memory is
// bounded whatever the length of the input.
#ifndef ASF_INSPECT_TIMELINE_H
#define ASF_INSPECT_TIMELINE_H

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "asf_inspect/model.h"

namespace asf_inspect {

// A video stream's frame rate as players and ffprobe give it: the rate of
// the frame interval met most often, so that a file that declares 29.97 fps
// but holds 15 says 15, and dropped frames (twice the interval) do not pull
// it down. The intervals next to the most common one are averaged with it:
// millisecond times of 29.97 fps alternate 33 and 34 ms.
class FrameRateMeter {
public:
    void object(int64_t pts_ms);
    // None before two objects with a forward interval of at most kMaxInterval.
    std::optional<double> rate() const;

private:
    static constexpr int64_t kMaxInterval = 2000;  // ms: 0.5 fps
    std::optional<int64_t> last_;
    std::vector<uint32_t> intervals_;  // count per interval in ms, once one is met
};

class TimelineBuilder {
public:
    explicit TimelineBuilder(uint32_t max_bins = Timeline::kMaxBins) : max_bins_(max_bins) {}
    // A payload of `bytes` at `pts_ms` (less Preroll; negative counts as 0).
    void payload(uint8_t stream, int64_t pts_ms, uint64_t bytes);
    void key_frame(uint8_t stream, int64_t pts_ms);
    // Payload bytes in data packet `packet` (counted from 0).
    void packet_bytes(uint64_t packet, uint64_t bytes);
    // The finished timeline; packets of `packet_size` bytes (0: no fill series).
    Timeline build(uint32_t packet_size, uint64_t packets) const;

private:
    struct Series {
        bool used = false;
        std::vector<uint64_t> bytes;
        std::vector<uint64_t> key_frame_ms;
        uint64_t key_frame_step = 1, key_frames_met = 0;
    };
    void widen_time_bins();

    uint32_t max_bins_;
    uint64_t bin_ms_ = 1000;
    std::array<Series, 128> series_;
    uint64_t packets_per_bin_ = 1;
    std::vector<uint64_t> packet_bin_bytes_;
};

}  // namespace asf_inspect

#endif
