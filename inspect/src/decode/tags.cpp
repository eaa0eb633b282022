// The tag objects (Content Description, Extended Content Description,
// Metadata, Metadata Library with their typed values and WM/Picture), the
// Codec List, the Marker and the Script Command Objects.
#include <cstring>

#include "decoders.h"
#include "keep.h"
#include "asf_inspect/names.h"
#include "text/text.h"

namespace asf_inspect {

namespace {

// The limit given to keep_bytes when a picture is to be kept in full rather than cut for display.
constexpr uint64_t kWhole = UINT64_MAX;

// Length of UTF-16 text up to and including its NUL unit, or `length` when none.
uint64_t nul_terminated(const uint8_t *data, uint64_t length) {
    // Looks at whole 2-byte units only, so a zero high byte followed by a zero low byte is not
    // taken for the end. The bytes 41 00 00 00 42 00 give 4. With an odd length the last byte is
    // never paired with one past the end.
    for (uint64_t i = 0; i + 1 < length; i += 2)
        if (data[i] == 0 && data[i + 1] == 0) return i + 2;
    return length;
}

// Reads the value with a reader of its own, whose positions count from the value's first byte. Any
// field that cannot be read ends the decoding without a picture; the attribute itself is still
// stored by the caller.
void decode_picture(ByteReader &parent, const uint8_t *data, uint64_t length,
                    const Attribute &attribute) {
    DecodeContext &context = parent.context();
    const ObjectBody body = parent.field_body(data, length);
    ByteReader reader(body, context, parent.object(), "the WM/Picture value's end");
    Picture picture;
    picture.source = attribute.source;
    picture.stream = attribute.stream;
    uint32_t picture_size = 0;
    const uint8_t *mime = nullptr, *description = nullptr, *bytes = nullptr;
    reader.u8("Picture_Type", picture.picture_type);
    reader.u32("Picture_Data_Length", picture_size);
    // The text lengths below are found by scanning from the reader's position, so the fixed fields
    // must have been read first.
    if (!reader.ok()) return;
    // Neither text has a length field: each runs to its NUL, which is included in the length so
    // that the next field starts right after it. Without a NUL the text takes all that is left,
    // and a picture of non-zero size then has no bytes to read.
    const uint64_t mime_length = nul_terminated(data + reader.position(), reader.left());
    if (!reader.fixed("MIME_Type", mime_length, mime)) return;
    const uint64_t description_length = nul_terminated(data + reader.position(), reader.left());
    if (!reader.fixed("Description", description_length, description)) return;
    // The 1 is where Picture_Data_Length stands, after the one-byte Picture_Type. The size is
    // declared before the two texts but its bytes come after them, so the position has to be given
    // here.
    if (!reader.bytes("Picture_Data_Length", picture_size, 1, bytes)) return;
    reader.finish();
    if (!admit_record(context, sizeof picture)) return;
    picture.mime_type = keep_utf16(context, mime, mime_length).utf8;
    picture.description = keep_utf16(context, description, description_length);
    // Without keep_pictures the Blob has no bytes but still carries the declared size, so the
    // model can tell how large the picture is.
    picture.data = context.options.keep_pictures ? keep_bytes(context, bytes, picture_size, kWhole)
                                                 : Blob{{}, picture_size};
    context.model.pictures.push_back(std::move(picture));
}

// Puts the value together byte by byte, whatever the machine's byte order: 02 01 gives 2 + 256 =
// 258. No bytes give 0, and bytes after the eighth are ignored, which keeps the shift below 64.
uint64_t little_endian(const uint8_t *data, uint64_t length) {
    uint64_t value = 0;
    for (uint64_t i = 0; i < length && i < 8; i++) value |= (uint64_t)data[i] << (8 * i);
    return value;
}

// A typed value of `length` bytes. `bool_size`: 4 in the Extended Content
// Description, 2 in the Metadata and Metadata Library Objects.
void decode_value(ByteReader &reader, uint16_t type, const uint8_t *data, uint64_t length,
                  const char *length_field, uint64_t length_at, uint64_t bool_size,
                  bool guid_allowed, Attribute &attribute) {
    DecodeContext &context = reader.context();
    Value &value = attribute.value;
    // Sets the type and checks the size before a caller reads the number. On a mismatch it reports
    // the length field and turns the value into plain bytes: a DWORD of 3 bytes is stored as type
    // bytes with the text "(3 bytes)". Callers must leave the value alone when it returns false.
    auto fixed_size = [&](Value::Type as, uint64_t size, const char *what) {
        value.type = as;
        if (length == size) return true;
        reader.problem(length_field, length_at,
                       "a " + std::string(what) + " value takes " + std::to_string(size) +
                           " bytes, not " + std::to_string(length));
        value.type = Value::Type::bytes;
        value.bytes = keep_display_bytes(context, data, length);
        value.text.utf8 = "(" + std::to_string(length) + " bytes)";
        return false;
    };
    switch (type) {
        case 0:
            value.type = Value::Type::string;
            value.text = keep_utf16(context, data, length);
            return;
        case 2:
            if (fixed_size(Value::Type::boolean, bool_size, "BOOL")) {
                // Any non-zero value counts as true, and number is stored as 0 or 1 rather than as
                // the raw value.
                value.number = little_endian(data, length) != 0;
                value.text.utf8 = value.number ? "true" : "false";
            }
            return;
        case 3:
        case 4:
        case 5: {
            static const struct {
                Value::Type type;
                uint64_t size;
                const char *name;
            } kNumbers[] = {{Value::Type::dword, 4, "DWORD"},
                            {Value::Type::qword, 8, "QWORD"},
                            {Value::Type::word, 2, "WORD"}};
            // The table is indexed by type - 3, so its rows must stay in the order of types 3, 4
            // and 5: type 5 takes row 2, a WORD of 2 bytes.
            const auto &number = kNumbers[type - 3];
            if (fixed_size(number.type, number.size, number.name)) {
                value.number = little_endian(data, length);
                value.text.utf8 = std::to_string(value.number);
            }
            return;
        }
        case 6:
            // Only the Metadata Library passes guid_allowed. In the other objects type 6 falls
            // through to the default case, where it is reported as no value type and kept as
            // bytes.
            if (guid_allowed) {
                if (fixed_size(Value::Type::guid, 16, "GUID")) {
                    std::memcpy(value.guid.data(), data, 16);
                    value.text.utf8 = guid_text(data);
                }
                return;
            }
            [[fallthrough]];
        default:
            // Type 1 is the plain byte array and shares this path without a report. An unknown
            // type is reported, yet its bytes are kept in the same way, so the attribute is not
            // lost.
            if (type != 1) {
                // The type field stands just before the length field in all three objects.
                const char *type_field = length_field == std::string("Data_Length")
                                             ? "Data_Type"
                                             : "Descriptor_Value_Data_Type";
                // The type is a 2-byte word, hence the 2: with the length field at 10, the report
                // points at 8.
                reader.problem(type_field, length_at - 2,
                               std::string(type_field) + " " + std::to_string(type) +
                                   " is no value type");
            }
            value.type = Value::Type::bytes;
            value.text.utf8 = "(" + std::to_string(length) + " bytes)";
            // Relies on the caller having set attribute.name before decode_value; otherwise
            // neither pictures nor ID3 tags would be recognised. Both are looked for only in
            // values that reach this case, not in strings or numbers.
            if (attribute.name == "WM/Picture") {
                value.bytes.size = length;  // the bytes are in Model::pictures
                decode_picture(reader, data, length, attribute);
            } else {
                value.bytes = keep_display_bytes(context, data, length);
                if (attribute.name == "ID3") decode_id3v2(reader, data, length);
            }
            return;
    }
}

std::string keep_name(DecodeContext &context, const uint8_t *data, uint64_t length) {
    return keep_utf16(context, data, length).utf8;
}

// Metadata and Metadata Library records: the same layout, but for the first
// word (Reserved, or the Language List index) and the GUID type.
void decode_metadata_records(ByteReader &reader, Attribute::Source source) {
    DecodeContext &context = reader.context();
    const bool library = source == Attribute::Source::metadata_library;
    uint16_t count = 0;
    reader.u16("Description_Records_Count", count);
    for (uint32_t i = 0; i < count && reader.ok(); i++) {
        Attribute attribute;
        attribute.source = source;
        uint16_t first = 0, name_length = 0, type = 0;
        uint32_t data_length = 0;
        const uint8_t *name = nullptr, *data = nullptr;
        reader.u16(library ? "Language_List_Index" : "Reserved", first);
        reader.u16("Stream_Number", attribute.stream);
        // Both length positions are noted while reading, because the name and the data follow only
        // after all the fixed fields, and a length that does not fit is reported at its own field.
        const uint64_t name_length_at = reader.position();
        reader.u16("Name_Length", name_length);
        reader.u16("Data_Type", type);
        const uint64_t data_length_at = reader.position();
        reader.u32("Data_Length", data_length);
        // Name and data are consumed before the record is admitted, so the `continue` below leaves
        // the reader at the next record. If either cannot be read, the start of the next record is
        // unknown and the loop ends.
        if (!reader.bytes("Name_Length", name_length, name_length_at, name) ||
            !reader.bytes("Data_Length", data_length, data_length_at, data))
            break;
        // In the Metadata Object this word is Reserved, so it is read past and not stored.
        if (library) attribute.language_index = first;
        // The name's length is in bytes of UTF-16, so half of it is its number of units:
        // "WM/Picture" with its NUL takes 22 bytes and is charged as 11.
        if (!admit_record(context, sizeof attribute + name_length / 2)) continue;
        // The name has to be in place before decode_value, which chooses the picture and ID3
        // decoding by it.
        attribute.name = keep_name(context, name, name_length);
        decode_value(reader, type, data, data_length, "Data_Length", data_length_at, 2, library,
                     attribute);
        context.model.attributes.push_back(std::move(attribute));
    }
    reader.finish();
}

}  // namespace

// All five lengths come first and the five texts after them, so lengths and their positions are
// collected in one loop and used in a second. The two name tables run parallel, in the order the
// fields have in the object.
void decode_content_description(ByteReader &reader) {
    DecodeContext &context = reader.context();
    static const char *const kNames[5] = {"Title", "Author", "Copyright", "Description",
                                          "Rating"};
    static const char *const kLengths[5] = {"Title_Length", "Author_Length", "Copyright_Length",
                                            "Description_Length", "Rating_Length"};
    uint16_t lengths[5] = {};
    uint64_t length_at[5] = {};
    for (int i = 0; i < 5; i++) {
        length_at[i] = reader.position();
        reader.u16(kLengths[i], lengths[i]);
    }
    for (int i = 0; i < 5 && reader.ok(); i++) {
        const uint8_t *text = nullptr;
        if (!reader.bytes(kLengths[i], lengths[i], length_at[i], text)) break;
        // An empty text gives no attribute, so an absent title does not show up as an empty one.
        // The text was already stepped over, so skipping does not disturb the next.
        if (lengths[i] == 0 || !admit_record(context, sizeof(Attribute))) continue;
        Attribute attribute;
        attribute.name = kNames[i];
        // The source and the value's type are not set here: these attributes rely on the defaults
        // that Attribute and Value start with.
        attribute.value.text = keep_utf16(context, text, lengths[i]);
        context.model.attributes.push_back(std::move(attribute));
    }
    reader.finish();
}

void decode_extended_content_description(ByteReader &reader) {
    DecodeContext &context = reader.context();
    uint16_t count = 0;
    reader.u16("Content_Descriptors_Count", count);
    for (uint32_t i = 0; i < count && reader.ok(); i++) {
        Attribute attribute;
        attribute.source = Attribute::Source::extended_content_description;
        uint16_t type = 0, value_length = 0;
        const uint8_t *name = nullptr, *value = nullptr;
        uint64_t name_length = 0;
        // The name length counts bytes here, hence the unit of 1, while the Codec List counts its
        // names in 2-byte characters.
        if (!reader.counted("Descriptor_Name_Length", 2, 1, name, name_length)) break;
        reader.u16("Descriptor_Value_Data_Type", type);
        const uint64_t value_length_at = reader.position();
        if (!reader.u16("Descriptor_Value_Length", value_length) ||
            !reader.bytes("Descriptor_Value_Length", value_length, value_length_at, value))
            break;
        // A refused descriptor is skipped, not the rest of the object, since its name and value
        // have been read already.
        if (!admit_record(context, sizeof attribute + name_length / 2)) continue;
        attribute.name = keep_name(context, name, name_length);
        // The 4 is the size of a BOOL in this object, and false means that type 6, a GUID, is not
        // accepted.
        decode_value(reader, type, value, value_length, "Descriptor_Value_Length",
                     value_length_at, 4, false, attribute);
        context.model.attributes.push_back(std::move(attribute));
    }
    reader.finish();
}

void decode_metadata(ByteReader &reader) {
    decode_metadata_records(reader, Attribute::Source::metadata);
}

void decode_metadata_library(ByteReader &reader) {
    decode_metadata_records(reader, Attribute::Source::metadata_library);
}

void decode_codec_list(ByteReader &reader) {
    DecodeContext &context = reader.context();
    Guid reserved{};
    uint32_t count = 0;
    // Read only to step over it; the value is not checked or kept.
    reader.guid("Reserved", reserved);
    reader.u32("Codec_Entries_Count", count);
    for (uint64_t i = 0; i < count && reader.ok(); i++) {
        Codec codec;
        const uint8_t *name = nullptr, *description = nullptr, *information = nullptr;
        uint64_t name_length = 0, description_length = 0, information_length = 0;
        reader.u16("Type", codec.type);
        // The second number is the unit the length counts: names and descriptions are in 2-byte
        // characters, so a length of 5 covers 10 bytes, while the information is in single bytes.
        if (!reader.counted("Codec_Name_Length", 2, 2, name, name_length) ||
            !reader.counted("Codec_Description_Length", 2, 2, description, description_length) ||
            !reader.counted("Codec_Information_Length", 2, 1, information, information_length))
            break;
        if (!admit_record(context, sizeof codec)) continue;
        codec.name = keep_utf16(context, name, name_length);
        codec.description = keep_utf16(context, description, description_length);
        codec.information = keep_display_bytes(context, information, information_length);
        context.model.codecs.push_back(std::move(codec));
    }
    reader.finish();
}

void decode_marker(ByteReader &reader) {
    DecodeContext &context = reader.context();
    Guid reserved{};
    uint32_t count = 0;
    uint16_t reserved2 = 0;
    const uint8_t *name = nullptr;
    uint64_t name_length = 0;
    reader.guid("Reserved", reserved);
    reader.u32("Markers_Count", count);
    reader.u16("Reserved_2", reserved2);
    // The list's name is counted in bytes, unlike the marker descriptions below. Without it the
    // start of the first marker is unknown, so the decoding ends here.
    if (!reader.counted("Name_Length", 2, 1, name, name_length)) return;
    context.model.marker_name = keep_name(context, name, name_length);
    for (uint64_t i = 0; i < count && reader.ok(); i++) {
        Marker marker;
        const uint8_t *description = nullptr;
        uint64_t description_length = 0;
        reader.u64("Offset", marker.offset);
        reader.u64("Presentation_Time", marker.presentation_time_100ns);
        // Stored for the model but not used to find the next marker: the loop goes on from where
        // the description ends.
        reader.u16("Entry_Length", marker.entry_length);
        reader.u32("Send_Time", marker.send_time_ms);
        reader.u32("Flags", marker.flags);
        // A 4-byte length in 2-byte characters, the one description length in these objects that
        // is wider than a word.
        if (!reader.counted("Marker_Description_Length", 4, 2, description, description_length))
            break;
        if (!admit_record(context, sizeof marker)) continue;
        marker.description = keep_utf16(context, description, description_length);
        context.model.markers.push_back(std::move(marker));
    }
    reader.finish();
}

void decode_script_command(ByteReader &reader) {
    DecodeContext &context = reader.context();
    Model &model = context.model;
    Guid reserved{};
    uint16_t commands = 0, types = 0;
    reader.guid("Reserved", reserved);
    reader.u16("Commands_Count", commands);
    reader.u16("Command_Types_Count", types);
    // The model has one list of type names for all Script Command Objects, while Type_Index counts
    // within its own object. If an earlier object left 2 names, first_type is 2 and index 1 here
    // means entry 3.
    const std::size_t first_type = model.script_command_types.size();
    for (uint32_t i = 0; i < types && reader.ok(); i++) {
        const uint8_t *name = nullptr;
        uint64_t length = 0;
        if (!reader.counted("Command_Type_Name_Length", 2, 2, name, length)) break;
        // Commands name their type by its place in this list: keep every place.
        if (!admit_record(context, sizeof(std::string))) {
            // Skipping a refused name, as the other loops do with their records, would shift the
            // later ones: of A, B and C without B, index 1 would name C.
            reader.stop();
            break;
        }
        model.script_command_types.push_back(keep_name(context, name, length));
    }
    for (uint32_t i = 0; i < commands && reader.ok(); i++) {
        ScriptCommand command;
        const uint8_t *name = nullptr;
        uint64_t length = 0;
        reader.u32("Presentation_Time", command.presentation_time_ms);
        reader.u16("Type_Index", command.type_index);
        if (!reader.counted("Command_Name_Length", 2, 2, name, length)) break;
        if (!admit_record(context, sizeof command)) continue;
        // The first test rejects an index past the declared types, the second one past the names
        // really read, as when the list broke off early. Such a command is still stored, with its
        // type_index but without a type name.
        if (command.type_index < types && first_type + command.type_index <
                                                  model.script_command_types.size())
            command.type = model.script_command_types[first_type + command.type_index];
        command.name = keep_utf16(context, name, length);
        model.script_commands.push_back(std::move(command));
    }
    reader.finish();
}

}  // namespace asf_inspect
