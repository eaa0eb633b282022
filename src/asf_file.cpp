// The library's face: creating, running and releasing a demuxer, the end of a
// run, the failure record, the version, and the top-level object table.
#include <cstdlib>
#include <cstring>

#include "asf_demux_private.h"

static const GUID_entry Base_ASF_Object_GUID[] = {
    {"ASF_Header_Object",
     ASF_GUID(0x75B22630, 0x668E, 0x11CF, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C),
     parse_ASF_Header_Object},
    {"ASF_Data_Object",
     ASF_GUID(0x75B22636, 0x668E, 0x11CF, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C),
     parse_ASF_Data_Object},
    {"ASF_Simple_Index_Object",
     ASF_GUID(0x33000890, 0xE5B1, 0x11CF, 0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB),
     parse_ASF_Simple_Index_Object},
};

asf_demux_state *asf_demux_create(const asf_demux_callbacks *callbacks, void *user_context) {
    asf_demux_state *state = static_cast<asf_demux_state *>(std::calloc(1, sizeof *state));
    if (!state) return nullptr;
    state->user_context = user_context;
    state->callbacks = callbacks;
    return state;
}

void end_run(asf_demux_state *state, int32_t result) {
    state->run_result = result;
    std::longjmp(state->return_point, 1);
}

void format_error(asf_demux_state *state, const char *unit, const char *function,
                  const char *condition) {
    state->failed = 1;
    state->truncated = 0;
    state->error.unit = unit;
    state->error.function = function;
    state->error.condition = condition;
    state->error.offset = consumed_offset(state);
    end_run(state, ASF_DEMUX_FORMAT_ERROR);
}

// Walks top-level objects until a callback or a failed check ends the run.
[[noreturn]] static void walk_top_level(asf_demux_state *state) {
    uint64_t position = 0;
    for (;;) {
        state->offset_of_clean_boundary = consumed_offset(state);
        GUID_do(state, &position, Base_ASF_Object_GUID,
                (int32_t)(sizeof Base_ASF_Object_GUID / sizeof Base_ASF_Object_GUID[0]));
    }
}

int32_t asf_demux(asf_demux_state *state) {
    if (state->failed) return ASF_DEMUX_FORMAT_ERROR;
    if (setjmp(state->return_point) != 0) return state->run_result;
    state->truncated = 0;
    state->header_extension_depth = 0;
    walk_top_level(state);
}

const asf_demux_error *asf_demux_get_error(const asf_demux_state *state) {
    return state->failed ? &state->error : nullptr;
}

int32_t asf_demux_truncated(const asf_demux_state *state) { return state->truncated; }

uint64_t asf_demux_offset(const asf_demux_state *state) { return consumed_offset(state); }

void asf_demux_destroy(asf_demux_state *state) { std::free(state); }

// The header this library was built with gives the version it reports.
const char *asf_demux_version(void) { return ASF_DEMUX_VERSION_STRING; }
