// The browser inspector's WebAssembly entry points: one inspection pass over
// bytes that the worker reads from a File, and the renderings of its model
// (the JSON of `asfdemux info --json`, the SVG of `asfdemux plot`), kept until
// the next run. Plain C exports, called with ccall from web/worker.js.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "asf_inspect/inspect.h"
#include "asf_inspect/json.h"
#include "asf_inspect/plot.h"

namespace {

// Fills `buffer` from the slice of the File the worker holds (Module.input),
// 0 when that slice is spent.
EM_JS(int, take_from_slice, (uint8_t *buffer, int capacity), {
    return Module.input.take(HEAPU8, buffer, capacity);
});

// Has the worker read the next slice of the File (from File.stream());
// the pass waits for it with Asyncify, so that the worker is back in its event
// loop once a slice (progress is posted, cancel can end it). Returns the
// slice's length, 0 at the end, -1 when the browser could not read the file.
EM_ASYNC_JS(int, read_next_slice, (), {
    return await Module.input.next();
});

// The File's size, known before reading: the model keeps it whatever part is read.
EM_JS(double, file_size, (), {
    return Module.input.size;
});

int read_from_file(uint8_t *buffer, int capacity) {
    const int count = take_from_slice(buffer, capacity);
    if (count > 0) return count;
    const int next = read_next_slice();
    return next <= 0 ? next : take_from_slice(buffer, capacity);
}

// Keeps the most recent input bytes, so that the page can show the bytes
// around the failure without the file ever being held whole.
class RecentBytes : public asf_inspect::Observer {
public:
    static constexpr std::size_t kWindow = 256 * 1024;

    void input_bytes(const uint8_t *bytes, std::size_t length, uint64_t offset) override {
        if (length > kWindow) bytes += length - kWindow, offset += length - kWindow, length = kWindow;
        for (std::size_t done = 0; done < length;) {
            const std::size_t at = static_cast<std::size_t>((offset + done) % kWindow);
            const std::size_t n = std::min(length - done, kWindow - at);
            std::copy_n(bytes + done, n, ring_.begin() + static_cast<std::ptrdiff_t>(at));
            done += n;
        }
        end_ = offset + length;
    }
    uint64_t start() const { return end_ - std::min<uint64_t>(end_, kWindow); }
    // The window in input order: the ring's part from start() to its end,
    // then its part from its beginning.
    std::vector<uint8_t> window() const {
        const auto first = static_cast<std::ptrdiff_t>(start() % kWindow);
        const auto length = static_cast<std::ptrdiff_t>(end_ - start());
        const std::ptrdiff_t tail = std::min<std::ptrdiff_t>(length, static_cast<std::ptrdiff_t>(kWindow) - first);
        std::vector<uint8_t> out(ring_.begin() + first, ring_.begin() + first + tail);
        out.insert(out.end(), ring_.begin(), ring_.begin() + (length - tail));
        return out;
    }

private:
    std::vector<uint8_t> ring_ = std::vector<uint8_t>(kWindow);
    uint64_t end_ = 0;
};

// Tells the worker the header is read, so that the page can show properties,
// streams and tags while the data is still being read. The header's model is
// kept, and its JSON written only when the worker sends it (asf_web_header_json):
// a small file's whole model usually overtakes it.
EM_JS(void, header_ready, (), {
    if (Module.onHeader) Module.onHeader();
});

class HeaderFirst : public RecentBytes {
public:
    bool header_complete(const asf_inspect::Model &model) override {
        header = model;
        header_ready();
        return true;
    }
    asf_inspect::Model header;
};

// The File as the worker reads it, keeping its most recent bytes too.
class FileSource : public asf_inspect::Source {
public:
    explicit FileSource(RecentBytes &recent) : recent_(recent) {}
    int64_t read(uint8_t *buffer, std::size_t capacity) override {
        const int count = read_from_file(buffer, static_cast<int>(std::min<std::size_t>(capacity, 1 << 30)));
        if (count < 0) error_ = "the browser could not read the file";
        if (count > 0) {
            recent_.input_bytes(buffer, static_cast<std::size_t>(count), offset_);
            offset_ += static_cast<uint64_t>(count);
        }
        return count;
    }
    std::string error() const override { return error_; }

private:
    RecentBytes &recent_;
    uint64_t offset_ = 0;
    std::string error_;
};

struct Run {
    asf_inspect::Model model;
    // The bytes as read from the file, and as handed to the library once
    // stream framing was removed (the model's offsets count those).
    RecentBytes read;
    HeaderFirst recent;
    std::vector<uint8_t> window;  // the bytes kept, in order, from input byte window_start
    uint64_t window_start = 0;
    std::string json, header_json, svg, svg_narrow, failure;
};

Run *last_run = nullptr;

}  // namespace

extern "C" {

// Reads the whole input; returns the outcome's kind (0: read to the end).
EMSCRIPTEN_KEEPALIVE int asf_web_inspect() {
    delete last_run;
    last_run = new Run;
    FileSource source(last_run->read);
    asf_inspect::Options options;
    // Small hand-offs keep the failing byte inside the window of recent bytes.
    options.read_size = 64 * 1024;
    options.input_size = static_cast<uint64_t>(file_size());
    // Past damage, as the command line reads by default: the page lists
    // every damaged region and mend beside the verdict.
    last_run->model = asf_inspect::inspect(source, options, &last_run->recent);
    last_run->recent.header = {};  // the whole model overtook it
    last_run->json = asf_inspect::to_json(last_run->model, 2);
    // The page shows the bytes around a failure only.
    if (last_run->model.outcome.kind != asf_inspect::Outcome::Kind::ok) {
        last_run->failure = asf_inspect::describe(last_run->model.outcome);
        const bool deframed = !last_run->model.framing.empty();
        last_run->window_start = deframed ? last_run->recent.start() : last_run->read.start();
        last_run->window = deframed ? last_run->recent.window() : last_run->read.window();
    }
    return static_cast<int>(last_run->model.outcome.kind);
}

// Draws the last run's pictures 960 px wide, or 400 px for a phone
// (`narrow`): apart from the pass, so that the page lays out the model
// meanwhile.
EMSCRIPTEN_KEEPALIVE void asf_web_draw(int narrow) {
    if (!last_run) return;
    if (!narrow) {
        last_run->svg = asf_inspect::plot_svg(last_run->model);
        return;
    }
    asf_inspect::PlotOptions options;
    options.width = 400;
    options.id_prefix = "narrow-";
    last_run->svg_narrow = asf_inspect::plot_svg(last_run->model, options);
}

EMSCRIPTEN_KEEPALIVE const char *asf_web_json() { return last_run ? last_run->json.c_str() : ""; }
// The header's model as it was when the header was read: called by the worker
// during the pass (from a read, while the pass is on the stack).
EMSCRIPTEN_KEEPALIVE const char *asf_web_header_json() {
    if (!last_run) return "";
    last_run->header_json = asf_inspect::to_json(last_run->recent.header, -1);
    last_run->recent.header = {};
    return last_run->header_json.c_str();
}
EMSCRIPTEN_KEEPALIVE const char *asf_web_svg() { return last_run ? last_run->svg.c_str() : ""; }
// The same pictures drawn 400 px wide, for a phone.
EMSCRIPTEN_KEEPALIVE const char *asf_web_svg_narrow() {
    return last_run ? last_run->svg_narrow.c_str() : "";
}
// describe() of the outcome, "" when the input was read to the end.
EMSCRIPTEN_KEEPALIVE const char *asf_web_failure() { return last_run ? last_run->failure.c_str() : ""; }
EMSCRIPTEN_KEEPALIVE double asf_web_failure_offset() {
    return last_run ? static_cast<double>(last_run->model.outcome.offset) : 0;
}

// The window of recent input bytes: its first byte's input offset, length, bytes.
EMSCRIPTEN_KEEPALIVE double asf_web_window_start() {
    return last_run ? static_cast<double>(last_run->window_start) : 0;
}
EMSCRIPTEN_KEEPALIVE int asf_web_window_length() {
    return last_run ? static_cast<int>(last_run->window.size()) : 0;
}
EMSCRIPTEN_KEEPALIVE const uint8_t *asf_web_window_bytes() {
    return last_run ? last_run->window.data() : nullptr;
}

// Cover art and other WM/Picture values, as far as the model kept them.
EMSCRIPTEN_KEEPALIVE int asf_web_picture_count() {
    return last_run ? static_cast<int>(last_run->model.pictures.size()) : 0;
}
EMSCRIPTEN_KEEPALIVE const char *asf_web_picture_mime(int i) {
    return last_run->model.pictures.at(static_cast<std::size_t>(i)).mime_type.c_str();
}
EMSCRIPTEN_KEEPALIVE int asf_web_picture_type(int i) {
    return last_run->model.pictures.at(static_cast<std::size_t>(i)).picture_type;
}
EMSCRIPTEN_KEEPALIVE int asf_web_picture_length(int i) {
    return static_cast<int>(last_run->model.pictures.at(static_cast<std::size_t>(i)).data.bytes.size());
}
EMSCRIPTEN_KEEPALIVE const uint8_t *asf_web_picture_bytes(int i) {
    return last_run->model.pictures.at(static_cast<std::size_t>(i)).data.bytes.data();
}
EMSCRIPTEN_KEEPALIVE int asf_web_picture_complete(int i) {
    return last_run->model.pictures.at(static_cast<std::size_t>(i)).data.complete();
}

}  // extern "C"
