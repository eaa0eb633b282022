// A one-line progress bar on stderr, redrawn at most a few times a second.
#ifndef ASFDEMUX_PROGRESS_H
#define ASFDEMUX_PROGRESS_H

#include <chrono>
#include <cstdint>

namespace asfdemux {

class Progress {
public:
    void start(uint64_t total);
    void update(uint64_t done);
    // Clears the bar, if one is shown.
    void finish();

private:
    bool active_ = false;
    uint64_t total_ = 0;
    std::chrono::steady_clock::time_point last_draw_{};
};

}  // namespace asfdemux

#endif
