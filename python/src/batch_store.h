// Media objects joined straight into the arena of the batch they will be
// handed over in, so that the parsing thread copies each byte once after
// read(2) (into the arena) and not twice (into the pass's buffer of the
// stream, then into the arena).
//
// Streams interleave, so each stream's open object has a region of the
// arena of its own, with room for the size its payloads declare (bounded
// for all of them together); one that outgrows its room at the arena's end
// grows in place, else it moves to the end, leaving a hole. When a batch is
// handed over, the open objects' bytes so far move to the next batch's
// arena (the handed one is Python's from then on); one that holds more than
// kCarried bytes goes to a buffer of its own instead, and is copied into an
// arena when it completes, as a large object spanning many reads would be
// moved again at each. A dropped object's bytes are taken back when they are
// at the arena's end and no record points into them.
//
// What Python can reach of an arena (the records' views' base) holds only
// input bytes and zeros: room not written is zeroed before it is handed over.
#ifndef ASF_DEMUX_PY_BATCH_STORE_H
#define ASF_DEMUX_PY_BATCH_STORE_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "asf_inspect/inspect.h"
#include "channel.h"

namespace asf_demux_py {

class BatchStore final : public asf_inspect::ObjectStore {
public:
    // Room made for the declared sizes of all open objects together, past
    // the bytes they hold: at most this, and no more than the pass lets them
    // hold in all (`max_joined`).
    static constexpr std::size_t kMaxRoom = 4u << 20;
    // The largest open object moved into the next batch's arena.
    static constexpr std::size_t kCarried = 64u << 10;

    BatchStore(Batch &batch, ArenaPool &pool, uint64_t max_joined)
        : batch_(batch), pool_(pool), max_room_((std::size_t)std::min<uint64_t>(kMaxRoom, max_joined)) {}

    void append(uint8_t stream, const uint8_t *bytes, std::size_t length, uint32_t declared) override;
    const uint8_t *bytes(uint8_t stream) const override;
    void release(uint8_t stream) override;

    // The arena offset of a completed object, when `data` is the stream's
    // open object as joined here: its region is then the record's.
    std::optional<std::size_t> keep_object(uint8_t stream, const uint8_t *data, std::size_t size);
    // The arena offset of a payload's bytes inside its open object (`data`
    // from bytes()), which the record keeps.
    std::size_t keep_payload(const uint8_t *data, std::size_t size);
    // A copy of `size` bytes at the arena's end, which the record keeps.
    std::size_t keep_copy(const uint8_t *data, std::size_t size);
    // Bytes the batch's records hold.
    std::size_t kept() const { return kept_; }

    // Before the batch is handed over: the open objects leave its arena,
    // which ends at its last record's bytes. Returns the next batch's arena
    // (holding them), or null.
    std::shared_ptr<Arena> hand_over();

private:
    struct Region {
        bool open = false;
        bool detached = false;  // in `own`, not in the arena
        std::size_t start = 0, size = 0, capacity = 0;
        std::vector<uint8_t> own;
    };
    Arena &arena();
    bool at_end(const Region &r) const { return r.start + r.capacity == batch_.arena->size(); }
    void grow(Region &r, std::size_t needed);
    // Ends the region: its unwritten room is zeroed or, at the arena's end,
    // taken back down to `keep` bytes of it.
    void close(Region &r, std::size_t keep);
    std::size_t free_room() const { return room_ < max_room_ ? max_room_ - room_ : 0; }

    Batch &batch_;
    ArenaPool &pool_;
    const std::size_t max_room_;
    std::array<Region, 128> regions_{};
    std::size_t room_ = 0;   // capacity not written, all open regions
    std::size_t floor_ = 0;  // the arena's bytes records point into end here
    std::size_t kept_ = 0;
};

}  // namespace asf_demux_py

#endif
