// asfdemux plot: the pictures of an input (bitrate per stream, key frames,
// packet fill, the objects by byte position, the failure point) as one SVG,
// drawn by the same function as the browser inspector's.
#ifndef ASFDEMUX_PLOT_COMMAND_H
#define ASFDEMUX_PLOT_COMMAND_H

#include <CLI/CLI.hpp>
#include <string>

namespace asfdemux {

class PlotCommand {
public:
    // Adds the `plot` subcommand to `app`.
    explicit PlotCommand(CLI::App &app);
    // True when the command line chose `plot`.
    bool chosen() const { return command_->parsed(); }
    // Reads the input and writes the SVG; returns the exit code.
    int run() const;

private:
    CLI::App *command_;
    std::string input_ = "-";
    std::string output_;
    bool quiet_ = false;
    bool strict_ = false;
};

}  // namespace asfdemux

#endif
