// The Header Object and the objects it holds: the two containers (Header and
// Header Extension), File Properties, Stream Properties, the bitrate objects
// and padding. Every other header object reaches raw_object by name.
#include "asf_demux_private.h"

// Turns the body of the Header Object into callbacks and stored file properties. GUID_do picks a
// handler from a table, and the handler reads its fields in input order, counting them in
// position_in_object; Size includes the 24 header bytes already read, so a body ends at Size - 24.
// The two containers call GUID_do again for their children, which is how nesting arises. Callbacks
// fire while an object is still being read, so the caller may hold data from an object whose
// closing length check then fails. A failed check leaves by longjmp, and nothing after it in the
// handler runs.
static const char kUnit[] = "asf_header";

// Each function names, in `function`, the handler its checks report: a
// helper reports the handler it works for.
#define REQUIRE(condition, text) require(state, (condition), kUnit, function, (text))

// The table below stores the addresses of these handlers, and parse_ASF_Header_Extension_Object in
// turn walks that table, so the handlers must be declared ahead of it.
static void parse_ASF_File_Properties_Object(asf_demux_state *, const GUID_entry *, uint64_t);
static void parse_ASF_Stream_Properties_Object(asf_demux_state *, const GUID_entry *, uint64_t);
static void parse_ASF_Stream_Bitrate_Properties_Object(asf_demux_state *, const GUID_entry *,
                                                       uint64_t);
static void parse_ASF_Bitrate_Mutual_Exclusion_Object(asf_demux_state *, const GUID_entry *,
                                                      uint64_t);
static void parse_ASF_Header_Extension_Object(asf_demux_state *, const GUID_entry *, uint64_t);
static void parse_ASF_Padding_Object(asf_demux_state *, const GUID_entry *, uint64_t);

// Rows 0..12 form the Header Object's table; the Header Extension Object's
// table holds all 24 rows.
static const GUID_entry Header_Extension_Object_GUID[] = {
    {"ASF_File_Properties_Object",
     ASF_GUID(0x8CABDCA1, 0xA947, 0x11CF, 0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65),
     parse_ASF_File_Properties_Object},
    {"ASF_Stream_Properties_Object",
     ASF_GUID(0xB7DC0791, 0xA9B7, 0x11CF, 0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65),
     parse_ASF_Stream_Properties_Object},
    {"ASF_Stream_Bitrate_Properties_Object",
     ASF_GUID(0x7BF875CE, 0x468D, 0x11D1, 0x8D, 0x82, 0x00, 0x60, 0x97, 0xC9, 0xA2, 0xB2),
     parse_ASF_Stream_Bitrate_Properties_Object},
    {"ASF_Content_Description_Object",
     ASF_GUID(0x75B22633, 0x668E, 0x11CF, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C),
     GUID_unimplemented},
    {"ASF_Encoded_Content_Encryption_Object",
     ASF_GUID(0x298AE614, 0x2622, 0x4C17, 0xB9, 0x35, 0xDA, 0xE0, 0x7E, 0xE9, 0x28, 0x9C),
     GUID_unimplemented},
    {"ASF_Script_Command_Object",
     ASF_GUID(0x1EFB1A30, 0x0B62, 0x11D0, 0xA3, 0x9B, 0x00, 0xA0, 0xC9, 0x03, 0x48, 0xF6),
     GUID_unimplemented},
    {"ASF_Marker_Object",
     ASF_GUID(0xF487CD01, 0xA951, 0x11CF, 0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65),
     GUID_unimplemented},
    {"ASF_Header_Extension_Object",
     ASF_GUID(0x5FBF03B5, 0xA92E, 0x11CF, 0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65),
     parse_ASF_Header_Extension_Object},
    {"ASF_Bitrate_Mutual_Exclusion_Object",
     ASF_GUID(0xD6E229DC, 0x35DA, 0x11D1, 0x90, 0x34, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xBE),
     parse_ASF_Bitrate_Mutual_Exclusion_Object},
    {"ASF_Codec_List_Object",
     ASF_GUID(0x86D15240, 0x311D, 0x11D0, 0xA3, 0xA4, 0x00, 0xA0, 0xC9, 0x03, 0x48, 0xF6),
     GUID_unimplemented},
    {"ASF_Extended_Content_Description_Object",
     ASF_GUID(0xD2D0A440, 0xE307, 0x11D2, 0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50),
     GUID_unimplemented},
    {"ASF_Error_Correction_Object",
     ASF_GUID(0x75B22635, 0x668E, 0x11CF, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C),
     GUID_unimplemented},
    {"ASF_Padding_Object",
     ASF_GUID(0x1806D474, 0xCADF, 0x4509, 0xA4, 0xBA, 0x9A, 0xAB, 0xCB, 0x96, 0xAA, 0xE8),
     parse_ASF_Padding_Object},
    {"ASF_Extended_Stream_Properties_Object",
     ASF_GUID(0x14E6A5CB, 0xC672, 0x4332, 0x83, 0x99, 0xA9, 0x69, 0x52, 0x06, 0x5B, 0x5A),
     GUID_unimplemented},
    {"ASF_Advanced_Mutual_Exclusion_Object",
     ASF_GUID(0xA08649CF, 0x4775, 0x4670, 0x8A, 0x16, 0x6E, 0x35, 0x35, 0x75, 0x66, 0xCD),
     GUID_unimplemented},
    {"ASF_Group_Mutual_Exclusion_Object",
     ASF_GUID(0xD1465A40, 0x5A79, 0x4338, 0xB7, 0x1B, 0xE3, 0x6B, 0x8F, 0xD6, 0xC2, 0x49),
     GUID_unimplemented},
    {"ASF_Stream_Prioritization_Object",
     ASF_GUID(0xD4FED15B, 0x88D3, 0x454F, 0x81, 0xF0, 0xED, 0x5C, 0x45, 0x99, 0x9E, 0x24),
     GUID_unimplemented},
    {"ASF_Bandwidth_Sharing_Object",
     ASF_GUID(0xA69609E6, 0x517B, 0x11D2, 0xB6, 0xAF, 0x00, 0xC0, 0x4F, 0xD9, 0x08, 0xE9),
     GUID_unimplemented},
    {"ASF_Language_List_Object",
     ASF_GUID(0x7C4346A9, 0xEFE0, 0x4BFC, 0xB2, 0x29, 0x39, 0x3E, 0xDE, 0x41, 0x5C, 0x85),
     GUID_unimplemented},
    {"ASF_Metadata_Object",
     ASF_GUID(0xC5F8CBEA, 0x5BAF, 0x4877, 0x84, 0x67, 0xAA, 0x8C, 0x44, 0xFA, 0x4C, 0xCA),
     GUID_unimplemented},
    {"ASF_Metadata_Library_Object",
     ASF_GUID(0x44231C94, 0x9498, 0x49D1, 0xA1, 0x41, 0x1D, 0x13, 0x4E, 0x45, 0x70, 0x54),
     GUID_unimplemented},
    {"ASF_Index_Parameters_Object",
     ASF_GUID(0xD6E229DF, 0x35DA, 0x11D1, 0x90, 0x34, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xBE),
     GUID_unimplemented},
    {"ASF_Media_Object_Index_Parameters_Obj",
     ASF_GUID(0x6B203BAD, 0x3F11, 0x4E84, 0xAC, 0xA8, 0xD7, 0x61, 0x3D, 0xE2, 0xCF, 0xA7),
     GUID_unimplemented},
    {"ASF_Timecode_Index_Parameters_Object",
     ASF_GUID(0xF55E496D, 0x9797, 0x4B5D, 0x8C, 0x8B, 0x60, 0x4D, 0xFE, 0x9B, 0xFB, 0x24),
     GUID_unimplemented},
};

// The smaller table is the start of the larger one, so row order matters: padding, row 12, is the
// last row the Header Object can match. A row inserted above padding would push it out of reach
// unless the count of 13 grew with it, while rows added at the end concern only the Header
// Extension Object.
static const GUID_entry *const Header_Object_GUID = Header_Extension_Object_GUID;
static const int32_t Header_Object_GUID_count = 13;
// Derived from the array, so a row appended to the table is covered without a second edit.
static const int32_t Header_Extension_Object_GUID_count =
    (int32_t)(sizeof Header_Extension_Object_GUID / sizeof Header_Extension_Object_GUID[0]);

// The media records are values to compare a Stream Type with, not table rows. GUID_equal looks at
// the guid bytes alone, and no dispatch goes through these records, so their handler stays null.
static const GUID_entry ASF_Audio_Media_GUID = {
    "ASF_Audio_Media",
    ASF_GUID(0xF8699E40, 0x5B4D, 0x11CF, 0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B), nullptr};
static const GUID_entry ASF_Video_Media_GUID = {
    "ASF_Video_Media",
    ASF_GUID(0xBC19EFC0, 0x5B4D, 0x11CF, 0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B), nullptr};
static const GUID_entry ASF_Command_Media_GUID = {
    "ASF_Command_Media",
    ASF_GUID(0x59DACFC0, 0x59E6, 0x11D0, 0xA3, 0xAC, 0x00, 0xA0, 0xC9, 0x03, 0x48, 0xF6), nullptr};
// The one exclusion type that is told apart; it sets the flag passed to the mutual_exclusion
// callback.
static const GUID_entry ASF_Mutex_Bitrate_GUID = {
    "ASF_Mutex_Bitrate",
    ASF_GUID(0xD6E22A01, 0x35DA, 0x11D1, 0x90, 0x34, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xBE), nullptr};

// Dispatches nested objects until the container's body is used up.
static void walk_container(asf_demux_state *state, uint64_t *position_in_object, uint64_t Size,
                           const GUID_entry *table, int32_t count) {
    while (*position_in_object < Size - 24) GUID_do(state, position_in_object, table, count);
}

// Reads the 6 fixed bytes of the body and leaves the rest to the children. Children are not cut to
// the container's size while they are read; the check after the walk finds one that runs past the
// end.
void parse_ASF_Header_Object(asf_demux_state *state, const GUID_entry *, uint64_t Size) {
    // Must be static: format_error keeps the pointer in the error record, and the caller reads it
    // after longjmp has discarded this frame.
    static const char function[] = "parse_ASF_Header_Object";
    // 24 header bytes plus 4, 1 and 1 for the fixed fields. Checked before anything else, so that
    // Size - 24 cannot wrap around in the walk and in the closing check.
    REQUIRE(Size >= 30, "Size >= 30");
    uint64_t position_in_object = 0;
    (void)DWORD_get(state, &position_in_object);  // Number_of_Header_Objects: the walk does not count
    (void)BYTE_get(state, &position_in_object);   // Reserved1
    // The read is part of the condition, so the byte is consumed whether or not the check holds,
    // and a reported error offset lies just behind it.
    REQUIRE(BYTE_get(state, &position_in_object) == 0x02,
            "BYTE_get(asf_demux_state, &position_in_object) == 0x02");
    // The position already stands at 6, so the fixed fields count towards the body. With Size 130
    // the body is 106 bytes: children of 60 and 40 bytes bring the position to 66 and then 106,
    // and the walk stops. With Size 30 there is no room for children and GUID_do is not called.
    walk_container(state, &position_in_object, Size, Header_Object_GUID, Header_Object_GUID_count);
    // The walk ends at or beyond the end of the body, and only the exact end is accepted. With
    // Size 130, children of 60 and 50 bytes would leave the position at 116 and fail here.
    REQUIRE(position_in_object == Size - 24, "position_in_object == Size - 24");
}

// Works like the Header Object's handler but with the full table, which contains the row for this
// same handler. An extension inside an extension therefore recurses through walk_container and
// GUID_do, and the depth counter in the state bounds that recursion.
static void parse_ASF_Header_Extension_Object(asf_demux_state *state, const GUID_entry *,
                                              uint64_t Size) {
    static const char function[] = "parse_ASF_Header_Extension_Object";
    // Each level of nesting costs stack; a hostile file must not exhaust it.
    REQUIRE(state->header_extension_depth < ASF_MAX_HEADER_EXTENSION_DEPTH,
            ASF_HEADER_EXTENSION_DEPTH_CONDITION);
    // 24 header bytes plus 16, 2 and 4 for the fixed fields; it also keeps Size - 46 below from
    // wrapping around.
    REQUIRE(Size >= 46, "Size >= 46");
    uint64_t position_in_object = 0;
    BYTES_skip(state, &position_in_object, 16);  // Reserved_Field_1
    REQUIRE(WORD_get(state, &position_in_object) == 0x06,
            "WORD_get(asf_demux_state, &position_in_object) == 0x06");
    // Widened to 64 bits so that it is compared with the whole of Size - 46. The field itself has
    // 32 bits, so an object too large for it fails the check instead of matching by its low half.
    const uint64_t Header_Extension_Data_Size = DWORD_get(state, &position_in_object);
    REQUIRE(Header_Extension_Data_Size == Size - 46, "Header_Extension_Data_Size == Size - 46");
    // Counts this object as open only while its children are walked. The test above sees the
    // number of enclosing extensions, 0 to 15 when it passes, so 16 levels may be open and a
    // seventeenth fails.
    state->header_extension_depth++;
    walk_container(state, &position_in_object, Size, Header_Extension_Object_GUID,
                   Header_Extension_Object_GUID_count);
    // Without this, extensions that follow one another would add up as if they were nested. When
    // the run ends inside the walk this line is jumped over, which is why asf_demux sets the
    // counter to 0 at the start of a run.
    state->header_extension_depth--;
    REQUIRE(position_in_object == Size - 24, "position_in_object == Size - 24");
}

// The content is dropped without a callback, but it still has to be consumed, because the next
// object starts right behind it.
static void parse_ASF_Padding_Object(asf_demux_state *state, const GUID_entry *, uint64_t Size) {
    uint64_t position_in_object = 0;
    BYTES_skip(state, &position_in_object, Size - 24);
}

// Stores the values kept in the state as they are read and holds the rest in locals for the
// callback. A later File Properties Object overwrites the values of an earlier one.
static void parse_ASF_File_Properties_Object(asf_demux_state *state, const GUID_entry *,
                                             uint64_t Size) {
    static const char function[] = "parse_ASF_File_Properties_Object";
    // 24 header bytes, the 16-byte File_ID, six 8-byte fields and four 4-byte fields: 24 + 16 + 48
    // + 16 = 104.
    REQUIRE(Size >= 104, "Size >= 104");
    uint64_t position_in_object = 0;
    File_ID_get(state, &position_in_object, state->File_ID);
    state->File_Size = QWORD_get(state, &position_in_object);
    // Not const, like the two durations below, because the broadcast flag that may clear it comes
    // later in the object.
    uint64_t Creation_Date = QWORD_get(state, &position_in_object);
    state->Data_Packets_Count = QWORD_get(state, &position_in_object);
    uint64_t Play_Duration = QWORD_get(state, &position_in_object);
    uint64_t Send_Duration = QWORD_get(state, &position_in_object);
    state->Preroll = QWORD_get(state, &position_in_object);
    const uint32_t Flags = DWORD_get(state, &position_in_object);
    state->Minimum_Data_Packet_Size = DWORD_get(state, &position_in_object);
    state->Maximum_Data_Packet_Size = DWORD_get(state, &position_in_object);
    const uint32_t Maximum_Bitrate = DWORD_get(state, &position_in_object);
    // Bit 0 is broadcast and bit 1 is seekable: Flags of 2 gives 0 and 1, Flags of 3 gives 1 and
    // 1. Higher bits are ignored.
    state->Broadcast_Flag = Flags & 1;
    state->Seekable_Flag = (Flags >> 1) & 1;
    // Runs before the callback, so the caller and the state agree on the zeros. Preroll, the
    // packet sizes and the bitrate keep the values read.
    if (state->Broadcast_Flag) {
        // A live stream has no size, date, count or duration yet.
        state->File_Size = 0;
        state->Data_Packets_Count = 0;
        Creation_Date = 0;
        Play_Duration = 0;
        Send_Duration = 0;
    }
    if (state->callbacks->file_properties)
        state->callbacks->file_properties(
            state->user_context, state->File_Size, Creation_Date, state->Data_Packets_Count,
            Play_Duration, Send_Duration, state->Preroll, state->Minimum_Data_Packet_Size,
            state->Maximum_Data_Packet_Size, Maximum_Bitrate, state->Broadcast_Flag,
            state->Seekable_Flag);
    // The object has no variable part, so this accepts a Size of exactly 104. A larger one fails
    // only here, after the callback has been made.
    REQUIRE(position_in_object == Size - 24, "position_in_object == Size - 24");
}

// Hands `length` bytes of type-specific data to GUID_unimplemented under
// `entry`, which counts on its own counter.
static void pass_type_specific_data(asf_demux_state *state, uint64_t *position_in_object,
                                    const GUID_entry *entry, uint32_t length) {
    // A handler expects a Size that includes the 24-byte object header, which this data does not
    // have, so 24 is added: 100 bytes of data are passed as Size 124. The cast comes first because
    // a length near the 32-bit limit would wrap if added in 32 bits.
    GUID_unimplemented(state, entry, (uint64_t)length + 24);
    *position_in_object += length;
}

// What audio_stream and video_stream are told with every chunk of codec data.
struct audio_stream_record {
    // Carried in the record because a chunk function receives only the context pointer and the
    // chunk, yet needs the callbacks and the user context.
    asf_demux_state *state;
    uint8_t Stream_Number;
    uint16_t Codec_ID_Format_Tag;
    uint16_t Number_of_Channels;
    uint32_t Samples_Per_Second;
    uint32_t Average_Number_of_Bytes_Per_Second;
    uint16_t Block_Alignment;
    uint16_t Bits_Per_Sample;
    uint16_t Codec_Specific_Data_Size;
};

// Adapts the audio_stream callback to the chunk_function type. The context must point to an
// audio_stream_record, since the cast cannot check it. Narrowing chunk_length loses nothing: a
// chunk is no longer than the codec data, whose size has 16 bits.
static void audio_stream_chunk(const void *context, const uint8_t *chunk, uint64_t chunk_length) {
    const audio_stream_record *r = static_cast<const audio_stream_record *>(context);
    r->state->callbacks->audio_stream(r->state->user_context, r->Stream_Number,
                                      r->Codec_ID_Format_Tag, r->Number_of_Channels,
                                      r->Samples_Per_Second,
                                      r->Average_Number_of_Bytes_Per_Second, r->Block_Alignment,
                                      r->Bits_Per_Sample, chunk, (uint32_t)chunk_length,
                                      r->Codec_Specific_Data_Size);
}

struct video_stream_record {
    asf_demux_state *state;
    uint8_t Stream_Number;
    uint32_t Compression_ID;
    uint32_t Image_Width;
    uint32_t Image_Height;
    uint32_t Codec_Specific_Data_Size;
};

// The video counterpart, for a video_stream_record. The codec data size has 32 bits here, so a
// chunk length still fits the narrowed type.
static void video_stream_chunk(const void *context, const uint8_t *chunk, uint64_t chunk_length) {
    const video_stream_record *r = static_cast<const video_stream_record *>(context);
    r->state->callbacks->video_stream(r->state->user_context, r->Stream_Number, r->Compression_ID,
                                      r->Image_Width, r->Image_Height, chunk,
                                      (uint32_t)chunk_length, r->Codec_Specific_Data_Size);
}

// Reads 18 bytes of fixed fields, then as many bytes of codec data as the last field states. The
// caller's counter is advanced by all of it, whichever of the three ways below is taken.
static void read_audio_stream(asf_demux_state *state, uint64_t *position_in_object,
                              uint8_t Stream_Number) {
    const uint16_t Codec_ID_Format_Tag = WORD_get(state, position_in_object);
    const uint16_t Number_of_Channels = WORD_get(state, position_in_object);
    const uint32_t Samples_Per_Second = DWORD_get(state, position_in_object);
    const uint32_t Average_Number_of_Bytes_Per_Second = DWORD_get(state, position_in_object);
    const uint16_t Block_Alignment = WORD_get(state, position_in_object);
    const uint16_t Bits_Per_Sample = WORD_get(state, position_in_object);
    const uint16_t Codec_Specific_Data_Size = WORD_get(state, position_in_object);
    const asf_demux_callbacks *callbacks = state->callbacks;
    // Without a callback the codec data must still be consumed, or the error correction data would
    // be read from the wrong place.
    if (!callbacks->audio_stream) {
        BYTES_skip(state, position_in_object, Codec_Specific_Data_Size);
        return;
    }
    if (Codec_Specific_Data_Size == 0) {
        // Announced like a video stream without codec data (PCM has none).
        callbacks->audio_stream(state->user_context, Stream_Number, Codec_ID_Format_Tag,
                                Number_of_Channels, Samples_Per_Second,
                                Average_Number_of_Bytes_Per_Second, Block_Alignment,
                                Bits_Per_Sample, nullptr, 0, 0);
        return;
    }
    // Lives on this stack frame, which is enough because the chunks are delivered before
    // BYTES_split_each returns.
    const audio_stream_record record = {state,
                                        Stream_Number,
                                        Codec_ID_Format_Tag,
                                        Number_of_Channels,
                                        Samples_Per_Second,
                                        Average_Number_of_Bytes_Per_Second,
                                        Block_Alignment,
                                        Bits_Per_Sample,
                                        Codec_Specific_Data_Size};
    // Codec data that spans input buffers arrives in several callbacks. Each repeats the stream's
    // fields and the total size, so the caller can tell when the chunks add up to the whole.
    BYTES_split_each<audio_stream_chunk>(state, position_in_object, Codec_Specific_Data_Size,
                                         &record);
}

// Reads 11 bytes of fixed fields, then a 40-byte bitmap header, then the codec data. The header is
// the 4-byte size, width and height, two 2-byte fields, Compression_ID and the 20 bytes skipped.
static void read_video_stream(asf_demux_state *state, uint64_t *position_in_object,
                              uint8_t Stream_Number) {
    static const char function[] = "parse_ASF_Stream_Properties_Object";
    const uint32_t Encoded_Image_Width = DWORD_get(state, position_in_object);
    const uint32_t Encoded_Image_Height = DWORD_get(state, position_in_object);
    const uint8_t Reserved_Flags = BYTE_get(state, position_in_object);
    REQUIRE(Reserved_Flags == 2, "Reserved_Flags == 2");
    (void)WORD_get(state, position_in_object);  // Format_Data_Size: the bitmap header says it
    const uint32_t Bitmap_Format_Data_Size = DWORD_get(state, position_in_object);
    const uint32_t Image_Width = DWORD_get(state, position_in_object);
    const uint32_t Image_Height = DWORD_get(state, position_in_object);
    // The image size is stored twice, ahead of the bitmap header and inside it. Requiring both to
    // agree lets a single pair be passed on.
    REQUIRE(Image_Width == Encoded_Image_Width, "Image_Width == Encoded_Image_Width");
    REQUIRE(Image_Height == Encoded_Image_Height, "Image_Height == Encoded_Image_Height");
    (void)WORD_get(state, position_in_object);   // Reserved
    (void)WORD_get(state, position_in_object);   // Bits_Per_Pixel_Count
    const uint32_t Compression_ID = DWORD_get(state, position_in_object);
    BYTES_skip(state, position_in_object, 20);   // Image_Size .. Important_Colors_Count
    // A size below the 40-byte bitmap header would wrap the codec data length
    // to about 4 GiB and hand out the following objects as codec data.
    REQUIRE(Bitmap_Format_Data_Size >= 40, "Bitmap_Format_Data_Size >= 40");
    // Bitmap_Format_Data_Size counts the bitmap header too: 40 means no codec data, 52 means 12
    // bytes of it.
    const uint32_t Codec_Specific_Data_Size = Bitmap_Format_Data_Size - 40;
    const asf_demux_callbacks *callbacks = state->callbacks;
    if (!callbacks->video_stream) {
        BYTES_skip(state, position_in_object, Codec_Specific_Data_Size);
        return;
    }
    // BYTES_split_each makes no call for an empty run, so without this branch a stream that has no
    // codec data would not be announced at all.
    if (Codec_Specific_Data_Size == 0) {
        callbacks->video_stream(state->user_context, Stream_Number, Compression_ID, Image_Width,
                                Image_Height, nullptr, 0, 0);
        return;
    }
    const video_stream_record record = {state,         Stream_Number, Compression_ID,
                                        Image_Width,   Image_Height,  Codec_Specific_Data_Size};
    BYTES_split_each<video_stream_chunk>(state, position_in_object, Codec_Specific_Data_Size,
                                         &record);
}

// Reads the 54 bytes common to all stream types, lets the stream type decide how the type-specific
// data is read, then skips the error correction data. For example, audio with 10 bytes of codec
// data and no error correction data takes 54 + 18 + 10 = 82 bytes, which requires a Size of 106.
static void parse_ASF_Stream_Properties_Object(asf_demux_state *state, const GUID_entry *,
                                               uint64_t Size) {
    static const char function[] = "parse_ASF_Stream_Properties_Object";
    // 24 header bytes plus 16 + 16 + 8 + 4 + 4 + 2 + 4 bytes of common fields.
    REQUIRE(Size >= 78, "Size >= 78");
    uint64_t position_in_object = 0;
    GUID_entry Stream_Type;
    GUID_entry Error_Correction_Type;
    GUID_get(state, &position_in_object, &Stream_Type, "Stream Type", nullptr);
    // Not compared with anything; reading it moves the position on to the fields behind it.
    GUID_get(state, &position_in_object, &Error_Correction_Type, "Error_Correction_Type", nullptr);
    (void)QWORD_get(state, &position_in_object);  // Time_Offset
    const uint32_t Type_Specific_Data_Length = DWORD_get(state, &position_in_object);
    const uint32_t Error_Correction_Data_Length = DWORD_get(state, &position_in_object);
    const uint16_t Flags = WORD_get(state, &position_in_object);
    const uint8_t Stream_Number = Flags & 0x7F;
    // Bits 7 to 14 must be zero, while bit 15 is left free. Flags of 0x8002 passes as stream 2;
    // 0x0082 has bit 7 set and fails.
    REQUIRE(((Flags >> 7) & 255) == 0, "((Flags >> 7) & 255) == 0");
    (void)DWORD_get(state, &position_in_object);  // Reserved
    // Audio and video take their length from the fields inside the data; Type_Specific_Data_Length
    // sets the length only where the data is passed on raw.
    if (GUID_equal(&Stream_Type, &ASF_Audio_Media_GUID))
        read_audio_stream(state, &position_in_object, Stream_Number);
    else if (GUID_equal(&Stream_Type, &ASF_Video_Media_GUID))
        read_video_stream(state, &position_in_object, Stream_Number);
    else if (GUID_equal(&Stream_Type, &ASF_Command_Media_GUID))
        pass_type_specific_data(state, &position_in_object, &ASF_Command_Media_GUID,
                                Type_Specific_Data_Length);
    else  // image, file transfer, binary...: raw, under the stream type's GUID
        pass_type_specific_data(state, &position_in_object, &Stream_Type,
                                Type_Specific_Data_Length);
    BYTES_skip(state, &position_in_object, Error_Correction_Data_Length);
    // The lengths read along the way are not checked against Size one by one. A wrong one shows up
    // here as a position before or beyond the end of the body, after the callbacks have been made.
    REQUIRE(position_in_object == Size - 24, "position_in_object == Size - 24");
}

// The body is a 2-byte count and 6 bytes per record, so 2 records take 14 bytes and need a Size of
// 38. The count drives the loop and Size is consulted only at the end, so a count that does not
// fit is found after its records have been reported.
static void parse_ASF_Stream_Bitrate_Properties_Object(asf_demux_state *state,
                                                       const GUID_entry *, uint64_t Size) {
    static const char function[] = "parse_ASF_Stream_Bitrate_Properties_Object";
    uint64_t position_in_object = 0;
    const uint16_t Bitrate_Records_Count = WORD_get(state, &position_in_object);
    for (uint32_t i = 0; i < Bitrate_Records_Count; i++) {
        // Both fields are read even when no callback is set, because the position has to reach the
        // end of the body. Only the low 7 bits of Flags, the stream number, are passed on.
        const uint16_t Flags = WORD_get(state, &position_in_object);
        const uint32_t Average_Bitrate = DWORD_get(state, &position_in_object);
        if (state->callbacks->stream_bitrate)
            state->callbacks->stream_bitrate(state->user_context, Flags & 0x7F, Average_Bitrate);
    }
    REQUIRE(position_in_object == Size - 24, "position_in_object == Size - 24");
}

// Reports each stream number in its own callback. The calls for one object share the same index
// and stream count, so the caller can put the group together again.
static void parse_ASF_Bitrate_Mutual_Exclusion_Object(asf_demux_state *state,
                                                      const GUID_entry *, uint64_t Size) {
    static const char function[] = "parse_ASF_Bitrate_Mutual_Exclusion_Object";
    uint64_t position_in_object = 0;
    GUID_entry Exclusion_Type;
    GUID_get(state, &position_in_object, &Exclusion_Type, "", nullptr);
    // 1 for the bitrate type and 0 for every other GUID; an unknown type is not an error.
    const uint8_t Bitrate_Exclusion_Flag = GUID_equal(&Exclusion_Type, &ASF_Mutex_Bitrate_GUID);
    const uint16_t Stream_Numbers_Count = WORD_get(state, &position_in_object);
    for (uint32_t i = 0; i < Stream_Numbers_Count; i++) {
        const uint16_t word = WORD_get(state, &position_in_object);
        if (state->callbacks->mutual_exclusion)
            state->callbacks->mutual_exclusion(state->user_context, state->mutual_exclusion_count,
                                               Stream_Numbers_Count, Bitrate_Exclusion_Flag,
                                               word & 0x7F);
    }
    // Advances once per object, even when the object lists no streams or no callback is set, so
    // the index stays the object's place in the input. It has to follow the loop, whose calls must
    // all carry the same value.
    state->mutual_exclusion_count++;
    // The body is 16 + 2 bytes and 2 per stream: 3 streams make 24 bytes and a Size of 48.
    REQUIRE(position_in_object == Size - 24, "position_in_object == Size - 24");
}
