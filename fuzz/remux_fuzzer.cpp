// Fuzz target of `asfdemux remux`: the Matroska file it writes reads back
// with libmatroska, and is there exactly when the exit code says so. Input
// layout in tool_fuzz.h (byte 1 unused).
#include "tool_fuzz.h"

using namespace tool_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < kControlBytes) return 0;
    const std::vector<std::string> read_size = prepare(data, size);
    std::vector<std::string> args = {"remux", "-q", path_of("in.asf"), "-o", path_of("out.mkv")};
    args.insert(args.end(), read_size.begin(), read_size.end());
    const int code = run_asfdemux(args);
    expect_output_as_exit_code(code, path_of("out.mkv"));
    if (exists(path_of("out.mkv"))) expect_valid_matroska(path_of("out.mkv"));
    expect_only({"out.mkv"});
    return 0;
}
