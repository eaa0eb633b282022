// The index objects after the Data Object: Simple Index, Index, Media Object
// Index and Timecode Index. Entries are counted as they lie in the body,
// never kept one by one.
#include "decoders.h"
#include "keep.h"

namespace asf_inspect {

namespace {

// Counts the entries of `declared` x `entry_size` bytes that lie whole in
// the body, then takes them (a problem when the body holds fewer).
bool count_entries(ByteReader &reader, const char *count_field, uint64_t count_at,
                   uint64_t declared, uint64_t entry_size, uint64_t &entries) {
    const uint64_t wanted = declared * entry_size;  // at most 2^32 x (4 + 4 x 65535)
    entries += entry_size == 0 ? declared : std::min(declared, reader.left() / entry_size);
    const uint8_t *data = nullptr;
    return reader.bytes(count_field, wanted, count_at, data);
}

bool admit_index(ByteReader &reader) {
    if (admit_record(reader.context(), sizeof(Index))) return true;
    reader.stop();
    return false;
}

// Index, Media Object Index, Timecode Index: specifiers, then blocks of
// positions and entries.
void decode_block_index(ByteReader &reader, bool timecode) {
    if (!admit_index(reader)) return;
    DecodeContext &context = reader.context();
    Index index;
    index.object = reader.object();
    index.offset = reader.body().offset;
    uint32_t interval = 0;
    uint16_t specifiers = 0;
    reader.u32(timecode ? "Reserved"
                        : index.object == "ASF_Index_Object" ? "Index_Entry_Time_Interval"
                                                             : "Index_Entry_Count_Interval",
               interval);
    index.time_interval = timecode ? 0 : interval;
    reader.u16("Index_Specifiers_Count", specifiers);
    reader.u32("Index_Blocks_Count", index.declared_blocks);
    for (uint32_t i = 0; i < specifiers && reader.ok(); i++) {
        IndexParameters::Specifier specifier;
        if (!reader.u16("Stream_Number", specifier.stream) ||
            !reader.u16("Index_Type", specifier.index_type))
            break;
        if (admit_record(context, sizeof specifier)) index.specifiers.push_back(specifier);
    }
    const uint64_t entry_size = 4ull * specifiers + (timecode ? 4 : 0);
    for (uint64_t block = 0; block < index.declared_blocks && reader.ok(); block++) {
        uint32_t entries = 0;
        uint16_t range = 0;
        const uint8_t *positions = nullptr;
        const uint64_t count_at = reader.position();
        reader.u32("Index_Entry_Count", entries);
        if (timecode) reader.u16("Timecode_Range", range);
        if (!reader.fixed("Block_Positions", 8ull * specifiers, positions)) break;
        if (index.declared_entries == 0) index.declared_entries = entries;
        index.blocks++;
        count_entries(reader, "Index_Entry_Count", count_at, entries, entry_size, index.entries);
    }
    reader.finish();
    context.model.indexes.push_back(std::move(index));
}

}  // namespace

void decode_simple_index(ByteReader &reader) {
    if (!admit_index(reader)) return;
    Index index;
    index.object = reader.object();
    index.offset = reader.body().offset;
    Guid file_id{};
    reader.guid("File_ID", file_id);
    reader.u64("Index_Entry_Time_Interval", index.time_interval);
    reader.u32("Maximum_Packet_Count", index.maximum_packet_count);
    const uint64_t count_at = reader.position();
    if (reader.u32("Index_Entries_Count", index.declared_entries)) {
        index.blocks = index.declared_blocks = 1;
        if (count_entries(reader, "Index_Entries_Count", count_at, index.declared_entries, 6,
                          index.entries))
            reader.finish();
    }
    reader.context().model.indexes.push_back(std::move(index));
}

void decode_index(ByteReader &reader) { decode_block_index(reader, false); }
void decode_media_object_index(ByteReader &reader) { decode_block_index(reader, false); }
void decode_timecode_index(ByteReader &reader) { decode_block_index(reader, true); }

}  // namespace asf_inspect
