// The input reader: the reader functions every unit calls, which take bytes
// from the caller's current buffer, call `read` when a byte beyond it is
// wanted, assemble little-endian integers (so a value may straddle two
// buffers) and hand runs out as chunks into the caller's buffer. The packet
// reader of asf_data keeps its own view of the same buffer (see there).
#include "asf_demux_private.h"

static const char kUnit[] = "common";

void require_position_in_buffer(asf_demux_state *state, const char *function) {
    require(state, state->position_in_buffer <= state->buffer_size, kUnit, function,
            "asf_demux_state->position_in_buffer <= asf_demux_state->buffer_size");
}

void end_run_at_read(asf_demux_state *state, uint64_t consumed, int32_t result) {
    // The buffer the callback left behind counts as used up.
    state->position_in_buffer = state->buffer_size;
    state->offset_of_buffer = consumed - state->buffer_size;
    state->truncated = consumed != state->offset_of_clean_boundary;
    end_run(state, result);
}

uint8_t BYTE_get(asf_demux_state *state, uint64_t *position) {
    require_position_in_buffer(state, "BYTE_get");
    // A caller that hands over an empty buffer is simply asked again.
    while (state->position_in_buffer == state->buffer_size) refill(state);
    *position += 1;
    return state->buffer[state->position_in_buffer++];
}

uint16_t WORD_get(asf_demux_state *state, uint64_t *position) {
    return (uint16_t)LE_get(state, position, 2);
}

uint32_t DWORD_get(asf_demux_state *state, uint64_t *position) {
    return (uint32_t)LE_get(state, position, 4);
}

uint64_t QWORD_get(asf_demux_state *state, uint64_t *position) {
    return LE_get(state, position, 8);
}

void File_ID_get(asf_demux_state *state, uint64_t *position, uint8_t *destination) {
    for (int i = 0; i < 16; i++) destination[i] = BYTE_get(state, position);
}

int32_t BYTES_split(asf_demux_state *state, uint64_t *position, uint64_t *remaining,
                    const uint8_t **chunk, uint64_t *chunk_length) {
    return split_chunk(state, position, remaining, chunk, chunk_length);
}

void BYTES_skip(asf_demux_state *state, uint64_t *position, uint64_t length) {
    *position += length;
    require_position_in_buffer(state, "BYTES_skip");
    for (;;) {
        const uint64_t available = state->buffer_size - state->position_in_buffer;
        if (length <= available) {
            state->position_in_buffer += length;
            return;
        }
        length -= available;
        state->position_in_buffer = state->buffer_size;
        refill(state);
    }
}
