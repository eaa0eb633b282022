// `remux`: every audio and video stream of the input into one Matroska file,
// losslessly (see matroska_writer.h for what goes where).
#ifndef ASFDEMUX_REMUX_H
#define ASFDEMUX_REMUX_H

#include <CLI/CLI.hpp>

namespace asfdemux {

// Adds the subcommand; when it runs, its exit code goes to `exit_code`.
void register_remux(CLI::App &app, int &exit_code);

}  // namespace asfdemux

#endif
