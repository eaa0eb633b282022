/*
 * Draws a one-line bar on stderr: start() sets the total and arms it, update() redraws it in
 * place, and finish() wipes the line; the last two do nothing while no bar is active.
 */
#include "progress.h"

#include <cstdio>

namespace asfdemux {

void Progress::start(uint64_t total) {
    active_ = true;
    total_ = total;
}

void Progress::update(uint64_t done) {
    if (!active_) return;
    const auto now = std::chrono::steady_clock::now();
    // Reaching the total skips the 200 ms wait, so the full bar is drawn.
    if (now - last_draw_ < std::chrono::milliseconds(200) && done < total_) return;
    last_draw_ = now;
    constexpr int kWidth = 40;
    // Held at the total, so that filled stays within kWidth.
    const uint64_t shown = done < total_ ? done : total_;
    const int filled = (int)(shown * kWidth / total_);
    char bar[kWidth + 1];
    for (int i = 0; i < kWidth; i++) bar[i] = i < filled ? '#' : '.';
    bar[kWidth] = '\0';
    std::fprintf(stderr, "\r[%s] %3d%% %llu/%llu MiB", bar, (int)(shown * 100 / total_),
                 (unsigned long long)(shown >> 20), (unsigned long long)(total_ >> 20));
    std::fflush(stderr);
}

void Progress::finish() {
    if (!active_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    active_ = false;
}

}  // namespace asfdemux
