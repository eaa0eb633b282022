// Prints to_json() of one file's model, as `asfdemux info --json` does: the
// native reference the browser's download is compared with.
#include <cstdio>

#include "asf_inspect/inspect.h"
#include "asf_inspect/json.h"

namespace {

class StdioSource : public asf_inspect::Source {
public:
    explicit StdioSource(std::FILE *file) : file_(file) {}
    int64_t read(uint8_t *buffer, std::size_t capacity) override {
        const std::size_t count = std::fread(buffer, 1, capacity, file_);
        return count == 0 && std::ferror(file_) ? -1 : static_cast<int64_t>(count);
    }

private:
    std::FILE *file_;
};

}  // namespace

int main(int argc, char **argv) {
    std::FILE *file = argc == 2 ? std::fopen(argv[1], "rb") : nullptr;
    if (!file) {
        std::fprintf(stderr, "usage: model_json FILE\n");
        return 2;
    }
    StdioSource source(file);
    std::printf("%s\n", asf_inspect::to_json(asf_inspect::inspect(source), 2).c_str());
    std::fclose(file);
    return 0;
}
