// The write layer: an ASF input made into files that play (extract: one
// stream as WAV, MP3, Matroska or raw; remux: every audio and video stream
// as Matroska) or made whole (repair), over the inspection layer. Each
// takes the input as a Source and writes through a Sink that it opens by
// name once the header says what to write (OutputFile, a path, for the
// tool and Python; the page's own sink in the browser). It prints nothing:
// the Result says what was written, what was left out or changed, and why
// a run stopped, in the words the tool prints.
//
// Outputs appear whole or not at all: a failure never commits the sink,
// but for an input cut short, where extract and remux keep what was read
// before the cut.
#ifndef ASF_WRITE_WRITE_H
#define ASF_WRITE_WRITE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "asf_inspect/inspect.h"
#include "asf_inspect/model.h"
#include "asf_write/output_file.h"

namespace asf_write {

// Opens the output `path` (a name the writer made or was given; "-" for
// standard output): the sink, or null with the reason in `error`.
using OpenSink = std::function<std::unique_ptr<Sink>(const std::string &path, std::string &error)>;

// Files through OutputFile: never the input `input` (also through a link),
// an existing file only with `force`.
OpenSink open_files(bool force, const std::string &input,
                    std::function<bool()> interrupted = {});

// Every open gives `sink` (a single output; an extra one, such as the
// codec data beside a raw stream, is refused).
OpenSink open_only(Sink &sink);

struct WriteOptions {
    std::string input_name = "-";  // for default output names and messages ("-": standard input)
    std::string output;            // "" a name made from input_name; "-" standard output
    OpenSink open;                 // how `output` is opened (required)
    std::size_t read_size = 0;         // largest buffer handed to the library (0: the default)
    uint64_t max_object_size = 0;      // the pass's bound on a media object being joined (0: default)
    bool strict = false;               // extract, remux: stop at the first failed check
    std::function<bool()> interrupted;  // polled: true ends the run, leaving nothing
    std::function<void(uint64_t input_bytes)> progress;  // after each read of the input
};

struct ExtractOptions : WriteOptions {
    uint32_t stream = 0;
    std::string format;  // wav, mp3, mkv, mka, matroska or raw; "" from the output's extension
};

struct RepairOptions : WriteOptions {};

struct Result {
    // The tool's exit code: 0 written; 1 the input is not ASF, is broken or
    // cut short (an extract or remux of a cut input is written all the
    // same: `written`); 2 a usage or output error, or interrupted; 3 written
    // past damage (every media object that did not touch it).
    int status = 0;
    bool written = false;
    std::string error;  // why it stopped, "" when written whole
    enum class Failure {
        none,
        input,        // the input is broken, cut short or holds nothing to write: status 1
        usage,        // the output cannot be that (no such stream, a format that cannot hold it,
                      // the input itself, a file that exists): status 2
        output,       // writing (or reading the input) failed: status 2
        interrupted,  // status 2
    } failure = Failure::none;
    struct Line {
        std::string text;
        bool detail;  // a summary a quiet run leaves out; else a note of what the output lacks
    };
    std::vector<Line> lines;       // in order, ending with the summary of what was written
    std::vector<std::string> changes;  // repair: what it fixed or left out, as the summary lists it
    std::string cut;               // a written cut input: "<how it ended>; wrote what was read before it"
    std::string damage;            // what was read past, when anything was ("" otherwise)
    std::string output;            // the output's name in words
    asf_inspect::Model model;      // extract, remux: the model of the pass
    uint64_t input_bytes = 0;      // bytes of input read
};

Result extract(asf_inspect::Source &input, const ExtractOptions &options);
Result remux(asf_inspect::Source &input, const WriteOptions &options);
Result repair(asf_inspect::Source &input, const RepairOptions &options);

// "<input's name without directory and extension>" ("stdin" for "-").
std::string stem_of(const std::string &input_name);

}  // namespace asf_write

#endif
