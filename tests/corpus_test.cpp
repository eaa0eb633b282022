// Every file of the real-file corpus through the demuxer, compared with
// FFmpeg's demuxer as a black-box oracle.
//
// The media objects are rebuilt from the payload callbacks (chunks of one
// stream with the same Media_Object_Number, in order, form one object) and
// compared per stream with `ffmpeg -f framemd5`: count, order, size, MD5 and
// presentation time. The header callbacks are compared with `ffprobe
// -show_streams -show_format`. A file the demuxer rejects must fail exactly
// the check its row in kCorpus names; the objects it delivered before the
// failure must still agree with FFmpeg's.
//
// The files are read from ASF_DEMUX_CORPUS_DIR and never copied; the oracle
// runs at test time.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "asf_builder.h"
#include "asf_demux.h"
#include "md5.h"

namespace {

using asf_test::md5_hex;

// ---- The corpus and what each file is expected to give ----

enum class Result { kMatch, kRejected };

// One row of the table that drives the parameterized test. `result` selects which return code the
// run must end with, and `outcome` must equal the error text built by describe(), or "truncated"
// when no check failed but the input ended early. A row can be kMatch and "truncated" at once:
// running out of input is not a rejection. `why` is printed when the outcome check fails.
struct CorpusFile {
    const char *name;
    Result result;
    // The failure record for a rejected file ("unit: function: condition (at
    // byte N)"); for a matching file "" or, when the input is cut short,
    // "truncated".
    const char *outcome;
    const char *why;  // one line: what in the file makes it so
};

// clang-format off
const CorpusFile kCorpus[] = {
    {"atl-classes1and6.wma", Result::kMatch,
     "truncated",
     "TRUNCATED inside the first packet; its first payload arrives cut short, as from FFmpeg"},
    {"atl-wma.wma", Result::kMatch,
     "",
     ""},
    {"atl-xmp.wma", Result::kMatch,
     "",
     "top-level XMP object after the Data Object reaches raw_object as Unknown"},
    {"debian-mimetype-asf.asf", Result::kMatch,
     "",
     "Number_of_Header_Objects says 6, 5 present: the walk does not count"},
    {"exiftool-asf.wmv", Result::kMatch,
     "",
     "HEADER ONLY: no Data Object; the library announces the 2 streams, ffprobe refuses the file"},
    {"fatesuite-beethovens_9th-1_small.wma", Result::kMatch,
     "truncated",
     "TRUNCATED at 100000 bytes inside packet 6 of 166"},
    {"fatesuite-bug821-2.asf", Result::kMatch,
     "",
     ""},
    {"fatesuite-g2_24bit.wma", Result::kMatch,
     "",
     ""},
    {"fatesuite-g2m2.asf", Result::kMatch,
     "",
     ""},
    {"fatesuite-g2m4.asf", Result::kMatch,
     "",
     ""},
    {"fatesuite-latin_192_mulitchannel_cut.wma", Result::kMatch,
     "truncated",
     "TRUNCATED at 30000 bytes"},
    {"fatesuite-luckynight-partial.wma", Result::kMatch,
     "truncated",
     "TRUNCATED at 1 MiB inside packet 79 of 491"},
    {"fatesuite-master_audio_2.0_24bit.wma", Result::kMatch,
     "",
     ""},
    {"fatesuite-mega_weird_audio_test_24bit.wma", Result::kMatch,
     "",
     ""},
    {"fatesuite-screencapture.asf", Result::kMatch,
     "",
     ""},
    {"fatesuite-streaming_cbr-19k.wma", Result::kMatch,
     "",
     ""},
    {"fatesuite-streaming_cbr-7k.wma", Result::kMatch,
     "",
     ""},
    {"fatesuite-wma_with_id3_apic_trimmed.wma", Result::kMatch,
     "truncated",
     "TRUNCATED at 200000 bytes"},
    {"fatesuite-wma_with_metadata_library_object_tag_trimmed.wma", Result::kMatch,
     "truncated",
     "TRUNCATED at 200000 bytes"},
    {"fatesuite-wmv8_x8intra.wmv", Result::kMatch,
     "",
     ""},
    {"fatesuite-wmv_drm.wmv", Result::kMatch,
     "truncated",
     "TRUNCATED at 200000 bytes (DRM: the payloads are encrypted bytes, compared as such)"},
    {"filetype-fixture.asf", Result::kMatch,
     "",
     ""},
    {"filetype-fixture.wma.asf", Result::kMatch,
     "",
     ""},
    {"filetype-fixture.wmv.asf", Result::kMatch,
     "",
     ""},
    {"hachoir-matrix_ping_pong.wmv", Result::kRejected,
     "asf_data: parse_ASF_Data_Object: (position_in_object - start_of_packet) == Packet_Length (at byte 7729)",
     "packet 1 has a one-byte Padding_Length of 0 but its payloads end 1462 bytes before its 7750-byte end; FFmpeg and GStreamer skip the gap"},
    {"jaudiotagger-test1.wma", Result::kMatch,
     "",
     ""},
    {"kfilemetadata-test.wma", Result::kMatch,
     "",
     ""},
    {"mediafile-full.wma", Result::kMatch,
     "truncated",
     "MALFORMED: Header Object Size too small; the text after it is read as an Unknown object whose Size (~2^54) takes the rest; ffprobe refuses the file"},
    {"mediafile-unparseable.wma", Result::kMatch,
     "truncated",
     "MALFORMED on purpose: same defect as mediafile-full.wma; ffprobe refuses the file"},
    {"musicmetadata-asf.wma", Result::kMatch,
     "truncated",
     "TRUNCATED: 3 of 657 packets and part of the 4th"},
    {"musicmetadata-cwe-835.wma", Result::kMatch,
     "truncated",
     "BROKEN on purpose: an Extended Content Description Object of Size 0 takes the rest of the input as its body; ffprobe refuses the file"},
    {"musicmetadata-issue_57.wma", Result::kMatch,
     "",
     ""},
    {"musicmetadata-max-numberofobjectheaders.wma", Result::kMatch,
     "truncated",
     "BROKEN on purpose: damaged GUIDs; an all-zero Unknown object of Size 35742 runs past the Header Object and takes the rest; ffprobe refuses the file"},
    {"musicmetadata-musicbrainz_-_beth_hart_-_sinners_prayer.wma", Result::kMatch,
     "",
     ""},
    {"mutagen-issue_29.wma", Result::kMatch,
     "truncated",
     "TRUNCATED: 4 of 113 packets and part of the 5th"},
    {"mutagen-silence-1.wma", Result::kMatch,
     "",
     ""},
    {"mutagen-silence-2.wma", Result::kMatch,
     "",
     ""},
    {"mutagen-silence-3.wma", Result::kMatch,
     "",
     ""},
    {"picard-test.asf", Result::kMatch,
     "",
     ""},
    {"picard-test.wma", Result::kMatch,
     "",
     ""},
    {"picard-test.wmv", Result::kMatch,
     "",
     ""},
    {"taglib-lossless.wma", Result::kMatch,
     "",
     ""},
    {"taglib-real_example.wma", Result::kRejected,
     "asf_data: parse_ASF_Data_Object: Total_Data_Packets == asf_demux_state->Data_Packets_Count (at byte 9965)",
     "the Data Object holds 0 packets while the File Properties Object still says 260 (media stripped by a tag editor); FFmpeg reads 0 packets, GStreamer refuses the file"},
    {"taglibsharp-sample.wma", Result::kMatch,
     "",
     ""},
    {"tika-testasf.asf", Result::kMatch,
     "",
     "audio spread span 7 on the Voxware stream: delivered as stored, FFmpeg unscrambles"},
    {"tinytag-detect_wma.x", Result::kMatch,
     "truncated",
     "FRAGMENT: the first 120 bytes of a 5743-byte Header Object; ffprobe refuses the file"},
    {"tinytag-lossless.wma", Result::kMatch,
     "truncated",
     "TRUNCATED: header and 537 bytes of the first packet"},
    {"tinytag-wma_invalid_track_number.wma", Result::kMatch,
     "",
     ""},
    {"wahwah-test.wma", Result::kMatch,
     "",
     ""},
    {"wincs-glass.wmv", Result::kMatch,
     "",
     ""},
    {"wincs-house.wma", Result::kMatch,
     "",
     ""},
    {"wincs-jeanne.wma", Result::kMatch,
     "",
     ""},
    {"wincs-laure_multi.wma", Result::kMatch,
     "",
     "MP3: FFmpeg cuts each object into MP3 frames; compared as a byte stream"},
    {"wincs-multilang.wma", Result::kMatch,
     "",
     "streams 2-5 are declared inside Extended Stream Properties Objects (raw)"},
    {"wincs-rendering.asf", Result::kMatch,
     "",
     "MP3 compared as a byte stream; binary stream 2 declared inside Extended Stream Properties"},
    {"wincs-seattle.wmv", Result::kMatch,
     "",
     ""},
    {"wincs-sire.wma", Result::kMatch,
     "",
     ""},
    {"wincs-smooth.wmv", Result::kMatch,
     "",
     ""},
    {"wincs-tallship-medium.wmv", Result::kMatch,
     "",
     "VC-1: FFmpeg gives the time as dts only"},
    {"winus-ladybug.wmv", Result::kMatch,
     "",
     "VC-1: FFmpeg gives the time as dts only"},
    {"winus-ring03part3.wma", Result::kMatch,
     "",
     ""},
};
// clang-format on

// Names the file in test output.
void PrintTo(const CorpusFile &file, std::ostream *out) { *out << file.name; }

// ASF_DEMUX_CORPUS_DIR must expand to a C string without a trailing slash being required, since
// the separator is added here. The table test opens the same directory to list it.
std::string corpus_path(const std::string &name) {
    return std::string(ASF_DEMUX_CORPUS_DIR) + "/" + name;
}

// ---- The library's view of a file ----

struct StreamRecord {
    std::string type;  // "audio", "video" or "other"
    int number = -1;   // -1 when the callbacks do not say it (other stream types)
    uint32_t tag = 0;  // Codec_ID_Format_Tag or Compression_ID
    uint32_t channels = 0, rate = 0, bytes_per_second = 0, width = 0, height = 0;
    // The total that the callback announces for the codec data. The data may arrive over several
    // calls, so `codec_data` grows towards this size, and a record with fewer bytes than this is
    // still being filled.
    uint64_t codec_size = 0;
    std::string codec_data;
    bool in_extended_stream_properties = false;
};

// One media object put back together from its payload chunks. The number and the time come from
// the first chunk; later chunks add only bytes. `time` means something only when `time_present` is
// set, and the comparison skips the time check otherwise.
struct MediaObject {
    uint32_t number = 0;
    uint32_t time = 0;
    bool time_present = false;
    std::string bytes;
};

// The raw object being collected across calls of raw_object. `body_length` is the announced
// length, and `body` is compared with it to tell when the object is complete.
struct RawObject {
    std::string name;
    uint64_t body_length = 0;
    std::string body;
};

// Everything one run of the demuxer produced. The callbacks fill it while asf_demux() runs,
// demux_bytes() adds the result, error and truncation flag afterwards, and compare() then reads it
// without changing it.
struct Demuxed {
    int32_t result = 0;
    std::string error;  // as describe() writes it, "" when no check failed
    int32_t truncated = 0;
    std::vector<StreamRecord> streams;                // in file order
    std::map<int, std::vector<MediaObject>> objects;  // per stream number
    std::vector<std::string> kinds;                   // raw objects met, by name, once each
    std::set<std::string> parsed;  // parsed objects met, as the callbacks show them
    bool have_file_properties = false;
    // The two are in different units: compare() divides Play_Duration by 10000 to get
    // milliseconds, while Preroll is used as milliseconds directly.
    uint64_t Play_Duration = 0, Preroll = 0;
    // Bookkeeping of the callbacks.
    RawObject raw;
    // True between the first chunk of a raw object and the one that completes its body. It is what
    // tells a continuation chunk from the start of another object.
    bool raw_open = false;
};

// Turns the library's failure record into the text used in kCorpus, so the two formats have to
// stay identical, down to the "(at byte N)" tail. A null record means no check failed and gives an
// empty string, which the test relies on to tell failure from success.
std::string describe(const asf_demux_error *e) {
    if (!e) return "";
    return std::string(e->unit) + ": " + e->function + ": " + e->condition + " (at byte " +
           std::to_string(e->offset) + ")";
}

// Reads a little-endian number of `width` bytes, at most 4, starting at `at`. The bytes 34 12 with
// width 2 give 0x1234. There is no bounds check here, so callers test the length first. The cast
// through uint8_t stops a byte of 0x80 or more from being sign-extended and setting all the higher
// bits.
uint32_t le(const std::string &b, size_t at, int width) {
    uint32_t v = 0;
    for (int i = 0; i < width; i++) v |= (uint32_t)(uint8_t)b[at + i] << (8 * i);
    return v;
}

// Feeds `input` in buffers of `buffer_size` bytes, each a heap block of
// exactly its size so that the sanitizers see any read past it.
struct Feeder {
    // Borrowed, so the string must outlive the run that reads from it.
    const std::string *input;
    size_t buffer_size;
    size_t position = 0;
    // Owns the block handed out last. The next read replaces it, which frees the old block, so a
    // pointer into an earlier buffer is dead from then on and the sanitizers can report its use.
    std::unique_ptr<uint8_t[]> buffer;
};

// Declared ahead because the calls form a loop: demux_bytes() installs the callbacks, raw_object
// calls read_extended_stream_properties(), and that calls demux_bytes() again on a smaller input.
Demuxed demux_bytes(const std::string &input, size_t buffer_size);

// The common way in for streams from the audio, video and raw callbacks and from nested objects.
// The order of calls is the order of `streams`, and compare() pairs that list with FFmpeg's by
// position, so a stream added out of order would be compared with the wrong one.
void add_stream(Demuxed *d, StreamRecord record) {
    d->parsed.insert("Stream Properties");
    d->streams.push_back(std::move(record));
}

// A stream whose Stream Properties Object sits inside an Extended Stream
// Properties Object reaches raw_object with the rest of that object; it is
// run through the demuxer on its own, wrapped in a Header Object, so that
// the comparison sees it as FFmpeg does.
void read_extended_stream_properties(Demuxed *d, const std::string &body) {
    // The fixed fields take 64 bytes, counted from the start of the body, after the object's own
    // 24-byte header. The two counts read below are the last of them, at offsets 60 and 62.
    if (body.size() < 64) return;
    // The stream number is a 16-bit field here, of which the low 7 bits are kept, the range of ASF
    // stream numbers.
    const int number = le(body, 48, 2) & 0x7F;
    size_t p = 64;
    const uint32_t names = le(body, 60, 2), extensions = le(body, 62, 2);
    // Steps over the stream names: 2 bytes of language index, 2 bytes of length, then the name
    // itself. A name of 10 bytes moves `p` from 64 to 78. The loop condition makes sure the length
    // field lies inside the body before it is read.
    for (uint32_t i = 0; i < names && p + 4 <= body.size(); i++) p += 4 + le(body, p + 2, 2);
    // Steps over the payload extension systems: a 16-byte GUID, a 2-byte data size and a 4-byte
    // info length at offset 18, followed by that many bytes of info.
    for (uint32_t i = 0; i < extensions && p + 22 <= body.size(); i++)
        p += 22 + le(body, p + 18, 4);
    // Damaged lengths above can leave `p` past the end, and a body without a nested object ends at
    // `p`. Both stop here, because an object needs at least its GUID and 8-byte size, 24 bytes.
    if (p + 24 > body.size()) return;
    static const uint8_t kStreamProperties[16] = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                                  0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
    // The nested object is optional. Without it this object describes a stream whose Stream
    // Properties Object stands elsewhere in the header, and adding a record here would count that
    // stream twice.
    if (std::memcmp(body.data() + p, kStreamProperties, 16) != 0) return;
    const std::string object = body.substr(p);
    static const uint8_t kHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                        0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    std::string wrapped(reinterpret_cast<const char *>(kHeader), 16);
    // The Header Object's Size covers its own 30 bytes: 16 of GUID, 8 of size, 4 of object count
    // and 2 reserved. A nested object of 100 bytes gives 130, which the loop below writes low byte
    // first as 82 00 00 00 00 00 00 00.
    const uint64_t size = 30 + object.size();
    for (int i = 0; i < 8; i++) wrapped += (char)(size >> (8 * i));
    // An object count of 1 and the reserved bytes 1 and 2. The explicit length of 6 is needed
    // because the literal contains zero bytes, where the string would otherwise end.
    wrapped += std::string("\x01\x00\x00\x00\x01\x02", 6) + object;
    // The input is at least 34 bytes shorter than `body`, since 64 or more bytes were skipped and
    // 30 added, so nesting cannot go on for ever. The inner run has its own Demuxed, from which
    // only the streams are taken; its object names, result and error do not reach `d`.
    Demuxed inner = demux_bytes(wrapped, wrapped.size());
    for (StreamRecord &s : inner.streams) {
        // Taken from the enclosing object, so that a stream of type "other", which would carry -1,
        // also gets its number and its payloads can be looked up.
        s.number = number;
        s.in_extended_stream_properties = true;
        add_stream(d, s);
    }
}

const asf_demux_callbacks &corpus_callbacks() {
    // Built once, on the first call, and shared by all runs, nested ones included. That works
    // because the lambdas capture nothing: whatever belongs to a run is reached through the
    // context `u`, an array holding the Demuxed at index 0 and the Feeder at index 1.
    static asf_demux_callbacks c = [] {
        asf_demux_callbacks t;
        // Callbacks not assigned below stay null.
        std::memset(&t, 0, sizeof t);
        t.read = [](void *u, const uint8_t **buffer, uint64_t *size) -> int32_t {
            Feeder *f = static_cast<Feeder *>(static_cast<void **>(u)[1]);
            // The nonzero result ends the run and comes back from asf_demux(), which is why the
            // test expects a result of 1 for a file that is not rejected. Empty input ends here on
            // the first call.
            if (f->position >= f->input->size()) return 1;
            // The last buffer is cut to what is left. With 10000 bytes of input and buffers of
            // 4093, the reads give 4093, 4093 and 1814 bytes.
            const size_t n = std::min(f->buffer_size, f->input->size() - f->position);
            f->buffer.reset(new uint8_t[n]);
            std::memcpy(f->buffer.get(), f->input->data() + f->position, n);
            f->position += n;
            *buffer = f->buffer.get();
            *size = n;
            return 0;
        };
        t.raw_object = [](void *u, const uint8_t *guid, const char *name, const uint8_t *chunk,
                          uint64_t chunk_length, uint64_t body_length) -> int32_t {
            Demuxed *d = static_cast<Demuxed *>(static_cast<void **>(u)[0]);
            // A raw object may come in several chunks, each repeating the name and length. Only
            // the first starts a record and notes the kind.
            if (!d->raw_open) {
                d->raw = RawObject{name, body_length, {}};
                d->raw_open = true;
                std::string kind = name;
                // The name "Unknown" would lump different objects together, so the GUID is added
                // to keep them apart in the test report.
                if (kind == "Unknown") kind += " " + asf_test::guid_text(guid);
                // A linear search instead of a set, so that the kinds stay in the order they were
                // first met.
                if (std::find(d->kinds.begin(), d->kinds.end(), kind) == d->kinds.end())
                    d->kinds.push_back(kind);
            }
            if (d->raw.body.size() < (1u << 20))
                d->raw.body.append(reinterpret_cast<const char *>(chunk), chunk_length);
            // The check runs after the append, so an object with an empty body opens and closes
            // within a single call. The nested stream is read only here, because its parser needs
            // the whole body.
            if (d->raw.body.size() >= d->raw.body_length) {
                d->raw_open = false;
                if (d->raw.name == "ASF_Extended_Stream_Properties_Object")
                    read_extended_stream_properties(d, d->raw.body);
                // A stream that is neither audio nor video shows up as a raw object of this name.
                // It still needs a record, or the positions of the streams after it would no
                // longer line up with FFmpeg's.
                if (d->raw.name == "Stream Type") {
                    StreamRecord s;
                    s.type = "other";
                    add_stream(d, s);
                }
            }
            return 0;
        };
        t.file_properties = [](void *u, uint64_t, uint64_t, uint64_t, uint64_t Play_Duration,
                               uint64_t, uint64_t Preroll, uint32_t, uint32_t, uint32_t, uint8_t,
                               uint8_t) -> int32_t {
            Demuxed *d = static_cast<Demuxed *>(static_cast<void **>(u)[0]);
            d->have_file_properties = true;
            d->parsed.insert("File Properties");
            d->Play_Duration = Play_Duration;
            d->Preroll = Preroll;
            return 0;
        };
        t.stream_bitrate = [](void *u, uint8_t, uint32_t) -> int32_t {
            Demuxed *d = static_cast<Demuxed *>(static_cast<void **>(u)[0]);
            // `parsed` is a set, so any number of calls for one kind of object leaves a single
            // entry. The same holds for the other callbacks that insert into it.
            d->parsed.insert("Stream Bitrate Properties");
            return 0;
        };
        t.mutual_exclusion = [](void *u, uint32_t, uint16_t, uint8_t, uint8_t) -> int32_t {
            static_cast<Demuxed *>(static_cast<void **>(u)[0])
                ->parsed.insert("Bitrate Mutual Exclusion");
            return 0;
        };
        t.audio_stream = [](void *u, uint8_t Stream_Number, uint16_t tag, uint16_t channels,
                            uint32_t rate, uint32_t bytes_per_second, uint16_t, uint16_t,
                            const uint8_t *chunk, uint32_t chunk_length, uint16_t size) -> int32_t {
            Demuxed *d = static_cast<Demuxed *>(static_cast<void **>(u)[0]);
            StreamRecord *last = d->streams.empty() ? nullptr : &d->streams.back();
            // The callback can come several times for one stream, with a piece of codec data each
            // time. A call continues the last record only while that record is audio and short of
            // its announced size. With a size of 10 and chunks of 4 and 6, the second call finds 4
            // of 10 bytes and appends; the next call finds 10 of 10 and opens a new stream. A size
            // of 0 is complete at once, so the following call also opens a new one.
            if (!last || last->codec_data.size() >= last->codec_size || last->type != "audio") {
                StreamRecord s;
                s.type = "audio";
                s.number = Stream_Number;
                s.tag = tag;
                s.channels = channels;
                s.rate = rate;
                s.bytes_per_second = bytes_per_second;
                s.codec_size = size;
                add_stream(d, s);
                // Has to be fetched again: `last` was null or pointed at the previous stream, and
                // adding to the vector may have moved its elements.
                last = &d->streams.back();
            }
            // `chunk` may be null when there is no codec data, and the stream must be recorded all
            // the same.
            if (chunk) last->codec_data.append(reinterpret_cast<const char *>(chunk), chunk_length);
            return 0;
        };
        t.video_stream = [](void *u, uint8_t Stream_Number, uint32_t Compression_ID, uint32_t width,
                            uint32_t height, const uint8_t *chunk, uint32_t chunk_length,
                            uint32_t size) -> int32_t {
            Demuxed *d = static_cast<Demuxed *>(static_cast<void **>(u)[0]);
            StreamRecord *last = d->streams.empty() ? nullptr : &d->streams.back();
            // The same rule as for audio. The type test matters when an audio stream comes
            // directly before: without it, unfinished codec data of that stream would swallow this
            // one.
            if (!last || last->codec_data.size() >= last->codec_size || last->type != "video") {
                StreamRecord s;
                s.type = "video";
                s.number = Stream_Number;
                s.tag = Compression_ID;
                s.width = width;
                s.height = height;
                s.codec_size = size;
                add_stream(d, s);
                last = &d->streams.back();
            }
            if (chunk) last->codec_data.append(reinterpret_cast<const char *>(chunk), chunk_length);
            return 0;
        };
        t.payload = [](void *u, uint32_t Stream_Number, const uint8_t *chunk, uint32_t chunk_length,
                       uint32_t, uint32_t Media_Object_Number, uint32_t, uint32_t Presentation_Time,
                       uint32_t Presentation_Time_Present) -> int32_t {
            Demuxed *d = static_cast<Demuxed *>(static_cast<void **>(u)[0]);
            std::vector<MediaObject> &objects = d->objects[(int)Stream_Number];
            // Only the last object of this stream is looked at, so payloads of other streams may
            // come in between without splitting an object. With numbers 7, 7, 8 on one stream, the
            // second payload extends object 7 and the third starts a new one. A number that
            // returns after a different one also starts a new object, which lets the numbering
            // wrap around.
            if (objects.empty() || objects.back().number != Media_Object_Number) {
                MediaObject o;
                o.number = Media_Object_Number;
                o.time = Presentation_Time;
                o.time_present = Presentation_Time_Present != 0;
                objects.push_back(std::move(o));
            }
            objects.back().bytes.append(reinterpret_cast<const char *>(chunk), chunk_length);
            d->parsed.insert("Data");
            return 0;
        };
        t.index_entry = [](void *u, uint8_t, uint32_t, uint64_t, uint32_t, uint16_t) -> int32_t {
            static_cast<Demuxed *>(static_cast<void **>(u)[0])->parsed.insert("Simple Index");
            return 0;
        };
        return t;
    }();
    return c;
}

Demuxed demux_bytes(const std::string &input, size_t buffer_size) {
    Demuxed d;
    Feeder feeder{&input, buffer_size, 0, nullptr};
    // The order is fixed by the callbacks, which cast index 0 to Demuxed and index 1 to Feeder
    // without any check.
    void *context[2] = {&d, &feeder};
    asf_demux_state *state = asf_demux_create(&corpus_callbacks(), context);
    d.result = asf_demux(state);
    // The error and the truncation flag are read from the state, so both are copied into `d`
    // before it is destroyed.
    d.error = describe(asf_demux_get_error(state));
    d.truncated = asf_demux_truncated(state);
    asf_demux_destroy(state);
    return d;
}

// ---- The oracle ----

struct Command {
    // Stays -1 when the command could not be started or did not exit normally, for instance when a
    // signal ended it.
    int status = -1;
    std::string out;
};

// Runs a shell command and collects its standard output. The output is read to the end before
// pclose() waits for the process, so a long output cannot block it on a full pipe. A program that
// is not installed shows up as the shell's exit status 127, which the test checks for.
Command run(const std::string &command) {
    Command c;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return c;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) c.out.append(buffer, n);
    const int status = pclose(pipe);
    c.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return c;
}

struct OracleObject {
    // In milliseconds, already converted from the stream's time base, so that it can be set
    // against the library's times.
    int64_t pts = 0;
    uint64_t size = 0;
    std::string md5;
};

struct OracleStream {
    std::string type;                          // from ffprobe codec_type
    std::map<std::string, std::string> probe;  // ffprobe's fields of the stream
    bool attached_pic = false;
    std::string extradata_md5;
    uint64_t extradata_size = 0;
    // Used until a "#tb" line gives the real time base; 1/1000 leaves times unchanged as
    // milliseconds.
    int tb_num = 1, tb_den = 1000;
    std::vector<OracleObject> objects;
};

struct Oracle {
    int ffmpeg_status = -1, ffprobe_status = -1;
    bool duration_estimated = false;  // FFmpeg ignored the header's duration
    std::vector<OracleStream> streams;
    std::map<std::string, std::string> format;
};

// Removes one pair of enclosing quotes from a value of ffprobe's flat output, where strings are
// quoted and numbers are not. The length test keeps a lone quote character from counting as both
// ends. Escapes inside the quotes are left as they are.
std::string unquote(std::string v) {
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return v;
}

Oracle ask_ffmpeg(const std::string &path) {
    Oracle o;
    // Warnings go to the same pipe; only "streams." and "format." lines are
    // taken as fields.
    const Command probe =
        run("ffprobe -v warning -show_streams -show_format -of flat '" + path + "' 2>&1");
    o.ffprobe_status = probe.status;
    // This looks for the wording of an FFmpeg warning, so it depends on `-v warning` and on stderr
    // being merged into the pipe. Without the match, compare() would hold FFmpeg's estimate
    // against the duration in the header.
    o.duration_estimated = probe.out.find("Estimating duration from bitrate") != std::string::npos;
    std::istringstream lines(probe.out);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        // Split at the first equals sign, so a tag value that contains more of them stays whole.
        const std::string key = line.substr(0, eq), value = unquote(line.substr(eq + 1));
        if (key.rfind("format.", 0) == 0) {
            o.format[key.substr(7)] = value;
        } else if (key.rfind("streams.stream.", 0) == 0) {
            // The prefix "streams.stream." is 15 characters long, and the stream index runs from
            // there to the next dot. `streams.stream.0.codec_type="audio"` gives index 0, field
            // `codec_type` and value `audio`. Field names may contain dots themselves, such as
            // `disposition.attached_pic`, so everything after that one dot is kept.
            const size_t dot = key.find('.', 15);
            const size_t index = std::stoul(key.substr(15, dot - 15));
            if (o.streams.size() <= index) o.streams.resize(index + 1);
            o.streams[index].probe[key.substr(dot + 1)] = value;
        }
    }
    for (OracleStream &s : o.streams) {
        s.type = s.probe["codec_type"];
        s.attached_pic = s.probe["disposition.attached_pic"] == "1";
    }
    // `-c copy` passes the packets on undecoded, so the MD5 values are those of the stored bytes.
    // `-map 0` with `-copy_unknown` keeps all streams, including unknown types, so the stream
    // indices here agree with ffprobe's.
    const Command frames = run("ffmpeg -nostdin -v quiet -i '" + path +
                               "' -map 0 -copy_unknown -c copy -f framemd5 -");
    o.ffmpeg_status = frames.status;
    std::istringstream flines(frames.out);
    while (std::getline(flines, line)) {
        unsigned index, num, den;
        unsigned long long size;
        char md5[64];
        long long dts, pts, duration;
        // The "#" lines form the head of the framemd5 output, so the time base of a stream is
        // known before its first packet is converted below.
        if (std::sscanf(line.c_str(), "#tb %u: %u/%u", &index, &num, &den) == 3) {
            if (index < o.streams.size()) {
                o.streams[index].tb_num = (int)num;
                o.streams[index].tb_den = (int)den;
            }
        } else if (std::sscanf(line.c_str(), "#extradata %u, %llu, %63s", &index, &size, md5) ==
                   3) {
            if (index < o.streams.size()) {
                o.streams[index].extradata_md5 = md5;
                o.streams[index].extradata_size = size;
            }
        } else if (line[0] != '#' && std::sscanf(line.c_str(), "%u, %lld, %lld, %lld, %llu, %63s",
                                                 &index, &dts, &pts, &duration, &size, md5) == 6) {
            if (o.streams.size() <= index) o.streams.resize(index + 1);
            OracleStream &s = o.streams[index];
            // Where FFmpeg leaves pts unset (VC-1, whose ASF times are decode
            // times) the time is in the dts column.
            const long long time = pts == INT64_MIN ? dts : pts;
            // Converted to whole milliseconds, multiplying before dividing so that no fraction is
            // lost early. A time of 96000 with a time base of 1/48000 gives 96000 * 1000 * 1 /
            // 48000 = 2000.
            s.objects.push_back({time * 1000 * s.tb_num / s.tb_den, size, md5});
        }
    }
    return o;
}

// ---- The comparison ----

std::string hex32(uint32_t v) {
    // Written the way ffprobe prints codec_tag, because the two are compared as text: four digits
    // for a 16-bit audio tag, such as 0x0161, and eight for a four-character video code, such as
    // 0x33564d57.
    char s[16];
    std::snprintf(s, sizeof s, "0x%0*x", v > 0xFFFF ? 8 : 4, v);
    return s;
}

std::string read_file(const std::string &path) {
    // A file that cannot be opened gives an empty string, just like an empty file; the test treats
    // both as a missing corpus file.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// FFmpeg runs MP3 through a parser that cuts the byte stream into MP3 frames,
// so its packets are not the file's media objects: such streams are compared
// as one byte stream, and by time where an object and a frame begin at the
// same byte.
bool resplit_by_ffmpeg(const StreamRecord &s) { return s.type == "audio" && s.tag == 0x0055; }

// Streams with audio-spread error correction (span > 1): the library hands
// out their bytes as stored, interleaved, and FFmpeg unscrambles them, so
// only the count, sizes and times of their objects are compared.
struct StoredInterleaved {
    // The file name as it stands in kCorpus; the match is exact.
    const char *file;
    int stream;  // Stream_Number
};
const StoredInterleaved kStoredInterleaved[] = {
    {"tika-testasf.asf", 1},  // Voxware MetaSound, span 7
};

// Both the file and the stream must match, so other streams of a listed file still have their MD5
// compared.
bool stored_interleaved(const std::string &file, int stream) {
    for (const StoredInterleaved &s : kStoredInterleaved)
        if (file == s.file && stream == s.stream) return true;
    return false;
}

// Compares one stream's objects. With `prefix` (a file that fails a check)
// the objects before the last one delivered must be FFmpeg's first ones: the
// last may have been cut by the failure.
void compare_objects(const std::string &where, const std::vector<MediaObject> &mine,
                     const std::vector<OracleObject> &theirs, bool resplit, bool prefix,
                     bool interleaved, int64_t shift, std::vector<std::string> *diffs) {
    // With `prefix` and 5 delivered objects, the first 4 are compared. The test for an empty list
    // keeps the unsigned subtraction from wrapping round.
    const size_t count = prefix && !mine.empty() ? mine.size() - 1 : mine.size();
    auto time_of = [&](const MediaObject &m) { return (int64_t)m.time - shift; };
    if (resplit) {
        // All objects are joined into one string, and the offset at which each timed object begins
        // is remembered. The loop below then walks FFmpeg's frames over the same bytes.
        std::string bytes;
        std::map<uint64_t, int64_t> object_times;  // byte offset where an object starts -> time
        for (size_t k = 0; k < count; k++) {
            if (mine[k].time_present) object_times[bytes.size()] = time_of(mine[k]);
            bytes += mine[k].bytes;
        }
        uint64_t offset = 0;
        for (size_t k = 0; k < theirs.size(); k++) {
            const OracleObject &frame = theirs[k];
            std::string what;
            if (offset + frame.size > bytes.size()) {
                // In a rejected file the library's bytes stop early, so running out of them is the
                // expected end and not a difference.
                if (prefix) return;
                what = "runs past the library's " + std::to_string(bytes.size()) + " bytes";
            } else if (md5_hex(bytes.substr(offset, frame.size)) != frame.md5) {
                what = "md5 differs";
            } else {
                // Only a frame that starts exactly where an object starts has a time to compare.
                // With objects of 100 and 150 bytes, the frames at offsets 0 and 100 are checked
                // for time, and a frame at offset 50 is not.
                auto t = object_times.find(offset);
                if (t != object_times.end() && t->second != frame.pts)
                    what = "time " + std::to_string(t->second) + " vs " + std::to_string(frame.pts);
            }
            if (!what.empty()) {
                diffs->push_back(where + "frame " + std::to_string(k) + " at byte " +
                                 std::to_string(offset) + ": " + what);
                // One difference ends the stream: once a frame disagrees, the ones after it would
                // mostly repeat the same mismatch.
                return;
            }
            offset += frame.size;
        }
        // All frames matched, but the library may have delivered more bytes than they cover. With
        // `prefix` this is not tested.
        if (!prefix && offset != bytes.size())
            diffs->push_back(where + "stream bytes: library " + std::to_string(bytes.size()) +
                             ", ffmpeg " + std::to_string(offset));
        return;
    }
    // A rejected file may give fewer objects than FFmpeg finds, but not more; otherwise the counts
    // must be equal. A wrong count does not stop the comparison, and the objects both sides have
    // are still checked, which helps to show where they part.
    if (prefix ? count > theirs.size() : count != theirs.size())
        diffs->push_back(where + "objects: library " + std::to_string(count) + ", ffmpeg " +
                         std::to_string(theirs.size()));
    const size_t n = std::min(count, theirs.size());
    for (size_t k = 0; k < n; k++) {
        const MediaObject &a = mine[k];
        const OracleObject &b = theirs[k];
        std::string what;
        // Tested from the most to the least telling: size, then content, then time. Only the first
        // mismatch is reported, and the stream's comparison ends there, so one lost object does
        // not produce a line for each object after it.
        if (a.bytes.size() != b.size)
            what = "size " + std::to_string(a.bytes.size()) + " vs " + std::to_string(b.size);
        else if (!interleaved && md5_hex(a.bytes) != b.md5)
            what = "md5 differs";
        else if (a.time_present && time_of(a) != b.pts)
            what = "time " + std::to_string(time_of(a)) + " vs " + std::to_string(b.pts);
        if (!what.empty()) {
            diffs->push_back(where + "object " + std::to_string(k) + ": " + what);
            return;
        }
    }
}
// Compares what the library and FFmpeg say of one file; returns every
// difference, one line each. `prefix`: the file fails a check, so only what
// was delivered before the failure is compared.
std::vector<std::string> compare(const std::string &file, const Demuxed &d, const Oracle &o,
                                 bool prefix) {
    std::vector<std::string> diffs;
    // FFmpeg presents an embedded cover picture as a stream of its own. It is not a declared ASF
    // stream and has no StreamRecord, so it is left out before the two lists are paired by
    // position.
    std::vector<const OracleStream *> asf;
    for (const OracleStream &s : o.streams)
        if (!s.attached_pic) asf.push_back(&s);
    if (o.ffprobe_status != 0) {
        // FFmpeg cannot open the file: nothing to compare but that no media
        // object was found either.
        for (const auto &entry : d.objects)
            if (!entry.second.empty())
                diffs.push_back("ffprobe fails, but the library delivers objects of stream " +
                                std::to_string(entry.first));
        return diffs;
    }
    // A failed check may stop the library before it has seen all the streams, so with `prefix`
    // only a surplus on its side is a difference.
    if (prefix ? asf.size() < d.streams.size() : asf.size() != d.streams.size())
        diffs.push_back("stream count: library " + std::to_string(d.streams.size()) + ", ffprobe " +
                        std::to_string(asf.size()));
    // FFmpeg's time: Presentation_Time - Preroll - the input's start time.
    int64_t shift = (int64_t)d.Preroll;
    // ffprobe gives the start time as text in seconds. With a Preroll of 3000 and a start_time of
    // "0.100000" the shift is 3100, so an object stamped 3100 is expected at 0. Rounding is needed
    // because the product of a parsed decimal and 1000 may fall just below the whole number.
    if (o.format.count("start_time") && o.format.at("start_time") != "N/A")
        shift += (int64_t)std::llround(std::stod(o.format.at("start_time")) * 1000);
    // The duration is compared only for a file read to its proper end.
    const bool whole = !prefix && !d.truncated;
    const size_t n = std::min(asf.size(), d.streams.size());
    for (size_t i = 0; i < n; i++) {
        const StreamRecord &lib = d.streams[i];
        const OracleStream &ff = *asf[i];
        const std::string where =
            "stream " + std::to_string(i) + " (#" + std::to_string(lib.number) + "): ";
        // Compares one field as text. A field that ffprobe did not print appears as "(none)", so
        // its absence is reported as a difference.
        auto field = [&](const char *name, const std::string &mine) {
            auto it = ff.probe.find(name);
            const std::string theirs = it == ff.probe.end() ? "(none)" : it->second;
            if (theirs != mine)
                diffs.push_back(where + name + ": library " + mine + ", ffprobe " + theirs);
        };
        if (lib.type != "other") {
            field("codec_type", lib.type);
            field("codec_tag", hex32(lib.tag));
            // When FFmpeg prints no "#extradata" line for a stream, its size stays 0 and its MD5
            // empty. Comparing sizes first, and the MD5 only for data that is not empty, makes "no
            // codec data" on both sides a match.
            if ((uint64_t)lib.codec_data.size() != ff.extradata_size)
                diffs.push_back(where + "codec data size: library " +
                                std::to_string(lib.codec_data.size()) + ", ffmpeg " +
                                std::to_string(ff.extradata_size));
            else if (!lib.codec_data.empty() && md5_hex(lib.codec_data) != ff.extradata_md5)
                diffs.push_back(where + "codec data md5 differs");
        }
        if (lib.type == "audio") {
            field("sample_rate", std::to_string(lib.rate));
            field("channels", std::to_string(lib.channels));
            // Widened before multiplying, because eight times a large 32-bit byte rate would wrap.
            // 16000 bytes per second give 128000.
            field("bit_rate", std::to_string((uint64_t)lib.bytes_per_second * 8));
        } else if (lib.type == "video") {
            field("width", std::to_string(lib.width));
            field("height", std::to_string(lib.height));
        }
        // FFmpeg's stream duration is Play_Duration - Preroll, unless it had
        // to estimate it because the file is cut short.
        if (whole && !o.duration_estimated && d.have_file_properties &&
            ff.probe.count("duration") && ff.probe.at("duration") != "N/A") {
            // Play_Duration counts units of 100 ns. A value of 50000000 is 5000 ms, and with a
            // Preroll of 2000 the duration is 3000 ms, to match ffprobe's "3.000000".
            const int64_t mine = (int64_t)(d.Play_Duration / 10000) - (int64_t)d.Preroll;
            const int64_t theirs = std::llround(std::stod(ff.probe.at("duration")) * 1000);
            if (mine != theirs)
                diffs.push_back(where + "duration: library " + std::to_string(mine) +
                                " ms, ffprobe " + std::to_string(theirs) + " ms");
        }
        // A stream that delivered no payloads has no entry in the map. It is compared as an empty
        // list, not skipped, so objects that FFmpeg finds in it are reported unless the file is a
        // rejected one.
        auto found = d.objects.find(lib.number);
        static const std::vector<MediaObject> none;
        compare_objects(where, found == d.objects.end() ? none : found->second, ff.objects,
                        resplit_by_ffmpeg(lib), prefix, stored_interleaved(file, lib.number),
                        shift, &diffs);
    }
    return diffs;
}

// The fixture holds no state of its own; it only carries the CorpusFile row, so each file becomes
// a separate test.
class Corpus : public testing::TestWithParam<CorpusFile> {};

TEST_P(Corpus, DemuxesLikeFfmpeg) {
    const CorpusFile &file = GetParam();
    const std::string path = corpus_path(file.name);
    const std::string input = read_file(path);
    // Fatal, because the demuxer would answer empty input with a plain end of input, which would
    // hide the missing file behind later failures.
    ASSERT_FALSE(input.empty()) << "corpus file missing or empty: " << path;
    // Odd-sized buffers, so that payloads and codec data straddle them.
    const Demuxed d = demux_bytes(input, 4093);
    const Oracle o = ask_ffmpeg(path);
    // 127 means the shell did not find the program. Without these two checks, a missing ffprobe
    // would look like a file that FFmpeg refuses, and compare() would then check very little.
    ASSERT_NE(o.ffprobe_status, 127) << "ffprobe is not installed";
    ASSERT_NE(o.ffmpeg_status, 127) << "ffmpeg is not installed";

    std::string outcome = d.error;
    // A failed check takes precedence over the truncation flag, so a rejected file is always
    // described by its error text.
    if (outcome.empty() && d.truncated) outcome = "truncated";
    EXPECT_EQ(outcome, file.outcome) << file.why;
    if (file.result == Result::kRejected) {
        EXPECT_EQ(d.result, ASF_DEMUX_FORMAT_ERROR);
    } else {
        EXPECT_EQ(d.result, 1) << "the run must end with read's end-of-input result";
        EXPECT_EQ(d.error, "");
    }
    // The differences are gathered into one string so that a single failed expectation shows them
    // all.
    std::string diffs;
    for (const std::string &diff : compare(file.name, d, o, file.result == Result::kRejected))
        diffs += "\n  " + diff;
    EXPECT_EQ(diffs, "") << "differences from FFmpeg";

    // From here on nothing is checked. The properties go into the test's XML report and show which
    // objects and streams the file exercised.
    std::string kinds;
    for (const std::string &k : d.kinds) kinds += (kinds.empty() ? "" : ", ") + k;
    RecordProperty("raw_objects", kinds);
    std::string parsed;
    for (const std::string &k : d.parsed) parsed += (parsed.empty() ? "" : ", ") + k;
    RecordProperty("parsed_objects", parsed);
    std::string streams;
    for (const StreamRecord &st : d.streams)
        streams += (streams.empty() ? "" : ", ") +
                   ("#" + std::to_string(st.number) + " " + st.type + " " + hex32(st.tag)) +
                   (st.in_extended_stream_properties ? " (ESP)" : "");
    RecordProperty("streams", streams);
    long objects = 0;
    for (const auto &entry : d.objects) objects += (long)entry.second.size();
    RecordProperty("media_objects", (int)objects);
}

// The table names every file of the corpus, and nothing else.
TEST(CorpusTable, NamesEveryFileOfTheCorpus) {
    std::set<std::string> present;
    DIR *dir = opendir(ASF_DEMUX_CORPUS_DIR);
    ASSERT_NE(dir, nullptr) << "corpus directory missing: " << ASF_DEMUX_CORPUS_DIR;
    while (const dirent *e = readdir(dir)) {
        const std::string name = e->d_name;
        // The manifest lies beside the media files but is not one of them. Any other entry without
        // a row in kCorpus makes the test fail.
        if (name != "." && name != ".." && name != "MANIFEST.md") present.insert(name);
    }
    closedir(dir);
    std::set<std::string> listed;
    for (const CorpusFile &f : kCorpus) listed.insert(f.name);
    // Fails in both directions: for a file added without a row, and for a row whose file is gone.
    // Both are sets, so neither the directory order nor the table order matters.
    EXPECT_EQ(present, listed);
}

// Makes one test per row and names it after the file. GoogleTest accepts only letters, digits and
// underscores in these names, so other characters are replaced: "picard-test.wma" becomes
// "picard_test_wma". The names must also be unique, so two files that differ only in punctuation
// cannot both be listed.
INSTANTIATE_TEST_SUITE_P(RealFiles, Corpus, testing::ValuesIn(kCorpus),
                         [](const testing::TestParamInfo<CorpusFile> &param) {
                             std::string name;
                             for (const char *p = param.param.name; *p; p++)
                                 name += std::isalnum((unsigned char)*p) ? *p : '_';
                             return name;
                         });

}  // namespace
