// asfdemux plot FILE|- -o OUT.svg. The picture is drawn for every input, a
// broken one too (its failure is what it shows); the exit code says how the
// input ended, as for the other commands.
#include "plot_command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "asf_inspect/inspect.h"
#include "asf_inspect/plot.h"

namespace asfdemux {
namespace {

constexpr int kInvalidInput = 1;
constexpr int kUsageError = 2;

// A file or standard input, read strictly forward.
class StdioSource : public asf_inspect::Source {
public:
    explicit StdioSource(std::FILE *file) : file_(file) {}
    int64_t read(uint8_t *buffer, std::size_t capacity) override {
        const std::size_t count = std::fread(buffer, 1, capacity, file_);
        if (count == 0 && std::ferror(file_)) {
            error_ = std::strerror(errno);
            return -1;
        }
        return static_cast<int64_t>(count);
    }
    std::string error() const override { return error_; }

private:
    std::FILE *file_;
    std::string error_;
};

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
}

int PlotCommand::run() const {
    std::FILE *file = input_ == "-" ? stdin : std::fopen(input_.c_str(), "rb");
    if (!file) {
        std::fprintf(stderr, "asfdemux: %s: %s\n", input_.c_str(), std::strerror(errno));
        return kUsageError;
    }
    StdioSource source(file);
    asf_inspect::Options options;
    options.keep_pictures = false;  // the tags' pictures are not drawn
    const asf_inspect::Model model = asf_inspect::inspect(source, options);
    if (file != stdin) std::fclose(file);

    std::string error;
    if (!write_whole(output_, asf_inspect::plot_svg(model), error)) {
        std::fprintf(stderr, "asfdemux: %s\n", error.c_str());
        return kUsageError;
    }
    const asf_inspect::Outcome &outcome = model.outcome;
    if (outcome.kind == asf_inspect::Outcome::Kind::ok) return 0;
    std::fprintf(stderr, "asfdemux: %s\n", asf_inspect::describe(outcome).c_str());
    return outcome.kind == asf_inspect::Outcome::Kind::input_error ? kUsageError : kInvalidInput;
}

}  // namespace asfdemux
