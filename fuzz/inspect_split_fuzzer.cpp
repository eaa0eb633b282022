// Fuzz target of the whole inspection pass: an input read whole and then in
// pieces gives the same model (its JSON) and the same Observer calls, and
// every payload of a stream whose bytes are wanted comes with them. Input:
//   byte 0       the pieces: 0 random, else that many bytes per read
//   byte 1       the random pieces' seed
//   byte 2       bits 0-2 the memory budget (64 KiB << n); bit 3 no
//                Observer, only the model
//   byte 3       the Observer stops after this many payloads (0: never)
//   the rest     the input
// The seeds are the demuxer's (fuzz/corpus: 4 control bytes and a file).
#include <cstdint>
#include <cstdlib>
#include <cstdio>

#include "inspect_transcript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    const std::size_t piece = data[0];
    const uint32_t seed = data[1];
    asf_inspect::Options options;
    options.memory_budget = (64ull << 10) << (data[2] & 7);
    const bool observed = (data[2] & 8) == 0;
    const uint8_t *input = data + 4;
    const std::size_t length = size - 4;

    asf_test::Transcript whole_observer, split_observer;
    whole_observer.stop_after = split_observer.stop_after = data[3] ? data[3] : UINT64_MAX;
    const asf_test::PassText whole = asf_test::inspect_as_text(
        input, length, SIZE_MAX, seed, observed ? &whole_observer : nullptr, options);
    const asf_test::PassText split = asf_test::inspect_as_text(
        input, length, piece, seed, observed ? &split_observer : nullptr, options);
    if (whole.json != split.json || whole.transcript != split.transcript) {
        std::fprintf(stderr, "read whole:\n%s\n%s\nin pieces:\n%s\n%s\n", whole.json.c_str(),
                     whole.transcript.c_str(), split.json.c_str(), split.transcript.c_str());
        std::abort();
    }
    if (whole.bytes_missing) {
        std::fprintf(stderr, "a payload without its bytes:\n%s\n", whole.transcript.c_str());
        std::abort();
    }
    return 0;
}
