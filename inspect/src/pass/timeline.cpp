/*
 * Gathers timing statistics in bounded memory: a frame rate estimated from the gaps between object
 * times, and byte counts and key frame times per stream. When a time or packet number falls past
 * the last permitted bin, bins are doubled in width and merged in pairs, so totals are kept while
 * detail halves. build copies the current state out and changes nothing, so it can be called at
 * any point.
 */
#include "timeline.h"

#include <algorithm>
#include <cmath>

namespace asf_inspect {

namespace {

// Works in place, as the write index never passes the read index. An odd last bin is carried over
// alone: {1, 2, 3} becomes {3, 3}.
void merge_pairs(std::vector<uint64_t> &bins) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < bins.size(); i += 2, out++)
        bins[out] = bins[i] + (i + 1 < bins.size() ? bins[i + 1] : 0);
    bins.resize(out);
}

uint64_t at_least_zero(int64_t ms) { return ms < 0 ? 0 : (uint64_t)ms; }

}  // namespace

void FrameRateMeter::object(int64_t pts_ms) {
    // Repeated, backward and overlong steps are not counted, but their time still becomes the base
    // for the next interval.
    if (last_ && pts_ms > *last_ && pts_ms - *last_ <= kMaxInterval) {
        if (intervals_.empty()) intervals_.resize(kMaxInterval + 1, 0);
        intervals_[(std::size_t)(pts_ms - *last_)]++;
    }
    last_ = pts_ms;
}

std::optional<double> FrameRateMeter::rate() const {
    if (intervals_.empty()) return std::nullopt;
    const std::size_t mode =
        (std::size_t)(std::max_element(intervals_.begin(), intervals_.end()) - intervals_.begin());
    double sum = 0, count = 0;
    // Averages the commonest interval with its two neighbours, because rounding to milliseconds
    // splits one true interval: 41, 42 and 42 ms give 3000 / 125 = 24. Interval 0 is never
    // counted, so mode is at least 1 and mode - 1 does not wrap.
    for (std::size_t ms = mode - 1; ms <= mode + 1 && ms < intervals_.size(); ms++) {
        sum += (double)ms * intervals_[ms];
        count += intervals_[ms];
    }
    const double rate = 1000 * count / sum;
    // Millisecond times cannot tell 23.998 from 24: the nearest whole or
    // NTSC (x 1000/1001) rate within half a percent is the one meant.
    const double whole = std::round(rate), ntsc = std::round(rate * 1.001) / 1.001;
    const double nearest = std::abs(rate - whole) <= std::abs(rate - ntsc) ? whole : ntsc;
    const double chosen = nearest > 0 && std::abs(rate - nearest) < 0.005 * nearest ? nearest : rate;
    return std::round(chosen * 1000) / 1000;  // three decimals
}

// All series share bin_ms_, so every used one must be merged at the same time.
void TimelineBuilder::widen_time_bins() {
    bin_ms_ *= 2;
    for (Series &s : series_)
        if (s.used) merge_pairs(s.bytes);
}

void TimelineBuilder::payload(uint8_t stream, int64_t pts_ms, uint64_t bytes) {
    const uint64_t ms = at_least_zero(pts_ms);
    while (ms / bin_ms_ >= max_bins_) widen_time_bins();
    Series &s = series_[stream & 127];
    s.used = true;
    const std::size_t bin = (std::size_t)(ms / bin_ms_);
    if (s.bytes.size() <= bin) s.bytes.resize(bin + 1, 0);
    s.bytes[bin] += bytes;
}

void TimelineBuilder::key_frame(uint8_t stream, int64_t pts_ms) {
    Series &s = series_[stream & 127];
    s.used = true;
    // Keep every key_frame_step-th one; past max_bins keep half as many.
    if (s.key_frames_met++ % s.key_frame_step != 0) return;
    s.key_frame_ms.push_back(at_least_zero(pts_ms));
    if (s.key_frame_ms.size() > max_bins_) {
        std::size_t out = 0;
        // Keeps the even positions, which are the multiples of the doubled step, so later key
        // frames continue the same even spacing.
        for (std::size_t i = 0; i < s.key_frame_ms.size(); i += 2) s.key_frame_ms[out++] = s.key_frame_ms[i];
        s.key_frame_ms.resize(out);
        s.key_frame_step *= 2;
    }
}

void TimelineBuilder::packet_bytes(uint64_t packet, uint64_t bytes) {
    while (packet / packets_per_bin_ >= max_bins_) {
        packets_per_bin_ *= 2;
        merge_pairs(packet_bin_bytes_);
    }
    const std::size_t bin = (std::size_t)(packet / packets_per_bin_);
    if (packet_bin_bytes_.size() <= bin) packet_bin_bytes_.resize(bin + 1, 0);
    packet_bin_bytes_[bin] += bytes;
}

Timeline TimelineBuilder::build(uint32_t packet_size, uint64_t packets) const {
    Timeline t;
    t.bin_ms = bin_ms_;
    for (std::size_t n = 0; n < series_.size(); n++) {
        const Series &s = series_[n];
        if (!s.used) continue;
        Timeline::Series out;
        out.stream = (uint8_t)n;
        out.bytes = s.bytes;
        out.key_frame_ms = s.key_frame_ms;
        t.streams.push_back(std::move(out));
    }
    t.packets_per_bin = packets_per_bin_;
    if (packet_size > 0) {
        for (std::size_t bin = 0; bin < packet_bin_bytes_.size(); bin++) {
            // The last bin may hold fewer packets.
            const uint64_t first = bin * packets_per_bin_;
            // With 4 packets per bin and 10 packets, bin 2 is measured against 2. The fallback of
            // 1 avoids dividing by zero when a bin starts at or past `packets`.
            const uint64_t in_bin =
                packets > first ? std::min<uint64_t>(packets_per_bin_, packets - first) : 1;
            t.packet_fill.push_back(
                (float)((double)packet_bin_bytes_[bin] / ((double)in_bin * packet_size)));
        }
    }
    return t;
}

}  // namespace asf_inspect
