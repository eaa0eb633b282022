// asfdemux: what an ASF file holds, its payloads, one stream's data, or
// whether it is valid. Built on the library's public API alone.
//
// Exit codes: 0 ok, 1 the input is invalid (or cut short), 2 usage or I/O error,
// 3 read to its end past damage.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

#include "commands.h"
#include "write_commands.h"
#include "help_format.h"
#include "input.h"
#include "plot_command.h"
#include "scan.h"

#ifndef ASFDEMUX_VERSION
#define ASFDEMUX_VERSION "unknown"
#endif

namespace asfdemux {
namespace {

constexpr int kUsageError = 2;

struct Options {
    std::string input = "-";
    bool quiet = false;
    std::size_t read_size = 0;  // hidden: largest buffer handed to the library
    bool json = false;
    bool header_only = false;
    bool objects = false;
    bool strict = false;
    bool all = false;
};

InputOptions input_options(const Options &options) {
    InputOptions input;
    input.path = options.input;
    input.quiet = options.quiet;
    input.read_size = options.read_size;
    input.strict = options.strict;
    input.all = options.all;
    return input;
}

void add_common_options(CLI::App &command, Options &options) {
    command.add_option("FILE", options.input, "ASF file to read, or - for standard input")
        ->required();
    command.add_flag("-q,--quiet", options.quiet, "No progress bar");
    command.add_option("--read-size", options.read_size)
        ->group("")  // for tests: the library then sees buffers of at most this size
        ->check(CLI::PositiveNumber);
}

void add_strict_option(CLI::App &command, Options &options) {
    command.add_flag("--strict", options.strict,
                     "Stop at the first failed check instead of reading past damage");
}

}  // namespace
}  // namespace asfdemux

int main(int argc, char **argv) {
    using namespace asfdemux;
    Options options;
    CLI::App app{
        "asfdemux: reads an ASF stream (.asf, .wmv, .wma) strictly forward and shows "
        "what it holds.\nExit codes: 0 ok, 1 invalid or truncated input, 2 usage or "
        "I/O error, 3 read to the end past damage (what was sound is given; --strict "
        "stops at the first failure instead).",
        "asfdemux"};
    configure_help(app);
    app.set_version_flag("--version", std::string("asfdemux ") + ASFDEMUX_VERSION,
                         "Show the version and exit");
    app.require_subcommand(1);
    // Also accepted before the command, for all of them.
    app.add_flag("-q,--quiet", options.quiet, "No progress bar");
    app.add_option("--read-size", options.read_size)->group("")->check(CLI::PositiveNumber);

    CLI::App *info = app.add_subcommand("info",
                                        "File properties, streams, tags, objects and "
                                        "per-stream data totals");
    add_common_options(*info, options);
    info->add_flag("--json", options.json, "One JSON document");
    info->add_flag("--header-only", options.header_only,
                   "Read the header alone, stop where the data starts");
    add_strict_option(*info, options);

    CLI::App *packets = app.add_subcommand("packets", "One line per payload");
    add_common_options(*packets, options);
    packets->add_flag("--objects", options.objects, "One line per reassembled media object");
    packets->add_flag("--json", options.json, "JSON Lines");
    add_strict_option(*packets, options);

    int media_exit_code = -1;  // set by the commands that run from their own callback
    register_extract(app, media_exit_code);
    register_remux(app, media_exit_code);
    register_repair(app, media_exit_code);
    register_scan(app, media_exit_code);

    CLI::App *check = app.add_subcommand(
        "check", "Validates: prints ok, or the failure as unit: function: condition (at byte N)");
    add_common_options(*check, options);
    check->add_flag("--all", options.all,
                    "Read past damage and list every damaged region and mended packet");

    const PlotCommand plot(app);

    // Before the commands run (extract, remux and repair run inside parse).
    install_interrupt_handler();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : kUsageError;
    }
    int code;
    if (media_exit_code >= 0)
        code = media_exit_code;
    else if (*info)
        code = info_command(input_options(options), options.json, options.header_only);
    else if (*packets)
        code = packets_command(input_options(options), options.objects, options.json);
    else if (plot.chosen())
        code = plot.run();
    else
        code = check_command(input_options(options));
    // A full disk or a closed pipe must not pass for success.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "asfdemux: standard output: write error\n");
        return kUsageError;
    }
    return code;
}
