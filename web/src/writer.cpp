// The page's writer: the write layer (write/) over a File the worker reads,
// into an output the worker keeps (web/writer.js: a file of the origin's
// private file system where the browser has one, else chunks of memory).
// Plain C exports, called with ccall from web/writer.js.
#include <emscripten/emscripten.h>

#include <memory>
#include <string>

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

class WorkerSink : public asf_write::Sink {
public:
    bool write(const void *bytes, std::size_t length) override {
        if (output_write(static_cast<const uint8_t *>(bytes), static_cast<int>(length),
                         static_cast<double>(position_)) < 0)
            return fail("the browser could not write the output");
        position_ += length;
        return true;
    }
    bool seek(uint64_t position) override {
        position_ = position;
        return true;
    }
    uint64_t position() const override { return position_; }
    bool seekable() const override { return true; }
    int64_t read_at(uint64_t position, uint8_t *buffer, std::size_t capacity) override {
        return output_read(buffer, static_cast<int>(std::min<std::size_t>(capacity, 1 << 24)),
                           static_cast<double>(position));
    }
    bool commit() override {
        output_commit();
        return true;
    }
    const std::string &error() const override { return error_; }
    std::string name() const override { return "the download"; }

private:
    bool fail(const std::string &why) {
        error_ = why;
        return false;
    }
    uint64_t position_ = 0;
    std::string error_;
};

std::string last_result;

}  // namespace

extern "C" {

// repair of the File into the output; returns the result as JSON:
// {"status", "written", "error", "lines": [...], "summary"}.
EMSCRIPTEN_KEEPALIVE const char *asf_web_repair() {
    WorkerSink sink;
    asf_write::RepairOptions options;
    options.input_name = "input";
    options.output = "output";
    options.open = asf_write::open_only(sink);
    options.progress = [](uint64_t bytes) { progress(static_cast<double>(bytes)); };
    FileSource source;
    const asf_write::Result result = asf_write::repair(source, options);
    nlohmann::json lines = nlohmann::json::array();
    for (const asf_write::Result::Line &line : result.lines) lines.push_back(line.text);
    last_result = nlohmann::json{{"status", result.status},
                                 {"written", result.written},
                                 {"error", result.error},
                                 {"lines", lines}}
                      .dump();
    return last_result.c_str();
}

}  // extern "C"
