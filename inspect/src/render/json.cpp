// to_json() and write_json(): the whole model as one document, laid out by
// the field tables of model.h (docs/info.schema.json is written from the same
// tables). Bytes go out as base64 with their true size; GUIDs in their
// canonical text form; absent optionals as null.
#include "asf_inspect/json.h"

#include <nlohmann/json.hpp>
#include <ostream>
#include <streambuf>
#include <string>
#include <type_traits>
#include <vector>

#include "asf_inspect/fields.h"
#include "asf_inspect/names.h"

namespace asf_inspect {

const char *outcome_kind(Outcome::Kind kind) { return name_of(kind); }
const char *stream_type(Stream::Type type) { return name_of(type); }

namespace {

using Json = nlohmann::ordered_json;

// Writes the model as nlohmann's dump() lays a document out, straight from
// the records' field tables: no document is built, no array is held and no
// blob's bytes are copied, so a model that fills the memory budget is
// rendered in little more memory.
class Writer {
public:
    Writer(std::ostream &out, int indent) : out_(out), indent_(indent) {}

    // One record as an object: its fields in table order.
    template <typename Record, std::enable_if_t<is_record<Record>::value, int> = 0>
    void value(const Record &record, int depth) {
        Members members{*this, depth};
        out_ << '{';
        Fields<Record>::visit(record, members);
        close('}', depth);
    }
    template <typename Enum, std::enable_if_t<is_named_enum<Enum>::value, int> = 0>
    void value(Enum e, int) {
        out_ << '"' << name_of(e) << '"';
    }
    template <typename T>
    void value(const std::optional<T> &v, int depth) {
        if (v)
            value(*v, depth);
        else
            out_ << "null";
    }
    template <typename T>
    void value(const std::vector<T> &items, int depth) {
        if (items.empty()) {
            out_ << "[]";
            return;
        }
        out_ << '[';
        bool first = true;
        for (const T &item : items) {
            separate(depth + 1, first);
            value(item, depth + 1);
        }
        close(']', depth);
    }
    void value(bool v, int) { out_ << (v ? "true" : "false"); }
    void value(uint8_t v, int) { out_ << (unsigned)v; }
    void value(uint16_t v, int) { out_ << v; }
    void value(uint32_t v, int) { out_ << v; }
    void value(uint64_t v, int) { out_ << v; }
    void value(int64_t v, int) { out_ << v; }
    void value(double v, int) { out_ << Json(v).dump(); }
    void value(float v, int) { out_ << Json(v).dump(); }
    void value(const char *v, int) { out_ << '"' << v << '"'; }  // this file's own literals
    void value(const std::string &v, int) {
        // Printable ASCII needs no escaping; the rest is escaped (and bytes
        // that are not UTF-8 replaced) as nlohmann does.
        for (const char c : v)
            if (c < 0x20 || c == '"' || c == '\\' || (unsigned char)c >= 0x7f) {
                out_ << Json(v).dump(-1, ' ', false, Json::error_handler_t::replace);
                return;
            }
        out_ << '"' << v << '"';
    }
    void value(const Guid &v, int) { out_ << '"' << guid_text(v.data()) << '"'; }
    void value(const Text &v, int depth) {
        Members members{*this, depth};
        out_ << '{';
        members.field("text", v.utf8, "", "");
        members.field("size", v.size, "", "");
        members.field("cut", v.cut, "", "");
        close('}', depth);
    }
    void value(const Blob &v, int depth) {
        Members members{*this, depth};
        out_ << '{';
        members.field("size", v.size, "", "");
        members.field("kept", (uint64_t)v.bytes.size(), "", "");
        key("base64", depth + 1, members.first);
        base64(v);
        close('}', depth);
    }
    // A value gives only the member its type has.
    void value(const Value &v, int depth) {
        Members members{*this, depth};
        out_ << '{';
        members.field("type", v.type, "", "");
        members.field("text", v.text, "", "");
        switch (v.type) {
            case Value::Type::boolean: members.field("boolean", v.number != 0, "", ""); break;
            case Value::Type::dword:
            case Value::Type::qword:
            case Value::Type::word: members.field("number", v.number, "", ""); break;
            case Value::Type::guid: members.field("guid", v.guid, "", ""); break;
            case Value::Type::bytes: members.field("bytes", v.bytes, "", ""); break;
            case Value::Type::string: break;
        }
        close('}', depth);
    }

private:
    // The members of one object, as Fields<R>::visit hands them over.
    struct Members {
        Writer &writer;
        int depth;
        bool first = true;
        template <typename T>
        void field(const char *name, const T &v, const char *, const char *) {
            writer.key(name, depth + 1, first);
            writer.value(v, depth + 1);
        }
        // A broadcast leaves size, date, packet count and durations
        // undefined: unknown, not 0 nor 1601-01-01.
        template <typename T>
        void broadcast_field(const char *name, const T &v, const FileProperties &p, const char *,
                             const char *) {
            writer.key(name, depth + 1, first);
            if (p.broadcast)
                writer.out_ << "null";
            else
                writer.value(v, depth + 1);
        }
        void derived(const char *name, const FileProperties &p, const char *, const char *) {
            writer.key(name, depth + 1, first);
            if (p.present && !p.broadcast)
                writer.value(filetime_text(p.creation_date_100ns), depth + 1);
            else
                writer.out_ << "null";
        }
        void derived(const char *name, const Protection &p, const char *, const char *) {
            field(name, p.protected_file(), "", "");
        }
        void derived(const char *name, const Model &, const char *, const char *) {
            field(name, kJsonSchemaVersion, "", "");
        }
    };

    void newline(int depth) {
        if (indent_ < 0) return;
        out_ << '\n' << std::string((std::size_t)(indent_ * depth), ' ');
    }
    void separate(int depth, bool &first) {
        if (!first) out_ << ',';
        first = false;
        newline(depth);
    }
    void key(const char *name, int depth, bool &first) {
        separate(depth, first);
        // Keys are the tables' own identifiers: nothing to escape.
        out_ << '"' << name << (indent_ < 0 ? "\":" : "\": ");
    }
    void close(char bracket, int depth) {
        newline(depth);
        out_ << bracket;
    }
    void base64(const Blob &blob) {
        static const char kDigits[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const std::vector<uint8_t> &bytes = blob.bytes;
        char chunk[4096];
        std::size_t used = 0;
        out_ << '"';
        for (std::size_t i = 0; i < bytes.size(); i += 3) {
            const uint32_t a = bytes[i];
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
        out_.write(chunk, (std::streamsize)used);
        out_ << '"';
    }

    std::ostream &out_;
    int indent_;
};

}  // namespace

void write_json(const Model &m, std::ostream &out, int indent) {
    Writer(out, indent < 0 ? -1 : indent).value(m, 0);
}

namespace {

// Appends to a string in place: to_json holds the document once, not twice.
class StringBuffer : public std::streambuf {
public:
    explicit StringBuffer(std::string &text) : text_(text) {}

protected:
    int_type overflow(int_type c) override {
        if (c != traits_type::eof()) text_ += traits_type::to_char_type(c);
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char *s, std::streamsize n) override {
        text_.append(s, (std::size_t)n);
        return n;
    }

private:
    std::string &text_;
};

}  // namespace

std::string to_json(const Model &model, int indent) {
    std::string text;
    StringBuffer buffer(text);
    std::ostream out(&buffer);
    write_json(model, out, indent);
    return text;
}

}  // namespace asf_inspect
