// asfdemux plot FILE|- -o OUT.svg. The picture is drawn for every ASF input,
// a broken or cut one too (its failure is what it shows, and stderr says so);
// the exit code says how the input ended, as for the other commands. An input
// that is no ASF at all, an interrupted run or a read error draws nothing.
#include "plot_command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "asf_inspect/inspect.h"
#include "asf_inspect/plot.h"
#include "commands.h"
#include "input.h"
#include "asf_write/output_file.h"

namespace asfdemux {

using asf_write::same_file;
namespace {

constexpr int kIoError = 2;

// Writes `text` to `path` ("-": standard output) through a temporary file in
// the same directory, renamed into place only once it is whole.
bool write_whole(const std::string &path, const std::string &text, std::string &error) {
    if (path == "-") {
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
            error = "standard output: write error";
            return false;
        }
        return true;
    }
    std::string temporary = path + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    std::FILE *file = fd < 0 ? nullptr : fdopen(fd, "wb");
    if (!file) {
        error = path + ": " + std::strerror(errno);
        if (fd >= 0) close(fd), std::remove(temporary.c_str());
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // mkstemp makes the file private; a picture is as readable as any new file.
    const mode_t mask = umask(0);
    umask(mask);
    const bool readable = fchmod(fd, 0666 & ~mask) == 0;
    const bool closed = std::fclose(file) == 0;
    if (!written || !readable || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = path + ": " + std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

PlotCommand::PlotCommand(CLI::App &app) {
    command_ = app.add_subcommand(
        "plot",
        "Pictures as one SVG: bitrate per stream, key frames, packet fill, objects, failure point");
    command_->add_option("FILE", input_, "ASF file to read, or - for standard input")->required();
    command_->add_option("-o,--output", output_, "SVG file to write (- for standard output)")
        ->required();
    command_->add_flag("-q,--quiet", quiet_, "No progress bar");
    command_->add_flag("--strict", strict_,
                       "Stop at the first failed check instead of reading past damage");
}

int PlotCommand::run() const {
    FileSource source;
    if (!source.open(input_)) {
        std::fprintf(stderr, "asfdemux: %s\n", source.error().c_str());
        return kIoError;
    }
    if (!quiet_) source.enable_progress_if_useful();
    asf_inspect::Options options;
    options.keep_pictures = false;  // the tags' pictures are not drawn
    options.strict = strict_;
    const asf_inspect::Model model = asf_inspect::inspect(source, options);
    source.finish_progress();

    using Kind = asf_inspect::Outcome::Kind;
    const Kind kind = model.outcome.kind;
    const std::string outcome = asf_inspect::describe(model.outcome);
    if (interrupt_requested()) {
        std::fprintf(stderr, "asfdemux: interrupted after %llu bytes of input; nothing written\n",
                     (unsigned long long)source.bytes_read());
        return kIoError;
    }
    if (kind == Kind::not_asf || kind == Kind::empty || kind == Kind::input_error ||
        kind == Kind::stopped) {
        std::fprintf(stderr, "asfdemux: %s; nothing written\n", outcome.c_str());
        return exit_code(model.outcome);
    }
    if (output_ != "-" && same_file(output_, input_)) {
        std::fprintf(stderr, "asfdemux: %s: is the input; an output never replaces its input\n",
                     output_.c_str());
        return kIoError;
    }
    std::string error;
    if (!write_whole(output_, asf_inspect::plot_svg(model), error)) {
        std::fprintf(stderr, "asfdemux: %s\n", error.c_str());
        return kIoError;
    }
    if (kind != Kind::ok)
        std::fprintf(stderr, "asfdemux: %s; the picture shows where\n", outcome.c_str());
    return exit_code(model, input_);
}

}  // namespace asfdemux
