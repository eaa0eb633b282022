// to_json() and write_json(): the whole model as one document, laid out as
// docs/info.schema.json describes. Bytes go out as base64 with their true
// size; GUIDs in their canonical text form; absent optionals as null.
#include "asf_inspect/json.h"

#include <nlohmann/json.hpp>
#include <ostream>
#include <streambuf>

#include "asf_inspect/names.h"

namespace asf_inspect {

namespace {

using Json = nlohmann::ordered_json;

// A blob's bytes are not copied into the document: its "base64" member holds
// a marker object under a key no data can produce (keys are this file's own
// literals), which the writer replaces by the base64 text, streamed.
constexpr const char *kBlobMarker = "\u0001blob";
// An Extended Stream Properties Object may name a stream and list payload
// extension systems 65,535 times each: those arrays are marked likewise and
// written an element at a time from the model.
constexpr const char *kNamesMarker = "\u0001names";
// The u escape takes exactly four hex digits, so the letters after it stay part of the key. With
// an x escape, the b of "blob" would be read as one more digit.
constexpr const char *kPayloadExtensionsMarker = "\u0001payload_extensions";

Json guid(const Guid &value) { return guid_text(value.data()); }

// Stores the address of value, not its contents, so the argument must be a Blob that stays in
// place until Writer::write has handled the marker. A temporary or a local copy would leave a
// dangling address in the document.
Json blob(const Blob &value) {
    // "size" and "kept" are separate numbers: the first is the recorded size, the second is how
    // many bytes are held here and therefore how many the base64 text decodes to.
    return {{"size", value.size},
            {"kept", value.bytes.size()},
            {"base64", Json{{kBlobMarker, reinterpret_cast<std::uintptr_t>(&value)}}}};
}

// Unlike blob(), this copies the string into the document, so the result does not depend on the
// lifetime of its argument.
Json text(const Text &value) {
    // The library turns a braced list into an object only if every entry is a pair that starts
    // with a string. One entry of another shape would turn the whole result into an array, here
    // and in the functions below.
    return {{"text", value.utf8}, {"size", value.size}, {"cut", value.cut}};
}

// Tests whether a value is held, not what it is: an optional holding 0 gives 0, and an empty one
// gives null.
template <typename T>
Json optional(const std::optional<T> &value) {
    return value ? Json(*value) : Json();
}

// Builds the complete array in memory, unlike Writer::elements, which drops each element once
// written. It serves the short nested lists inside a section or element.
template <typename T, typename F>
Json array(const std::vector<T> &items, F render) {
    // Starting from an explicit array makes an empty list come out as []. A default-constructed
    // Json would stay null if nothing were pushed.
    Json out = Json::array();
    for (const T &item : items) out.push_back(render(item));
    return out;
}

}  // namespace

// Defined outside the unnamed namespaces, so other translation units can call it too. The strings
// are output values, so changing one changes the documents.
const char *outcome_kind(Outcome::Kind kind) {
    switch (kind) {
        case Outcome::Kind::ok: return "ok";
        case Outcome::Kind::truncated: return "truncated";
        case Outcome::Kind::format_error: return "format_error";
        case Outcome::Kind::not_asf: return "not_asf";
        case Outcome::Kind::malformed: return "malformed";
        case Outcome::Kind::empty: return "empty";
        case Outcome::Kind::input_error: return "input_error";
        case Outcome::Kind::stopped: return "stopped";
    }
    // Reached only by a value that matches no enumerator above. With no default case, a compiler
    // that checks switches over enumerations can report an enumerator that was added but not
    // handled.
    return "unknown";
}

// Maps by enumerator, so reordering the enumeration does not alter the output. Like outcome_kind,
// it has external linkage.
const char *stream_type(Stream::Type type) {
    switch (type) {
        case Stream::Type::audio: return "audio";
        case Stream::Type::video: return "video";
        case Stream::Type::command: return "command";
        case Stream::Type::jfif: return "jfif";
        case Stream::Type::degradable_jpeg: return "degradable_jpeg";
        case Stream::Type::file_transfer: return "file_transfer";
        case Stream::Type::binary: return "binary";
        case Stream::Type::unknown: return "unknown";
    }
    // A value outside the listed enumerators gets the same string as Type::unknown, so the two
    // cannot be told apart in the document.
    return "unknown";
}

namespace {

// The strings tell a reader which extra member value() adds, so both switches have to change
// together when a type is added.
const char *value_type(Value::Type type) {
    switch (type) {
        case Value::Type::string: return "string";
        case Value::Type::bytes: return "bytes";
        case Value::Type::boolean: return "boolean";
        case Value::Type::dword: return "dword";
        case Value::Type::qword: return "qword";
        case Value::Type::word: return "word";
        case Value::Type::guid: return "guid";
    }
    // A type outside the list is labelled "bytes", though value() then adds no "bytes" member,
    // since its own switch matches nothing either.
    return "bytes";
}

// Used for attributes and for pictures, so both draw their "source" from the same set of strings.
const char *source(Attribute::Source value) {
    switch (value) {
        case Attribute::Source::content_description: return "content_description";
        case Attribute::Source::extended_content_description: return "extended_content_description";
        case Attribute::Source::metadata: return "metadata";
        case Attribute::Source::metadata_library: return "metadata_library";
    }
    return "content_description";
}

// The members passed through known() become null in a broadcast; the others are written as they
// are, whatever the flag says.
Json properties(const FileProperties &p) {
    // A broadcast leaves size, date, packet count and durations undefined:
    // unknown, not 0 nor 1601-01-01.
    const auto known = [&p](uint64_t value) { return p.broadcast ? Json() : Json(value); };
    // The two creation date members follow different rules: the text needs the object to be
    // present and not a broadcast, while the raw number depends on the broadcast flag alone. With
    // present false and broadcast false, the number is written beside a null text.
    return {{"present", p.present},
            {"file_id", guid(p.file_id)},
            {"file_size", known(p.file_size)},
            {"creation_date_100ns", known(p.creation_date_100ns)},
            {"creation_date", p.present && !p.broadcast ? Json(filetime_text(p.creation_date_100ns))
                                                        : Json()},
            {"data_packets_count", known(p.data_packets_count)},
            {"play_duration_100ns", known(p.play_duration_100ns)},
            {"send_duration_100ns", known(p.send_duration_100ns)},
            {"preroll_ms", p.preroll_ms},
            {"minimum_packet_size", p.minimum_packet_size},
            {"maximum_packet_size", p.maximum_packet_size},
            {"maximum_bitrate", p.maximum_bitrate},
            {"broadcast", p.broadcast},
            {"seekable", p.seekable},
            {"duration_ms", known(p.duration_ms)},
            {"overall_bitrate", known(p.overall_bitrate)},
            {"measured_bitrate", p.measured_bitrate},
            {"start_time_ms", optional(p.start_time_ms)}};
}

// Both blobs are recorded by address, so the argument has to be the AudioFormat inside the model.
// stream() ensures this by dereferencing the optional in place.
Json audio(const AudioFormat &a) {
    return {{"format_tag", a.format_tag},
            {"channels", a.channels},
            {"samples_per_second", a.samples_per_second},
            {"bytes_per_second", a.bytes_per_second},
            {"block_alignment", a.block_alignment},
            {"bits_per_sample", a.bits_per_sample},
            {"codec_data", blob(a.codec_data)},
            {"waveformatex", blob(a.waveformatex)}};
}

// Follows the same lifetime rule as audio(): the two blob markers point into v.
Json video(const VideoFormat &v) {
    return {{"compression_id", v.compression_id},
            {"fourcc", v.fourcc},
            {"width", v.width},
            {"height", v.height},
            {"bits_per_pixel", v.bits_per_pixel},
            {"codec_data", blob(v.codec_data)},
            {"bitmapinfoheader", blob(v.bitmapinfoheader)}};
}

// Passed to Writer::elements as the renderer for the names marker, so it runs while the output is
// being written, not when extended() builds its object.
Json stream_name(const StreamName &n) {
    return {{"language_index", n.language_index}, {"language", n.language}, {"name", text(n.name)}};
}

// The counterpart of stream_name for the payload extensions marker, also run one element at a time
// during writing.
Json payload_extension(const PayloadExtension &x) {
    return {{"system", guid(x.system)},
            {"name", x.name},
            {"data_size", x.data_size},
            {"info_length", x.info_length}};
}

// The two lists are stored as addresses of the vectors in e, so e must outlive the returned
// document and neither vector may be moved or destroyed before it is written.
Json extended(const ExtendedStream &e) {
    return {{"start_time_ms", e.start_time_ms},
            {"end_time_ms", e.end_time_ms},
            {"data_bitrate", e.data_bitrate},
            {"buffer_size", e.buffer_size},
            {"initial_buffer_fullness", e.initial_buffer_fullness},
            {"alternate_data_bitrate", e.alternate_data_bitrate},
            {"alternate_buffer_size", e.alternate_buffer_size},
            {"alternate_initial_buffer_fullness", e.alternate_initial_buffer_fullness},
            {"maximum_object_size", e.maximum_object_size},
            {"reliable", e.reliable},
            {"seekable", e.seekable},
            {"no_cleanpoints", e.no_cleanpoints},
            {"resend_live_cleanpoints", e.resend_live_cleanpoints},
            {"language_index", e.language_index},
            {"average_time_per_frame_100ns", e.average_time_per_frame_100ns},
            {"names", Json{{kNamesMarker, reinterpret_cast<std::uintptr_t>(&e.names)}}},
            {"payload_extensions", Json{{kPayloadExtensionsMarker,
                                         reinterpret_cast<std::uintptr_t>(&e.payload_extensions)}}},
            {"has_stream_properties", e.has_stream_properties}};
}

// The optional times and rates become null when nothing was recorded, which keeps a first time of
// 0 ms distinct from no time at all. The counters are plain numbers.
Json totals(const StreamTotals &t) {
    return {{"payloads", t.payloads},
            {"media_objects", t.media_objects},
            {"key_frames", t.key_frames},
            {"bytes", t.bytes},
            {"largest_object", t.largest_object},
            {"first_time_ms", optional(t.first_time_ms)},
            {"last_time_ms", optional(t.last_time_ms)},
            {"first_pts_ms", optional(t.first_pts_ms)},
            {"last_pts_ms", optional(t.last_pts_ms)},
            {"measured_bitrate", t.measured_bitrate},
            {"frame_rate", optional(t.frame_rate)},
            {"frame_header_bitrate", optional(t.frame_header_bitrate)}};
}

// Renders one element of "streams". Parts the stream does not have are written as null instead of
// being left out, so every stream has the same members.
Json stream(const Stream &s) {
    Json spread;
    // spread starts as null and becomes an object only here, so a stream without this data still
    // writes "spread": null.
    if (s.spread)
        spread = {{"span", s.spread->span},
                  {"virtual_packet_length", s.spread->virtual_packet_length},
                  {"virtual_chunk_length", s.spread->virtual_chunk_length},
                  {"silence_data_length", s.spread->silence_data_length}};
    return {{"number", s.number},
            {"type", stream_type(s.type)},
            {"type_guid", guid(s.type_guid)},
            {"error_correction_guid", guid(s.error_correction_guid)},
            {"codec", s.codec},
            {"encrypted", s.encrypted},
            {"declared_in_extended", s.declared_in_extended},
            {"time_offset_100ns", s.time_offset_100ns},
            {"audio", s.audio ? audio(*s.audio) : Json()},
            {"video", s.video ? video(*s.video) : Json()},
            {"type_specific_data", blob(s.type_specific_data)},
            {"image", s.image ? Json{{"width", s.image->width}, {"height", s.image->height}}
                              : Json()},
            {"spread", spread},
            {"unscrambled", s.unscrambled},
            {"extended", s.extended ? extended(*s.extended) : Json()},
            {"language", s.language},
            {"frame_rate", optional(s.frame_rate)},
            {"bitrate", optional(s.bitrate)},
            {"totals", totals(s.totals)}};
}

// Every value has "type" and "text"; one further member, named after the kind of value, is added
// where the type calls for it. Readers should pick that member by "type".
Json value(const Value &v) {
    Json out = {{"type", value_type(v.type)}, {"text", text(v.text)}};
    switch (v.type) {
        // Booleans are held in the same number field as the integers, and any non-zero number
        // counts: 2 gives true, 0 gives false.
        case Value::Type::boolean: out["boolean"] = v.number != 0; break;
        case Value::Type::dword:
        case Value::Type::qword:
        // The three integer widths share the member "number"; only "type" still tells them apart.
        case Value::Type::word: out["number"] = v.number; break;
        case Value::Type::guid: out["guid"] = guid(v.guid); break;
        case Value::Type::bytes: out["bytes"] = blob(v.bytes); break;
        // A string needs nothing more, as its content is already in "text". The empty case keeps
        // the switch complete.
        case Value::Type::string: break;
    }
    return out;
}

Json mutual_exclusion(const MutualExclusion &m) {
    return {{"exclusion_type", guid(m.exclusion_type)}, {"type", m.type}, {"streams", m.streams}};
}

// Shared by "index_parameters" and "indexes", so a member added here appears in both.
Json specifiers(const std::vector<IndexParameters::Specifier> &items) {
    // The lambda needs its declared return type, because a braced list has no type that could be
    // deduced. The same holds for the lambdas in write_json.
    return array(items, [](const IndexParameters::Specifier &s) -> Json {
        return {{"stream", s.stream}, {"index_type", s.index_type}};
    });
}

// "protected" comes from a method of Protection, while the three flags after it are copied from
// fields.
Json protection(const Protection &p) {
    return {{"protected", p.protected_file()},
            {"content_encryption", p.content_encryption},
            {"extended_content_encryption", p.extended_content_encryption},
            {"digital_signature", p.digital_signature},
            {"secret_data", blob(p.secret_data)},
            {"protection_type", p.protection_type},
            {"key_id", p.key_id},
            {"license_url", p.license_url},
            {"extended_data", blob(p.extended_data)},
            {"signature_type", p.signature_type},
            {"signature_data", blob(p.signature_data)}};
}

// Built as a whole before it is written, including a copy of each series, so its memory use grows
// with the number of bins. Only top-level arrays and marked lists are written an element at a
// time.
Json timeline(const Timeline &t) {
    return {{"bin_ms", t.bin_ms},
            {"streams", array(t.streams,
                              [](const Timeline::Series &s) -> Json {
                                  return {{"stream", s.stream},
                                          {"bytes", s.bytes},
                                          {"key_frame_ms", s.key_frame_ms}};
                              })},
            {"packets_per_bin", t.packets_per_bin},
            {"packet_fill", t.packet_fill}};
}

// Gives the same result as optional() for this type. The value is signed, so a negative time keeps
// its sign and goes through the signed branch of Writer::write.
Json optional_ms(const std::optional<int64_t> &ms) { return ms ? Json(*ms) : Json(); }

// Assembles the section from the inside out: the streams of a region, then the region, then the
// list. The "not_listed" counts stand beside the lists so that a reader can tell when a list is
// incomplete.
Json recovery(const Recovery &r) {
    Json regions = Json::array();
    for (const DamagedRegion &d : r.regions) {
        // Created afresh for each region, because the previous one has been moved from. A region
        // with no lost media gets [] and not null.
        Json streams = Json::array();
        for (const LostMedia &lost : d.streams)
            streams.push_back({{"stream", lost.stream},
                               {"media_objects", lost.media_objects},
                               {"from_pts_ms", optional_ms(lost.from_pts_ms)},
                               {"to_pts_ms", optional_ms(lost.to_pts_ms)}});
        // Moving streams hands the finished array to the region instead of copying it. It must not
        // be used again after this statement.
        regions.push_back({{"offset", d.offset},
                           {"end", d.end},
                           {"first_packet", d.first_packet},
                           {"packets", d.packets},
                           {"failed_at", d.failed_at},
                           {"reason", d.reason},
                           {"streams", std::move(streams)}});
    }
    Json mends = Json::array();
    for (const Mend &mend : r.mends)
        mends.push_back({{"offset", mend.offset}, {"packet", mend.packet}, {"message", mend.message}});
    // Both arrays are moved into the result, so this has to stay their last use.
    return {{"regions", std::move(regions)},
            {"regions_not_listed", r.regions_not_listed},
            {"packets_lost", r.packets_lost},
            {"media_objects_lost", r.media_objects_lost},
            {"mends", std::move(mends)},
            {"mends_not_listed", r.mends_not_listed}};
}

// Passes the kind through outcome_kind, so the document holds a name and not the enumerator's
// number.
Json outcome(const Outcome &o) {
    return {{"kind", outcome_kind(o.kind)}, {"offset", o.offset},   {"message", o.message},
            {"unit", o.unit},               {"function", o.function}, {"condition", o.condition},
            {"header_only", o.header_only}, {"looks_like", o.looks_like}};
}

// Writes documents as nlohmann's dump() lays them out, a section or an array
// element at a time, so that no more than one element's document and no copy
// of any blob's bytes is held at once.
class Writer {
public:
    // Keeps a reference to the stream, which must outlive the writer. A negative indent selects
    // compact output on one line.
    Writer(std::ostream &out, int indent) : out_(out), indent_(indent) {}

    // Writes value recursively. depth is the level of the line value starts on: children go to
    // depth + 1 and the closing bracket returns to depth. With an indent of 2 and depth 1,
    // children get 4 spaces and the bracket 2.
    void write(const Json &value, int depth) {
        // The marker tests must come before the general object branch. A marker is an object as
        // well, and would otherwise be printed with its key and a raw memory address.
        if (value.is_object() && value.size() == 1 && value.contains(kBlobMarker)) {
            base64(*reinterpret_cast<const Blob *>(value[kBlobMarker].get<std::uintptr_t>()));
        } else if (value.is_object() && value.size() == 1 && value.contains(kNamesMarker)) {
            // The cast must name exactly the type whose address extended() stored, as nothing
            // checks it at run time. Passing depth on indents the list as if it had been an
            // ordinary array in this place.
            elements(*reinterpret_cast<const std::vector<StreamName> *>(
                         value[kNamesMarker].get<std::uintptr_t>()),
                     stream_name, depth);
        } else if (value.is_object() && value.size() == 1 &&
                   value.contains(kPayloadExtensionsMarker)) {
            // Here too the type must match what extended() stored under this key; changing the
            // element type means changing both places.
            elements(*reinterpret_cast<const std::vector<PayloadExtension> *>(
                         value[kPayloadExtensionsMarker].get<std::uintptr_t>()),
                     payload_extension, depth);
        } else if (value.is_object()) {
            // An empty object is written without a line break inside, as dump() does. Going on to
            // close() would put the brace on a line of its own.
            if (value.empty()) {
                out_ << "{}";
                return;
            }
            out_ << '{';
            bool first = true;
            // The document type keeps insertion order, so members come out in the order in which
            // the functions above list them.
            for (const auto &item : value.items()) {
                key(item.key(), depth + 1, first);
                write(item.value(), depth + 1);
            }
            close('}', depth);
        } else if (value.is_array()) {
            if (value.empty()) {
                out_ << "[]";
                return;
            }
            out_ << '[';
            bool first = true;
            for (const Json &item : value) {
                separate(depth + 1, first);
                write(item, depth + 1);
            }
            // The bracket gets a line of its own without a comma, because separate() puts commas
            // before elements, not after them.
            close(']', depth);
        } else if (value.is_number_unsigned()) {
            // This test must precede the next one, since is_number_integer is also true for
            // unsigned values. Read as int64_t, 18446744073709551615 would be printed as -1.
            out_ << value.get<uint64_t>();
        } else if (value.is_number_integer()) {
            out_ << value.get<int64_t>();
        } else if (value.is_boolean()) {
            out_ << (value.get<bool>() ? "true" : "false");
        } else if (value.is_null()) {
            out_ << "null";
        } else {  // strings (escaped) and floating-point numbers
            // The replace handler puts U+FFFD in place of invalid UTF-8, where the default handler
            // would throw and leave the document half written. With the third argument false,
            // valid non-ASCII text stays as UTF-8. A NaN or infinite number comes out as null.
            out_ << value.dump(-1, ' ', false, Json::error_handler_t::replace);
        }
    }

    // The document's own members, one section at a time.
    void begin() { out_ << '{'; }
    // Writes one top-level member at once, so call order is output order. Calls belong between
    // begin() and end(). The value may be dropped on return, but whatever its markers point to
    // must live until then.
    void member(const char *name, const Json &value) {
        key(name, 1, first_member_);
        write(value, 1);
    }
    template <typename T, typename F>
    void array_member(const char *name, const std::vector<T> &items, F render) {
        // Writes the key first and then streams the elements, so the complete array never exists
        // as a Json value.
        key(name, 1, first_member_);
        elements(items, render, 1);
    }
    // An array at `depth`, its elements rendered and written one at a time.
    template <typename T, typename F>
    void elements(const std::vector<T> &items, F render, int depth) {
        if (items.empty()) {
            out_ << "[]";
            return;
        }
        out_ << '[';
        bool first = true;
        for (const T &item : items) {
            separate(depth + 1, first);
            // The rendered element is a temporary that is destroyed after this statement. render
            // receives a reference into the vector, so addresses it stores for markers point to
            // the original item and not to a copy.
            write(render(item), depth + 1);
        }
        close(']', depth);
    }
    // Closes the outermost object at column 0. No line break follows the last brace.
    void end() { close('}', 0); }

private:
    void newline(int depth) {
        // Only a negative indent suppresses line breaks. An indent of 0 still breaks lines but
        // adds no spaces, while an indent of 2 at depth 3 gives 6.
        if (indent_ < 0) return;
        out_ << '\n' << std::string((std::size_t)(indent_ * depth), ' ');
    }
    // Puts the comma before every item but the first, so callers need not know which is last.
    // first is changed through the reference: a local for nested containers, first_member_ for the
    // top level.
    void separate(int depth, bool &first) {
        if (!first) out_ << ',';
        first = false;
        newline(depth);
    }
    // Starts the member, comma and line break included, and leaves the stream just after the
    // colon, so the value must be written next.
    void key(const std::string &name, int depth, bool &first) {
        separate(depth, first);
        // Keys are this file's own identifiers: nothing to escape.
        out_ << '"' << name << (indent_ < 0 ? "\":" : "\": ");
    }
    void close(char bracket, int depth) {
        newline(depth);
        out_ << bracket;
    }
    // Encodes straight into the stream through a small buffer, so memory use does not depend on
    // the blob's size. The base64 alphabet holds nothing that JSON escapes, so the text goes
    // between the quotes as it is.
    void base64(const Blob &blob) {
        static const char kDigits[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const std::vector<uint8_t> &bytes = blob.bytes;
        // The size must be a multiple of 4: each round adds four characters and the flush tests
        // for an exactly full buffer. 4096 characters hold 3072 input bytes; with another size the
        // test could be missed and the buffer overrun.
        char chunk[4096];
        std::size_t used = 0;
        out_ << '"';
        for (std::size_t i = 0; i < bytes.size(); i += 3) {
            const uint32_t a = bytes[i];
            // Bytes missing from the last group count as 0 in the triple, and their digits are
            // replaced by padding below. The single byte 0x4D gives the 6-bit values 19 and 16,
            // hence "TQ==".
            const uint32_t b = i + 1 < bytes.size() ? bytes[i + 1] : 0;
            const uint32_t c = i + 2 < bytes.size() ? bytes[i + 2] : 0;
            const uint32_t triple = (a << 16) | (b << 8) | c;
            chunk[used++] = kDigits[(triple >> 18) & 63];
            chunk[used++] = kDigits[(triple >> 12) & 63];
            chunk[used++] = i + 1 < bytes.size() ? kDigits[(triple >> 6) & 63] : '=';
            chunk[used++] = i + 2 < bytes.size() ? kDigits[triple & 63] : '=';
            if (used == sizeof chunk) {
                out_.write(chunk, (std::streamsize)used);
                used = 0;
            }
        }
        // Writes what the last full flush left over. For an empty blob used is 0, and the result
        // is an empty string in quotes.
        out_.write(chunk, (std::streamsize)used);
        out_ << '"';
    }

    std::ostream &out_;
    int indent_;
    // Shared by member() and array_member() across calls, so that only the first top-level member
    // goes without a comma.
    bool first_member_ = true;
};

}  // namespace

// Writes each section as soon as it is built. The markers hold addresses inside m, so the model
// must not change during the call. The order of the calls below is the order of members in the
// output.
void write_json(const Model &m, std::ostream &out, int indent) {
    // Every negative indent is reduced to -1, the value dump() uses for compact output.
    Writer doc(out, indent < 0 ? -1 : indent);
    doc.begin();
    doc.member("schema_version", kJsonSchemaVersion);
    doc.member("input_bytes", m.input_bytes);
    doc.member("input_size", optional(m.input_size));
    doc.member("framing", m.framing);
    doc.member("outcome", outcome(m.outcome));
    doc.member("properties", properties(m.properties));
    // Rendered one stream at a time; the Json for a stream is gone before the next one is built.
    doc.array_member("streams", m.streams, stream);
    doc.array_member("attributes", m.attributes, [](const Attribute &a) -> Json {
        return {{"source", source(a.source)},
                {"name", a.name},
                {"stream", a.stream},
                {"language_index", a.language_index},
                {"value", value(a.value)}};
    });
    // The image bytes stay in the model and are encoded during writing, so a large picture adds no
    // second copy to memory.
    doc.array_member("pictures", m.pictures, [](const Picture &p) -> Json {
        return {{"source", source(p.source)},     {"stream", p.stream},
                {"picture_type", p.picture_type}, {"mime_type", p.mime_type},
                {"description", text(p.description)}, {"data", blob(p.data)}};
    });
    doc.array_member("id3", m.id3, [](const Id3Frame &f) -> Json {
        return {{"id", f.id}, {"text", text(f.text)}};
    });
    // A missing packet gives null, whereas one that is present but empty still gives an object
    // with its "text", "size" and "cut".
    doc.member("xmp", m.xmp ? text(*m.xmp) : Json());
    doc.array_member("codecs", m.codecs, [](const Codec &c) -> Json {
        return {{"type", c.type},
                {"name", text(c.name)},
                {"description", text(c.description)},
                {"information", blob(c.information)}};
    });
    doc.member("marker_name", m.marker_name);
    doc.array_member("markers", m.markers, [](const Marker &k) -> Json {
        return {{"offset", k.offset},
                {"presentation_time_100ns", k.presentation_time_100ns},
                {"entry_length", k.entry_length},
                {"send_time_ms", k.send_time_ms},
                {"flags", k.flags},
                {"description", text(k.description)}};
    });
    // The declared return type turns the string into a Json value, which Writer::write needs. The
    // lambda serves both plain string lists, script command types and languages.
    const auto as_text = [](const std::string &text) -> Json { return text; };
    doc.array_member("script_command_types", m.script_command_types, as_text);
    doc.array_member("script_commands", m.script_commands, [](const ScriptCommand &c) -> Json {
        return {{"presentation_time_ms", c.presentation_time_ms},
                {"type_index", c.type_index},
                {"type", c.type},
                {"name", text(c.name)}};
    });
    doc.array_member("languages", m.languages, as_text);
    doc.array_member("mutual_exclusions", m.mutual_exclusions, mutual_exclusion);
    doc.array_member("group_mutual_exclusions", m.group_mutual_exclusions, [](const GroupMutualExclusion &g) -> Json {
            return {{"exclusion_type", guid(g.exclusion_type)},
                    {"type", g.type},
                    {"records", g.records}};
        });
    doc.array_member("stream_priorities", m.stream_priorities, [](const StreamPriority &p) -> Json {
        return {{"stream", p.stream}, {"mandatory", p.mandatory}};
    });
    doc.array_member("bandwidth_sharing", m.bandwidth_sharing, [](const BandwidthSharing &b) -> Json {
        return {{"sharing_type", guid(b.sharing_type)},
                {"type", b.type},
                {"data_bitrate", b.data_bitrate},
                {"buffer_size", b.buffer_size},
                {"streams", b.streams}};
    });
    doc.array_member("index_parameters", m.index_parameters, [](const IndexParameters &p) -> Json {
        return {{"object", p.object},
                {"entry_time_interval", p.entry_time_interval},
                {"specifiers", specifiers(p.specifiers)}};
    });
    // blob() gets the member inside the model's optional, not a copy, so the stored address is
    // still valid when member() writes it.
    doc.member("error_correction", m.error_correction
                                       ? Json{{"type", guid(m.error_correction->type)},
                                              {"data", blob(m.error_correction->data)}}
                                       : Json());
    doc.member("protection", protection(m.protection));
    doc.member("branding", m.branding ? Json{{"banner_image_type", m.branding->banner_image_type},
                                             {"banner_image", blob(m.branding->banner_image)},
                                             {"banner_url", m.branding->banner_url},
                                             {"copyright_url", m.branding->copyright_url}}
                                      : Json());
    doc.member("compatibility",
               m.compatibility
                   ? Json{{"profile", m.compatibility->profile}, {"mode", m.compatibility->mode}}
                   : Json());
    doc.member("padding_bytes", m.padding_bytes);
    doc.array_member("indexes", m.indexes, [](const Index &i) -> Json {
        return {{"object", i.object},
                {"offset", i.offset},
                {"time_interval", i.time_interval},
                {"maximum_packet_count", i.maximum_packet_count},
                {"declared_entries", i.declared_entries},
                {"entries", i.entries},
                {"declared_blocks", i.declared_blocks},
                {"blocks", i.blocks},
                {"specifiers", specifiers(i.specifiers)}};
    });
    // The list is flat: each node's place in the hierarchy is given by its "depth" and "parent"
    // members and not by nesting.
    doc.array_member("objects", m.objects, [](const ObjectNode &o) -> Json {
        return {{"guid", guid(o.guid)}, {"name", o.name},     {"offset", o.offset},
                {"size", o.size},       {"depth", o.depth},   {"parent", o.parent},
                {"known", o.known},     {"complete", o.complete}};
    });
    doc.member("objects_not_listed", m.objects_not_listed);
    doc.member("timeline", timeline(m.timeline));
    doc.array_member("problems", m.problems, [](const DecodeProblem &p) -> Json {
        return {{"object", p.object},
                {"field", p.field},
                {"offset", p.offset},
                {"message", p.message},
                {"budget", p.budget}};
    });
    doc.member("recovery", recovery(m.recovery));
    doc.member("memory_used", m.memory_used);
    doc.member("budget_exhausted", m.budget_exhausted);
    doc.member("records_not_kept", m.records_not_kept);
    doc.end();
}

namespace {

// Appends to a string in place: to_json holds the document once, not twice.
class StringBuffer : public std::streambuf {
public:
    // Sets up no put area, so characters reach the string at once through the two overrides below.
    // No flush is needed before reading it.
    explicit StringBuffer(std::string &text) : text_(text) {}

protected:
    // Receives single characters. For eof there is nothing to append, and not_eof returns some
    // other value, because returning eof would tell the stream that the write failed.
    int_type overflow(int_type c) override {
        if (c != traits_type::eof()) text_ += traits_type::to_char_type(c);
        return traits_type::not_eof(c);
    }
    // Takes whole runs of characters in one append, where the default would pass them on one by
    // one. Returning n reports that all were accepted.
    std::streamsize xsputn(const char *s, std::streamsize n) override {
        text_.append(s, (std::size_t)n);
        return n;
    }

private:
    // A reference, so the string has to outlive the buffer.
    std::string &text_;
};

}  // namespace

// Gives the same text as write_json for the same model and indent, since it only supplies a stream
// that ends in a string.
std::string to_json(const Model &model, int indent) {
    std::string text;
    // The declaration order matters: the buffer refers to text and the stream to the buffer, so
    // each is destroyed before what it uses.
    StringBuffer buffer(text);
    std::ostream out(&buffer);
    write_json(model, out, indent);
    return text;
}

}  // namespace asf_inspect
