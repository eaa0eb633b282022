// remux: every audio and video stream of the input into one Matroska file,
// losslessly (see matroska_writer.h for what goes where).
#include <memory>
#include <string>
#include <vector>

#include "asf_write/write.h"
#include "matroska_writer.h"
#include "media_run.h"

namespace asf_write {

namespace {

namespace ai = asf_inspect;

// Holds a reference to the options, which must outlive it. header_complete() picks the streams and
// opens the output, media_object() feeds the writer, and complete() finishes the file before
// committing it.
class Remux : public MediaObserver {
public:
    explicit Remux(const WriteOptions &options) : options_(options) {}

    // Asked before header_complete(): every stream's bytes, the others unused.
    bool wants_bytes(uint8_t) const override { return true; }

    bool header_complete(const ai::Model &model) override {
        std::vector<uint8_t> streams;
        for (const ai::Stream &s : model.streams) {
            const std::string why_not = matroska_cannot_hold(s);
            if (why_not.empty()) {
                streams.push_back(s.number);
                // The mask keeps the index within the 128 entries; media_object() applies the same
                // one.
                selected_[s.number & 127] = true;
            } else {
                // Kept until complete(), so a run that fails adds no such notes to the result.
                left_out_.push_back("stream " + std::to_string(s.number) + " left out: " +
                                    why_not);
            }
        }
        // Checked before the output is opened, so an input with nothing to write creates no file.
        // Of three streams with one refused, two become tracks and one a note.
        if (streams.empty())
            return fail_input(model.streams.empty()
                                  ? "the input has no stream"
                                  : "the input has no stream that Matroska can hold");
        tracks_ = streams.size();
        const std::string name =
            options_.output.empty() ? stem_of(options_.input_name) + ".mkv" : options_.output;
        if (name == "-") return fail("Matroska output needs a seekable file, not standard output");
        std::string error;
        out_ = open_output(options_, name, error);
        if (!out_) return fail(error);
        // A sink from options.open may be unseekable whatever its name, so the test for "-" is not
        // enough.
        if (!out_->seekable()) return fail("Matroska output needs a seekable file, not a stream");
        writer_ = std::make_unique<MatroskaWriter>(*out_);
        if (!writer_->begin(model, streams)) return fail_writer();
        // Set only after begin() succeeds, since a cut input is completed only once the output has
        // started.
        set_started();
        return true;
    }

    bool media_object(const ai::MediaObject &object) override {
        // True means carry on: an object of a stream left out is skipped, not an error.
        if (!selected_[object.stream & 127]) return true;
        bytes_ += object.size;
        return writer_->add(object) || fail_writer();
    }

    bool complete(Result &result) override {
        // finish() comes first because commit() gives the file its final name, after which nothing
        // more may be written.
        if (!writer_->finish()) return fail_writer();
        if (!out_->commit()) return fail_output(out_->error());
        // Notes even for a quiet run: the output lacks what the input has.
        for (const std::string &note : left_out_) result.lines.push_back({note, false});
        for (const std::string &note : writer_->notes()) result.lines.push_back({note, false});
        result.output = out_->name();
        result.lines.push_back({"wrote " + out_->name() + ": Matroska, " +
                                    std::to_string(tracks_) + " tracks, " +
                                    std::to_string(writer_->blocks()) + " media objects, " +
                                    std::to_string(bytes_) + " bytes",
                                true});
        return true;
    }

private:
    // Sorts a writer error by its cause: a failed write to the sink ends with code 2, media the
    // writer cannot take with code 1.
    bool fail_writer() {
        return writer_->output_failed() ? fail_output(writer_->error())
                                        : fail_input(writer_->error());
    }

    const WriteOptions &options_;
    bool selected_[128] = {};
    std::size_t tracks_ = 0;
    std::vector<std::string> left_out_;
    std::unique_ptr<Sink> out_;
    // Declared after out_, so it is destroyed first and its reference to the sink never dangles.
    std::unique_ptr<MatroskaWriter> writer_;
    uint64_t bytes_ = 0;
};

}  // namespace

Result remux(ai::Source &input, const WriteOptions &options) {
    Remux remux(options);
    return run_media(input, options, remux);
}

}  // namespace asf_write
