/*
 * Defines the extract, remux and repair subcommands as thin shells around the write layer.
 * Registration binds the arguments to a shared CommandOptions; on parsing, the callback merges the
 * top-level quiet flag, converts the options for the write layer and hands a lambda to run(). That
 * opens the input, calls the lambda and passes the result to report(), whose status ends up in
 * exit_code. Messages go to standard error, which leaves standard output free for media when the
 * output is "-".
 */
#include "write_commands.h"

#include <cstdio>
#include <memory>
#include <string>

#include "asf_write/write.h"
#include "input.h"

namespace asfdemux {

namespace {

struct CommandOptions {
    std::string input = "-";
    std::string output;
    bool force = false;
    bool quiet = false;
    // Zero means the option was not given: the PositiveNumber check refuses a typed 0. The same
    // holds for max_object_size.
    std::size_t read_size = 0;     // hidden, for tests
    uint64_t max_object_size = 0;  // hidden, for tests: the pass's bound on objects being joined
    bool strict = false;           // stop at the first failed check
    uint32_t stream = 0;           // extract
    std::string format;            // extract: "" from the extension
};

// CLI11 keeps references to these fields and fills them during parsing, so options must outlive
// this call. The callers hold it in a shared_ptr for that reason.
void add_options(CLI::App &command, CommandOptions &options, const char *output_help) {
    command.add_option("FILE", options.input, "ASF file to read, or - for standard input")
        ->required();
    command.add_option("-o,--output", options.output, output_help);
    command.add_flag("-f,--force", options.force, "Overwrite an existing output file");
    command.add_flag("-q,--quiet", options.quiet, "No progress bar and no summary");
    command.add_flag("--strict", options.strict,
                     "Stop at the first failed check instead of reading past damage");
    // The empty group name keeps the option out of the help text while it still parses.
    command.add_option("--read-size", options.read_size)->group("")->check(CLI::PositiveNumber);
    command.add_option("--max-object-size", options.max_object_size)
        ->group("")  // for tests: the cap on one media object, in bytes
        ->check(CLI::PositiveNumber);
}

// Fills the fields the three commands have in common, whatever the concrete options type; extract
// adds its stream and format afterwards.
template <typename WriteOptions>
WriteOptions write_options(const CommandOptions &o) {
    WriteOptions w;
    w.input_name = o.input;
    w.output = o.output;
    // The opener gets the force flag and the input's name as well as the interrupt check, which is
    // also handed to the run itself below.
    w.open = asf_write::open_files(o.force, o.input, interrupt_requested);
    w.read_size = o.read_size;
    w.max_object_size = o.max_object_size;
    w.strict = o.strict;
    w.interrupted = interrupt_requested;
    return w;
}

// Prints what the run said, in order, and gives its exit code.
int report(const asf_write::Result &result, const CommandOptions &options) {
    // Quiet hides only the detail lines. The others, and the error, cut and damage messages below,
    // are printed regardless.
    for (const asf_write::Result::Line &line : result.lines)
        if (!line.detail || !options.quiet) std::fprintf(stderr, "asfdemux: %s\n", line.text.c_str());
    if (!result.written) {
        // Without a written output only the error matters, so cut and damage are not printed. An
        // empty error prints nothing, and the status still tells the caller.
        if (!result.error.empty()) std::fprintf(stderr, "asfdemux: %s\n", result.error.c_str());
        return result.status;
    }
    if (!result.cut.empty()) std::fprintf(stderr, "asfdemux: %s\n", result.cut.c_str());
    if (!result.damage.empty())
        std::fprintf(stderr, "asfdemux: %s: %s\n",
                     options.input == "-" ? "stdin" : options.input.c_str(), result.damage.c_str());
    return result.status;
}

// Opens the input, then runs `write` over it; says why when it cannot open it.
template <typename Write>
int run(const CommandOptions &options, Write &&write) {
    // The source lives on this stack frame, so write must finish with it before returning.
    FileSource source;
    if (!source.open(options.input)) {
        std::fprintf(stderr, "asfdemux: %s\n", source.error().c_str());
        // An input that cannot be opened exits with 2 before the write layer is called, so no
        // output is touched.
        return 2;
    }
    if (!options.quiet) source.enable_progress_if_useful();
    const asf_write::Result result = write(source);
    // Ends the progress display before report() prints its lines.
    source.finish_progress();
    return report(result, options);
}

// Every command reads the top-level -q too.
void quiet_from(CLI::App &app, CommandOptions &options) {
    // Can only switch quiet on, so -q works before or after the subcommand's name. It needs
    // --quiet to be defined on the top-level app, since get_option throws for an unknown name, and
    // it must come before run(), which reads the flag.
    if (app.get_option("--quiet")->count() > 0) options.quiet = true;
}

}  // namespace

void register_extract(CLI::App &app, int &exit_code) {
    // The callback captures this pointer by value, which keeps the options alive after this
    // function returns. app and exit_code are captured by reference and must themselves last until
    // parsing is over.
    auto options = std::make_shared<CommandOptions>();
    CLI::App *command = app.add_subcommand(
        "extract",
        "Writes one stream into a file that plays: audio as WAV (any codec, its own "
        "WAVEFORMATEX), MP3 as .mp3, video as Matroska, or raw");
    add_options(*command, *options,
                "Output file: .wav, .mp3, .mka, .mkv, .bin (raw), or - for standard "
                "output (default <input>.stream<N>.wav or .mkv)");
    command->add_option("-s,--stream", options->stream, "Stream number (1 to 127)")
        ->required()
        ->check(CLI::Range(1, 127));
    // The match is case-sensitive, so "WAV" is refused, and the accepted word is passed on as
    // typed. Left out, format stays empty and the extension decides.
    command->add_option("--format", options->format,
                        "Output format, whatever the extension: wav, mp3, mkv or raw")
        ->check(CLI::IsMember({"wav", "mp3", "mkv", "mka", "matroska", "raw"}));
    command->callback([options, &exit_code, &app]() {
        quiet_from(app, *options);
        auto w = write_options<asf_write::ExtractOptions>(*options);
        w.stream = options->stream;
        w.format = options->format;
        // Capturing w by reference is fine here because run() calls the lambda before it returns.
        exit_code = run(*options, [&](FileSource &source) { return asf_write::extract(source, w); });
    });
}

void register_remux(CLI::App &app, int &exit_code) {
    auto options = std::make_shared<CommandOptions>();
    CLI::App *command = app.add_subcommand(
        "remux", "Every audio and video stream into Matroska, losslessly, with tags, "
                 "chapters and cues");
    add_options(*command, *options, "Output Matroska file (default <input>.mkv)");
    command->callback([options, &exit_code, &app]() {
        quiet_from(app, *options);
        // Remux has no settings of its own, so the common options go through unchanged.
        const auto w = write_options<asf_write::WriteOptions>(*options);
        exit_code = run(*options, [&](FileSource &source) { return asf_write::remux(source, w); });
    });
}

void register_repair(CLI::App &app, int &exit_code) {
    auto options = std::make_shared<CommandOptions>();
    CLI::App *command = app.add_subcommand(
        "repair", "A cut download or a live capture made whole and seekable, byte for byte "
                  "but for the fixes");
    // Must come before the removal below, which looks up the --strict option that this call adds.
    add_options(*command, *options, "Output file (default <input>.repaired.asf); never the input");
    // repair always leaves damaged packets out: the output passes every check.
    command->remove_option(command->get_option("--strict"));
    command->callback([options, &exit_code, &app]() {
        quiet_from(app, *options);
        // With --strict removed, strict keeps its default of false here.
        auto w = write_options<asf_write::RepairOptions>(*options);
        exit_code = run(*options, [&](FileSource &source) {
            return asf_write::repair(source, w);
        });
    });
}

}  // namespace asfdemux
