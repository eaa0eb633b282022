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

// An Observer that writes an output: its error() says why it stopped, and
// error_code() the exit code that goes with it.
class MediaObserver : public asf_inspect::Observer {
public:
    enum class Failure {
        usage,   // an output that cannot hold the input, a stream that is not there: 2
        output,  // writing the output failed: 2
        input    // the input holds what no output can be made of: 1
    };

    const std::string &error() const { return error_; }
    Failure failure() const { return failure_; }
    int error_code() const { return failure_ == Failure::input ? 1 : 2; }
    // True once the output is open: complete() may then finish it.
    bool started() const { return started_; }
    // Bytes already written to standard output, which a failure cannot take back.
    virtual uint64_t sent_to_stdout() const { return 0; }

protected:
    bool fail(const std::string &message, Failure failure = Failure::usage) {
        if (error_.empty()) {
            error_ = message;
            failure_ = failure;
        }
        return false;
    }
    bool fail_output(const std::string &message) { return fail(message, Failure::output); }
    bool fail_input(const std::string &message) { return fail(message, Failure::input); }
    void set_started() { started_ = true; }

private:
    std::string error_;
    Failure failure_ = Failure::usage;
    bool started_ = false;
};

// Runs the input through `observer`, then calls `complete` (which commits
// the output) when the input was read to its end, or cut short after the
// output was started: the output then holds what was read before the cut,
// and the exit code is 1 all the same. Prints what went wrong on stderr and
// returns the exit code: 0; 1 invalid or cut input (whatever the observer
// made of it); 2 usage or I/O error, or an interrupted run; 3 read past damage (the output
// holds every media object that did not touch it). Any failure but
// a cut leaves no output.
int run_media_command(const MediaOptions &options, MediaObserver &observer,
                      const std::function<bool()> &complete);

// "<stem of input>" ("stdin" for "-").
std::string stem_of(const std::string &input_name);

}  // namespace asfdemux

#endif
