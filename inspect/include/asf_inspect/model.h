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
#ifndef ASF_INSPECT_MODEL_H
#define ASF_INSPECT_MODEL_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace asf_inspect {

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
struct DecodeProblem {
    std::string object;   // "ASF_Metadata_Object"
    std::string field;    // "Description_Records_Count", "Name_Length", ...
    uint64_t offset = 0;  // input byte of the field
    std::string message;  // "Name_Length 70 runs past the object's end (40 bytes left)"
    // Not a fault of the file: the rest of a body was not kept, to stay
    // within the memory budget, so it was not decoded.
    bool budget = false;
};

// One object of the file, in input order: top-level, inside the Header
// Object, inside a Header Extension (depth 1, 2, ...).
struct ObjectNode {
    Guid guid{};
    std::string name;      // the library's name, or "Unknown"
    uint64_t offset = 0;   // input byte of the object's GUID
    uint64_t size = 0;     // the object's Size field
    uint32_t depth = 0;    // 0 top level
    int64_t parent = -1;   // index in Model::objects, -1 at top level
    bool known = false;    // a standard object that the model decodes
    bool complete = true;  // false when the input ended inside it
};

struct FileProperties {
    bool present = false;
    Guid file_id{};
    uint64_t file_size = 0;
    uint64_t creation_date_100ns = 0;  // since 1601-01-01 UTC
    uint64_t data_packets_count = 0;
    uint64_t play_duration_100ns = 0;
    uint64_t send_duration_100ns = 0;
    uint64_t preroll_ms = 0;
    uint32_t minimum_packet_size = 0, maximum_packet_size = 0;
    uint32_t maximum_bitrate = 0;
    bool broadcast = false, seekable = false;
    // Derived.
    uint64_t duration_ms = 0;          // Play_Duration - Preroll (0 when broadcast)
    uint64_t overall_bitrate = 0;      // file_size * 8 / duration
    uint64_t measured_bitrate = 0;     // payload bytes * 8 / measured span
    std::optional<int64_t> start_time_ms;  // first presentation time, less Preroll (may be < 0)
};

struct AudioFormat {
    uint16_t format_tag = 0, channels = 0, block_alignment = 0, bits_per_sample = 0;
    uint32_t samples_per_second = 0, bytes_per_second = 0;
    Blob codec_data;
    Blob waveformatex;  // the whole Type-Specific Data, for WAV and Matroska writers
};

struct VideoFormat {
    uint32_t compression_id = 0;  // FourCC, little-endian
    std::string fourcc;           // "WMV2"
    uint32_t width = 0, height = 0;
    uint16_t bits_per_pixel = 0;
    Blob codec_data;
    Blob bitmapinfoheader;  // the Format Data: 40-byte header plus codec data
};

// Audio spread error correction: payload bytes stored interleaved.
struct AudioSpread {
    uint8_t span = 0;
    uint16_t virtual_packet_length = 0, virtual_chunk_length = 0;
    uint16_t silence_data_length = 0;
};

struct StreamName {
    uint16_t language_index = 0;
    std::string language;  // from the Language List
    Text name;
};

struct PayloadExtension {
    Guid system{};
    std::string name;    // "Timecode", "Sample Duration", ... or ""
    uint16_t data_size = 0;  // 0xFFFF: variable size
    uint32_t info_length = 0;
};

struct ExtendedStream {
    uint64_t start_time_ms = 0, end_time_ms = 0;
    uint32_t data_bitrate = 0, buffer_size = 0, initial_buffer_fullness = 0;
    uint32_t alternate_data_bitrate = 0, alternate_buffer_size = 0;
    uint32_t alternate_initial_buffer_fullness = 0;
    uint32_t maximum_object_size = 0;
    bool reliable = false, seekable = false, no_cleanpoints = false;
    bool resend_live_cleanpoints = false;
    uint16_t language_index = 0;
    uint64_t average_time_per_frame_100ns = 0;
    std::vector<StreamName> names;
    std::vector<PayloadExtension> payload_extensions;
    bool has_stream_properties = false;  // embedded Stream Properties Object
};

// What the Data Object held for one stream.
struct StreamTotals {
    uint64_t payloads = 0, media_objects = 0, key_frames = 0, bytes = 0;
    uint64_t largest_object = 0;
    std::optional<uint64_t> first_time_ms, last_time_ms;  // raw, Preroll included
    std::optional<int64_t> first_pts_ms, last_pts_ms;     // less Preroll
    uint64_t measured_bitrate = 0;
    // Video: media objects per second over their presentation times (what
    // players and ffprobe show), beside the declared Stream::frame_rate.
    std::optional<double> frame_rate;
    // MPEG audio: the bitrate the first frame header gives, for a stream
    // whose WAVEFORMATEX declares no byte rate.
    std::optional<uint32_t> frame_header_bitrate;
};

// JFIF and degradable JPEG streams: the image size their Type-Specific Data gives.
struct ImageSize {
    uint32_t width = 0, height = 0;
};

struct Stream {
    uint8_t number = 0;
    enum class Type { audio, video, command, jfif, degradable_jpeg, file_transfer, binary, unknown };
    Type type = Type::unknown;
    Guid type_guid{};
    Guid error_correction_guid{};
    std::string codec;           // "WMA v2", "Windows Media Video 8", "MP3"...
    bool encrypted = false;      // the Stream Properties flag
    bool declared_in_extended = false;  // its Stream Properties sits inside an Extended Stream Properties
    uint64_t time_offset_100ns = 0;
    std::optional<AudioFormat> audio;
    std::optional<VideoFormat> video;
    Blob type_specific_data;     // for the other types
    std::optional<ImageSize> image;  // JFIF, degradable JPEG
    std::optional<AudioSpread> spread;
    // Media objects given out in their real order: those of span x
    // Virtual_Packet_Length bytes (as FFmpeg does; it warns on the others,
    // which both give as stored).
    bool unscrambled = false;
    std::optional<ExtendedStream> extended;
    std::string language;        // from the Language List, via Extended Stream Properties
    // Declared by Average_Time_Per_Frame, for streams of frames (video,
    // images) only; the measured rate is in totals.
    std::optional<double> frame_rate;
    std::optional<uint32_t> bitrate;   // Stream Bitrate Properties
    StreamTotals totals;
};

// A typed attribute value.
struct Value {
    enum class Type { string, bytes, boolean, dword, qword, word, guid };
    Type type = Type::string;
    Text text;             // string: the value; other types: a text form
    uint64_t number = 0;   // boolean, dword, qword, word
    Blob bytes;            // bytes (a WM/Picture is decoded into Model::pictures too)
    Guid guid{};
};

struct Attribute {
    enum class Source { content_description, extended_content_description, metadata,
                        metadata_library };
    Source source = Source::content_description;
    std::string name;           // "Title", "WM/AlbumTitle", ...
    Value value;
    uint16_t stream = 0;        // 0: the whole file
    uint16_t language_index = 0;
};

struct Picture {  // WM/Picture
    Attribute::Source source = Attribute::Source::extended_content_description;
    uint16_t stream = 0;
    uint8_t picture_type = 0;   // ID3v2 APIC types: 3 front cover, ...
    std::string mime_type;
    Text description;
    Blob data;                  // the picture's bytes, within the memory budget
};

// A frame of an ID3v2 tag stored as a WM attribute named "ID3": text frames
// with their text, other frames (APIC, ...) described in words.
struct Id3Frame {
    std::string id;  // "TIT2", "APIC", ...
    Text text;
};

struct Codec {
    uint16_t type = 0;          // 1 video, 2 audio, 0xFFFF unknown
    Text name, description;
    Blob information;
};

struct Marker {
    uint64_t offset = 0;                 // Offset field: bytes into the Data Object's packets
    uint64_t presentation_time_100ns = 0;
    uint16_t entry_length = 0;
    uint32_t send_time_ms = 0, flags = 0;
    Text description;
};

struct ScriptCommand {
    uint32_t presentation_time_ms = 0;
    uint16_t type_index = 0;
    std::string type;  // from the command types list ("URL", "FILENAME", "TEXT"...)
    Text name;
};

struct MutualExclusion {
    Guid exclusion_type{};
    std::string type;  // "bitrate", "language", "presentation", "unknown"
    std::vector<uint16_t> streams;
};

struct GroupMutualExclusion {
    Guid exclusion_type{};
    std::string type;
    std::vector<std::vector<uint16_t>> records;
};

struct StreamPriority { uint16_t stream = 0; bool mandatory = false; };

struct BandwidthSharing {
    Guid sharing_type{};
    std::string type;  // "exclusive", "partial"
    uint32_t data_bitrate = 0, buffer_size = 0;
    std::vector<uint16_t> streams;
};

// Index Parameters, Media Object Index Parameters, Timecode Index Parameters.
struct IndexParameters {
    std::string object;  // which of the three
    uint32_t entry_time_interval = 0;  // ms, or media objects for the media object index
    struct Specifier { uint16_t stream = 0; uint16_t index_type = 0; };
    std::vector<Specifier> specifiers;
};

struct ErrorCorrection {  // the Error Correction Object
    Guid type{};
    Blob data;
};

// Content Encryption, Extended Content Encryption, Digital Signature, Content
// Branding: a file with any of the first three is shown as protected.
struct Protection {
    bool content_encryption = false, extended_content_encryption = false;
    bool digital_signature = false;
    Blob secret_data;        // Content Encryption
    std::string protection_type, key_id, license_url;
    Blob extended_data;      // Extended Content Encryption
    uint32_t signature_type = 0;
    Blob signature_data;
    bool protected_file() const {
        return content_encryption || extended_content_encryption || digital_signature;
    }
};

struct ContentBranding {
    uint32_t banner_image_type = 0;  // 0 none, 1 bitmap, 2 JPEG, 3 GIF
    Blob banner_image;
    std::string banner_url, copyright_url;
};

struct Compatibility { uint8_t profile = 0, mode = 0; };

// The Simple Index Object and the top-level Index, Media Object Index and
// Timecode Index Objects.
struct Index {
    std::string object;  // "ASF_Simple_Index_Object", "ASF_Index_Object", ...
    uint64_t offset = 0;
    uint64_t time_interval = 0;    // Simple Index: 100 ns; Index: ms; Media Object Index: objects
    uint32_t maximum_packet_count = 0;   // Simple Index
    uint32_t declared_entries = 0;       // the count field (Simple Index, or entries per block)
    uint64_t entries = 0;                // entries met
    uint32_t declared_blocks = 0;
    uint64_t blocks = 0;
    std::vector<IndexParameters::Specifier> specifiers;
};

// For pictures: bounded series over the data, the same for the page and the
// command line. Bins are equal spans of presentation time (less Preroll); when
// the input runs past the last bin the bins are merged in pairs, so the count
// stays at most kMaxBins whatever the length.
struct Timeline {
    static constexpr uint32_t kMaxBins = 1024;
    uint64_t bin_ms = 1000;
    struct Series {
        uint8_t stream = 0;
        std::vector<uint64_t> bytes;          // payload bytes per bin
        std::vector<uint64_t> key_frame_ms;   // at most kMaxBins, then thinned
    };
    std::vector<Series> streams;
    // Packet fill: per bin of packets, payload bytes over packet bytes.
    uint64_t packets_per_bin = 1;
    std::vector<float> packet_fill;
};

// Damage read past: a stretch of the input that did not read as sound data
// packets (or a header object set aside), what it cost, and why.
struct LostMedia {
    uint8_t stream = 0;
    uint64_t media_objects = 0;  // dropped whole, or missing from the numbering
    // What of the stream is not read: from the last sound media object
    // before the region to the first one after it (less Preroll); absent
    // when there is none on that side.
    std::optional<int64_t> from_pts_ms, to_pts_ms;
};

struct DamagedRegion {
    uint64_t offset = 0, end = 0;  // input bytes [offset, end) not read as sound packets
    uint64_t first_packet = 0;     // data packet numbers by the fixed packet size
    uint64_t packets = 0;          // 0 for damage in the header
    uint64_t failed_at = 0;        // the byte the failure was found at
    std::string reason;            // the failed check, in words
    std::vector<LostMedia> streams;
};

// A known muxer deviation read as players read it.
struct Mend {
    uint64_t offset = 0;   // the byte that deviates
    uint64_t packet = 0;
    std::string message;   // "Packet_Length 993 is shorter than the packet size 1000; ..."
};

struct Recovery {
    static constexpr std::size_t kMaxListed = 1000;  // regions and mends each, the rest counted
    std::vector<DamagedRegion> regions;
    uint64_t regions_not_listed = 0;
    uint64_t packets_lost = 0;        // all regions
    uint64_t media_objects_lost = 0;  // all regions, all streams
    std::vector<Mend> mends;
    uint64_t mends_not_listed = 0;
    bool damaged() const { return !regions.empty() || regions_not_listed > 0; }
};

struct Outcome {
    enum class Kind {
        ok,            // read to the end, every check passed
        truncated,     // the input ended inside an object, or before what File Properties declare
        format_error,  // the library's check failed
        not_asf,       // the first object is not a Header Object
        malformed,     // an object's Size is smaller than its own header, and the like
        empty,         // no byte at all
        input_error,   // reading the input failed, or a media object whose bytes are wanted
                       // is larger than Options::max_media_object
        stopped        // the caller stopped the run (Observer, cancel)
    };
    Kind kind = Kind::ok;
    uint64_t offset = 0;    // the input byte the outcome is about
    std::string message;    // one line, in words, with the byte offset
    // kind == format_error: the library's record.
    std::string unit, function, condition;
    // kind == not_asf: what the input looks like ("MP3 (ID3v2 tag)", "PNG", ...), or "".
    std::string looks_like;
    // Options::header_only and the header was read: the pass stopped at `offset`,
    // where the Data Object's packets start (totals, timeline and indexes are empty).
    bool header_only = false;
};

struct Model {
    // Bytes the library took (after framing removal): all of the input, or up
    // to its failed check, or to the first byte of a malformed object or of a
    // foreign input. The model is built over exactly these bytes.
    uint64_t input_bytes = 0;
    // The input's whole size when known before reading (Options::input_size).
    std::optional<uint64_t> input_size;
    std::string framing;       // "" or "http-streaming" when chunk framing was removed
    FileProperties properties;
    std::vector<Stream> streams;  // in order of their Stream Properties Objects
    std::vector<Attribute> attributes;
    std::vector<Picture> pictures;
    std::vector<Id3Frame> id3;   // from an "ID3" attribute
    std::optional<Text> xmp;     // the XMP packet of an XMP object
    std::vector<Codec> codecs;
    std::vector<Marker> markers;
    std::string marker_name;
    std::vector<std::string> script_command_types;
    std::vector<ScriptCommand> script_commands;
    std::vector<std::string> languages;
    std::vector<MutualExclusion> mutual_exclusions;
    std::vector<GroupMutualExclusion> group_mutual_exclusions;
    std::vector<StreamPriority> stream_priorities;
    std::vector<BandwidthSharing> bandwidth_sharing;
    std::vector<IndexParameters> index_parameters;
    std::optional<ErrorCorrection> error_correction;
    Protection protection;
    std::optional<ContentBranding> branding;
    std::optional<Compatibility> compatibility;
    uint64_t padding_bytes = 0;
    std::vector<Index> indexes;
    std::vector<ObjectNode> objects;
    uint64_t objects_not_listed = 0;  // past the listing cap, counted
    Timeline timeline;
    std::vector<DecodeProblem> problems;
    // Damage read past and deviations mended (empty with Options::strict).
    Recovery recovery;
    uint64_t memory_used = 0;          // bytes charged to the budget
    bool budget_exhausted = false;     // some value was cut to stay within it
    uint64_t records_not_kept = 0;     // records met but left out to stay within it
    Outcome outcome;
};

}  // namespace asf_inspect

#endif
