/*
 * Runs the info, check and packets commands over one shared path: open the source, turn the
 * command line options into inspection options, inspect, end the progress display, then print.
 * Text and packet output is fed by a listener handed to the inspection, while JSON and the check
 * report are made from the finished model. Results go to stdout and failures to stderr, and the
 * outcome together with the recovery record decides the exit status.
 */
#include "commands.h"

#include <cstdio>
#include <iostream>

#include "asf_inspect/inspect.h"
#include "asf_inspect/json.h"
#include "input.h"
#include "packets.h"
#include "report.h"

namespace asfdemux {

namespace {

constexpr int kIoError = 2;

using asf_inspect::Outcome;

// Opens the input; on failure says why on stderr.
bool open_source(FileSource &source, const InputOptions &input) {
    if (!source.open(input.path)) {
        std::fprintf(stderr, "asfdemux: %s\n", source.error().c_str());
        return false;
    }
    if (!input.quiet) source.enable_progress_if_useful();
    return true;
}

// Call this after the source is open, since it asks for the known size. A read_size of 0 means
// none was given and leaves the library's default in place.
asf_inspect::Options pass_options(const InputOptions &input, const FileSource &source) {
    asf_inspect::Options options;
    if (input.read_size != 0) options.read_size = input.read_size;
    options.strict = input.strict;
    options.input_size = source.known_size();
    return options;
}

// These two kinds say that reading ended early, not that the input is invalid, so they give status
// 2 instead of 1.
bool reading_failed(const Outcome &outcome) {
    return outcome.kind == Outcome::Kind::input_error || outcome.kind == Outcome::Kind::stopped;
}

}  // namespace

int exit_code(const Outcome &outcome) {
    if (outcome.kind == Outcome::Kind::ok) return 0;
    return reading_failed(outcome) ? kIoError : 1;
}

// Also prints the recovery summary to stderr, so call it once per run, after the command's own
// output.
int exit_code(const asf_inspect::Model &model, const std::string &input) {
    const std::string summary = asf_inspect::describe(model.recovery);
    if (!summary.empty())
        std::fprintf(stderr, "asfdemux: %s: %s\n", input == "-" ? "stdin" : input.c_str(),
                     summary.c_str());
    const int code = exit_code(model.outcome);
    // Damage changes only a status of 0; a run that failed with 1 or 2 keeps that code.
    return code == 0 && model.recovery.damaged() ? kReadPastDamage : code;
}

int info_command(const InputOptions &input, bool json, bool header_only) {
    FileSource source;
    if (!open_source(source, input)) return kIoError;
    asf_inspect::Options options = pass_options(input, source);
    options.header_only = header_only;
    InfoText text(stdout, source.known_size().has_value());
    // JSON is written from the finished model, so no listener is passed and the text printer stays
    // unused.
    const asf_inspect::Model model = asf_inspect::inspect(source, options, json ? nullptr : &text);
    source.finish_progress();
    if (json) {
        // Written as it is made: a model that fills the budget is not held twice.
        asf_inspect::write_json(model, std::cout, 2);
        std::cout << '\n' << std::flush;
    } else
        text.finish(model);
    // Only reading failures are reported here; an invalid input still shows in the exit status.
    if (reading_failed(model.outcome))
        std::fprintf(stderr, "asfdemux: %s\n", asf_inspect::describe(model.outcome).c_str());
    return exit_code(model, input.path);
}

int check_command(const InputOptions &input) {
    FileSource source;
    if (!open_source(source, input)) return kIoError;
    asf_inspect::Options options = pass_options(input, source);
    options.timeline = false;
    options.keep_pictures = false;
    // The validator stops at the first broken rule; --all reads past each.
    options.strict = !input.all;
    const asf_inspect::Model model = asf_inspect::inspect(source, options);
    source.finish_progress();
    for (const asf_inspect::DamagedRegion &region : model.recovery.regions)
        std::printf("damaged: %s\n", asf_inspect::describe(region).c_str());
    // The model may list only part of the regions, so the rest are given as a count; mends work
    // the same way below.
    if (model.recovery.regions_not_listed > 0)
        std::printf("damaged: %llu more regions\n",
                    (unsigned long long)model.recovery.regions_not_listed);
    for (const asf_inspect::Mend &mend : model.recovery.mends)
        std::printf("mended: packet %llu: %s (at byte %llu)\n", (unsigned long long)mend.packet,
                    mend.message.c_str(), (unsigned long long)mend.offset);
    if (model.recovery.mends_not_listed > 0)
        std::printf("mended: %llu more packets\n", (unsigned long long)model.recovery.mends_not_listed);
    const std::string message = asf_inspect::describe(model.outcome);
    // A run that could not read its input gets no verdict on stdout, only the reason on stderr.
    if (reading_failed(model.outcome)) {
        std::fprintf(stderr, "asfdemux: %s\n", message.c_str());
    } else {
        // The verdict is the library's; values the model could not decode are
        // said beside it, each with its byte, and leave the exit status alone.
        std::printf("%s\n", verdict(model).c_str());
        if (damaged(model))
            for (const asf_inspect::DecodeProblem &p : model.problems)
                if (!p.budget) std::printf("  %s\n", problem_line(p).c_str());
    }
    const int code = exit_code(model.outcome);
    const bool deviates = model.recovery.damaged() || !model.recovery.mends.empty();
    // check answers whether the file is valid, so damage or a mend that was read past still gives
    // 1. With --all, an ok outcome with one mended packet goes from 0 to 1, where the other
    // commands use kReadPastDamage for damage.
    return code == 0 && deviates ? 1 : code;
}

int packets_command(const InputOptions &input, bool objects, bool json) {
    FileSource source;
    if (!open_source(source, input)) return kIoError;
    asf_inspect::Options options = pass_options(input, source);
    options.timeline = false;
    options.keep_pictures = false;
    PacketLines lines(stdout, objects, json);
    const asf_inspect::Model model = asf_inspect::inspect(source, options, &lines);
    source.finish_progress();
    // Flushed first so that the lines already printed come out ahead of the message on stderr.
    std::fflush(stdout);
    if (model.outcome.kind != Outcome::Kind::ok)
        std::fprintf(stderr, "asfdemux: %s\n", asf_inspect::describe(model.outcome).c_str());
    return exit_code(model, input.path);
}

}  // namespace asfdemux
