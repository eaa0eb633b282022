// The batch store against a model of what it should hold: random streams'
// objects joined with and without (or with wrong) declared sizes, completed,
// dropped, their payloads kept, and batches handed over between them. Every
// record keeps its bytes in the arena it was handed over in, which is never
// written again; what a handed arena holds is input bytes and zeros (arenas
// come back to the pool poisoned); the arenas stay bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "batch_store.h"

namespace asf_demux_py {
namespace {

struct Kept {
    std::shared_ptr<Arena> arena;  // null: still the batch's own
    std::size_t start;
    std::vector<uint8_t> bytes;
};

class StoreRun {
public:
    explicit StoreRun(uint64_t max_joined) : store_(batch_, pool_, max_joined) {}

    void append(uint8_t stream, std::size_t length, uint32_t declared) {
        std::vector<uint8_t> chunk(length);
        for (uint8_t &b : chunk) b = (uint8_t)(kFirst + next_++ % 100);  // room is zeroed
        store_.append(stream, chunk.data(), chunk.size(), declared);
        auto &open = open_[stream];
        open.insert(open.end(), chunk.begin(), chunk.end());
        ASSERT_EQ(0, std::memcmp(store_.bytes(stream), open.data(), open.size()));
    }
    // The open object's first `length` bytes as a payload of it.
    void keep_payload(uint8_t stream, std::size_t length) {
        const auto &open = open_[stream];
        const std::size_t at = store_.keep_payload(store_.bytes(stream), length);
        batch_kept_.push_back({nullptr, at, {open.begin(), open.begin() + (std::ptrdiff_t)length}});
    }
    void complete(uint8_t stream) {
        const auto &open = open_[stream];
        const std::optional<std::size_t> at = store_.keep_object(stream, store_.bytes(stream), open.size());
        const std::size_t start = at ? *at : store_.keep_copy(store_.bytes(stream), open.size());
        batch_kept_.push_back({nullptr, start, open});
        store_.release(stream);
        open_.erase(stream);
    }
    void drop(uint8_t stream) {
        store_.release(stream);
        open_.erase(stream);
    }
    void hand_over() {
        std::shared_ptr<Arena> handed = batch_.arena;
        std::shared_ptr<Arena> next = store_.hand_over();
        if (handed) {
            for (Kept &k : batch_kept_) k.arena = handed;
            kept_.insert(kept_.end(), batch_kept_.begin(), batch_kept_.end());
            kept_total_ += batch_kept_.size();
            // Python's reach: input bytes (of records, of open or dropped
            // objects) and zeros, never memory not written (under valgrind,
            // not even read).
            const auto other = std::find_if(handed->data(), handed->data() + handed->size(), [](uint8_t b) {
                return b != 0 && (b < kFirst || b >= kFirst + 100);
            });
            ASSERT_EQ(handed->data() + handed->size(), other) << (other - handed->data());
        }
        batch_kept_.clear();
        batch_.clear();
        batch_.arena = next;
        let_go_of_old_arenas();
        for (const auto &[stream, bytes] : open_)
            ASSERT_EQ(0, std::memcmp(store_.bytes(stream), bytes.data(), bytes.size()));
    }
    void check_kept() const {
        for (const Kept &k : kept_)
            ASSERT_EQ(0, std::memcmp(k.arena->data() + k.start, k.bytes.data(), k.bytes.size()));
        for (const Kept &k : batch_kept_)
            ASSERT_EQ(0, std::memcmp(batch_.arena->data() + k.start, k.bytes.data(), k.bytes.size()));
    }
    std::size_t arena_size() const { return batch_.arena_size(); }
    std::map<uint8_t, std::vector<uint8_t>> open_;
    std::size_t kept_count() const { return kept_total_ + batch_kept_.size(); }

private:
    static constexpr unsigned kFirst = 100;
    // Past the last few handed arenas, the records' bytes are checked and
    // their arenas let go of, poisoned, for the pool to reuse: room the
    // store does not zero would show the poison.
    void let_go_of_old_arenas() {
        while (arenas_in(kept_) > 3) {
            const std::shared_ptr<Arena> old = kept_.front().arena;
            while (!kept_.empty() && kept_.front().arena == old) {
                const Kept &k = kept_.front();
                ASSERT_EQ(0, std::memcmp(old->data() + k.start, k.bytes.data(), k.bytes.size()));
                kept_.erase(kept_.begin());
            }
            old->resize(old->capacity());
            std::memset(old->data(), 0xEE, old->size());
            old->clear();
        }
    }
    static std::size_t arenas_in(const std::vector<Kept> &kept) {
        std::size_t n = 0;
        for (std::size_t i = 0; i < kept.size(); ++i) n += i == 0 || kept[i].arena != kept[i - 1].arena;
        return n;
    }
    std::size_t kept_total_ = 0;
    Batch batch_;
    ArenaPool pool_;
    BatchStore store_;
    uint32_t next_ = 0;
    std::vector<Kept> kept_, batch_kept_;
};

// Declared sizes: none, the real one, too small, too large.
TEST(BatchStore, RecordsKeepTheirBytesWhateverTheInterleaving) {
    for (const uint64_t max_joined : {uint64_t(1) << 24, uint64_t(5000)}) {
        for (uint32_t seed = 1; seed <= 10; ++seed) {
            std::mt19937 random(seed);
            StoreRun run(max_joined);
            std::map<uint8_t, uint32_t> declared;
            for (int step = 0; step < 3000; ++step) {
                const uint8_t stream = (uint8_t)(random() % 4);
                const unsigned what = random() % 10;
                if (what < 5) {
                    if (!run.open_.count(stream)) {
                        const uint32_t size = 1 + random() % 90000;
                        const uint32_t kinds[] = {0, size, size / 3, size * 2};
                        declared[stream] = kinds[random() % 4];
                    }
                    run.append(stream, 1 + random() % 3000, declared[stream]);
                } else if (what < 7 && run.open_.count(stream)) {
                    run.complete(stream);
                } else if (what == 7 && run.open_.count(stream)) {
                    if (random() % 2) run.keep_payload(stream, run.open_[stream].size());
                    else run.drop(stream);
                } else if (what == 8) {
                    run.hand_over();
                }
                // Bounded: a batch, the open objects, their room and holes.
                ASSERT_LT(run.arena_size(), 4 * ((1u << 20) + 4 * 90000 * 2 + BatchStore::kMaxRoom));
                if (HasFatalFailure()) return;
            }
            run.check_kept();
            EXPECT_GT(run.kept_count(), 100u);
        }
    }
}

}  // namespace
}  // namespace asf_demux_py
