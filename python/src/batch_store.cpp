/*
 * Joins the payloads of each stream's open object and gives finished records their offsets in the
 * batch's arena. append opens or extends a region, the keep functions assign bytes to records,
 * release drops an object, and hand_over moves open objects out before the batch leaves. Offsets
 * are stored instead of pointers because growing the arena can move it.
 */
#include "batch_store.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace asf_demux_py {
namespace {

void zero(uint8_t *at, std::size_t length) {
    if (length > 0) std::memset(at, 0, length);
}

}  // namespace

Arena &BatchStore::arena() {
    if (!batch_.arena) {
        // Room for a batch and the objects open at its end: growing copies it.
        batch_.writable_arena(pool_).reserve(2 * Channel::kBatchBytes);
    }
    return *batch_.arena;
}

void BatchStore::append(uint8_t stream, const uint8_t *bytes, std::size_t length, uint32_t declared) {
    Region &r = regions_[stream & 127];
    if (r.detached) {
        r.own.insert(r.own.end(), bytes, bytes + length);
        r.size += length;
        return;
    }
    Arena &a = arena();
    if (!r.open) {
        // With 100000 declared and 1400 given, 98600 more are reserved if the shared room allows.
        // A declared size no larger than length adds nothing.
        const std::size_t extra =
            declared > length ? std::min<std::size_t>(declared - length, free_room()) : 0;
        r.open = true;
        r.start = a.size();
        r.size = 0;
        r.capacity = length + extra;
        // Adds the full capacity; the subtraction of length at the end leaves just the unwritten
        // part.
        room_ += r.capacity;
        a.resize(r.start + r.capacity);
    } else if (r.size + length > r.capacity) {
        grow(r, r.size + length);
    }
    if (length > 0) std::memcpy(a.data() + r.start + r.size, bytes, length);
    r.size += length;
    room_ -= length;
}

// Twice what it needs (a vector's growth, the moves paid back), within the
// room left for all open objects.
void BatchStore::grow(Region &r, std::size_t needed) {
    Arena &a = *batch_.arena;
    // A need of 3000 gives 6000 with enough free room, and exactly 3000 with none.
    const std::size_t capacity = needed + std::min(needed, free_room());
    room_ += capacity - r.capacity;
    if (at_end(r)) {
        a.resize(r.start + capacity);
    } else {
        const std::size_t start = a.size();
        a.resize(start + capacity);
        // Both addresses are taken after resize, which may reallocate. The old bytes stay in
        // place, as payload records may point to them.
        std::memcpy(a.data() + start, a.data() + r.start, r.size);
        zero(a.data() + r.start + r.size, r.capacity - r.size);
        r.start = start;
    }
    r.capacity = capacity;
}

const uint8_t *BatchStore::bytes(uint8_t stream) const {
    const Region &r = regions_[stream & 127];
    if (r.detached) return r.own.data();
    return r.open ? batch_.arena->data() + r.start : nullptr;
}

void BatchStore::close(Region &r, std::size_t keep) {
    room_ -= r.capacity - r.size;
    Arena &a = *batch_.arena;
    if (at_end(r))
        a.resize(r.start + std::min(keep, r.size));
    else
        zero(a.data() + r.start + r.size, r.capacity - r.size);
    r.open = false;
}

void BatchStore::release(uint8_t stream) {
    Region &r = regions_[stream & 127];
    if (r.detached) {
        r.own.clear();
        // Small buffers are kept for the stream's next detached object.
        if (r.own.capacity() > kCarried) r.own.shrink_to_fit();
        r.detached = r.open = false;
        return;
    }
    // Payload records may point into a dropped object's first bytes.
    if (r.open) close(r, floor_ > r.start ? floor_ - r.start : 0);
}

std::optional<std::size_t> BatchStore::keep_object(uint8_t stream, const uint8_t *data, std::size_t size) {
    Region &r = regions_[stream & 127];
    // A detached object lies outside the arena, so it gets no offset here.
    if (!r.open || r.detached || data != batch_.arena->data() + r.start || size != r.size)
        return std::nullopt;
    const std::size_t start = r.start;
    close(r, r.size);
    // Objects can complete out of arena order, so floor_ must never go down.
    floor_ = std::max(floor_, start + size);
    kept_ += size;
    return start;
}

std::size_t BatchStore::keep_payload(const uint8_t *data, std::size_t size) {
    Arena &a = arena();
    // Orders pointers into unrelated buffers, which the built-in operator does not guarantee.
    const std::less_equal<const uint8_t *> at_most;
    if (size == 0 || !(at_most(a.data(), data) && at_most(data + size, a.data() + a.size())))
        return keep_copy(data, size);
    const std::size_t at = (std::size_t)(data - a.data());
    floor_ = std::max(floor_, at + size);
    kept_ += size;
    return at;
}

std::size_t BatchStore::keep_copy(const uint8_t *data, std::size_t size) {
    Arena &a = arena();
    const std::size_t at = a.size();
    if (size > 0) a.append(data, size);
    // The copy is at the arena's end, so no record reaches further.
    floor_ = a.size();
    kept_ += size;
    return at;
}

// Carried regions now hold offsets into the returned arena, so it must become the batch's arena
// before they are used again.
std::shared_ptr<Arena> BatchStore::hand_over() {
    std::shared_ptr<Arena> next;
    if (!batch_.arena) return next;
    Arena &handed = *batch_.arena;
    for (Region &r : regions_) {
        if (!r.open || r.detached) continue;
        // Its room that stays below the last record's bytes, in Python's reach.
        if (r.start + r.size < floor_)
            zero(handed.data() + r.start + r.size, std::min(r.start + r.capacity, floor_) - (r.start + r.size));
        if (r.size > kCarried) {
            r.own.assign(handed.data() + r.start, handed.data() + r.start + r.size);
            // Only its unwritten room leaves the total; a carried region keeps its capacity, and
            // room_ stays as it is.
            room_ -= r.capacity - r.size;
            r.detached = true;
            continue;
        }
        if (!next) {
            next = pool_.take();
            next->reserve(2 * Channel::kBatchBytes);
        }
        const std::size_t start = next->size();
        next->resize(start + r.capacity);
        std::memcpy(next->data() + start, handed.data() + r.start, r.size);
        r.start = start;
    }
    // Done after the loop, which still reads open objects above floor_.
    handed.resize(floor_);
    floor_ = kept_ = 0;
    return next;
}

}  // namespace asf_demux_py
