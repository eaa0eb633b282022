// The map of the library: the demuxer record, the GUID record and handler
// contract, the input reader and the GUID functions shared by the units.
//
// Every parsing function receives the state and the address of its caller's
// position counter; the counter grows by every byte consumed. A run ends by a
// longjmp to the point asf_demux saved, so no frame between asf_demux and a
// reader call may hold an object with a non-trivial destructor.
#ifndef ASF_DEMUX_PRIVATE_H
#define ASF_DEMUX_PRIVATE_H

#include <csetjmp>
#include <cstdint>
#include <cstring>

#include "asf_demux.h"

#define ASF_LIKELY(x) __builtin_expect(!!(x), 1)
#define ASF_UNLIKELY(x) __builtin_expect(!!(x), 0)

// Deepest nesting of Header Extension Objects that is walked. The nesting
// check's condition text is spelt from the same number.
#define ASF_MAX_HEADER_EXTENSION_DEPTH 16
#define ASF_TEXT_OF(x) #x
#define ASF_TEXT(x) ASF_TEXT_OF(x)
#define ASF_HEADER_EXTENSION_DEPTH_CONDITION \
    "header_extension_depth < " ASF_TEXT(ASF_MAX_HEADER_EXTENSION_DEPTH)

struct asf_demux_state {
    void *user_context;
    const asf_demux_callbacks *callbacks;

    // Written only by the File Properties Object; all zero until the first.
    uint8_t File_ID[16];
    uint64_t File_Size;
    uint64_t Data_Packets_Count;
    uint64_t Preroll;
    uint32_t Minimum_Data_Packet_Size;
    uint32_t Maximum_Data_Packet_Size;
    uint8_t Broadcast_Flag;
    uint8_t Seekable_Flag;

    uint32_t mutual_exclusion_count;
    uint8_t simple_index_count;

    // The input reader's view of the caller's current buffer.
    const uint8_t *buffer;
    uint64_t buffer_size;
    uint64_t position_in_buffer;

    std::jmp_buf return_point;

    // Bookkeeping of the run and of the failure channel.
    int32_t run_result;                // value asf_demux returns after the jump
    uint64_t offset_of_buffer;         // input consumed before `buffer` (mod 2^64)
    uint64_t offset_of_clean_boundary; // offset where the last object/packet began
    uint32_t header_extension_depth;   // Header Extension Objects open now
    uint8_t truncated;
    uint8_t failed;
    asf_demux_error error;
};

// Input bytes consumed since creation.
inline uint64_t consumed_offset(const asf_demux_state *state) {
    return state->offset_of_buffer + state->position_in_buffer;
}

// Ends the running asf_demux call with `result` (never returns).
[[noreturn]] void end_run(asf_demux_state *state, int32_t result);

// Records a failed format check and ends the run for good (never returns).
[[noreturn]] void format_error(asf_demux_state *state, const char *unit, const char *function,
                               const char *condition);

inline void require(asf_demux_state *state, bool holds, const char *unit, const char *function,
                    const char *condition) {
    if (ASF_UNLIKELY(!holds)) format_error(state, unit, function, condition);
}

// ---- Input reader (common) ----

// Ends the run when `read` returned `result` (not 0) after `consumed` bytes.
[[noreturn]] void end_run_at_read(asf_demux_state *state, uint64_t consumed, int32_t result);

// Calls `read` for the next buffer; returns only when one is in place. Inline:
// with 1-byte buffers it runs for every byte.
// Nothing `read` can reach changes the offset or the position, so the
// buffer's length is added to the offset after the call: two instructions
// fewer than a sum kept across it.
inline void refill(asf_demux_state *state) {
    const uint64_t used = state->position_in_buffer;
    const int32_t result =
        state->callbacks->read(state->user_context, &state->buffer, &state->buffer_size);
    if (ASF_UNLIKELY(result != 0)) end_run_at_read(state, state->offset_of_buffer + used, result);
    state->offset_of_buffer += used;
    state->position_in_buffer = 0;
}

uint8_t BYTE_get(asf_demux_state *state, uint64_t *position);
uint16_t WORD_get(asf_demux_state *state, uint64_t *position);
uint32_t DWORD_get(asf_demux_state *state, uint64_t *position);
uint64_t QWORD_get(asf_demux_state *state, uint64_t *position);
void File_ID_get(asf_demux_state *state, uint64_t *position, uint8_t *destination);
int32_t BYTES_split(asf_demux_state *state, uint64_t *position, uint64_t *remaining,
                    const uint8_t **chunk, uint64_t *chunk_length);
void BYTES_skip(asf_demux_state *state, uint64_t *position, uint64_t length);

// BYTES_split's check, in the function that makes it; common.cpp.
void require_position_in_buffer(asf_demux_state *state, const char *function);

// BYTES_split's body, inline for the consumer loop below.
inline int32_t split_chunk(asf_demux_state *state, uint64_t *position, uint64_t *remaining,
                           const uint8_t **chunk, uint64_t *chunk_length) {
    if (ASF_UNLIKELY(state->position_in_buffer > state->buffer_size))
        require_position_in_buffer(state, "BYTES_split");
    if (*remaining == 0) return 0;
    if (state->position_in_buffer == state->buffer_size) refill(state);
    const uint64_t available = state->buffer_size - state->position_in_buffer;
    const uint64_t length = *remaining < available ? *remaining : available;
    *chunk = state->buffer + state->position_in_buffer;
    *chunk_length = length;
    state->position_in_buffer += length;
    *position += length;
    *remaining -= length;
    return 1;
}

// The one consumer of BYTES_split: hands a run of `length` bytes to
// `deliver`, chunk by chunk in input order (no call for an empty run), each
// chunk before the next is taken, so that each is valid for its whole call.
// The check that opens every BYTES_split call is thus made after every chunk.
typedef void (*chunk_function)(const void *context, const uint8_t *chunk, uint64_t chunk_length);

template <chunk_function deliver>
inline void BYTES_split_each(asf_demux_state *state, uint64_t *position, uint64_t length,
                             const void *context) {
    uint64_t remaining = length;
    const uint8_t *chunk;
    uint64_t chunk_length;
    while (split_chunk(state, position, &remaining, &chunk, &chunk_length))
        deliver(context, chunk, chunk_length);
}

// The little-endian value of the `width` bytes (0, 1, 2, 4 or 8) at `p`. Each
// width is spelt out so that the compiler turns it into one load.
inline uint64_t LE_load(const uint8_t *p, unsigned width) {
    switch (width) {
        case 1:
            return p[0];
        case 2:
            return (uint64_t)p[0] | (uint64_t)p[1] << 8;
        case 4:
            return (uint64_t)p[0] | (uint64_t)p[1] << 8 | (uint64_t)p[2] << 16 |
                   (uint64_t)p[3] << 24;
        case 8:
            return LE_load(p, 4) | LE_load(p + 4, 4) << 32;
        default: {
            uint64_t value = 0;
            for (unsigned i = 0; i < width; i++) value |= (uint64_t)p[i] << (8 * i);
            return value;
        }
    }
}

// Reads an unsigned little-endian field of `width` bytes (0, 1, 2, 4 or 8).
// Where the current buffer holds the whole field it is taken in one step;
// otherwise byte by byte through BYTE_get, so `read` is called at exactly the
// same points either way.
inline uint64_t LE_get(asf_demux_state *state, uint64_t *position, unsigned width) {
    const uint64_t at = state->position_in_buffer;
    const uint64_t size = state->buffer_size;
    if (ASF_LIKELY(at <= size && size - at >= width)) {
        const uint64_t value = LE_load(state->buffer + at, width);
        state->position_in_buffer = at + width;
        *position += width;
        return value;
    }
    uint64_t value = 0;
    for (unsigned i = 0; i < width; i++) value |= (uint64_t)BYTE_get(state, position) << (8 * i);
    return value;
}

// ---- GUID records and dispatch (GUID) ----

struct GUID_entry;

// Parses one object whose 24-byte header has been read; see GUID_do.
typedef void (*GUID_handler)(asf_demux_state *state, const GUID_entry *entry, uint64_t Size);

struct GUID_entry {
    char name[256];
    uint8_t guid[16];
    GUID_handler handler;
};

void GUID_get(asf_demux_state *state, uint64_t *position, GUID_entry *entry, const char *name,
              GUID_handler handler);
int32_t GUID_match(GUID_entry a, GUID_entry b);
// GUID_match's comparison on the records where they lie: the library's own
// callers use it, so that no 280-byte record is copied per row.
inline bool GUID_equal(const GUID_entry *a, const GUID_entry *b) {
    return std::memcmp(a->guid, b->guid, sizeof a->guid) == 0;
}
// Reads one object header and hands the object to the first matching row of
// `table` (or to raw_object). Advances *position by exactly the object's Size.
void GUID_do(asf_demux_state *state, uint64_t *position, const GUID_entry *table, int32_t count);
void GUID_unimplemented(asf_demux_state *state, const GUID_entry *entry, uint64_t Size);

// Builds the stored 16 bytes of a GUID from its canonical text groups.
#define ASF_GUID(a, b, c, d0, d1, d2, d3, d4, d5, d6, d7)                                    \
    {                                                                                         \
        (uint8_t)((a) & 0xFF), (uint8_t)(((a) >> 8) & 0xFF), (uint8_t)(((a) >> 16) & 0xFF),   \
            (uint8_t)(((a) >> 24) & 0xFF), (uint8_t)((b) & 0xFF), (uint8_t)(((b) >> 8) & 0xFF), \
            (uint8_t)((c) & 0xFF), (uint8_t)(((c) >> 8) & 0xFF), d0, d1, d2, d3, d4, d5, d6, d7 \
    }

// ---- Object handlers reached from the top-level table ----

void parse_ASF_Header_Object(asf_demux_state *state, const GUID_entry *entry, uint64_t Size);
void parse_ASF_Data_Object(asf_demux_state *state, const GUID_entry *entry, uint64_t Size);
void parse_ASF_Simple_Index_Object(asf_demux_state *state, const GUID_entry *entry, uint64_t Size);

#endif  // ASF_DEMUX_PRIVATE_H
