// Prints one line per `payload` call of a direct library run, in the format
// of `asfdemux packets`. The whole file is handed over as one buffer, so no
// payload is split into chunks and every call is one whole payload: the tool's
// output at any read size must match this.
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "asf_demux.h"

namespace {

struct Input {
    std::vector<uint8_t> bytes;
    bool handed_out = false;
};

int32_t read_all(void *context, const uint8_t **buffer, uint64_t *buffer_size) {
    Input &input = *static_cast<Input *>(context);
    if (input.handed_out || input.bytes.empty()) return 1;
    input.handed_out = true;
    *buffer = input.bytes.data();
    *buffer_size = input.bytes.size();
    return 0;
}

int32_t print_payload(void *, uint32_t stream, const uint8_t *, uint32_t length, uint32_t key,
                      uint32_t object, uint32_t, uint32_t time, uint32_t time_present) {
    std::printf("stream=%" PRIu32 " key=%" PRIu32 " object=%" PRIu32 " time=", stream, key, object);
    if (time_present)
        std::printf("%" PRIu32, time);
    else
        std::printf("-");
    std::printf(" length=%" PRIu32 "\n", length);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: payload_dump FILE\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    Input input;
    input.bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    asf_demux_callbacks callbacks = {};
    callbacks.read = read_all;
    callbacks.payload = print_payload;
    asf_demux_state *state = asf_demux_create(&callbacks, &input);
    asf_demux(state);
    const int failed = asf_demux_get_error(state) != nullptr || asf_demux_truncated(state);
    asf_demux_destroy(state);
    return failed;
}
