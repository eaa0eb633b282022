// The page's writer: the write layer (write/) over a File the worker reads,
// into an output the worker keeps (web/writer.js: a file of the origin's
// private file system where the browser has one, else chunks of memory).
// Plain C exports, called with ccall from web/writer.js.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "asf_inspect/inspect.h"
#include "asf_write/write.h"

namespace {

// The next bytes of the File (Module.input), from its start again after
// restart(): 0 at the end, -1 when the browser could not read it. Awaits
// the worker's read of the next slice (Asyncify).
EM_ASYNC_JS(int, input_read, (int reading, uint8_t *buffer, int capacity), {
    return await Module.input.read(reading, HEAPU8, buffer, capacity);
});
EM_JS(int, input_open, (), { return Module.input.open(); });

// The output the worker keeps (Module.output).
EM_JS(int, output_write, (const uint8_t *bytes, int length, double at), {
    return Module.output.write(HEAPU8.subarray(bytes, bytes + length), at);
});
EM_JS(int, output_read, (uint8_t *buffer, int capacity, double at), {
    return Module.output.read(HEAPU8.subarray(buffer, buffer + capacity), at);
});
EM_JS(void, output_commit, (), { Module.output.commit(); });
EM_JS(void, progress, (double bytes), { if (Module.onProgress) Module.onProgress(bytes); });

// One reading of the File from its start.
class FileSource : public asf_inspect::Source {
public:
    FileSource() : reading_(input_open()) {}
    int64_t read(uint8_t *buffer, std::size_t capacity) override {
        const int n = input_read(reading_, buffer, static_cast<int>(std::min<std::size_t>(capacity, 1 << 24)));
        if (n < 0) error_ = "the browser could not read the file";
        return n;
    }
    std::string error() const override { return error_; }

private:
    int reading_;
    std::string error_;
};

// Writes are gathered into runs of up to 1 MiB before they go to the worker's
// output: a write to the private file system costs about a millisecond
// whatever its size, and the writers write element by element and packet by
// packet (a 205 MiB remux took a minute in writes of a few bytes).
class WorkerSink : public asf_write::Sink {
public:
    WorkerSink() { run_.reserve(kRunBytes); }
    bool write(const void *bytes, std::size_t length) override {
        if (!run_.empty() && (position_ != run_at_ + run_.size() || run_.size() + length > kRunBytes) &&
            !flush())
            return false;
        const auto *from = static_cast<const uint8_t *>(bytes);
        if (length >= kRunBytes) {
            if (!send(from, length, position_)) return false;
        } else {
            if (run_.empty()) run_at_ = position_;
            run_.insert(run_.end(), from, from + length);
        }
        position_ += length;
        return true;
    }
    bool seek(uint64_t position) override {
        position_ = position;
        return true;
    }
    uint64_t position() const override { return position_; }
    bool seekable() const override { return true; }
    bool flush() override {
        const bool sent = run_.empty() || send(run_.data(), run_.size(), run_at_);
        run_.clear();
        return sent;
    }
    int64_t read_at(uint64_t position, uint8_t *buffer, std::size_t capacity) override {
        if (!flush()) return -1;
        return output_read(buffer, static_cast<int>(std::min<std::size_t>(capacity, 1 << 24)),
                           static_cast<double>(position));
    }
    bool commit() override {
        if (!flush()) return false;
        output_commit();
        return true;
    }
    const std::string &error() const override { return error_; }
    std::string name() const override { return "the download"; }

private:
    static constexpr std::size_t kRunBytes = 1 << 20;

    bool send(const uint8_t *bytes, std::size_t length, uint64_t at) {
        for (std::size_t done = 0; done < length;) {
            const std::size_t count = std::min<std::size_t>(length - done, 1 << 24);
            if (output_write(bytes + done, static_cast<int>(count), static_cast<double>(at + done)) < 0) {
                error_ = "the browser could not write the output";
                return false;
            }
            done += count;
        }
        return true;
    }
    std::vector<uint8_t> run_;
    uint64_t run_at_ = 0;
    uint64_t position_ = 0;
    std::string error_;
};

std::string last_result;

// The result as JSON: {"status", "written", "error", "lines": [...], "notes": [...],
// "cut", "damage"}, notes being the lines a quiet run keeps (what the output lacks).
const char *result_json(const asf_write::Result &result) {
    nlohmann::json lines = nlohmann::json::array();
    nlohmann::json notes = nlohmann::json::array();
    for (const asf_write::Result::Line &line : result.lines) {
        lines.push_back(line.text);
        if (!line.detail) notes.push_back(line.text);
    }
    last_result = nlohmann::json{{"status", result.status},
                                 {"written", result.written},
                                 {"error", result.error},
                                 {"lines", lines},
                                 {"notes", notes},
                                 {"cut", result.cut},
                                 {"damage", result.damage}}
                      .dump();
    return last_result.c_str();
}

template <typename Options>
Options options_for(asf_write::Sink &sink) {
    Options options;
    options.input_name = "input";
    options.output = "output";
    options.open = asf_write::open_only(sink);
    options.progress = [](uint64_t bytes) { progress(static_cast<double>(bytes)); };
    return options;
}

}  // namespace

extern "C" {

// repair of the File into the output, as `asfdemux repair` writes it; returns
// the result as JSON (result_json).
EMSCRIPTEN_KEEPALIVE const char *asf_web_repair() {
    WorkerSink sink;
    auto options = options_for<asf_write::RepairOptions>(sink);
    FileSource source;
    return result_json(asf_write::repair(source, options));
}

// remux of the File's audio and video streams into Matroska, as `asfdemux
// remux` writes it (the output seekable: its sizes, cues and seek head are
// written at the end); the result as JSON.
EMSCRIPTEN_KEEPALIVE const char *asf_web_remux() {
    WorkerSink sink;
    FileSource source;
    return result_json(asf_write::remux(source, options_for<asf_write::WriteOptions>(sink)));
}

// The audio of stream `stream` as WAV, as `asfdemux extract -s N -o x.wav`
// writes it; the result as JSON.
EMSCRIPTEN_KEEPALIVE const char *asf_web_extract_wav(int stream) {
    WorkerSink sink;
    FileSource source;
    auto options = options_for<asf_write::ExtractOptions>(sink);
    options.stream = static_cast<uint32_t>(stream);
    options.format = "wav";
    return result_json(asf_write::extract(source, options));
}

// Whether remux would write the File: it is read up to the end of its header,
// where remux opens its output or refuses. {"can_write", "error"}: the
// refusal in remux's words.
EMSCRIPTEN_KEEPALIVE const char *asf_web_remux_check() {
    bool opened = false;
    WorkerSink unused;
    auto options = options_for<asf_write::WriteOptions>(unused);
    options.open = [&opened](const std::string &, std::string &) -> std::unique_ptr<asf_write::Sink> {
        opened = true;
        return nullptr;  // the run stops here, before a byte is written
    };
    FileSource source;
    const asf_write::Result result = asf_write::remux(source, options);
    last_result = nlohmann::json{{"can_write", opened}, {"error", opened ? "" : result.error}}.dump();
    return last_result.c_str();
}

}  // extern "C"
