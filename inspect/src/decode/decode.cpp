// decode_object(): the table from object GUIDs to their decoders.
#include <algorithm>
#include <cstring>

#include "decoders.h"
#include "asf_inspect/names.h"

namespace asf_inspect {

namespace {

using Decoder = void (*)(ByteReader &);

// Being in the table makes decode_object() return true for containers, so they are not taken for
// unknown objects.
void decode_container(ByteReader &) {}  // walked by the pass

// Searched from the top by comparing text, so each GUID must be spelled exactly as guid_text()
// writes it, in upper case with hyphens. Several GUIDs may share a decoder, as the three for index
// parameters do.
const struct {
    const char *guid;
    Decoder decode;
} kDecoders[] = {
    {"75B22630-668E-11CF-A6D9-00AA0062CE6C", decode_container},  // Header
    {"5FBF03B5-A92E-11CF-8EE3-00C00C205365", decode_container},  // Header Extension
    {"75B22636-668E-11CF-A6D9-00AA0062CE6C", decode_container},  // Data: the library's
    {"8CABDCA1-A947-11CF-8EE4-00C00C205365", decode_file_properties},
    {"B7DC0791-A9B7-11CF-8EE6-00C00C205365", decode_stream_properties},
    {"14E6A5CB-C672-4332-8399-A96952065B5A", decode_extended_stream_properties},
    {"7BF875CE-468D-11D1-8D82-006097C9A2B2", decode_stream_bitrate_properties},
    {"7C4346A9-EFE0-4BFC-B229-393EDE415C85", decode_language_list},
    {"75B22633-668E-11CF-A6D9-00AA0062CE6C", decode_content_description},
    {"D2D0A440-E307-11D2-97F0-00A0C95EA850", decode_extended_content_description},
    {"C5F8CBEA-5BAF-4877-8467-AA8C44FA4CCA", decode_metadata},
    {"44231C94-9498-49D1-A141-1D134E457054", decode_metadata_library},
    {"86D15240-311D-11D0-A3A4-00A0C90348F6", decode_codec_list},
    {"F487CD01-A951-11CF-8EE6-00C00C205365", decode_marker},
    {"1EFB1A30-0B62-11D0-A39B-00A0C90348F6", decode_script_command},
    {"D6E229DC-35DA-11D1-9034-00A0C90349BE", decode_bitrate_mutual_exclusion},
    {"A08649CF-4775-4670-8A16-6E35357566CD", decode_advanced_mutual_exclusion},
    {"D1465A40-5A79-4338-B71B-E36B8FD6C249", decode_group_mutual_exclusion},
    {"D4FED15B-88D3-454F-81F0-ED5C45999E24", decode_stream_prioritization},
    {"A69609E6-517B-11D2-B6AF-00C04FD908E9", decode_bandwidth_sharing},
    {"D6E229DF-35DA-11D1-9034-00A0C90349BE", decode_index_parameters},
    {"6B203BAD-3F11-4E84-ACA8-D7613DE2CFA7", decode_index_parameters},
    {"F55E496D-9797-4B5D-8C8B-604DFE9BFB24", decode_index_parameters},
    {"26F18B5D-4584-47EC-9F5F-0E651F0452C9", decode_compatibility},
    {"1806D474-CADF-4509-A4BA-9AABCB96AAE8", decode_padding},
    {"75B22635-668E-11CF-A6D9-00AA0062CE6C", decode_error_correction},
    {"2211B3FB-BD23-11D2-B4B7-00A0C955FC6E", decode_content_encryption},
    {"298AE614-2622-4C17-B935-DAE07EE9289C", decode_extended_content_encryption},
    {"2211B3FC-BD23-11D2-B4B7-00A0C955FC6E", decode_digital_signature},
    {"2211B3FA-BD23-11D2-B4B7-00A0C955FC6E", decode_content_branding},
    {"33000890-E5B1-11CF-89F4-00A0C90349CB", decode_simple_index},
    {"D6E229D3-35DA-11D1-9034-00A0C90349BE", decode_index},
    {"FEB103F8-12AD-4C64-840F-2A1D2F7AD48C", decode_media_object_index},
    {"3CB73FD0-0C4A-4803-953D-EDF7B6228F0C", decode_timecode_index},
    {"BE7ACFCB-97A9-42E8-9C71-999491E3AFAC", decode_xmp},
};

}  // namespace

// Finds the decoder by GUID, runs it on a fresh reader and then copies the budget's state into the
// model. An unknown GUID leaves the model untouched.
bool decode_object(const ObjectBody &object, DecodeContext &context) {
    // A null body is accepted when nothing was kept, because the reader then refuses a read of one
    // or more bytes before touching the pointer.
    if (object.guid == nullptr || (object.body == nullptr && object.kept > 0)) return false;
    const std::string guid = guid_text(object.guid);
    for (const auto &entry : kDecoders) {
        if (guid != entry.guid) continue;
        // ByteReader subtracts its position from kept and needs kept <= size, so a body with 50
        // bytes kept and a size of 40 is cut to 40. The copy is declared before the reader, which
        // refers to it.
        ObjectBody bounded = object;
        if (bounded.kept > bounded.size) bounded.kept = bounded.size;
        ByteReader reader(bounded, context, object_name(object.guid));
        entry.decode(reader);
        // The budget is shared through the context, so this is the running total and not this
        // object's share.
        context.model.memory_used = context.budget.used();
        if (context.budget.exhausted()) context.model.budget_exhausted = true;
        return true;
    }
    return false;
}

// A stream added here has a zero type_guid, which is how stream_declared() later recognises it as
// only named so far. Do not hold the returned reference across another call that may add or move
// streams.
Stream &stream_numbered(Model &model, uint8_t number) {
    for (Stream &stream : model.streams)
        if (stream.number == number) return stream;
    model.streams.emplace_back();
    model.streams.back().number = number;
    return model.streams.back();
}

// Keeps declared streams as a block at the front. The caller has to set type_guid on the result,
// since until then the stream still counts as undeclared and the next declaration would be placed
// before it.
Stream &stream_declared(Model &model, uint8_t number) {
    // Streams with their Stream Properties come first, in the order of those
    // objects; the rest were only named so far (by Stream Bitrate Properties,
    // say) and follow.
    auto &streams = model.streams;
    const auto declared = [](const Stream &s) { return s.type_guid != Guid{}; };
    // The first undeclared stream, or the end when there is none; this is where the next declared
    // one belongs.
    const auto boundary = std::find_if_not(streams.begin(), streams.end(), declared);
    const auto found = std::find_if(streams.begin(), streams.end(),
                                    [&](const Stream &s) { return s.number == number; });
    // Never mentioned before, so a new stream goes in at the boundary and the undeclared ones move
    // back by one.
    if (found == streams.end()) {
        Stream &stream = *streams.emplace(boundary);
        stream.number = number;
        return stream;
    }
    // A repeated declaration of the same number gets the existing stream, in its old place.
    if (declared(*found) || found < boundary) return *found;
    // Moves the one stream to the boundary and shifts those between back by one, keeping their
    // order. With 1 and 2 declared and 5 and 3 only named, declaring 3 turns 1, 2, 5, 3 into 1, 2,
    // 3, 5. What was already recorded for the stream moves with it.
    std::rotate(boundary, found, found + 1);
    return *boundary;
}

}  // namespace asf_inspect
