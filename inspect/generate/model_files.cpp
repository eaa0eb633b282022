// Writes the files that follow from the model's field tables (model.h) but
// are not C++: the JSON Schema of the document (docs/info.schema.json) and the
// Python dataclasses (python/asf_demux/_model.py).
//
//     asf_inspect_model_files --write ROOT   rewrites both under the source tree ROOT
//     asf_inspect_model_files --check ROOT   exit 1 when a committed file differs
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "asf_inspect/fields.h"
#include "asf_inspect/json.h"

namespace {

using namespace asf_inspect;
using Json = nlohmann::ordered_json;

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};
template <typename T>
struct is_vector : std::false_type {};
template <typename T>
struct is_vector<std::vector<T>> : std::true_type {};

Json ref(const char *def) { return {{"$ref", std::string("#/$defs/") + def}}; }

template <typename Enum>
Json enum_names() {
    Json names = Json::array();
    for (const char *name : EnumNames<Enum>::names) names.push_back(name);
    return names;
}

// ---- JSON Schema ----------------------------------------------------------

template <typename Record>
Json object_schema();

// The schema a C++ type implies; records with a $defs entry are referred to.
template <typename T>
Json type_schema() {
    if constexpr (std::is_same_v<T, bool>) {
        return {{"type", "boolean"}};
    } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
        return ref("count");
    } else if constexpr (std::is_integral_v<T>) {
        return {{"type", "integer"}};
    } else if constexpr (std::is_floating_point_v<T>) {
        return {{"type", "number"}};
    } else if constexpr (std::is_same_v<T, std::string>) {
        return {{"type", "string"}};
    } else if constexpr (std::is_same_v<T, Guid>) {
        return ref("guid");
    } else if constexpr (std::is_same_v<T, Blob>) {
        return ref("bytes");
    } else if constexpr (std::is_same_v<T, Text>) {
        return ref("text");
    } else if constexpr (std::is_same_v<T, Value>) {
        return ref("value");
    } else if constexpr (std::is_same_v<T, Attribute::Source>) {
        return ref("source");
    } else if constexpr (is_named_enum<T>::value) {
        return {{"enum", enum_names<T>()}};
    } else if constexpr (is_optional<T>::value) {
        using Inner = typename T::value_type;
        if constexpr (std::is_integral_v<Inner>)
            return {{"type", {"integer", "null"}}};
        else if constexpr (std::is_floating_point_v<Inner>)
            return {{"type", {"number", "null"}}};
        else
            return {{"oneOf", {{{"type", "null"}}, type_schema<Inner>()}}};
    } else if constexpr (std::is_same_v<T, std::vector<uint16_t>>) {
        return ref("numbers");
    } else if constexpr (std::is_same_v<T, std::vector<IndexParameters::Specifier>>) {
        return ref("specifiers");
    } else if constexpr (is_vector<T>::value) {
        return {{"type", "array"}, {"items", type_schema<typename T::value_type>()}};
    } else if constexpr (std::is_same_v<T, Stream>) {
        return ref("stream");
    } else if constexpr (std::is_same_v<T, Attribute>) {
        return ref("attribute");
    } else {
        static_assert(is_record<T>::value, "a field type without a schema");
        return object_schema<T>();
    }
}

class SchemaFields {
public:
    template <typename T>
    void field(const char *name, const T &, const char *schema, const char *doc) {
        add(name, *schema ? Json::parse(schema) : type_schema<T>(), doc);
    }
    template <typename T, typename Record>
    void broadcast_field(const char *name, const T &, const Record &, const char *schema,
                         const char *doc) {
        add(name, *schema ? Json::parse(schema) : Json{{"type", {"integer", "null"}}, {"minimum", 0}},
            doc);
    }
    template <typename Record>
    void derived(const char *name, const Record &, const char *schema, const char *doc) {
        add(name, *schema ? Json::parse(schema) : Json{{"const", kJsonSchemaVersion}}, doc);
    }

    Json properties = Json::object();
    Json required = Json::array();

private:
    void add(const char *name, Json node, const char *doc) {
        const bool optional = node.contains("$optional");
        node.erase("$optional");
        if (*doc) node["description"] = doc;
        properties[name] = std::move(node);
        if (!optional) required.push_back(name);
    }
};

template <typename Record>
Json object_schema() {
    SchemaFields fields;
    Fields<Record>::visit(Record{}, fields);
    return {{"type", "object"},
            {"additionalProperties", false},
            {"required", std::move(fields.required)},
            {"properties", std::move(fields.properties)}};
}

// The leaf layouts json.cpp writes by hand: text, bytes, and a value's
// one member for its type.
Json schema() {
    Json count = {{"type", "integer"}, {"minimum", 0}};
    Json text = {
        {"type", "object"},
        {"additionalProperties", false},
        {"required", {"text", "size", "cut"}},
        {"description", "Text kept for display: at most a fixed number of characters."},
        {"properties",
         {{"text", {{"type", "string"}}},
          {"size",
           {{"$ref", "#/$defs/count"},
            {"description", "The value's true length in the file (bytes of its UTF-16 form)."}}},
          {"cut", {{"type", "boolean"}, {"description", "text holds only the start of the value."}}}}}};
    Json bytes = {
        {"type", "object"},
        {"additionalProperties", false},
        {"required", {"size", "kept", "base64"}},
        {"description", "Bytes kept within the memory budget."},
        {"properties",
         {{"size", {{"$ref", "#/$defs/count"}, {"description", "True length in the file."}}},
          {"kept",
           {{"$ref", "#/$defs/count"}, {"description", "Bytes given in base64: the first ones."}}},
          {"base64", {{"type", "string"}, {"pattern", "^[A-Za-z0-9+/]*={0,2}$"}}}}}};
    const auto variant = [](Json type, const char *member, Json member_schema) {
        Json properties = {{"type", std::move(type)}, {"text", true}};
        if (member) properties[member] = std::move(member_schema);
        Json out = {{"properties", std::move(properties)}, {"additionalProperties", false}};
        if (member) out["required"] = {member};
        return out;
    };
    Json value = {
        {"type", "object"},
        {"required", {"type", "text"}},
        {"properties",
         {{"type", {{"enum", enum_names<Value::Type>()}}},
          {"text", {{"$ref", "#/$defs/text"}, {"description", "The value, or a text form of it."}}}}},
        {"oneOf",
         {variant({{"const", "string"}}, nullptr, nullptr),
          variant({{"const", "boolean"}}, "boolean", {{"type", "boolean"}}),
          variant({{"enum", {"dword", "qword", "word"}}}, "number", ref("count")),
          variant({{"const", "guid"}}, "guid", ref("guid")),
          variant({{"const", "bytes"}}, "bytes", ref("bytes"))}}};

    Json doc = {
        {"$schema", "https://json-schema.org/draft/2020-12/schema"},
        {"title", "asfdemux inspection model"},
        {"description",
         "What `asfdemux info --json`, the browser inspector and Python's to_json() give: the whole "
         "inspection model of one ASF input. Times are in milliseconds unless a name ends in _100ns "
         "(the file's own 100-ns counts); sizes in bytes; bitrates in bits per second; offsets are "
         "input byte positions after any stream framing was removed. Counts are what was met in the "
         "input; declared counts are named declared_*. Bytes are given as base64 of the bytes kept, "
         "beside their true size. GUIDs are in their canonical text form."}};
    const Json model = object_schema<Model>();
    for (const auto &item : model.items()) doc[item.key()] = item.value();
    doc["$defs"] = {
        {"count", count},
        {"guid",
         {{"type", "string"},
          {"pattern", "^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"}}},
        {"numbers", {{"type", "array"}, {"items", ref("count")}}},
        {"text", text},
        {"bytes", bytes},
        {"specifiers", {{"type", "array"}, {"items", object_schema<IndexParameters::Specifier>()}}},
        {"source", {{"enum", enum_names<Attribute::Source>()}}},
        {"attribute", object_schema<Attribute>()},
        {"value", value},
        {"stream", object_schema<Stream>()}};
    return doc;
}

// Compact and diffable: a value on one line when it fits in 100 columns,
// else one member (or, for arrays of plain values, as many as fit) a line.
void print(std::ostream &out, const Json &value, std::size_t indent, std::size_t used) {
    const std::string flat = [&] {
        std::string text = value.dump();
        if (!value.is_structured()) return text;
        // dump() has no spaces; the flat form reads better with them.
        std::string spaced;
        bool in_string = false;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            spaced += c;
            if (c == '"' && (i == 0 || text[i - 1] != '\\' || (i >= 2 && text[i - 2] == '\\')))
                in_string = !in_string;
            if (!in_string && (c == ',' || c == ':')) spaced += ' ';
        }
        return spaced;
    }();
    if (!value.is_structured() || used + flat.size() <= 100 || value.empty()) {
        out << flat;
        return;
    }
    const std::string pad(indent + 2, ' ');
    if (value.is_object()) {
        out << "{\n";
        bool first = true;
        for (const auto &item : value.items()) {
            if (!first) out << ",\n";
            first = false;
            const std::string key = Json(item.key()).dump() + ": ";
            out << pad << key;
            print(out, item.value(), indent + 2, indent + 2 + key.size());
        }
        out << '\n' << std::string(indent, ' ') << '}';
        return;
    }
    bool plain = true;
    for (const Json &item : value) plain = plain && !item.is_structured();
    out << '[';
    if (plain) {
        std::size_t column = used + 1;
        bool first = true;
        for (const Json &item : value) {
            const std::string text = item.dump();
            if (!first) {
                out << ',';
                if (column + 2 + text.size() > 100) {
                    out << '\n' << std::string(used + 1, ' ');
                    column = used + 1;
                } else {
                    out << ' ';
                    column += 2;
                }
            }
            first = false;
            out << text;
            column += text.size() + 1;
        }
        out << ']';
        return;
    }
    out << '\n';
    bool first = true;
    for (const Json &item : value) {
        if (!first) out << ",\n";
        first = false;
        out << pad;
        print(out, item, indent + 2, indent + 2);
    }
    out << '\n' << std::string(indent, ' ') << ']';
}

std::string schema_text() {
    std::ostringstream out;
    print(out, schema(), 0, 0);
    out << '\n';
    return out.str();
}

// ---- Python dataclasses ---------------------------------------------------

template <typename T>
std::string python_type() {
    if constexpr (std::is_same_v<T, bool>) {
        return "bool";
    } else if constexpr (std::is_integral_v<T>) {
        return "int";
    } else if constexpr (std::is_floating_point_v<T>) {
        return "float";
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, Guid> ||
                         is_named_enum<T>::value) {
        return "str";
    } else if constexpr (std::is_same_v<T, Blob>) {
        return "Blob";
    } else if constexpr (std::is_same_v<T, Text>) {
        return "Text";
    } else if constexpr (is_optional<T>::value) {
        return "Optional[" + python_type<typename T::value_type>() + "]";
    } else if constexpr (is_vector<T>::value) {
        return "List[" + python_type<typename T::value_type>() + "]";
    } else {
        static_assert(is_record<T>::value, "a field type without a Python type");
        return Fields<T>::name;
    }
}

// Words wrapped after `prefix` at 100 columns.
std::string wrap(const std::string &prefix, const std::string &text, const std::string &indent) {
    std::string out = prefix, word;
    std::size_t column = prefix.size();
    std::istringstream words(text);
    bool first = true;
    while (words >> word) {
        if (!first && column + 1 + word.size() > 100) {
            out += '\n' + indent;
            column = indent.size();
        } else if (!first) {
            out += ' ';
            ++column;
        }
        first = false;
        out += word;
        column += word.size();
    }
    return out;
}

class PythonFields {
public:
    template <typename T>
    void field(const char *name, const T &, const char *, const char *doc) {
        if constexpr (std::is_same_v<T, Value>) {
            line("type", "str", "");
            line(name, "TagValue", doc);
        } else {
            line(python_field_name(name), python_type<T>(), doc);
        }
    }
    template <typename T, typename Record>
    void broadcast_field(const char *name, const T &, const Record &, const char *,
                         const char *doc) {
        line(name, python_type<T>(), (std::string(doc) + " Here 0 for a broadcast.").c_str());
    }
    template <typename Record>
    void derived(const char *, const Record &, const char *, const char *) {}

    std::string lines;

private:
    void line(const char *name, const std::string &type, const char *doc) {
        if (*doc) lines += wrap("    # ", doc, "    # ") + '\n';
        lines += std::string("    ") + name + ": " + type + '\n';
    }
};

// Records whose dataclass takes methods from asf_demux._values.
bool has_methods(const char *name) {
    for (const char *with : {"FileProperties", "Protection", "Recovery", "Outcome", "Model"})
        if (std::strcmp(name, with) == 0) return true;
    return false;
}

template <typename Record>
void python_class(std::string &out) {
    const char *name = Fields<Record>::name;
    const bool model = std::strcmp(name, "Model") == 0;
    out += "\n\n@dataclass(frozen=True";
    out += model ? ", repr=False)\n" : ")\n";
    out += std::string("class ") + name;
    out += has_methods(name)
               ? std::string("(_values.") + name + "Methods" + (model ? "[Stream]" : "") + "):\n"
               : ":\n";
    if (*Fields<Record>::doc) out += wrap("    \"\"\"", Fields<Record>::doc, "    ") + "\"\"\"\n\n";
    PythonFields fields;
    Fields<Record>::visit(Record{}, fields);
    out += fields.lines;
    if (model) out += "    _native: Any = field(repr=False, compare=False, default=None)\n";
}

std::string python_text() {
    std::string out =
        "\"\"\"The inspection model as plain dataclasses: what asf_demux.inspect() returns.\n"
        "\n"
        "Written by asf_inspect_model_files from the field tables of asf_inspect/model.h:\n"
        "do not edit. Field names are those of the C++ model, with the same units:\n"
        "times in ms unless a name ends in ``_100ns``, sizes in bytes, bitrates in bits\n"
        "per second, offsets absolute input byte positions. GUIDs are strings\n"
        "(\"8CABDCA1-A947-11CF-8EE4-00C00C205365\"), enumerations lower-case strings.\n"
        "Blob, Text and the records' methods are in _values.py.\n"
        "\"\"\"\n"
        "from __future__ import annotations\n"
        "\n"
        "from dataclasses import dataclass, field\n"
        "from typing import Any, List, Optional\n"
        "\n"
        "from . import _values\n"
        "from ._values import Blob as Blob, TagValue as TagValue, Text as Text\n";
#define ASF_INSPECT_PYTHON_CLASS(Type, python_name, table, doc) python_class<Type>(out);
    ASF_INSPECT_RECORDS(ASF_INSPECT_PYTHON_CLASS)
#undef ASF_INSPECT_PYTHON_CLASS
    return out;
}

// ---- main -----------------------------------------------------------------

struct File {
    const char *path;  // under the source tree
    std::string (*text)();
};
const File kFiles[] = {{"docs/info.schema.json", schema_text},
                       {"python/asf_demux/_model.py", python_text}};

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

int main(int argc, char **argv) {
    const bool write = argc == 3 && std::strcmp(argv[1], "--write") == 0;
    if (argc != 3 || (!write && std::strcmp(argv[1], "--check") != 0)) {
        std::fprintf(stderr, "usage: %s --write|--check SOURCE_ROOT\n", argv[0]);
        return 2;
    }
    int status = 0;
    for (const File &file : kFiles) {
        const std::string path = std::string(argv[2]) + "/" + file.path;
        const std::string text = file.text();
        if (write) {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << text;
            if (!out.flush()) {
                std::fprintf(stderr, "%s: cannot write\n", path.c_str());
                status = 1;
            }
        } else if (read_file(path) != text) {
            std::fprintf(stderr,
                         "%s is not what the field tables of model.h give: run "
                         "asf_inspect_model_files --write %s\n",
                         path.c_str(), argv[2]);
            status = 1;
        }
    }
    return status;
}
