#include "media_command.h"

#include <cstdio>

#include "input.h"
#include "media_feed.h"

namespace asfdemux {

void add_media_options(CLI::App &command, MediaOptions &options, const char *output_help) {
    command.add_option("FILE", options.input, "ASF file to read, or - for standard input")
        ->required();
    command.add_option("-o,--output", options.output, output_help);
    command.add_flag("-f,--force", options.force, "Overwrite an existing output file");
    command.add_flag("-q,--quiet", options.quiet, "No progress bar and no summary");
    command.add_option("--read-size", options.read_size)->group("")->check(CLI::PositiveNumber);
    command.add_option("--max-object-size", options.max_object_size)
        ->group("")  // for tests: the cap on one media object, in bytes
        ->check(CLI::PositiveNumber);
}

std::string stem_of(const std::string &input_name) {
    if (input_name == "-") return "stdin";
    std::string base = input_name.substr(input_name.find_last_of('/') + 1);
    const std::size_t dot = base.find_last_of('.');
    if (dot != std::string::npos && dot > 0) base.erase(dot);
    return base.empty() ? "stdin" : base;
}

int run_media_command(const MediaOptions &options, MediaObserver &observer,
                      const std::function<bool()> &complete) {
    Input input;
    if (!input.open(options.input)) {
        std::fprintf(stderr, "asfdemux: %s\n", input.error().c_str());
        return 2;
    }
    input.set_read_size(options.read_size);
    if (!options.quiet) input.enable_progress_if_useful();
    install_interrupt_handler();
    const Outcome outcome = feed_media(input, observer, options.max_object_size, nullptr);
    input.finish_progress();
    // The observer's own reason (a refused format, a write error) comes first.
    if (!observer.error().empty()) {
        std::fprintf(stderr, "asfdemux: %s\n", observer.error().c_str());
        return outcome.kind == Outcome::kListenerInput ? 1 : 2;
    }
    if (outcome.kind != Outcome::kClean && outcome.kind != Outcome::kTruncated) {
        std::fprintf(stderr, "asfdemux: %s\n", describe(outcome).c_str());
        return exit_code(outcome);
    }
    // A cut input still gives a whole output of what was there.
    if (!complete()) {
        std::fprintf(stderr, "asfdemux: %s\n", observer.error().c_str());
        return 2;
    }
    if (outcome.kind == Outcome::kTruncated) {
        std::fprintf(stderr, "asfdemux: %s; wrote what was read before it\n",
                     describe(outcome).c_str());
        return 1;
    }
    return 0;
}

}  // namespace asfdemux
