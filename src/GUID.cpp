// GUID records and object dispatch: reads a 24-byte object header, finds the
// object's row in a GUID table and hands the object to the row's handler; the
// body of an object no row names goes to raw_object, or is skipped.
#include <cstring>

#include "asf_demux_private.h"

void GUID_get(asf_demux_state *state, uint64_t *position, GUID_entry *entry, const char *name,
              GUID_handler handler) {
    std::size_t length = std::strlen(name);
    if (length > sizeof entry->name - 1) length = sizeof entry->name - 1;
    std::memcpy(entry->name, name, length);
    entry->name[length] = '\0';
    entry->handler = handler;
    File_ID_get(state, position, entry->guid);
}

int32_t GUID_match(GUID_entry a, GUID_entry b) { return GUID_equal(&a, &b); }

// What raw_object is told with every chunk of one body.
struct raw_body {
    asf_demux_state *state;
    const uint8_t *guid;
    const char *name;
    uint64_t body_length;
};

static void raw_chunk(const void *context, const uint8_t *chunk, uint64_t chunk_length) {
    const raw_body *body = static_cast<const raw_body *>(context);
    body->state->callbacks->raw_object(body->state->user_context, body->guid, body->name, chunk,
                                       chunk_length, body->body_length);
}

// Hands `length` bytes of an object's body to raw_object, or skips them.
static void deliver_raw(asf_demux_state *state, const uint8_t *guid, const char *name,
                        uint64_t length) {
    uint64_t position_in_object = 0;
    if (!state->callbacks->raw_object) {
        BYTES_skip(state, &position_in_object, length);
        return;
    }
    const raw_body body = {state, guid, name, length};
    BYTES_split_each<raw_chunk>(state, &position_in_object, length, &body);
}

void GUID_do(asf_demux_state *state, uint64_t *position, const GUID_entry *table, int32_t count) {
    GUID_entry object;
    GUID_get(state, position, &object, "Unknown", nullptr);
    const uint64_t Size = QWORD_get(state, position);
    for (int32_t row = 0; row < count; row++) {
        if (GUID_equal(&object, &table[row])) {
            table[row].handler(state, &table[row], Size);
            *position += Size - 24;
            return;
        }
    }
    deliver_raw(state, object.guid, object.name, Size - 24);
    *position += Size - 24;
}

void GUID_unimplemented(asf_demux_state *state, const GUID_entry *entry, uint64_t Size) {
    deliver_raw(state, entry->guid, entry->name, Size - 24);
}
