// Fuzz target of `asfdemux extract` to each format: WAV (a RIFF/WAVE whose
// chunks add up), MP3, Matroska .mkv and .mka (read back with libmatroska)
// and raw (with OUT.codec). Byte 1 of the input (see tool_fuzz.h): bits 0-2
// the format (mod 5), bits 3-7 the stream (0 means 1).
#include "tool_fuzz.h"

using namespace tool_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < kControlBytes) return 0;
    static const char *const kOutputs[] = {"out.wav", "out.mp3", "out.mkv", "out.mka", "out.bin"};
    const std::string output = kOutputs[(data[1] & 7) % 5];
    const unsigned stream = data[1] >> 3 ? data[1] >> 3 : 1;
    const std::vector<std::string> read_size = prepare(data, size);
    std::vector<std::string> args = {"extract", "-q", "-s", std::to_string(stream),
                                     path_of("in.asf"), "-o", path_of(output)};
    args.insert(args.end(), read_size.begin(), read_size.end());
    const int code = run_asfdemux(args);
    const std::string path = path_of(output);
    expect_output_as_exit_code(code, path);
    if (exists(path)) {
        if (output == "out.wav") expect_valid_wav(path);
        if (output == "out.mkv" || output == "out.mka") expect_valid_matroska(path);
    }
    if (exists(path + ".codec")) expect(exists(path), "OUT.codec without OUT");
    expect_only({output, output + ".codec"});
    return 0;
}
