// The inspection model: everything a file shows, decoded from the library's
// callbacks and from the header bytes that pass on their way to it. Plain
// records with no behaviour; renderings (text, JSON, SVG) are built over them.
//
// Units: times in milliseconds unless a name says otherwise (`_100ns` for the
// file's own 100-ns counts); sizes in bytes; bitrates in bits per second;
// offsets are absolute input byte positions (after any stream framing was
// removed, see Source). Every count is a count of what was met in the input,
// never only what a field declares (declared counts are kept beside, named
// `declared_*`).
//
// Each record's fields are one table, X(type, name, initial value, schema,
// description), from which follow the struct below, the JSON document
// (src/render/json.cpp), its JSON Schema (docs/info.schema.json, written by
// asf_inspect_schema), the Python conversion and dataclasses
// (python/src/inspect_bridge.cpp, python/asf_demux/_model.py). An X-macro
// table rather than a generator run at build time: the compiler checks every
// use, the header stays the one readable list of the fields, and the
// generated files are only the two that are not C++. `schema` is "" for the
// JSON Schema the C++ type implies (an unsigned number is a count, an
// optional is nullable...), else the JSON Schema of the value; a key
// "$optional" leaves the field out of "required". The description goes to
// the schema and the Python comments. B rows are fields a broadcast leaves
// undefined (null in JSON); D rows are members of the JSON document derived
// from the others, with no field of their own. Adding a field is one row
// here, its decoder and its test (and `asf_inspect_schema --write`).
#ifndef ASF_INSPECT_MODEL_H
#define ASF_INSPECT_MODEL_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace asf_inspect {

// The struct of a field table, and the enumerators of a name list.
#define ASF_INSPECT_MEMBER(type, name, init, schema, doc) type name = init;
#define ASF_INSPECT_NO_MEMBER(name, schema, doc)
#define ASF_INSPECT_MEMBERS(LIST) LIST(ASF_INSPECT_MEMBER, ASF_INSPECT_MEMBER, ASF_INSPECT_NO_MEMBER)
#define ASF_INSPECT_ENUMERATOR(name) name,

using Guid = std::array<uint8_t, 16>;  // as stored in the file

// Bytes kept for the caller, capped by the memory budget: `bytes` holds the
// first bytes (possibly none), `size` the true length in the file.
struct Blob {
    std::vector<uint8_t> bytes;
    uint64_t size = 0;
    bool complete() const { return bytes.size() == size; }
};

// Text kept for display: at most a fixed number of characters, with the true
// length of the value in the file (bytes of its UTF-16 form).
struct Text {
    std::string utf8;
    uint64_t size = 0;
    bool cut = false;  // utf8 holds only the start of the value
};

// A decoder found an inner length or field that does not fit its object. The
// rest of the report goes on; what was decoded before the problem is kept.
#define ASF_INSPECT_DECODE_PROBLEM(X, B, D) \
    X(std::string, object, {}, "", "") /* "ASF_Metadata_Object" */ \
    X(std::string, field, {}, "", "") /* "Description_Records_Count", "Name_Length", ... */ \
    X(uint64_t, offset, 0, "", "Input byte of the field.") \
    X(std::string, message, {}, "", "") /* "Name_Length 70 runs past the object's end (40 bytes left)" */ \
    X(bool, budget, false, "", "Not a fault of the file: the rest of a body was not kept, to stay within the memory budget, so it was not decoded. The others make check and the page say the file is damaged.")
struct DecodeProblem { ASF_INSPECT_MEMBERS(ASF_INSPECT_DECODE_PROBLEM) };

// One object of the file, in input order: top-level, inside the Header
// Object, inside a Header Extension (depth 1, 2, ...).
#define ASF_INSPECT_OBJECT_NODE(X, B, D) \
    X(Guid, guid, {}, "", "") \
    X(std::string, name, {}, "", "The object's name, or \"Unknown\".") /* the library's name */ \
    X(uint64_t, offset, 0, "", "") /* input byte of the object's GUID */ \
    X(uint64_t, size, 0, "", "") /* the object's Size field */ \
    X(uint32_t, depth, 0, "", "0 top level, 1 in the Header Object, 2 in a Header Extension.") \
    X(int64_t, parent, -1, R"({"type": "integer", "minimum": -1})", "Index in objects; -1 at top level.") \
    X(bool, known, false, "", "") /* a standard object that the model decodes */ \
    X(bool, complete, true, "", "false when the input ended inside it.")
struct ObjectNode { ASF_INSPECT_MEMBERS(ASF_INSPECT_OBJECT_NODE) };

#define ASF_INSPECT_FILE_PROPERTIES(X, B, D) \
    X(bool, present, false, "", "") \
    X(Guid, file_id, {}, "", "") \
    B(uint64_t, file_size, 0, "", "null for a broadcast (undefined there).") \
    B(uint64_t, creation_date_100ns, 0, "", "Since 1601-01-01 UTC; null for a broadcast.") \
    D(creation_date, R"({"type": ["string", "null"]})", "ISO 8601 UTC; null when there is no File Properties Object or for a broadcast.") \
    B(uint64_t, data_packets_count, 0, "", "null for a broadcast.") \
    B(uint64_t, play_duration_100ns, 0, "", "Includes the Preroll; null for a broadcast.") \
    B(uint64_t, send_duration_100ns, 0, "", "null for a broadcast.") \
    X(uint64_t, preroll_ms, 0, "", "") \
    X(uint32_t, minimum_packet_size, 0, "", "") \
    X(uint32_t, maximum_packet_size, 0, "", "") \
    X(uint32_t, maximum_bitrate, 0, "", "") \
    X(bool, broadcast, false, "", "") \
    X(bool, seekable, false, "", "") \
    /* Derived. */ \
    B(uint64_t, duration_ms, 0, "", "Play_Duration less Preroll; null for a broadcast.") \
    B(uint64_t, overall_bitrate, 0, "", "File_Size x 8 over the duration; 0 when the duration is 0, null for a broadcast.") \
    X(uint64_t, measured_bitrate, 0, "", "Payload bytes x 8 over the measured span.") \
    X(std::optional<int64_t>, start_time_ms, {}, "", "First presentation time less Preroll; negative when the data starts before the Preroll.")
struct FileProperties { ASF_INSPECT_MEMBERS(ASF_INSPECT_FILE_PROPERTIES) };

#define ASF_INSPECT_AUDIO_FORMAT(X, B, D) \
    X(uint16_t, format_tag, 0, "", "") \
    X(uint16_t, channels, 0, "", "") \
    X(uint32_t, samples_per_second, 0, "", "") \
    X(uint32_t, bytes_per_second, 0, "", "") \
    X(uint16_t, block_alignment, 0, "", "") \
    X(uint16_t, bits_per_sample, 0, "", "") \
    X(Blob, codec_data, {}, "", "") \
    X(Blob, waveformatex, {}, "", "The whole Type-Specific Data.") /* for WAV and Matroska writers */
struct AudioFormat { ASF_INSPECT_MEMBERS(ASF_INSPECT_AUDIO_FORMAT) };

#define ASF_INSPECT_VIDEO_FORMAT(X, B, D) \
    X(uint32_t, compression_id, 0, "", "") /* FourCC, little-endian */ \
    X(std::string, fourcc, {}, "", "") /* "WMV2" */ \
    X(uint32_t, width, 0, "", "") \
    X(uint32_t, height, 0, "", "") \
    X(uint16_t, bits_per_pixel, 0, "", "") \
    X(Blob, codec_data, {}, "", "") \
    X(Blob, bitmapinfoheader, {}, "", "The Format Data: the 40-byte header and the codec data.")
struct VideoFormat { ASF_INSPECT_MEMBERS(ASF_INSPECT_VIDEO_FORMAT) };

// Audio spread error correction: payload bytes stored interleaved.
#define ASF_INSPECT_AUDIO_SPREAD(X, B, D) \
    X(uint8_t, span, 0, "", "") \
    X(uint16_t, virtual_packet_length, 0, "", "") \
    X(uint16_t, virtual_chunk_length, 0, "", "") \
    X(uint16_t, silence_data_length, 0, "", "")
struct AudioSpread { ASF_INSPECT_MEMBERS(ASF_INSPECT_AUDIO_SPREAD) };

#define ASF_INSPECT_STREAM_NAME(X, B, D) \
    X(uint16_t, language_index, 0, "", "") \
    X(std::string, language, {}, "", "") /* from the Language List */ \
    X(Text, name, {}, "", "")
struct StreamName { ASF_INSPECT_MEMBERS(ASF_INSPECT_STREAM_NAME) };

#define ASF_INSPECT_PAYLOAD_EXTENSION(X, B, D) \
    X(Guid, system, {}, "", "") \
    X(std::string, name, {}, "", "\"Timecode\", \"Sample Duration\", ... or empty.") \
    X(uint16_t, data_size, 0, "", "65535: variable size.") \
    X(uint32_t, info_length, 0, "", "")
struct PayloadExtension { ASF_INSPECT_MEMBERS(ASF_INSPECT_PAYLOAD_EXTENSION) };

#define ASF_INSPECT_EXTENDED_STREAM(X, B, D) \
    X(uint64_t, start_time_ms, 0, "", "") \
    X(uint64_t, end_time_ms, 0, "", "") \
    X(uint32_t, data_bitrate, 0, "", "") \
    X(uint32_t, buffer_size, 0, "", "") \
    X(uint32_t, initial_buffer_fullness, 0, "", "") \
    X(uint32_t, alternate_data_bitrate, 0, "", "") \
    X(uint32_t, alternate_buffer_size, 0, "", "") \
    X(uint32_t, alternate_initial_buffer_fullness, 0, "", "") \
    X(uint32_t, maximum_object_size, 0, "", "") \
    X(bool, reliable, false, "", "") \
    X(bool, seekable, false, "", "") \
    X(bool, no_cleanpoints, false, "", "") \
    X(bool, resend_live_cleanpoints, false, "", "") \
    X(uint16_t, language_index, 0, "", "") \
    X(uint64_t, average_time_per_frame_100ns, 0, "", "") \
    X(std::vector<StreamName>, names, {}, "", "") \
    X(std::vector<PayloadExtension>, payload_extensions, {}, "", "") \
    X(bool, has_stream_properties, false, "", "") /* embedded Stream Properties Object */
struct ExtendedStream { ASF_INSPECT_MEMBERS(ASF_INSPECT_EXTENDED_STREAM) };

// What the Data Object held for one stream.
#define ASF_INSPECT_STREAM_TOTALS(X, B, D) \
    X(uint64_t, payloads, 0, "", "") \
    X(uint64_t, media_objects, 0, "", "") \
    X(uint64_t, key_frames, 0, "", "") \
    X(uint64_t, bytes, 0, "", "") \
    X(uint64_t, largest_object, 0, "", "") \
    X(std::optional<uint64_t>, first_time_ms, {}, "", "Raw, Preroll included.") \
    X(std::optional<uint64_t>, last_time_ms, {}, "", "") \
    X(std::optional<int64_t>, first_pts_ms, {}, "", "Less Preroll.") \
    X(std::optional<int64_t>, last_pts_ms, {}, "", "") \
    X(uint64_t, measured_bitrate, 0, "", "") \
    /* Beside the declared Stream::frame_rate. */ \
    X(std::optional<double>, frame_rate, {}, "", "Video: media objects per second over their presentation times (what players show); null for other streams and with fewer than two timed objects.") \
    X(std::optional<uint32_t>, frame_header_bitrate, {}, R"({"type": ["integer", "null"], "minimum": 0})", "MPEG audio whose WAVEFORMATEX declares no byte rate: the bitrate of the frame its first payload starts with.")
struct StreamTotals { ASF_INSPECT_MEMBERS(ASF_INSPECT_STREAM_TOTALS) };

// JFIF and degradable JPEG streams: the image size their Type-Specific Data gives.
#define ASF_INSPECT_IMAGE_SIZE(X, B, D) \
    X(uint32_t, width, 0, "", "") \
    X(uint32_t, height, 0, "", "")
struct ImageSize { ASF_INSPECT_MEMBERS(ASF_INSPECT_IMAGE_SIZE) };

#define ASF_INSPECT_STREAM_TYPES(E) \
    E(audio) E(video) E(command) E(jfif) E(degradable_jpeg) E(file_transfer) E(binary) E(unknown)

#define ASF_INSPECT_STREAM(X, B, D) \
    X(uint8_t, number, 0, R"({"type": "integer", "minimum": 0, "maximum": 127})", "") \
    X(Type, type, Type::unknown, "", "") \
    X(Guid, type_guid, {}, "", "") \
    X(Guid, error_correction_guid, {}, "", "") \
    X(std::string, codec, {}, "", "A common name (\"WMA v2\"), or empty.") /* "Windows Media Video 8", "MP3"... */ \
    X(bool, encrypted, false, "", "The Stream Properties' encrypted-content flag.") \
    X(bool, declared_in_extended, false, "", "Its Stream Properties Object sits inside an Extended Stream Properties Object.") \
    X(uint64_t, time_offset_100ns, 0, "", "") \
    X(std::optional<AudioFormat>, audio, {}, "", "") \
    X(std::optional<VideoFormat>, video, {}, "", "") \
    X(Blob, type_specific_data, {}, "", "For the types other than audio and video.") \
    X(std::optional<ImageSize>, image, {}, "", "JFIF and degradable JPEG streams: the image size their Type-Specific Data gives.") \
    X(std::optional<AudioSpread>, spread, {}, "", "Audio spread error correction.") \
    /* Media objects of span x Virtual_Packet_Length bytes (as FFmpeg does; it \
       warns on the others, which both give as stored). */ \
    X(bool, unscrambled, false, "", "Media objects were given out in their real order.") \
    X(std::optional<ExtendedStream>, extended, {}, "", "The Extended Stream Properties Object.") \
    X(std::string, language, {}, "", "From the Language List, via Extended Stream Properties.") \
    X(std::optional<double>, frame_rate, {}, "", "Declared by Average_Time_Per_Frame; video and image streams only (null for audio and command streams, where it is a packet rate). The rate the timestamps give is totals.frame_rate.") \
    X(std::optional<uint32_t>, bitrate, {}, R"({"type": ["integer", "null"], "minimum": 0})", "Stream Bitrate Properties.") \
    X(StreamTotals, totals, {}, "", "What the Data Object held for the stream.")
struct Stream {
    enum class Type { ASF_INSPECT_STREAM_TYPES(ASF_INSPECT_ENUMERATOR) };
    ASF_INSPECT_MEMBERS(ASF_INSPECT_STREAM)
};

// A typed attribute value: the JSON document gives only the member its type
// has (src/render/json.cpp), Python the value itself (Attribute.value).
#define ASF_INSPECT_VALUE_TYPES(E) E(string) E(bytes) E(boolean) E(dword) E(qword) E(word) E(guid)
struct Value {
    enum class Type { ASF_INSPECT_VALUE_TYPES(ASF_INSPECT_ENUMERATOR) };
    Type type = Type::string;
    Text text;             // string: the value; other types: a text form
    uint64_t number = 0;   // boolean, dword, qword, word
    Blob bytes;            // bytes (a WM/Picture is decoded into Model::pictures too)
    Guid guid{};
};

#define ASF_INSPECT_ATTRIBUTE_SOURCES(E) \
    E(content_description) E(extended_content_description) E(metadata) E(metadata_library)

#define ASF_INSPECT_ATTRIBUTE(X, B, D) \
    X(Source, source, Source::content_description, "", "") \
    X(std::string, name, {}, "", "\"Title\", \"WM/AlbumTitle\", ...") \
    X(uint16_t, stream, 0, "", "0: the whole file.") \
    X(uint16_t, language_index, 0, "", "Into languages (Metadata Library only).") \
    X(Value, value, {}, "", "")
struct Attribute {
    enum class Source { ASF_INSPECT_ATTRIBUTE_SOURCES(ASF_INSPECT_ENUMERATOR) };
    ASF_INSPECT_MEMBERS(ASF_INSPECT_ATTRIBUTE)
};

// WM/Picture
#define ASF_INSPECT_PICTURE(X, B, D) \
    X(Attribute::Source, source, Attribute::Source::extended_content_description, "", "") \
    X(uint16_t, stream, 0, "", "") \
    X(uint8_t, picture_type, 0, R"({"type": "integer", "minimum": 0, "maximum": 255})", "ID3v2 APIC picture type: 3 is the front cover.") \
    X(std::string, mime_type, {}, "", "") \
    X(Text, description, {}, "", "") \
    X(Blob, data, {}, "", "") /* the picture's bytes, within the memory budget */
struct Picture { ASF_INSPECT_MEMBERS(ASF_INSPECT_PICTURE) };

// A frame of an ID3v2 tag stored as a WM attribute named "ID3": text frames
// with their text, other frames (APIC, ...) described in words.
#define ASF_INSPECT_ID3_FRAME(X, B, D) \
    X(std::string, id, {}, "", "TIT2, TPE1, APIC...") \
    X(Text, text, {}, "", "")
struct Id3Frame { ASF_INSPECT_MEMBERS(ASF_INSPECT_ID3_FRAME) };

#define ASF_INSPECT_CODEC(X, B, D) \
    X(uint16_t, type, 0, R"({"type": "integer"})", "1 video, 2 audio, 65535 unknown.") \
    X(Text, name, {}, "", "") \
    X(Text, description, {}, "", "") \
    X(Blob, information, {}, "", "")
struct Codec { ASF_INSPECT_MEMBERS(ASF_INSPECT_CODEC) };

#define ASF_INSPECT_MARKER(X, B, D) \
    X(uint64_t, offset, 0, "", "Bytes into the Data Object's packets.") \
    X(uint64_t, presentation_time_100ns, 0, "", "") \
    X(uint16_t, entry_length, 0, "", "") \
    X(uint32_t, send_time_ms, 0, "", "") \
    X(uint32_t, flags, 0, "", "") \
    X(Text, description, {}, "", "")
struct Marker { ASF_INSPECT_MEMBERS(ASF_INSPECT_MARKER) };

#define ASF_INSPECT_SCRIPT_COMMAND(X, B, D) \
    X(uint32_t, presentation_time_ms, 0, "", "") \
    X(uint16_t, type_index, 0, "", "") \
    X(std::string, type, {}, "", "From script_command_types; empty when the index is out of range.") \
    X(Text, name, {}, "", "")
struct ScriptCommand { ASF_INSPECT_MEMBERS(ASF_INSPECT_SCRIPT_COMMAND) };

#define ASF_INSPECT_MUTUAL_EXCLUSION(X, B, D) \
    X(Guid, exclusion_type, {}, "", "") \
    X(std::string, type, {}, "", "\"language\", \"bitrate\", \"unknown\" or another known name.") \
    X(std::vector<uint16_t>, streams, {}, "", "")
struct MutualExclusion { ASF_INSPECT_MEMBERS(ASF_INSPECT_MUTUAL_EXCLUSION) };

#define ASF_INSPECT_GROUP_MUTUAL_EXCLUSION(X, B, D) \
    X(Guid, exclusion_type, {}, "", "") \
    X(std::string, type, {}, "", "") \
    X(std::vector<std::vector<uint16_t>>, records, {}, "", "")
struct GroupMutualExclusion { ASF_INSPECT_MEMBERS(ASF_INSPECT_GROUP_MUTUAL_EXCLUSION) };

#define ASF_INSPECT_STREAM_PRIORITY(X, B, D) \
    X(uint16_t, stream, 0, "", "") \
    X(bool, mandatory, false, "", "")
struct StreamPriority { ASF_INSPECT_MEMBERS(ASF_INSPECT_STREAM_PRIORITY) };

#define ASF_INSPECT_BANDWIDTH_SHARING(X, B, D) \
    X(Guid, sharing_type, {}, "", "") \
    X(std::string, type, {}, "", "\"exclusive\", \"partial\" or \"unknown\".") \
    X(uint32_t, data_bitrate, 0, "", "") \
    X(uint32_t, buffer_size, 0, "", "") \
    X(std::vector<uint16_t>, streams, {}, "", "")
struct BandwidthSharing { ASF_INSPECT_MEMBERS(ASF_INSPECT_BANDWIDTH_SHARING) };

// Index Parameters, Media Object Index Parameters, Timecode Index Parameters.
#define ASF_INSPECT_INDEX_SPECIFIER(X, B, D) \
    X(uint16_t, stream, 0, "", "") \
    X(uint16_t, index_type, 0, "", "")
#define ASF_INSPECT_INDEX_PARAMETERS(X, B, D) \
    X(std::string, object, {}, "", "") /* which of the three */ \
    X(uint32_t, entry_time_interval, 0, "", "ms, or media objects for the media object and timecode ones.") \
    X(std::vector<Specifier>, specifiers, {}, "", "")
struct IndexParameters {
    struct Specifier { ASF_INSPECT_MEMBERS(ASF_INSPECT_INDEX_SPECIFIER) };
    ASF_INSPECT_MEMBERS(ASF_INSPECT_INDEX_PARAMETERS)
};

// The Error Correction Object.
#define ASF_INSPECT_ERROR_CORRECTION(X, B, D) \
    X(Guid, type, {}, "", "") \
    X(Blob, data, {}, "", "")
struct ErrorCorrection { ASF_INSPECT_MEMBERS(ASF_INSPECT_ERROR_CORRECTION) };

// Content Encryption, Extended Content Encryption, Digital Signature, Content
// Branding: a file with any of the first three is shown as protected.
#define ASF_INSPECT_PROTECTION(X, B, D) \
    D(protected, R"({"type": "boolean"})", "Any of the three objects is present.") \
    X(bool, content_encryption, false, "", "") \
    X(bool, extended_content_encryption, false, "", "") \
    X(bool, digital_signature, false, "", "") \
    X(Blob, secret_data, {}, "", "") /* Content Encryption */ \
    X(std::string, protection_type, {}, "", "\"DRM\".") \
    X(std::string, key_id, {}, "", "") \
    X(std::string, license_url, {}, "", "") \
    X(Blob, extended_data, {}, "", "") /* Extended Content Encryption */ \
    X(uint32_t, signature_type, 0, "", "") \
    X(Blob, signature_data, {}, "", "")
struct Protection {
    ASF_INSPECT_MEMBERS(ASF_INSPECT_PROTECTION)
    bool protected_file() const {
        return content_encryption || extended_content_encryption || digital_signature;
    }
};

#define ASF_INSPECT_CONTENT_BRANDING(X, B, D) \
    X(uint32_t, banner_image_type, 0, R"({"type": "integer"})", "0 none, 1 bitmap, 2 JPEG, 3 GIF.") \
    X(Blob, banner_image, {}, "", "") \
    X(std::string, banner_url, {}, "", "") \
    X(std::string, copyright_url, {}, "", "")
struct ContentBranding { ASF_INSPECT_MEMBERS(ASF_INSPECT_CONTENT_BRANDING) };

#define ASF_INSPECT_COMPATIBILITY(X, B, D) \
    X(uint8_t, profile, 0, R"({"type": "integer"})", "") \
    X(uint8_t, mode, 0, R"({"type": "integer"})", "")
struct Compatibility { ASF_INSPECT_MEMBERS(ASF_INSPECT_COMPATIBILITY) };

// The Simple Index Object and the top-level Index, Media Object Index and
// Timecode Index Objects.
#define ASF_INSPECT_INDEX(X, B, D) \
    X(std::string, object, {}, "", "") /* "ASF_Simple_Index_Object", "ASF_Index_Object", ... */ \
    X(uint64_t, offset, 0, "", "") \
    X(uint64_t, time_interval, 0, "", "Simple Index: 100 ns; Index: ms; Media Object Index: objects; Timecode Index: 0.") \
    X(uint32_t, maximum_packet_count, 0, "", "") /* Simple Index */ \
    X(uint32_t, declared_entries, 0, "", "The Simple Index's count, or the first block's.") \
    X(uint64_t, entries, 0, "", "Entries lying whole in the object.") \
    X(uint32_t, declared_blocks, 0, "", "") \
    X(uint64_t, blocks, 0, "", "") \
    X(std::vector<IndexParameters::Specifier>, specifiers, {}, "", "")
struct Index { ASF_INSPECT_MEMBERS(ASF_INSPECT_INDEX) };

// For pictures: bounded series over the data, the same for the page and the
// command line. Bins are equal spans of presentation time (less Preroll); when
// the input runs past the last bin the bins are merged in pairs, so the count
// stays at most kMaxBins whatever the length.
#define ASF_INSPECT_TIMELINE_SERIES(X, B, D) \
    X(uint8_t, stream, 0, "", "") \
    X(std::vector<uint64_t>, bytes, {}, R"({"type": "array", "maxItems": 1024, "items": {"$ref": "#/$defs/count"}})", "") /* payload bytes per bin */ \
    X(std::vector<uint64_t>, key_frame_ms, {}, R"({"type": "array", "maxItems": 1024, "items": {"$ref": "#/$defs/count"}})", "") /* at most kMaxBins, then thinned */
#define ASF_INSPECT_TIMELINE(X, B, D) \
    X(uint64_t, bin_ms, 1000, "", "") \
    X(std::vector<Series>, streams, {}, "", "") \
    /* Packet fill: per bin of packets, payload bytes over packet bytes. */ \
    X(uint64_t, packets_per_bin, 1, "", "") \
    X(std::vector<float>, packet_fill, {}, "", "")
struct Timeline {
    static constexpr uint32_t kMaxBins = 1024;
    struct Series { ASF_INSPECT_MEMBERS(ASF_INSPECT_TIMELINE_SERIES) };
    ASF_INSPECT_MEMBERS(ASF_INSPECT_TIMELINE)
};

// Damage read past: a stretch of the input that did not read as sound data
// packets (or a header object set aside), what it cost, and why.
#define ASF_INSPECT_LOST_MEDIA(X, B, D) \
    X(uint8_t, stream, 0, "", "") \
    X(uint64_t, media_objects, 0, "", "Media objects dropped whole or missing from the numbering.") \
    /* What of the stream is not read; absent when there is no sound media \
       object on that side. */ \
    X(std::optional<int64_t>, from_pts_ms, {}, "", "Presentation time (less Preroll) of the last sound media object before the region.") \
    X(std::optional<int64_t>, to_pts_ms, {}, "", "The same of the first sound media object after it.")
struct LostMedia { ASF_INSPECT_MEMBERS(ASF_INSPECT_LOST_MEDIA) };

#define ASF_INSPECT_DAMAGED_REGION(X, B, D) \
    X(uint64_t, offset, 0, "", "First input byte not read as a sound packet (or of the header object set aside).") \
    X(uint64_t, end, 0, "", "Input byte just past the region: where reading went on.") \
    X(uint64_t, first_packet, 0, "", "Data packet number (by the fixed packet size) of its first byte.") \
    X(uint64_t, packets, 0, "", "Data packets it covers; 0 for damage outside the Data Object.") \
    X(uint64_t, failed_at, 0, "", "The input byte the failure was found at.") \
    X(std::string, reason, {}, "", "The failed check, in words, with its byte.") \
    X(std::vector<LostMedia>, streams, {}, "", "")
struct DamagedRegion { ASF_INSPECT_MEMBERS(ASF_INSPECT_DAMAGED_REGION) };

// A known muxer deviation read as players read it.
#define ASF_INSPECT_MEND(X, B, D) \
    X(uint64_t, offset, 0, "", "The byte that deviates.") \
    X(uint64_t, packet, 0, "", "") \
    X(std::string, message, {}, "", "") /* "Packet_Length 993 is shorter than the packet size 1000; ..." */
struct Mend { ASF_INSPECT_MEMBERS(ASF_INSPECT_MEND) };

#define ASF_INSPECT_RECOVERY(X, B, D) \
    X(std::vector<DamagedRegion>, regions, {}, "", "Damaged regions in input order, at most 1000.") \
    X(uint64_t, regions_not_listed, 0, "", "") \
    X(uint64_t, packets_lost, 0, "", "") /* all regions */ \
    X(uint64_t, media_objects_lost, 0, "", "") /* all regions, all streams */ \
    X(std::vector<Mend>, mends, {}, "", "Packets read as players read them, at most 1000.") \
    X(uint64_t, mends_not_listed, 0, "", "")
struct Recovery {
    static constexpr std::size_t kMaxListed = 1000;  // regions and mends each, the rest counted
    ASF_INSPECT_MEMBERS(ASF_INSPECT_RECOVERY)
    bool damaged() const { return !regions.empty() || regions_not_listed > 0; }
};

#define ASF_INSPECT_OUTCOME_KINDS(E) \
    E(ok)           /* read to the end, every check passed */ \
    E(truncated)    /* the input ended inside an object, or before what File Properties declare */ \
    E(format_error) /* the library's check failed */ \
    E(not_asf)      /* the first object is not a Header Object */ \
    E(malformed)    /* an object's Size is smaller than its own header, and the like */ \
    E(empty)        /* no byte at all */ \
    E(input_error)  /* reading the input failed, or a media object whose bytes are wanted \
                       is larger than Options::max_media_object */ \
    E(stopped)      /* the caller stopped the run (Observer, cancel) */

#define ASF_INSPECT_OUTCOME(X, B, D) \
    X(Kind, kind, Kind::ok, "", "") \
    X(uint64_t, offset, 0, "", "The input byte the outcome is about.") \
    X(std::string, message, {}, "", "One line in words, with the byte offset.") \
    /* kind == format_error: the library's record. */ \
    X(std::string, unit, {}, "", "format_error: the library's source unit.") \
    X(std::string, function, {}, "", "format_error: the library's function.") \
    X(std::string, condition, {}, "", "format_error: the condition that failed.") \
    /* Options::header_only and the header was read: totals, timeline and \
       indexes are empty. */ \
    X(bool, header_only, false, R"({"type": "boolean", "$optional": true})", "A header-only read (info --header-only) stopped at offset, where the Data Object's packets start.") \
    X(std::string, looks_like, {}, "", "not_asf: what the input looks like by its first bytes (\"MP3 (ID3v2 tag)\", \"RIFF/WAV\", \"Matroska/WebM\", \"MP4/QuickTime\", \"Ogg\", \"FLAC\", \"JPEG\", \"PNG\"...); \"\" when unknown or for other kinds.")
struct Outcome {
    enum class Kind { ASF_INSPECT_OUTCOME_KINDS(ASF_INSPECT_ENUMERATOR) };
    ASF_INSPECT_MEMBERS(ASF_INSPECT_OUTCOME)
};

#define ASF_INSPECT_MODEL(X, B, D) \
    D(schema_version, "", "The version of this layout; a new field raises the minor number, a changed or removed one the major. 2.2: outcome.header_only. 2.1: recovery (damage read past, mends). 2.0: a broadcast's undefined size, date, packet count and durations are null (they were 0 and 1601-01-01); start_time_ms may be negative (it was clamped to 0); frame_rate is null for streams without frames; new: input_size, outcome.looks_like, problems[].budget, id3, xmp, stream image, totals frame_rate and frame_header_bitrate.") \
    /* Bytes the library took (after framing removal): all of the input, or up \
       to its failed check, or to the first byte of a malformed object or of a \
       foreign input. The model is built over exactly these bytes. */ \
    X(uint64_t, input_bytes, 0, "", "Bytes read, after framing removal.") \
    /* Options::input_size */ \
    X(std::optional<uint64_t>, input_size, {}, R"({"type": ["integer", "null"], "minimum": 0})", "The input's whole size when known before reading (a file on disk), whatever part of it the pass read; null for a pipe.") \
    X(std::string, framing, {}, R"({"enum": ["", "http-streaming"]})", "Chunk framing removed from the input, if any.") \
    X(Outcome, outcome, {}, "", "How the input ended.") \
    X(FileProperties, properties, {}, "", "The File Properties Object, with derived values.") \
    X(std::vector<Stream>, streams, {}, "", "In order of first mention (Stream Properties, Extended Stream Properties, Stream Bitrate Properties).") \
    X(std::vector<Attribute>, attributes, {}, "", "Tags of every tag object, in file order.") \
    X(std::vector<Picture>, pictures, {}, "", "WM/Picture values, decoded.") \
    X(std::vector<Id3Frame>, id3, {}, "", "The frames of an ID3v2 tag stored as an attribute named ID3: text frames with their text, others described.") \
    X(std::optional<Text>, xmp, {}, "", "The XMP packet (UTF-8 XML) of an XMP object, capped for display; its size is the object's body size.") \
    X(std::vector<Codec>, codecs, {}, "", "The Codec List Object's entries.") \
    X(std::string, marker_name, {}, "", "") \
    X(std::vector<Marker>, markers, {}, "", "") \
    X(std::vector<std::string>, script_command_types, {}, "", "") \
    X(std::vector<ScriptCommand>, script_commands, {}, "", "") \
    X(std::vector<std::string>, languages, {}, "", "The Language List, RFC 1766 tags (\"en-us\").") \
    X(std::vector<MutualExclusion>, mutual_exclusions, {}, "", "Bitrate and Advanced Mutual Exclusion Objects.") \
    X(std::vector<GroupMutualExclusion>, group_mutual_exclusions, {}, "", "") \
    X(std::vector<StreamPriority>, stream_priorities, {}, "", "") \
    X(std::vector<BandwidthSharing>, bandwidth_sharing, {}, "", "") \
    X(std::vector<IndexParameters>, index_parameters, {}, "", "Index Parameters, Media Object Index Parameters and Timecode Index Parameters Objects.") \
    X(std::optional<ErrorCorrection>, error_correction, {}, "", "The Error Correction Object.") \
    X(Protection, protection, {}, "", "Content Encryption, Extended Content Encryption and Digital Signature Objects.") \
    X(std::optional<ContentBranding>, branding, {}, "", "The Content Branding Object.") \
    X(std::optional<Compatibility>, compatibility, {}, "", "The Compatibility Object.") \
    X(uint64_t, padding_bytes, 0, "", "Bodies of every Padding Object.") \
    X(std::vector<Index>, indexes, {}, "", "Simple Index, Index, Media Object Index and Timecode Index Objects.") \
    X(std::vector<ObjectNode>, objects, {}, "", "The object tree in input order, at most a fixed number of entries.") \
    X(uint64_t, objects_not_listed, 0, "", "") /* past the listing cap, counted */ \
    X(Timeline, timeline, {}, "", "") \
    X(std::vector<DecodeProblem>, problems, {}, "", "Decode problems: an inner length or field that does not fit its object.") \
    /* Empty with Options::strict. */ \
    X(Recovery, recovery, {}, "", "Damage read past and known muxer deviations mended (both empty with --strict). Media objects that touch a damaged region are left out whole.") \
    X(uint64_t, memory_used, 0, "", "Bytes charged to the memory budget.") \
    X(bool, budget_exhausted, false, "", "Some value was cut or left out to stay within the budget.") \
    X(uint64_t, records_not_kept, 0, "", "Records met but left out to stay within the budget.")
struct Model { ASF_INSPECT_MEMBERS(ASF_INSPECT_MODEL) };

// Every record with a field table: R(type, name in Python, table, Python docstring).
#define ASF_INSPECT_RECORDS(R) \
    R(DecodeProblem, DecodeProblem, ASF_INSPECT_DECODE_PROBLEM, "") \
    R(ObjectNode, ObjectNode, ASF_INSPECT_OBJECT_NODE, "") \
    R(FileProperties, FileProperties, ASF_INSPECT_FILE_PROPERTIES, "") \
    R(AudioFormat, AudioFormat, ASF_INSPECT_AUDIO_FORMAT, "") \
    R(VideoFormat, VideoFormat, ASF_INSPECT_VIDEO_FORMAT, "") \
    R(AudioSpread, AudioSpread, ASF_INSPECT_AUDIO_SPREAD, "") \
    R(StreamName, StreamName, ASF_INSPECT_STREAM_NAME, "") \
    R(PayloadExtension, PayloadExtension, ASF_INSPECT_PAYLOAD_EXTENSION, "") \
    R(ExtendedStream, ExtendedStream, ASF_INSPECT_EXTENDED_STREAM, "") \
    R(StreamTotals, StreamTotals, ASF_INSPECT_STREAM_TOTALS, "What the Data Object held for one stream.") \
    R(ImageSize, ImageSize, ASF_INSPECT_IMAGE_SIZE, "") \
    R(Stream, Stream, ASF_INSPECT_STREAM, "") \
    R(Attribute, Attribute, ASF_INSPECT_ATTRIBUTE, "One tag. ``value`` is a Text for strings, a Blob for bytes, a bool, an int for the word/dword/qword types, a GUID string for guid; ``type`` names the type.") \
    R(Picture, Picture, ASF_INSPECT_PICTURE, "") \
    R(Id3Frame, Id3Frame, ASF_INSPECT_ID3_FRAME, "") \
    R(Codec, Codec, ASF_INSPECT_CODEC, "") \
    R(Marker, Marker, ASF_INSPECT_MARKER, "") \
    R(ScriptCommand, ScriptCommand, ASF_INSPECT_SCRIPT_COMMAND, "") \
    R(MutualExclusion, MutualExclusion, ASF_INSPECT_MUTUAL_EXCLUSION, "") \
    R(GroupMutualExclusion, GroupMutualExclusion, ASF_INSPECT_GROUP_MUTUAL_EXCLUSION, "") \
    R(StreamPriority, StreamPriority, ASF_INSPECT_STREAM_PRIORITY, "") \
    R(BandwidthSharing, BandwidthSharing, ASF_INSPECT_BANDWIDTH_SHARING, "") \
    R(IndexParameters::Specifier, IndexSpecifier, ASF_INSPECT_INDEX_SPECIFIER, "") \
    R(IndexParameters, IndexParameters, ASF_INSPECT_INDEX_PARAMETERS, "") \
    R(ErrorCorrection, ErrorCorrection, ASF_INSPECT_ERROR_CORRECTION, "") \
    R(Protection, Protection, ASF_INSPECT_PROTECTION, "") \
    R(ContentBranding, ContentBranding, ASF_INSPECT_CONTENT_BRANDING, "") \
    R(Compatibility, Compatibility, ASF_INSPECT_COMPATIBILITY, "") \
    R(Index, Index, ASF_INSPECT_INDEX, "") \
    R(Timeline::Series, TimelineSeries, ASF_INSPECT_TIMELINE_SERIES, "") \
    R(Timeline, Timeline, ASF_INSPECT_TIMELINE, "") \
    R(LostMedia, LostMedia, ASF_INSPECT_LOST_MEDIA, "What a damaged region cost one stream: media objects dropped whole (or missing from the numbering), and the time not read, from the last sound media object before the region to the first after it (less Preroll; None when there is none on that side).") \
    R(DamagedRegion, DamagedRegion, ASF_INSPECT_DAMAGED_REGION, "Input bytes [offset, end) not read as sound data packets (or a header object set aside: packets is 0 then), read past.") \
    R(Mend, Mend, ASF_INSPECT_MEND, "A known muxer deviation read as players read it.") \
    R(Recovery, Recovery, ASF_INSPECT_RECOVERY, "Damage read past and deviations mended (empty with strict=True). At most 1000 regions and 1000 mends are listed; the rest are counted.") \
    R(Outcome, Outcome, ASF_INSPECT_OUTCOME, "How the input ended: kind is \"ok\", \"truncated\", \"format_error\", \"not_asf\", \"malformed\", \"empty\", \"input_error\" or \"stopped\". ``header_only``: a header-only read stopped at ``offset``, where the Data Object's packets start (the data was not read).") \
    R(Model, Model, ASF_INSPECT_MODEL, "Everything one pass over the input found. Pickles (to_json() then renders the document it was pickled with).")

// Every enumeration given by name: E(type, name list).
#define ASF_INSPECT_ENUMS(E) \
    E(Stream::Type, ASF_INSPECT_STREAM_TYPES) \
    E(Value::Type, ASF_INSPECT_VALUE_TYPES) \
    E(Attribute::Source, ASF_INSPECT_ATTRIBUTE_SOURCES) \
    E(Outcome::Kind, ASF_INSPECT_OUTCOME_KINDS)

}  // namespace asf_inspect

#endif
