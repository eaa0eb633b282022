/*
 * Copies the streams that Matroska can hold from one ASF input into a single Matroska file, and
 * registers the subcommand that does so. The header comes first: it settles which streams are
 * taken, then opens the output and begins the writer. Media objects of those streams then go to
 * the writer, and complete() finishes it before the output is renamed into place. A step that
 * fails ends in one of the fail helpers, and without commit() no output appears.
 */
#include "remux.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "matroska_writer.h"
#include "media_command.h"
#include "output_file.h"

namespace asfdemux {

namespace {

namespace ai = asf_inspect;

class Remux : public MediaObserver {
public:
    explicit Remux(const MediaOptions &options) : options_(options) {}

    // Asked before header_complete(): every stream's bytes, the others unused.
    bool wants_bytes(uint8_t) const override { return true; }

    bool header_complete(const ai::Model &model) override {
        std::vector<uint8_t> streams;
        for (const ai::Stream &s : model.streams) {
            const std::string why_not = matroska_cannot_hold(s);
            if (why_not.empty()) {
                streams.push_back(s.number);
                // The mask keeps the index inside the 128 entries; media_object() applies the same
                // one, so both sides agree.
                selected_[s.number & 127] = true;
            } else {
                // Kept rather than printed: a run that fails before its commit says nothing of
                // streams left out.
                left_out_.push_back("stream " + std::to_string(s.number) + " left out: " +
                                    why_not);
            }
        }
        if (streams.empty())
            return fail_input(model.streams.empty()
                                  ? "the input has no stream"
                                  : "the input has no stream that Matroska can hold");
        tracks_ = streams.size();
        const std::string name =
            options_.output.empty() ? stem_of(options_.input) + ".mkv" : options_.output;
        if (name == "-") return fail("Matroska output needs a seekable file, not standard output");
        if (!out_.open(name, options_.force, options_.input)) return fail(out_.error());
        writer_ = std::make_unique<MatroskaWriter>(out_);
        if (!writer_->begin(model, streams)) return fail_writer();
        set_started();
        return true;
    }

    bool media_object(const ai::MediaObject &object) override {
        if (!selected_[object.stream & 127]) return true;
        bytes_ += object.size;
        return writer_->add(object) || fail_writer();
    }

    bool complete() {
        // finish() still writes and patches the file, so it has to come before commit().
        if (!writer_->finish()) return fail_writer();
        if (!out_.commit()) return fail_output(out_.error());
        // Said even with -q: the output lacks what the input has.
        for (const std::string &note : left_out_) std::fprintf(stderr, "asfdemux: %s\n", note.c_str());
        for (const std::string &note : writer_->notes())
            std::fprintf(stderr, "asfdemux: %s\n", note.c_str());
        if (!options_.quiet)
            std::fprintf(stderr, "asfdemux: wrote %s: Matroska, %zu tracks, %llu media objects, "
                         "%llu bytes\n", out_.path().c_str(), tracks_,
                         (unsigned long long)writer_->blocks(), (unsigned long long)bytes_);
        return true;
    }

private:
    // Tells a failure to write from input the writer could not take, so that each is reported as
    // its own kind.
    bool fail_writer() {
        return writer_->output_failed() ? fail_output(writer_->error())
                                        : fail_input(writer_->error());
    }

    const MediaOptions &options_;
    bool selected_[128] = {};
    std::size_t tracks_ = 0;
    std::vector<std::string> left_out_;
    OutputFile out_;
    // Declared after out_, which it writes to, and so destroyed before it.
    std::unique_ptr<MatroskaWriter> writer_;
    uint64_t bytes_ = 0;
};

}  // namespace

void register_remux(CLI::App &app, int &exit_code) {
    // Shared with the callback, which runs after this function has returned; exit_code and app are
    // held by reference and must outlive the parsing.
    auto options = std::make_shared<MediaOptions>();
    CLI::App *command = app.add_subcommand(
        "remux", "Every audio and video stream into Matroska, losslessly, with tags, "
                 "chapters and cues");
    add_media_options(*command, *options, "Output Matroska file (default <input>.mkv)");
    command->callback([options, &exit_code, &app]() {
        // A --quiet given to the main command counts here too; it can only turn quiet on.
        if (app.get_option("--quiet")->count() > 0) options->quiet = true;
        Remux remux(*options);
        exit_code = run_media_command(*options, remux, [&] { return remux.complete(); });
    });
}

}  // namespace asfdemux
