// The caller's Source as the writers read it: counted, reported to the
// progress callback, and ended by the interruption callback.
#ifndef ASF_WRITE_SOURCE_RUN_H
#define ASF_WRITE_SOURCE_RUN_H

#include <cstdint>
#include <string>

#include "asf_inspect/inspect.h"
#include "asf_write/write.h"

namespace asf_write {

// Passes reads through to the inner source, asking the interruption callback before each one; a
// stop fails the read with -1 and leaves the inner source untouched.
class WatchedSource : public asf_inspect::Source {
public:
    WatchedSource(asf_inspect::Source &inner, const WriteOptions &options)
        : inner_(inner), options_(options) {}

    int64_t read(uint8_t *buffer, std::size_t capacity) override {
        if (interrupted()) {
            error_ = "interrupted";
            return -1;
        }
        // Progress gets the running total: reads of 100 and 50 bytes report 100, then 150. Zero or
        // negative results pass through unreported.
        const int64_t n = inner_.read(buffer, capacity);
        if (n > 0) {
            bytes_ += (uint64_t)n;
            if (options_.progress) options_.progress(bytes_);
        }
        return n;
    }
    // Once set, "interrupted" hides the inner source's error for good.
    std::string error() const override { return error_.empty() ? inner_.error() : error_; }

    bool interrupted() const { return options_.interrupted && options_.interrupted(); }
    uint64_t bytes() const { return bytes_; }

private:
    asf_inspect::Source &inner_;
    // Held by reference, so the options must outlive this object.
    const WriteOptions &options_;
    std::string error_;
    uint64_t bytes_ = 0;
};

}  // namespace asf_write

#endif
