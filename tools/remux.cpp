/*
 * Copies the audio and video streams of an input into a Matroska file while the input is being
 * read. header_complete() picks the streams, opens the output and starts the writer;
 * media_object() passes on the objects of the picked streams; complete() ends the file.
 * register_remux() builds the options and runs all this when the subcommand is chosen.
 */
#include "remux.h"

#include <cstdio>
#include <memory>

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
        // An empty codec id marks a stream that is left out; selected_ remembers the others for
        // media_object().
        for (const ai::Stream &s : model.streams)
            if (!matroska_codec_id(s).empty()) {
                streams.push_back(s.number);
                selected_[s.number & 127] = true;
            } else if (!options_.quiet) {
                std::fprintf(stderr, "asfdemux: stream %u is neither audio nor video: left out\n",
                             s.number);
            }
        if (streams.empty()) return fail("the input has no audio or video stream");
        tracks_ = streams.size();
        const std::string name =
            options_.output.empty() ? stem_of(options_.input) + ".mkv" : options_.output;
        if (name == "-") return fail("Matroska output needs a seekable file, not standard output");
        if (!out_.open(name, options_.force)) return fail(out_.error());
        writer_ = std::make_unique<MatroskaWriter>(out_);
        // fail() runs only when begin() returns false, and its result is then what the caller
        // gets.
        return writer_->begin(model, streams) || fail(writer_->error());
    }

    bool media_object(const ai::MediaObject &object) override {
        if (!selected_[object.stream & 127]) return true;
        bytes_ += object.size;
        return writer_->add(object) || fail(writer_->error());
    }

    bool complete() {
        // A cut inside the header: header_complete() never came, nothing was begun.
        if (!writer_) return fail("the input ends inside its header: nothing to write");
        // The writer must finish before the commit, as it still writes to out_.
        if (!writer_->finish()) return fail(writer_->error());
        if (!out_.commit()) return fail(out_.error());
        if (!options_.quiet)
            std::fprintf(stderr, "asfdemux: wrote %s: Matroska, %zu tracks, %llu media objects, "
                         "%llu bytes\n", out_.path().c_str(), tracks_,
                         (unsigned long long)writer_->blocks(), (unsigned long long)bytes_);
        return true;
    }

private:
    // A reference, so the options must outlive this object.
    const MediaOptions &options_;
    bool selected_[128] = {};
    std::size_t tracks_ = 0;
    OutputFile out_;
    // Null until the output is open, which complete() relies on. Declared after out_, so it is
    // destroyed before the file it writes to.
    std::unique_ptr<MatroskaWriter> writer_;
    uint64_t bytes_ = 0;
};

}  // namespace

void register_remux(CLI::App &app, int &exit_code) {
    // Shared with the callback, which runs after this function has returned.
    auto options = std::make_shared<MediaOptions>();
    CLI::App *command = app.add_subcommand(
        "remux", "Every audio and video stream into Matroska, losslessly, with tags, "
                 "chapters and cues");
    add_media_options(*command, *options, "Output Matroska file (default <input>.mkv)");
    command->callback([options, &exit_code, &app]() {
        // A --quiet given to the main command counts too; app must define that option, since
        // get_option() throws for an unknown one.
        if (app.get_option("--quiet")->count() > 0) options->quiet = true;
        Remux remux(*options);
        exit_code = run_media_command(*options, remux, [&] { return remux.complete(); });
    });
}

}  // namespace asfdemux
