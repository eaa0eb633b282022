// The Simple Index Object: every entry goes to index_entry as it is read.
#include "asf_demux_private.h"

static const char kUnit[] = "asf_index";
static const char kFunction[] = "parse_ASF_Simple_Index_Object";

#define REQUIRE(condition, text) require(state, (condition), kUnit, kFunction, (text))

void parse_ASF_Simple_Index_Object(asf_demux_state *state, const GUID_entry *, uint64_t Size) {
    uint64_t position_in_object = 0;
    BYTES_skip(state, &position_in_object, 16);  // File_ID: not compared
    const uint64_t Index_Entry_Time_Interval = QWORD_get(state, &position_in_object);
    (void)DWORD_get(state, &position_in_object);  // Maximum_Packet_Count
    const uint32_t Index_Entries_Count = DWORD_get(state, &position_in_object);
    // A count larger than the object holds is not an error: the object's end
    // bounds the entries as well.
    const uint64_t limit = Size - 24;
    for (uint32_t entries = 0; entries < Index_Entries_Count && position_in_object < limit;) {
        const uint32_t Packet_Number = DWORD_get(state, &position_in_object);
        const uint16_t Packet_Count = WORD_get(state, &position_in_object);
        entries++;
        if (state->callbacks->index_entry)
            state->callbacks->index_entry(state->user_context, state->simple_index_count,
                                          Index_Entries_Count, Index_Entry_Time_Interval,
                                          Packet_Number, Packet_Count);
    }
    state->simple_index_count++;
    REQUIRE(position_in_object == Size - 24, "position_in_object == Size - 24");
}
