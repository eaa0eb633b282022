// Fuzz target of reading past damage: a file (the seeds are sound ones) is
// damaged as the input says and read past the damage, whole and in pieces.
// The two give the same model and Observer calls, the damaged regions are
// in input order and within the input, their totals add up, and a strict
// read lists none. Input:
//   byte 0       bytes per read of the pieces (0: random pieces, seed byte 1)
//   byte 1       XOR mask of the damage (0: the file as it is)
//   bytes 2-3    where the first damaged byte is, in 1/65536 of the file
//   byte 4       how many bytes are damaged, each 1021 bytes after the last
//   the rest     the file
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "inspect_transcript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 5) return 0;
    std::vector<uint8_t> file(data + 5, data + size);
    if (!file.empty()) {
        std::size_t at = (std::size_t)(((uint64_t)(data[2] | data[3] << 8) * file.size()) >> 16);
        for (unsigned n = 0; n < data[4] && at < file.size(); n++, at += 1021) file[at] ^= data[1];
    }
    asf_inspect::Options options;
    asf_test::Transcript whole_observer, split_observer;
    const asf_test::PassText whole =
        asf_test::inspect_as_text(file.data(), file.size(), SIZE_MAX, data[1], &whole_observer, options);
    const asf_test::PassText split =
        asf_test::inspect_as_text(file.data(), file.size(), data[0], data[1], &split_observer, options);
    if (whole.json != split.json || whole.transcript != split.transcript) {
        std::fprintf(stderr, "read whole:\n%s\nin pieces:\n%s\n", whole.json.c_str(), split.json.c_str());
        std::abort();
    }
    asf_test::PiecesSource source(file.data(), file.size(), SIZE_MAX, 0);
    const asf_inspect::Model model = asf_inspect::inspect(source, options);
    const asf_inspect::Recovery &r = model.recovery;
    uint64_t packets = 0, objects = 0, previous = 0;
    for (const asf_inspect::DamagedRegion &region : r.regions) {
        if (region.end < region.offset || region.offset < previous || region.end > file.size()) std::abort();
        previous = region.offset;
        packets += region.packets;
        for (const asf_inspect::LostMedia &lost : region.streams) objects += lost.media_objects;
    }
    if (r.regions_not_listed == 0 && (packets != r.packets_lost || objects != r.media_objects_lost))
        std::abort();
    options.strict = true;
    asf_test::PiecesSource again(file.data(), file.size(), SIZE_MAX, 0);
    if (!asf_inspect::inspect(again, options).recovery.regions.empty()) std::abort();
    return 0;
}
