// --help in plain words: the program's own name in Usage, a placeholder such
// as STREAM in place of CLI11's type strings ("UINT:INT in [0 - 127]"), and
// "Commands"/"Arguments" headings.
#pragma once

#include <CLI/CLI.hpp>

namespace asfdemux {

// Call on the top-level app before adding its commands: commands inherit the
// formatter, the help flag and the heading they are listed under.
void configure_help(CLI::App &app);

}  // namespace asfdemux
