// How the streams relate: mutual exclusion (bitrate, advanced, group), stream
// prioritization, bandwidth sharing; the index parameter objects, the
// Compatibility, Padding and Error Correction Objects.
#include "decoders.h"
#include "keep.h"
#include "asf_inspect/names.h"

namespace asf_inspect {

namespace {

// Gives the name guid_value_name has for the GUID, or "unknown" when it has none, so the type
// string in the model is not left empty. Bandwidth sharing uses it for its Sharing_Type too.
std::string exclusion_type(const Guid &guid) {
    const std::string name = guid_value_name(guid.data());
    return name.empty() ? "unknown" : name;
}

// Stream_Numbers_Count and its words, each admitted as it is met.
void stream_numbers(ByteReader &reader, const char *count_field, std::vector<uint16_t> &streams) {
    uint16_t count = 0;
    reader.u16(count_field, count);
    for (uint32_t i = 0; i < count && reader.ok(); i++) {
        uint16_t number = 0;
        // The word is read before it is admitted, so a refused number is dropped while the reader
        // already stands at the next one.
        if (reader.u16("Stream_Number", number) && admit_record(reader.context(), sizeof number))
            streams.push_back(number);
    }
}

// The entry is pushed whether or not the reads succeeded: a body that ends early still gives the
// model an exclusion, with the stream numbers read so far.
void decode_mutual_exclusion(ByteReader &reader) {
    DecodeContext &context = reader.context();
    // Admission comes before any read; a refusal stops the reader and leaves the model without an
    // entry for this object.
    if (!admit_record(context, sizeof(MutualExclusion))) return reader.stop();
    MutualExclusion exclusion;
    reader.guid("Exclusion_Type", exclusion.exclusion_type);
    exclusion.type = exclusion_type(exclusion.exclusion_type);
    stream_numbers(reader, "Stream_Numbers_Count", exclusion.streams);
    reader.finish();
    context.model.mutual_exclusions.push_back(std::move(exclusion));
}

}  // namespace

void decode_bitrate_mutual_exclusion(ByteReader &reader) { decode_mutual_exclusion(reader); }

void decode_advanced_mutual_exclusion(ByteReader &reader) { decode_mutual_exclusion(reader); }

// One exclusion type covers the whole object; each record then brings its own count. Records with
// counts 2 and 1 give two lists, of two numbers and of one.
void decode_group_mutual_exclusion(ByteReader &reader) {
    DecodeContext &context = reader.context();
    if (!admit_record(context, sizeof(GroupMutualExclusion))) return reader.stop();
    GroupMutualExclusion group;
    uint16_t count = 0;
    reader.guid("Exclusion_Type", group.exclusion_type);
    group.type = exclusion_type(group.exclusion_type);
    reader.u16("Record_Count", count);
    for (uint32_t i = 0; i < count && reader.ok(); i++) {
        std::vector<uint16_t> streams;
        stream_numbers(reader, "Stream_Count", streams);
        // This charges the vector itself, since stream_numbers has already admitted its numbers.
        // The list is consumed by now, so a refusal does not shift the next record.
        if (admit_record(context, sizeof streams)) group.records.push_back(std::move(streams));
    }
    reader.finish();
    context.model.group_mutual_exclusions.push_back(std::move(group));
}

// The object gets no entry of its own: records go straight to the model's one list, and those read
// before a failure stay there.
void decode_stream_prioritization(ByteReader &reader) {
    DecodeContext &context = reader.context();
    uint16_t count = 0;
    reader.u16("Priority_Records_Count", count);
    for (uint32_t i = 0; i < count && reader.ok(); i++) {
        StreamPriority priority;
        uint16_t flags = 0;
        if (!reader.u16("Stream_Number", priority.stream) || !reader.u16("Priority_Flags", flags))
            break;
        // Bit 0 alone is kept: flags of 3 give true, flags of 2 give false.
        priority.mandatory = (flags & 1) != 0;
        if (admit_record(context, sizeof priority))
            context.model.stream_priorities.push_back(priority);
    }
    reader.finish();
}

void decode_bandwidth_sharing(ByteReader &reader) {
    DecodeContext &context = reader.context();
    if (!admit_record(context, sizeof(BandwidthSharing))) return reader.stop();
    BandwidthSharing sharing;
    reader.guid("Sharing_Type", sharing.sharing_type);
    sharing.type = exclusion_type(sharing.sharing_type);
    reader.u32("Data_Bitrate", sharing.data_bitrate);
    reader.u32("Buffer_Size", sharing.buffer_size);
    stream_numbers(reader, "Stream_Numbers_Count", sharing.streams);
    reader.finish();
    context.model.bandwidth_sharing.push_back(std::move(sharing));
}

// The three index parameter objects share one layout; the first field names
// time (ms) or a count of media objects.
void decode_index_parameters(ByteReader &reader) {
    DecodeContext &context = reader.context();
    if (!admit_record(context, sizeof(IndexParameters))) return reader.stop();
    IndexParameters parameters;
    parameters.object = reader.object();
    // Chooses only the field name given to the reader. The value goes to entry_time_interval
    // either way, so whoever uses it must look at the object name to know its unit.
    const bool by_time = reader.object() == "ASF_Index_Parameters_Object";
    uint16_t count = 0;
    reader.u32(by_time ? "Index_Entry_Time_Interval" : "Index_Entry_Count_Interval",
               parameters.entry_time_interval);
    reader.u16("Index_Specifiers_Count", count);
    for (uint32_t i = 0; i < count && reader.ok(); i++) {
        IndexParameters::Specifier specifier;
        if (!reader.u16("Stream_Number", specifier.stream) ||
            !reader.u16("Index_Type", specifier.index_type))
            break;
        if (admit_record(context, sizeof specifier)) parameters.specifiers.push_back(specifier);
    }
    reader.finish();
    context.model.index_parameters.push_back(std::move(parameters));
}

// The model is set only when both bytes were read; a shorter body leaves its compatibility as it
// was.
void decode_compatibility(ByteReader &reader) {
    Compatibility compatibility;
    if (reader.u8("Profile", compatibility.profile) && reader.u8("Mode", compatibility.mode)) {
        reader.context().model.compatibility = compatibility;
        reader.finish();
    }
}

// The body is counted, not read, and the sum runs over all Padding Objects met.
void decode_padding(ByteReader &reader) { reader.context().model.padding_bytes += reader.left(); }

void decode_error_correction(ByteReader &reader) {
    ErrorCorrection correction;
    uint64_t length = 0;
    const uint8_t *data = nullptr;
    reader.guid("Error_Correction_Type", correction.type);
    // A 4-byte length counting single bytes. If it or its data cannot be read, the model's
    // error_correction stays untouched.
    if (!reader.counted("Error_Correction_Data_Length", 4, 1, data, length)) return;
    reader.finish();
    correction.data = keep_display_bytes(reader.context(), data, length);
    reader.context().model.error_correction = std::move(correction);
}

}  // namespace asf_inspect
