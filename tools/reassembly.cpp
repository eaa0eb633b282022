/*
 * Joins payloads into media objects, with one slot per stream. begin_payload() opens or continues
 * the slot's object and add() appends to it; a new object number or finish() hands it to the sink.
 * A false from the sink travels back through these calls to the caller.
 */
#include "reassembly.h"

#include <algorithm>

namespace asfdemux {

// The sink sees the slot's own object, whose bytes are cleared right after the call, so it must
// copy what it wants to keep.
bool Reassembler::complete(Slot &slot) {
    slot.open = false;
    const bool go_on = sink_(slot.object);
    slot.object.bytes.clear();  // keeps its capacity for the next object
    return go_on;
}

bool Reassembler::begin_payload(uint32_t stream, uint32_t media_object, uint32_t time,
                                bool time_present, bool key_frame) {
    Slot &slot = slots_[stream & 127];
    if (slot.open && slot.object.number == media_object) {
        slot.object.payloads++;
        return true;
    }
    if (slot.open && !complete(slot)) return false;
    slot.open = true;
    slot.began = sequence_++;
    MediaObject &object = slot.object;
    object.stream = stream;
    object.number = media_object;
    object.time = time;
    object.time_present = time_present;
    object.key_frame = key_frame;
    object.length = 0;
    object.payloads = 1;
    return true;
}

bool Reassembler::add(uint32_t stream, const uint8_t *chunk, uint32_t length) {
    MediaObject &object = slots_[stream & 127].object;
    object.length += length;
    // The length is counted even for streams whose bytes are not kept.
    if (!kept_.test(stream & 127)) return true;
    // Tested before the insert, so bytes beyond the cap are not stored.
    if (object.length > cap_) {
        error_ = "media object " + std::to_string(object.number) + " of stream " +
                 std::to_string(stream) + " is larger than the limit of " + std::to_string(cap_) +
                 " bytes";
        return false;
    }
    object.bytes.insert(object.bytes.end(), chunk, chunk + length);
    return true;
}

bool Reassembler::finish() {
    std::vector<Slot *> open;
    for (Slot &slot : slots_)
        if (slot.open) open.push_back(&slot);
    // The slots lie in stream order, so the leftovers are sorted by when they began.
    std::sort(open.begin(), open.end(),
              [](const Slot *a, const Slot *b) { return a->began < b->began; });
    for (Slot *slot : open)
        if (!complete(*slot)) return false;
    return true;
}

}  // namespace asfdemux
