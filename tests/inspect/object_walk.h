// Feeds the objects of a whole ASF file to decode_object() as the inspection
// pass does: Header Object children at depth 1, Header Extension children at
// depth 2, and the top-level objects after the Data Object at depth 0.
#ifndef ASF_INSPECT_TESTS_OBJECT_WALK_H
#define ASF_INSPECT_TESTS_OBJECT_WALK_H

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decode/decode.h"
#include "asf_inspect/names.h"

namespace asf_inspect::testing {

inline uint64_t le64(const uint8_t *p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) v |= (uint64_t)p[i] << (8 * i);
    return v;
}

// Objects of bytes[begin, end) at `depth`; a container's children one deeper.
inline void walk_objects(const std::vector<uint8_t> &bytes, uint64_t begin, uint64_t end,
                         uint32_t depth, DecodeContext &context) {
    uint64_t at = begin;
    while (at + 24 <= end) {
        const uint8_t *guid = bytes.data() + at;
        const uint64_t size = le64(guid + 16);
        if (size < 24 || size > end - at) return;
        const std::string name = object_name(guid);
        if (name == "ASF_Header_Object") {
            walk_objects(bytes, at + 30, at + size, depth + 1, context);
        } else if (name == "ASF_Header_Extension_Object") {
            walk_objects(bytes, at + 46, at + size, depth + 1, context);
        } else if (name != "ASF_Data_Object") {
            ObjectBody body;
            body.guid = guid;
            body.body = guid + 24;
            body.kept = body.size = size - 24;
            body.offset = at;
            body.depth = depth;
            decode_object(body, context);
        }
        at += size;
    }
}

inline std::vector<uint8_t> read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline Model decode_file(const std::string &path, const Options &options = {}) {
    Model model;
    Budget budget(options.memory_budget);
    DecodeContext context{model, budget, options};
    const std::vector<uint8_t> bytes = read_file(path);
    walk_objects(bytes, 0, bytes.size(), 0, context);
    return model;
}

}  // namespace asf_inspect::testing

#endif
