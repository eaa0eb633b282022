#include "media_command.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "commands.h"
#include "input.h"

namespace asfdemux {

void add_media_options(CLI::App &command, MediaOptions &options, const char *output_help) {
    command.add_option("FILE", options.input, "ASF file to read, or - for standard input")
        ->required();
    command.add_option("-o,--output", options.output, output_help);
    command.add_flag("-f,--force", options.force, "Overwrite an existing output file");
    command.add_flag("-q,--quiet", options.quiet, "No progress bar and no summary");
    command.add_flag("--strict", options.strict,
                     "Stop at the first failed check instead of reading past damage");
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

namespace {

namespace ai = asf_inspect;

// Holds back the last media object of each stream until the next one of that
// stream arrives: at the end of the input it is given out only when the input
// was not cut, since a cut may have cut it.
class HoldLast : public ai::Observer {
public:
    explicit HoldLast(MediaObserver &inner) : inner_(inner) {}

    // A refusal stops the pass at the next media object, not at once: when
    // the header is told only because the input ended inside it, the pass
    // still classifies the input, and that is what the user is told.
    bool header_complete(const ai::Model &model) override {
        refused_ = !inner_.header_complete(model);
        return true;
    }
    bool wants_bytes(uint8_t stream) const override { return inner_.wants_bytes(stream); }

    bool media_object(const ai::MediaObject &object) override {
        if (refused_) return false;
        Held &held = held_[object.stream & 127];
        if (held.present && !give(held)) return false;
        held.present = true;
        held.sequence = sequence_++;
        held.object = object;
        held.bytes.assign(object.data, object.data ? object.data + object.size : object.data);
        held_bytes_ += held.bytes.size();
        // Bounded whatever the stream count: past the bound the oldest goes out early.
        while (held_bytes_ > kMaxHeldBytes) {
            Held *oldest = nullptr;
            for (Held &h : held_)
                if (h.present && (!oldest || h.sequence < oldest->sequence)) oldest = &h;
            if (!give(*oldest)) return false;
        }
        return true;
    }

    // The objects still held, in the order they arrived.
    bool release() {
        std::vector<Held *> open;
        for (Held &held : held_)
            if (held.present) open.push_back(&held);
        std::sort(open.begin(), open.end(),
                  [](const Held *a, const Held *b) { return a->sequence < b->sequence; });
        for (Held *held : open)
            if (!give(*held)) return false;
        return true;
    }

private:
    struct Held {
        bool present = false;
        uint64_t sequence = 0;
        ai::MediaObject object;
        std::vector<uint8_t> bytes;
    };
    static constexpr uint64_t kMaxHeldBytes = 32u << 20;

    bool give(Held &held) {
        held.present = false;
        held_bytes_ -= held.bytes.size();
        if (held.object.data) held.object.data = held.bytes.data();
        return inner_.media_object(held.object);
    }

    MediaObserver &inner_;
    bool refused_ = false;
    Held held_[128];
    uint64_t sequence_ = 0;
    uint64_t held_bytes_ = 0;
};

int exit_code_of(const ai::Outcome &outcome) {
    switch (outcome.kind) {
        case ai::Outcome::Kind::ok: return 0;
        case ai::Outcome::Kind::truncated:
        case ai::Outcome::Kind::format_error:
        case ai::Outcome::Kind::not_asf:
        case ai::Outcome::Kind::malformed:
        case ai::Outcome::Kind::empty: return 1;
        case ai::Outcome::Kind::input_error:
        case ai::Outcome::Kind::stopped: break;
    }
    return 2;
}

}  // namespace

int run_media_command(const MediaOptions &options, MediaObserver &observer,
                      const std::function<bool()> &complete) {
    FileSource source;
    if (!source.open(options.input)) {
        std::fprintf(stderr, "asfdemux: %s\n", source.error().c_str());
        return 2;
    }
    if (!options.quiet) source.enable_progress_if_useful();
    ai::Options pass;
    if (options.read_size != 0) pass.read_size = options.read_size;
    if (options.max_object_size != 0) pass.max_media_object = options.max_object_size;
    pass.timeline = false;
    pass.strict = options.strict;
    HoldLast holder(observer);
    const ai::Model model = ai::inspect(source, pass, &holder);
    source.finish_progress();
    const ai::Outcome &outcome = model.outcome;
    const bool cut = outcome.kind == ai::Outcome::Kind::truncated;
    const bool bad_input = exit_code_of(outcome) == 1;
    // A write that failed, or a refusal on a whole header, is the observer's
    // to tell; otherwise a broken input is told as the library and the model
    // see it, even when the observer gave up on what it was left with.
    // Standard output cannot be taken back: what went out is said to be cut.
    const char *left = observer.sent_to_stdout() != 0
                           ? "standard output ends where it stopped"
                           : "nothing written";
    if (interrupt_requested()) {
        std::fprintf(stderr, "asfdemux: interrupted after %llu bytes of input; %s\n",
                     (unsigned long long)source.bytes_read(), left);
        return 2;
    }
    if (!observer.error().empty() &&
        (!bad_input || observer.failure() == MediaObserver::Failure::output)) {
        std::fprintf(stderr, "asfdemux: %s\n", observer.error().c_str());
        return observer.error_code();
    }
    if (outcome.kind != ai::Outcome::Kind::ok && (!cut || !observer.started())) {
        std::fprintf(stderr, "asfdemux: %s; %s\n", ai::describe(outcome).c_str(), left);
        return exit_code_of(outcome);
    }
    // A cut input still gives a whole output of what was there.
    if ((!cut && !holder.release()) || interrupt_requested() || !complete()) {
        if (interrupt_requested()) {
            std::fprintf(stderr, "asfdemux: interrupted; %s\n", left);
            return 2;
        }
        std::fprintf(stderr, "asfdemux: %s\n", observer.error().c_str());
        return observer.error_code();
    }
    if (cut) {
        std::fprintf(stderr, "asfdemux: %s; wrote what was read before it\n",
                     ai::describe(outcome).c_str());
        exit_code(model, options.input);  // says what was read past
        return 1;
    }
    return exit_code(model, options.input);
}

}  // namespace asfdemux
