#include "media_run.h"

#include <algorithm>
#include <vector>

#include "source_run.h"

namespace asf_write {

std::string stem_of(const std::string &input_name) {
    if (input_name == "-") return "stdin";
    std::string base = input_name.substr(input_name.find_last_of('/') + 1);
    const std::size_t dot = base.find_last_of('.');
    if (dot != std::string::npos && dot > 0) base.erase(dot);
    return base.empty() ? "stdin" : base;
}

std::unique_ptr<Sink> open_output(const WriteOptions &options, const std::string &path,
                                  std::string &error) {
    if (!options.open) {
        error = path + ": no way to open an output was given";
        return nullptr;
    }
    return options.open(path, error);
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

// 3 for a whole read past damage, else the outcome's code.
int status_of(const ai::Model &model) {
    const int code = exit_code_of(model.outcome);
    return code == 0 && model.recovery.damaged() ? 3 : code;
}

}  // namespace

Result run_media(ai::Source &input, const WriteOptions &options, MediaObserver &observer) {
    Result result;
    WatchedSource source(input, options);
    ai::Options pass;
    if (options.read_size != 0) pass.read_size = options.read_size;
    if (options.max_object_size != 0) pass.max_media_object = options.max_object_size;
    pass.timeline = false;
    pass.strict = options.strict;
    HoldLast holder(observer);
    result.model = ai::inspect(source, pass, &holder);
    result.input_bytes = source.bytes();
    const ai::Outcome &outcome = result.model.outcome;
    const bool cut = outcome.kind == ai::Outcome::Kind::truncated;
    const bool bad_input = exit_code_of(outcome) == 1;
    using Failure = Result::Failure;
    auto stop = [&](const std::string &message, int status, Failure failure) {
        result.error = message;
        result.status = status;
        result.failure = failure;
        return std::move(result);
    };
    auto observer_failure = [&] {
        switch (observer.failure()) {
            case MediaObserver::Failure::usage: return Failure::usage;
            case MediaObserver::Failure::output: return Failure::output;
            case MediaObserver::Failure::input: break;
        }
        return Failure::input;
    };
    // A write that failed, or a refusal on a whole header, is the observer's
    // to tell; otherwise a broken input is told as the library and the model
    // see it, even when the observer gave up on what it was left with.
    // A stream cannot be taken back: what went out is said to be cut.
    const char *left = observer.sent() != 0 ? "standard output ends where it stopped"
                                            : "nothing written";
    if (source.interrupted())
        return stop("interrupted after " + std::to_string(source.bytes()) + " bytes of input; " +
                        left,
                    2, Failure::interrupted);
    if (!observer.error().empty() &&
        (!bad_input || observer.failure() == MediaObserver::Failure::output))
        return stop(observer.error(), observer.error_code(), observer_failure());
    if (outcome.kind != ai::Outcome::Kind::ok && (!cut || !observer.started()))
        return stop(ai::describe(outcome) + "; " + left, exit_code_of(outcome),
                    exit_code_of(outcome) == 1 ? Failure::input : Failure::output);
    // A cut input still gives a whole output of what was there.
    if ((!cut && !holder.release()) || source.interrupted() || !observer.complete(result)) {
        if (source.interrupted())
            return stop(std::string("interrupted; ") + left, 2, Failure::interrupted);
        return stop(observer.error(), observer.error_code(), observer_failure());
    }
    result.written = true;
    result.damage = ai::describe(result.model.recovery);
    if (cut) {
        result.cut = ai::describe(outcome) + "; wrote what was read before it";
        result.status = 1;
    } else {
        result.status = status_of(result.model);
    }
    return result;
}

}  // namespace asf_write
