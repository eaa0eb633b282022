// The commands that read the input once through the inspection pass: info,
// check and packets. Each returns the tool's exit code.
#ifndef ASFDEMUX_COMMANDS_H
#define ASFDEMUX_COMMANDS_H

#include <cstddef>
#include <string>

#include "asf_inspect/model.h"

namespace asfdemux {

struct InputOptions {
    std::string path = "-";     // "-": standard input
    bool quiet = false;         // no progress bar
    std::size_t read_size = 0;  // largest buffer handed to the library (0: the default)
    bool strict = false;        // stop at the first failed check
    bool all = false;           // check: list every damaged region
};

int info_command(const InputOptions &input, bool json, bool header_only = false);
int check_command(const InputOptions &input);
int packets_command(const InputOptions &input, bool objects, bool json);

// 0 ok; 1 the input is no ASF stream, is malformed, breaks a format rule or
// is cut short; 2 the input could not be read or the run was interrupted.
int exit_code(const asf_inspect::Outcome &outcome);
// The same, and 3 when the input was read to its end past damage (the
// output holds every sound media object). Says on stderr what was read
// past or mended, unless nothing was.
constexpr int kReadPastDamage = 3;
int exit_code(const asf_inspect::Model &model, const std::string &input);

}  // namespace asfdemux

#endif
