// Replays fuzz inputs without a fuzzing engine: every file named on the
// command line, or every file in a named directory, goes through the fuzz
// target once. A broken invariant traps; otherwise the exit status is 0.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

static int replay_file(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return 1;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    return 0;
}

int main(int argc, char **argv) {
    int failures = 0;
    long files = 0;
    for (int i = 1; i < argc; i++) {
        const std::filesystem::path path(argv[i]);
        if (std::filesystem::is_directory(path)) {
            std::vector<std::filesystem::path> entries;
            for (const auto &entry : std::filesystem::directory_iterator(path))
                if (entry.is_regular_file() && entry.path().filename().c_str()[0] != '.')
                    entries.push_back(entry.path());
            std::sort(entries.begin(), entries.end());
            for (const auto &entry : entries) {
                failures += replay_file(entry);
                files++;
            }
        } else {
            failures += replay_file(path);
            files++;
        }
    }
    std::printf("replayed %ld inputs\n", files);
    return failures ? 1 : 0;
}
