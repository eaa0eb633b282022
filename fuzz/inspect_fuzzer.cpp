// Fuzz target of the object decoders: one object body in, the model and its
// JSON out. Input layout:
//   byte 0       options: bits 0-2 the memory budget (1 KiB << n), bit 3 a
//                kept prefix only (the second half of the body dropped), bits
//                4-5 the text cap (8 << 2n characters), bit 6 pictures kept
//   bytes 1-16   the object's GUID: a known one as it is, anything else picks
//                a known one by its first byte
//   the rest     the body
// Invariants: the budget never passes its limit, and what the model holds
// stays within a small multiple of what was charged to it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "asf_inspect/json.h"
#include "decode/decode.h"
#include "asf_inspect/names.h"

namespace {

using namespace asf_inspect;

// Every object the decoders know, as stored (from their canonical text).
const char *const kKnown[] = {
    "8CABDCA1-A947-11CF-8EE4-00C00C205365", "B7DC0791-A9B7-11CF-8EE6-00C00C205365",
    "14E6A5CB-C672-4332-8399-A96952065B5A", "7BF875CE-468D-11D1-8D82-006097C9A2B2",
    "7C4346A9-EFE0-4BFC-B229-393EDE415C85", "75B22633-668E-11CF-A6D9-00AA0062CE6C",
    "D2D0A440-E307-11D2-97F0-00A0C95EA850", "C5F8CBEA-5BAF-4877-8467-AA8C44FA4CCA",
    "44231C94-9498-49D1-A141-1D134E457054", "86D15240-311D-11D0-A3A4-00A0C90348F6",
    "F487CD01-A951-11CF-8EE6-00C00C205365", "1EFB1A30-0B62-11D0-A39B-00A0C90348F6",
    "D6E229DC-35DA-11D1-9034-00A0C90349BE", "A08649CF-4775-4670-8A16-6E35357566CD",
    "D1465A40-5A79-4338-B71B-E36B8FD6C249", "D4FED15B-88D3-454F-81F0-ED5C45999E24",
    "A69609E6-517B-11D2-B6AF-00C04FD908E9", "D6E229DF-35DA-11D1-9034-00A0C90349BE",
    "6B203BAD-3F11-4E84-ACA8-D7613DE2CFA7", "F55E496D-9797-4B5D-8C8B-604DFE9BFB24",
    "26F18B5D-4584-47EC-9F5F-0E651F0452C9", "1806D474-CADF-4509-A4BA-9AABCB96AAE8",
    "75B22635-668E-11CF-A6D9-00AA0062CE6C", "2211B3FB-BD23-11D2-B4B7-00A0C955FC6E",
    "298AE614-2622-4C17-B935-DAE07EE9289C", "2211B3FC-BD23-11D2-B4B7-00A0C955FC6E",
    "2211B3FA-BD23-11D2-B4B7-00A0C955FC6E", "33000890-E5B1-11CF-89F4-00A0C90349CB",
    "D6E229D3-35DA-11D1-9034-00A0C90349BE", "FEB103F8-12AD-4C64-840F-2A1D2F7AD48C",
    "3CB73FD0-0C4A-4803-953D-EDF7B6228F0C",
};
constexpr std::size_t kKnownCount = sizeof kKnown / sizeof kKnown[0];

void choose_guid(const uint8_t *selector, uint8_t *guid) {
    for (const char *text : kKnown) {
        if (guid_text(selector) == text) {
            std::memcpy(guid, selector, 16);
            return;
        }
    }
    const char *text = kKnown[selector[0] % kKnownCount];
    unsigned p[11];
    std::sscanf(text, "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &p[0], &p[1], &p[2], &p[3],
                &p[4], &p[5], &p[6], &p[7], &p[8], &p[9], &p[10]);
    const uint8_t stored[16] = {(uint8_t)p[0], (uint8_t)(p[0] >> 8), (uint8_t)(p[0] >> 16),
                                (uint8_t)(p[0] >> 24), (uint8_t)p[1], (uint8_t)(p[1] >> 8),
                                (uint8_t)p[2], (uint8_t)(p[2] >> 8), (uint8_t)p[3],
                                (uint8_t)p[4], (uint8_t)p[5], (uint8_t)p[6], (uint8_t)p[7],
                                (uint8_t)p[8], (uint8_t)p[9], (uint8_t)p[10]};
    std::memcpy(guid, stored, 16);
}

uint64_t text_bytes(const Text &t) { return t.utf8.capacity(); }
uint64_t blob_bytes(const Blob &b) { return b.bytes.capacity(); }

// What the model holds beyond its fixed records, in bytes.
uint64_t model_bytes(const Model &m) {
    // Stream records are not charged: there are at most 128 of them.
    uint64_t total = 0;
    for (const Stream &s : m.streams) {
        if (s.audio) total += blob_bytes(s.audio->codec_data) + blob_bytes(s.audio->waveformatex);
        if (s.video)
            total += blob_bytes(s.video->codec_data) + blob_bytes(s.video->bitmapinfoheader);
        total += blob_bytes(s.type_specific_data);
        if (s.extended) {
            total += s.extended->names.capacity() * sizeof(StreamName) +
                     s.extended->payload_extensions.capacity() * sizeof(PayloadExtension);
            for (const StreamName &n : s.extended->names) total += text_bytes(n.name);
        }
    }
    total += m.attributes.capacity() * sizeof(Attribute);
    for (const Attribute &a : m.attributes)
        total += a.name.capacity() + text_bytes(a.value.text) + blob_bytes(a.value.bytes);
    total += m.pictures.capacity() * sizeof(Picture);
    for (const Picture &p : m.pictures) total += blob_bytes(p.data) + text_bytes(p.description);
    total += m.codecs.capacity() * sizeof(Codec);
    for (const Codec &c : m.codecs)
        total += text_bytes(c.name) + text_bytes(c.description) + blob_bytes(c.information);
    total += m.markers.capacity() * sizeof(Marker);
    for (const Marker &k : m.markers) total += text_bytes(k.description);
    total += m.script_commands.capacity() * sizeof(ScriptCommand);
    for (const ScriptCommand &c : m.script_commands) total += text_bytes(c.name);
    total += m.script_command_types.capacity() * sizeof(std::string);
    total += m.languages.capacity() * sizeof(std::string);
    for (const MutualExclusion &e : m.mutual_exclusions) total += e.streams.capacity() * 2;
    total += m.problems.capacity() * sizeof(DecodeProblem);
    for (const DecodeProblem &p : m.problems) total += p.message.capacity();
    for (const Index &i : m.indexes) total += i.specifiers.capacity() * 4;
    return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 17) return 0;
    const uint8_t flags = data[0];
    Options options;
    options.memory_budget = 1024ull << (flags & 7);
    options.max_text_chars = 8u << (2 * ((flags >> 4) & 3));
    options.keep_pictures = (flags & 0x40) != 0;
    uint8_t guid[16];
    choose_guid(data + 1, guid);
    // An exact-size copy, so any read past the body is caught.
    const std::size_t length = size - 17;
    uint8_t *body = length ? static_cast<uint8_t *>(std::malloc(length)) : nullptr;
    if (length) std::memcpy(body, data + 17, length);

    Model model;
    Budget budget(options.memory_budget);
    DecodeContext context{model, budget, options};
    ObjectBody object;
    object.guid = guid;
    object.body = body;
    object.size = length;
    object.kept = (flags & 8) ? length / 2 : length;
    object.offset = 4096;
    object.depth = 1;
    decode_object(object, context);
    const std::string json = to_json(model, -1);

    if (budget.used() > options.memory_budget) std::abort();
    // Records are charged twice their size; strings and bytes once.
    if (model_bytes(model) > 2 * budget.used() + 64 * 1024) std::abort();
    if (json.size() > 16 * budget.used() + 128 * 4096 + 64 * 1024) std::abort();
    std::free(body);
    return 0;
}
