// `scan`: validates and catalogs a whole archive. Files and directories
// (walked recursively), or a list of paths on standard input, are read by
// --jobs parallel inspection passes; each file gives one record (the
// inspection layer's scan record) as a JSON line, a CSV row or a row of a
// SQLite catalog, written as files finish, then a summary.
#ifndef ASFDEMUX_SCAN_H
#define ASFDEMUX_SCAN_H

#include <CLI/CLI.hpp>

namespace asfdemux {

// Adds the subcommand; when it runs, its exit code goes to `exit_code`.
void register_scan(CLI::App &app, int &exit_code);

}  // namespace asfdemux

#endif
