// File Properties, Stream Properties (top-level and embedded), Extended Stream
// Properties, Stream Bitrate Properties and the Language List.
#include <cstring>

#include "decoders.h"
#include "keep.h"
#include "asf_inspect/names.h"
#include "text/text.h"

namespace asf_inspect {

namespace {

constexpr uint64_t kWhole = UINT64_MAX;  // keep every byte the budget allows

// Goes through the name table, so these strings must match its spelling exactly. A GUID with
// another name, or none, gives unknown, whose data is later kept raw and not parsed.
Stream::Type stream_type(const Guid &guid) {
    const std::string name = guid_value_name(guid.data());
    if (name == "audio") return Stream::Type::audio;
    if (name == "video") return Stream::Type::video;
    if (name == "command") return Stream::Type::command;
    if (name == "jfif") return Stream::Type::jfif;
    if (name == "degradable_jpeg") return Stream::Type::degradable_jpeg;
    if (name == "file_transfer") return Stream::Type::file_transfer;
    if (name == "binary") return Stream::Type::binary;
    return Stream::Type::unknown;
}

// A length that ran past its bound, read past damage: as players, what is
// kept of the rest of the body is read instead (the format's own lengths
// bound it); the reader has said the problem. NULL when strict.
const uint8_t *rest_of(ByteReader &reader, uint64_t &length) {
    const ObjectBody &body = reader.body();
    // The body may hold fewer bytes than the object's size, so the smaller of the two is the end.
    // The rest starts where the reader stands, so this must be called straight after the failed
    // read. When NULL is returned, length is left untouched.
    const uint64_t at = reader.position(), end = std::min(body.kept, body.size);
    if (reader.context().options.strict || at >= end) return nullptr;
    length = end - at;
    return body.body + at;
}

// WAVEFORMATEX: 18 bytes, then Codec_Specific_Data_Size bytes of codec data.
void decode_audio_format(ByteReader &parent, const uint8_t *data, uint64_t length,
                         Stream &stream) {
    // A reader of its own over just this field makes its end the bound for the codec data, so a
    // wrong codec size cannot reach into the Error Correction Data that follows.
    const ObjectBody body = parent.field_body(data, length);
    ByteReader reader(body, parent.context(), parent.object(), "the Type-Specific Data's end");
    AudioFormat audio;
    reader.u16("Codec_ID_Format_Tag", audio.format_tag);
    reader.u16("Number_of_Channels", audio.channels);
    reader.u32("Samples_Per_Second", audio.samples_per_second);
    reader.u32("Average_Number_of_Bytes_Per_Second", audio.bytes_per_second);
    reader.u16("Block_Alignment", audio.block_alignment);
    reader.u16("Bits_Per_Sample", audio.bits_per_sample);
    // A bare 16-byte WAVEFORMAT has no codec data size at all.
    if (reader.ok() && reader.left() > 0) {
        uint64_t codec_size = 0;
        const uint8_t *codec = nullptr;
        if (reader.counted("Codec_Specific_Data_Size", 2, 1, codec, codec_size))
            audio.codec_data = keep_bytes(parent.context(), codec, codec_size, kWhole);
        else if ((codec = rest_of(reader, codec_size)) != nullptr)
            audio.codec_data = keep_bytes(parent.context(), codec, codec_size, kWhole);
        reader.finish();
    }
    // The raw structure is kept beside the parsed fields, whether or not the reads above
    // succeeded.
    audio.waveformatex = keep_bytes(parent.context(), data, length, kWhole);
    stream.codec = audio_codec_name(audio.format_tag);
    stream.audio = std::move(audio);
}

// Width, height, flags, Format_Data_Size, then a BITMAPINFOHEADER and codec data.
void decode_video_format(ByteReader &parent, const uint8_t *data, uint64_t length,
                         Stream &stream) {
    const ObjectBody body = parent.field_body(data, length);
    ByteReader reader(body, parent.context(), parent.object(), "the Type-Specific Data's end");
    VideoFormat video;
    uint8_t reserved_flags = 0;
    uint16_t format_size = 0;
    reader.u32("Encoded_Image_Width", video.width);
    reader.u32("Encoded_Image_Height", video.height);
    reader.u8("Reserved_Flags", reserved_flags);
    // Remembered so that a size that is too large is reported at the size field and not at the
    // data behind it.
    const uint64_t format_size_at = reader.position();
    const uint8_t *format = nullptr;
    uint64_t format_length = 0;
    bool sound_size = false;
    if (reader.u16("Format_Data_Size", format_size)) {
        // sound_size records whether the declared size fitted. If it did not, rest_of supplies
        // what is there: in a 71-byte field the format starts at offset 11, so a declared size of
        // 100 leaves 60 bytes to parse.
        sound_size = reader.bytes("Format_Data_Size", format_size, format_size_at, format);
        if (sound_size) {
            reader.finish();
            format_length = format_size;
        } else {
            format = rest_of(reader, format_length);
        }
    }
    if (format) {
        const ObjectBody format_body = reader.field_body(format, format_length);
        ByteReader bitmap(format_body, parent.context(), parent.object(), "the Format Data's end");
        // The ignored fields are still read, because each read moves the reader on towards the
        // codec data.
        uint32_t bitmap_size = 0, ignored32 = 0;
        uint16_t ignored16 = 0;
        bitmap.u32("Bitmap_Format_Data_Size", bitmap_size);
        bitmap.u32("Image_Width", ignored32);
        bitmap.u32("Image_Height", ignored32);
        bitmap.u16("Reserved", ignored16);
        bitmap.u16("Bits_Per_Pixel_Count", video.bits_per_pixel);
        bitmap.u32("Compression_ID", video.compression_id);
        for (const char *field : {"Image_Size", "Horizontal_Pixels_Per_Meter",
                                  "Vertical_Pixels_Per_Meter", "Colors_Used_Count",
                                  "Important_Colors_Count"})
            bitmap.u32(field, ignored32);
        // When all reads succeeded, exactly 40 bytes have been taken (three of 4, two of 2, then
        // six of 4), so format_length is at least 40 and the subtraction below cannot wrap.
        if (bitmap.ok()) {
            // The two sizes are compared only if the outer one fitted; otherwise its problem has
            // already been told, and a mismatch would add nothing.
            if (sound_size && bitmap_size != format_size)
                bitmap.problem("Bitmap_Format_Data_Size", 0,
                               "Bitmap_Format_Data_Size " + std::to_string(bitmap_size) +
                                   " disagrees with Format_Data_Size " +
                                   std::to_string(format_size));
            const uint8_t *codec = nullptr;
            bitmap.fixed("Codec_Specific_Data", bitmap.left(), codec);
            video.codec_data = keep_bytes(parent.context(), codec, format_length - 40u, kWhole);
        }
        video.bitmapinfoheader = keep_bytes(parent.context(), format, format_length, kWhole);
    }
    video.fourcc = fourcc_text(video.compression_id);
    stream.codec = video_codec_name(video.compression_id);
    stream.video = std::move(video);
}

// Audio spread: Span, Virtual_Packet_Length, Virtual_Chunk_Length, Silence data.
void decode_audio_spread(ByteReader &parent, const uint8_t *data, uint64_t length,
                         Stream &stream) {
    const ObjectBody body = parent.field_body(data, length);
    ByteReader reader(body, parent.context(), parent.object(), "the Error Correction Data's end");
    AudioSpread spread;
    reader.u8("Span", spread.span);
    reader.u16("Virtual_Packet_Length", spread.virtual_packet_length);
    reader.u16("Virtual_Chunk_Length", spread.virtual_chunk_length);
    const uint8_t *silence = nullptr;
    uint64_t silence_length = 0;
    if (reader.counted("Silence_Data_Length", 2, 1, silence, silence_length)) reader.finish();
    spread.silence_data_length = (uint16_t)silence_length;
    // Unlike the audio and video formats, spread is stored only when every field was read; a
    // partial one is dropped.
    if (reader.ok()) stream.spread = spread;
}

// JFIF and degradable JPEG: Image_Width, Image_Height first (then a reserved
// DWORD, or the degradable JPEG's tables). Other types are kept as they are.
void decode_other_type(ByteReader &parent, const uint8_t *data, uint64_t length,
                       Stream &stream) {
    // The raw bytes are kept before the type is looked at, so types that are not parsed further
    // still show their data.
    stream.type_specific_data = keep_bytes(parent.context(), data, length, kWhole);
    if (stream.type == Stream::Type::jfif) stream.codec = "JPEG (JFIF)";
    if (stream.type == Stream::Type::degradable_jpeg) stream.codec = "degradable JPEG";
    if (stream.type != Stream::Type::jfif && stream.type != Stream::Type::degradable_jpeg) return;
    const ObjectBody body = parent.field_body(data, length);
    ByteReader reader(body, parent.context(), parent.object(), "the Type-Specific Data's end");
    ImageSize image;
    // Both numbers are needed, so a field that ends after the width gives the stream no image
    // size.
    if (reader.u32("Image_Width", image.width) && reader.u32("Image_Height", image.height))
        stream.image = image;
}

// The choice rests on stream.type, so the caller must have set it first.
void decode_type_specific(ByteReader &reader, const uint8_t *data, uint64_t length, Stream &stream) {
    if (stream.type == Stream::Type::audio)
        decode_audio_format(reader, data, length, stream);
    else if (stream.type == Stream::Type::video)
        decode_video_format(reader, data, length, stream);
    else
        decode_other_type(reader, data, length, stream);
}

// Returns the stream number, or -1 when the body ends before its Flags.
int decode_stream_properties_body(ByteReader &reader, bool in_extended) {
    Guid type{}, error_correction{};
    uint64_t time_offset = 0;
    uint32_t type_specific_length = 0, error_correction_length = 0, reserved = 0;
    uint16_t flags = 0;
    reader.guid("Stream_Type", type);
    reader.guid("Error_Correction_Type", error_correction);
    reader.u64("Time_Offset", time_offset);
    reader.u32("Type_Specific_Data_Length", type_specific_length);
    reader.u32("Error_Correction_Data_Length", error_correction_length);
    // This check also covers the reads above it, as it relies on a failed read making the later
    // ones fail. Without Flags there is no stream number, so nothing is written to the model.
    if (!reader.u16("Flags", flags)) return -1;
    reader.u32("Reserved", reserved);
    // The low seven bits are the stream number and the top bit marks encryption: 0x8002 is stream
    // 2, encrypted.
    const int number = flags & 0x7F;

    Stream &stream = stream_declared(reader.context().model, (uint8_t)number);
    stream.type_guid = type;
    stream.type = stream_type(type);
    stream.error_correction_guid = error_correction;
    stream.time_offset_100ns = time_offset;
    stream.encrypted = (flags & 0x8000) != 0;
    // Once set, this stays set, even if another object declares the same stream outside an
    // extended one.
    stream.declared_in_extended = stream.declared_in_extended || in_extended;

    const uint8_t *type_specific = nullptr, *correction = nullptr;
    // 40 is where the length field lies in the body: two GUIDs of 16 bytes and the 8-byte
    // Time_Offset come before it. The Error Correction length follows at 44.
    if (!reader.bytes("Type_Specific_Data_Length", type_specific_length, 40, type_specific)) {
        uint64_t rest = 0;
        type_specific = rest_of(reader, rest);
        // With a bad length, data of an unknown type is not kept, as nothing tells where it would
        // end.
        if (!type_specific || stream.type == Stream::Type::unknown) return number;
        // Less the Error Correction Data, when that fits.
        if (error_correction_length < rest) rest -= error_correction_length;
        // With 100 bytes left and 8 declared for error correction, 92 are decoded; if the declared
        // part does not fit, all 100 are. The error correction itself is not decoded on this path,
        // because its start is unknown.
        decode_type_specific(reader, type_specific, rest, stream);
        return number;
    }
    decode_type_specific(reader, type_specific, type_specific_length, stream);
    if (!reader.bytes("Error_Correction_Data_Length", error_correction_length, 44, correction))
        return number;
    // Only audio spread data is parsed; for any other GUID the bytes are passed over.
    if (guid_value_name(error_correction.data()) == "audio_spread")
        decode_audio_spread(reader, correction, error_correction_length, stream);
    reader.finish();
    return number;
}

// An index outside the list leaves the language as it was, so this may run before the list has
// been read.
void give_language(const Model &model, uint16_t index, std::string &language) {
    if (index < model.languages.size()) language = model.languages[index];
}

}  // namespace

bool has_frames(Stream::Type type) {
    return type == Stream::Type::video || type == Stream::Type::jfif ||
           type == Stream::Type::degradable_jpeg;
}

std::optional<uint32_t> mpeg_audio_bitrate(const uint8_t *bytes, std::size_t length) {
    // A frame header starts with eleven set bits: all of the first byte and the top three of the
    // second.
    if (length < 4 || bytes[0] != 0xFF || (bytes[1] & 0xE0) != 0xE0) return std::nullopt;
    const unsigned version = (bytes[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    const unsigned layer = (bytes[1] >> 1) & 3;    // 1 Layer III, 2 Layer II, 3 Layer I
    const unsigned index = bytes[2] >> 4;
    // Version 1 and layer 0 are reserved values, index 0 means a free bitrate and 15 is invalid.
    // Ruling them out keeps index - 1 within the 14 columns.
    if (version == 1 || layer == 0 || index == 0 || index == 15) return std::nullopt;
    static const uint16_t kKbits[5][14] = {
        {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // 1, I
        {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // 1, II
        {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // 1, III
        {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // 2, I
        {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // 2, II and III
    };
    // MPEG-1 has a row for each layer, while in the other versions Layers II and III share the
    // last row. FF FB 90 is version 3, layer 1, index 9: row 2, column 8, so 128 kbit/s and a
    // result of 128000.
    const unsigned row = version == 3 ? 3 - layer : (layer == 3 ? 3 : 4);
    return (uint32_t)kKbits[row][index - 1] * 1000;
}

// Language List and Extended Stream Properties may come in either order, so both decoders call
// this at their end and the later one finds both sides filled. Running it again gives the same
// result.
void resolve_languages(Model &model) {
    for (Stream &stream : model.streams) {
        if (!stream.extended) continue;
        give_language(model, stream.extended->language_index, stream.language);
        for (StreamName &name : stream.extended->names)
            give_language(model, name.language_index, name.language);
    }
}

void decode_file_properties(ByteReader &reader) {
    FileProperties &p = reader.context().model.properties;
    uint32_t flags = 0;
    reader.guid("File_ID", p.file_id);
    reader.u64("File_Size", p.file_size);
    reader.u64("Creation_Date", p.creation_date_100ns);
    reader.u64("Data_Packets_Count", p.data_packets_count);
    reader.u64("Play_Duration", p.play_duration_100ns);
    reader.u64("Send_Duration", p.send_duration_100ns);
    reader.u64("Preroll", p.preroll_ms);
    reader.u32("Flags", flags);
    reader.u32("Minimum_Data_Packet_Size", p.minimum_packet_size);
    reader.u32("Maximum_Data_Packet_Size", p.maximum_packet_size);
    reader.u32("Maximum_Bitrate", p.maximum_bitrate);
    // The fields are read straight into the model, so a short object leaves those it had, but
    // present stays unset and nothing is derived from them.
    if (!reader.ok()) return;
    reader.finish();
    p.present = true;
    p.broadcast = (flags & 1) != 0;
    p.seekable = (flags & 2) != 0;
    // The play duration includes the preroll, which is taken off: 1,050,000,000 units of 100 ns
    // are 105,000 ms, and less a preroll of 5,000 that is 100,000 ms. A broadcast, or a preroll
    // longer than the play time, gives 0, since the unsigned subtraction would wrap.
    const uint64_t play_ms = p.play_duration_100ns / 10000;
    p.duration_ms = p.broadcast || play_ms < p.preroll_ms ? 0 : play_ms - p.preroll_ms;
    // Bytes times 8 bits times 1000 ms per second, over the duration: 1,000,000 bytes in 100,000
    // ms are 80,000 bit/s. The result is 0 when there is no duration to divide by or the product
    // would overflow 64 bits.
    p.overall_bitrate = p.duration_ms == 0 || p.file_size > UINT64_MAX / 8000
                            ? 0
                            : p.file_size * 8000 / p.duration_ms;
}

void decode_stream_properties(ByteReader &reader) { decode_stream_properties_body(reader, false); }

void decode_extended_stream_properties(ByteReader &reader) {
    DecodeContext &context = reader.context();
    // Filled locally and moved into the stream at the end, so an object cut short within its fixed
    // fields changes nothing in the model.
    ExtendedStream extended;
    uint32_t flags = 0;
    uint16_t number = 0, name_count = 0, extension_count = 0;
    reader.u64("Start_Time", extended.start_time_ms);
    reader.u64("End_Time", extended.end_time_ms);
    reader.u32("Data_Bitrate", extended.data_bitrate);
    reader.u32("Buffer_Size", extended.buffer_size);
    reader.u32("Initial_Buffer_Fullness", extended.initial_buffer_fullness);
    reader.u32("Alternate_Data_Bitrate", extended.alternate_data_bitrate);
    reader.u32("Alternate_Buffer_Size", extended.alternate_buffer_size);
    reader.u32("Alternate_Initial_Buffer_Fullness", extended.alternate_initial_buffer_fullness);
    reader.u32("Maximum_Object_Size", extended.maximum_object_size);
    reader.u32("Flags", flags);
    reader.u16("Stream_Number", number);
    reader.u16("Stream_Language_ID_Index", extended.language_index);
    reader.u64("Average_Time_Per_Frame", extended.average_time_per_frame_100ns);
    reader.u16("Stream_Name_Count", name_count);
    reader.u16("Payload_Extension_System_Count", extension_count);
    if (!reader.ok()) return;
    extended.reliable = (flags & 1) != 0;
    extended.seekable = (flags & 2) != 0;
    extended.no_cleanpoints = (flags & 4) != 0;
    extended.resend_live_cleanpoints = (flags & 8) != 0;

    for (uint32_t i = 0; i < name_count && reader.ok(); i++) {
        StreamName name;
        uint64_t length = 0;
        const uint8_t *text = nullptr;
        reader.u16("Language_ID_Index", name.language_index);
        if (!reader.counted("Stream_Name_Length", 2, 1, text, length)) break;
        // The name's bytes have already been taken from the reader, so skipping a refused record
        // still leaves it at the next name.
        if (!admit_record(context, sizeof name)) continue;
        name.name = keep_utf16(context, text, length);
        extended.names.push_back(std::move(name));
    }
    for (uint32_t i = 0; i < extension_count && reader.ok(); i++) {
        PayloadExtension extension;
        const uint8_t *info = nullptr;
        uint64_t info_length = 0;
        reader.guid("Extension_System_ID", extension.system);
        reader.u16("Extension_Data_Size", extension.data_size);
        if (!reader.counted("Extension_System_Info_Length", 4, 1, info, info_length)) break;
        extension.info_length = (uint32_t)info_length;
        // As with the names, the system's info has been read past by now; only its length is kept,
        // not its bytes.
        if (!admit_record(context, sizeof extension)) continue;
        extension.name = guid_value_name(extension.system.data());
        extended.payload_extensions.push_back(std::move(extension));
    }

    // The rest, when any, is one Stream Properties Object for this stream.
    const uint64_t object_at = reader.position();
    const uint8_t *header = nullptr, *embedded = nullptr;
    // The 24 bytes are an object header: a 16-byte GUID and an 8-byte size that counts the header
    // too.
    if (reader.ok() && reader.left() > 0 && reader.fixed("Stream_Properties_Object", 24, header)) {
        static const uint8_t kStreamProperties[16] = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9,
                                                      0xCF, 0x11, 0x8E, 0xE6, 0x00, 0xC0,
                                                      0x0C, 0x20, 0x53, 0x65};
        uint64_t size = 0;
        // Builds the size from bytes 16 to 23, lowest byte first, whatever the byte order of the
        // host.
        for (int i = 0; i < 8; i++) size |= (uint64_t)header[16 + i] << (8 * i);
        // The order of these tests matters. A size below 24 must be caught before size - 24 is
        // worked out: a size of 10 would otherwise wrap to a huge number.
        if (std::memcmp(header, kStreamProperties, 16) != 0) {
            reader.problem("Stream_Properties_Object", object_at,
                           "the bytes after the payload extension systems are no Stream "
                           "Properties Object (GUID " + guid_text(header) + ")");
        } else if (size < 24) {
            reader.problem("Stream_Properties_Object", object_at + 16,
                           "the embedded Stream Properties Object has Size " +
                               std::to_string(size) + ", smaller than its own header");
        } else if (size - 24 > reader.left()) {
            reader.problem("Stream_Properties_Object", object_at + 16,
                           "the embedded Stream Properties Object's Size " +
                               std::to_string(size) + " runs past the object's end (" +
                               std::to_string(reader.left() + 24) + " bytes left)");
        } else if (reader.bytes("Stream_Properties_Object", size - 24, object_at + 16, embedded)) {
            // The embedded object gets a body like a top-level one: its own GUID, one level
            // deeper, and bounds that exclude the header already read.
            ObjectBody body = reader.field_body(embedded, size - 24);
            body.guid = header;
            body.depth = reader.body().depth + 1;
            ByteReader inner(body, context, object_name(header));
            const int embedded_number = decode_stream_properties_body(inner, true);
            // The embedded data has by now gone to the stream its own Flags name, while the
            // extended fields go to the outer number. A difference is reported, not corrected. 48
            // is the offset of Flags in the embedded body; -1 means that they could not be read.
            if (embedded_number >= 0 && embedded_number != (number & 0x7F))
                inner.problem("Flags", 48,
                              "the embedded Stream Properties Object is for stream " +
                                  std::to_string(embedded_number) + ", not " +
                                  std::to_string(number & 0x7F));
            extended.has_stream_properties = true;
            reader.finish();
        }
    }

    // Looked up after the embedded object was decoded, so no reference into the model is held
    // across that call.
    Stream &stream = stream_numbered(context.model, (uint8_t)(number & 0x7F));
    // Times are in units of 100 ns, so 400,000 per frame gives 25 frames a second; zero means no
    // rate is given and must not be divided by. This has to come before extended is moved away.
    if (extended.average_time_per_frame_100ns > 0)
        stream.frame_rate = 1e7 / (double)extended.average_time_per_frame_100ns;
    stream.extended = std::move(extended);
    resolve_languages(context.model);
}

void decode_stream_bitrate_properties(ByteReader &reader) {
    uint16_t count = 0;
    reader.u16("Bitrate_Records_Count", count);
    for (uint32_t i = 0; i < count && reader.ok(); i++) {
        uint16_t flags = 0;
        uint32_t bitrate = 0;
        // The bitrate is set only when the whole record was read. The low seven bits of Flags are
        // the stream number, as in Stream Properties.
        if (reader.u16("Flags", flags) && reader.u32("Average_Bitrate", bitrate))
            stream_numbered(reader.context().model, (uint8_t)(flags & 0x7F)).bitrate = bitrate;
    }
    reader.finish();
}

void decode_language_list(ByteReader &reader) {
    DecodeContext &context = reader.context();
    uint16_t count = 0;
    reader.u16("Language_ID_Records_Count", count);
    for (uint32_t i = 0; i < count && reader.ok(); i++) {
        uint64_t length = 0;
        const uint8_t *text = nullptr;
        // The length field is a single byte, so one language name takes at most 255 bytes.
        if (!reader.counted("Language_ID_Length", 1, 1, text, length)) break;
        // Indexes into this list stay right only when every record keeps its place.
        if (!admit_record(context, sizeof(std::string) + length)) {
            // Unlike the stream names above, a refused record ends the list: skipping it would
            // shift every later entry down by one and give streams the wrong language.
            reader.stop();
            break;
        }
        // One UTF-16 unit of two bytes becomes at most three bytes of UTF-8, which the doubled
        // charge of admit_record covers.
        context.model.languages.push_back(utf16le_to_utf8(text, (std::size_t)length));
    }
    reader.finish();
    // Gives the languages to streams whose extended properties were decoded before this list.
    resolve_languages(context.model);
}

}  // namespace asf_inspect
