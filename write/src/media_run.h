// What extract and remux share: an Observer that writes an output, and the
// run of the inspection pass through it that decides whether the output is
// committed and in what words the run ended.
#ifndef ASF_WRITE_MEDIA_RUN_H
#define ASF_WRITE_MEDIA_RUN_H

#include <cstdint>
#include <string>

#include "asf_inspect/inspect.h"
#include "asf_write/write.h"

namespace asf_write {

// An Observer that writes an output: its error() says why it stopped, and
// the failure what kind of stop it was.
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
    // Bytes already sent where a failure cannot take them back (standard output).
    virtual uint64_t sent() const { return 0; }
    // Finishes and commits the output; adds its summary to `result`.
    virtual bool complete(Result &result) = 0;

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

// Runs the input through `observer`, then completes the output when the
// input was read to its end, or cut short after the output was started:
// the output then holds what was read before the cut, and the status is 1
// all the same. Any failure but a cut leaves no output.
Result run_media(asf_inspect::Source &input, const WriteOptions &options, MediaObserver &observer);

// Opens `path` through options.open: the sink, or null with the reason in `error`.
std::unique_ptr<Sink> open_output(const WriteOptions &options, const std::string &path,
                                  std::string &error);

}  // namespace asf_write

#endif
