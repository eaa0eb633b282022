// extract, remux and repair: their arguments, and what they print, over the
// write layer (write/, asf_write/write.h), which does the work.
#ifndef ASFDEMUX_WRITE_COMMANDS_H
#define ASFDEMUX_WRITE_COMMANDS_H

#include <CLI/CLI.hpp>

namespace asfdemux {

// Each adds its subcommand; when it runs, its exit code goes to `exit_code`.
void register_extract(CLI::App &app, int &exit_code);
void register_remux(CLI::App &app, int &exit_code);
void register_repair(CLI::App &app, int &exit_code);

}  // namespace asfdemux

#endif
