// What extract and remux share: the input and output options, the run over
// the input, and the one-line report of how it ended.
#ifndef ASFDEMUX_MEDIA_COMMAND_H
#define ASFDEMUX_MEDIA_COMMAND_H

#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <string>

#include "asf_inspect/inspect.h"

namespace asfdemux {

struct MediaOptions {
    std::string input = "-";
    std::string output;
    bool force = false;
    bool quiet = false;
    std::size_t read_size = 0;                            // hidden, for tests
    uint64_t max_object_size = 0;  // hidden, for tests: the pass's bound on objects being joined
    bool strict = false;           // stop at the first failed check
};

void add_media_options(CLI::App &command, MediaOptions &options, const char *output_help);

// An Observer that writes an output: its error() says why it stopped.
class MediaObserver : public asf_inspect::Observer {
public:
    const std::string &error() const { return error_; }

protected:
    bool fail(const std::string &message) {
        if (error_.empty()) error_ = message;
        return false;
    }
    std::string error_;
};

// Runs the input through `observer`, then calls `complete` (which commits
// the output) when the input was read to its end or cut short. Prints what
// went wrong on stderr and returns the exit code: 0, 1 invalid or cut input,
// 2 usage or I/O error, 3 read past damage (the output holds what was sound).
int run_media_command(const MediaOptions &options, MediaObserver &observer,
                      const std::function<bool()> &complete);

// "<stem of input>" ("stdin" for "-").
std::string stem_of(const std::string &input_name);

}  // namespace asfdemux

#endif
