// Fuzz target of `asfdemux plot`: the picture is well-formed SVG, drawn for
// a broken input too. Input layout in tool_fuzz.h (byte 1 unused; plot has
// no --read-size).
#include "tool_fuzz.h"

using namespace tool_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < kControlBytes) return 0;
    prepare(data, size);
    const int code = run_asfdemux({"plot", "-q", path_of("in.asf"), "-o", path_of("out.svg")});
    if (exists(path_of("out.svg"))) expect_valid_svg(path_of("out.svg"));
    else expect(code != 0, "exit code 0 without out.svg");
    expect_only({"out.svg"});
    return 0;
}
