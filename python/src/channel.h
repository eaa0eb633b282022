// The bridge from the library's push callbacks to Python's pull iteration.
//
// The library cannot stop in the middle of a Data Object and go on later (a
// stopped run restarts at a new top-level object), so a pass keeps its stack
// for the whole input: it runs on a worker thread, without the GIL, and hands
// its records to the iterating thread in batches. A batch holds the records
// completed in one input buffer (or up to a size limit), their bytes copied
// into the batch's own arena. At most kMaxReady batches wait, so memory stays
// bounded whatever the input; the worker blocks until the iterator catches up.
// A batch is handed over before each read, so that records from a slow pipe
// reach Python as soon as their buffer was parsed.
#ifndef ASF_DEMUX_PY_CHANNEL_H
#define ASF_DEMUX_PY_CHANNEL_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <cstdint>
#include <atomic>
#include <bitset>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "arena.h"

namespace asf_demux_py {

// An input buffer of a payload run. Payload records point into it and give
// it to Python as views (no copy); a block is refilled only once no batch
// and no Python view holds it.
// Page-aligned: the kernel's copy into it is most of the cost of a run
// over a file in the page cache, and runs faster into whole pages.
struct Block {
    explicit Block(std::size_t size)
        : storage(static_cast<uint8_t *>(std::aligned_alloc(kPage, round_up(size))), std::free) {
        if (!storage) throw std::bad_alloc();
    }
    uint8_t *data() const { return storage.get(); }

    std::unique_ptr<uint8_t, void (*)(void *)> storage;
    std::size_t used = 0;

private:
    static constexpr std::size_t kPage = 4096;
    static std::size_t round_up(std::size_t size) { return (size + kPage - 1) / kPage * kPage; }
};

// One payload or media object as the iterator gives it out.
struct Record {
    // Where `data_start` counts from: Batch::blocks[block], or one of these.
    static constexpr int32_t kArena = -1;   // Batch::arena (copied bytes)
    static constexpr int32_t kSource = -2;  // the source's own memory (a bytes-like source)
    int32_t block = kArena;
    uint8_t stream = 0;
    bool key_frame = false;
    uint32_t number = 0;  // media object number
    std::optional<uint32_t> time_ms;
    std::optional<int64_t> pts_ms;
    uint64_t offset = 0;    // input byte of the first data byte
    uint32_t payloads = 0;  // media objects: payloads joined
    bool complete = true;   // false: the input ended, cut or broken, inside it
    std::optional<uint32_t> declared_size;  // media objects: Media_Object_Size, when read
    std::size_t data_start = 0, size = 0;  // in Batch::arena
};

// The streams a run gives records of (a stream filter); all by default.
using StreamSet = std::bitset<128>;

// A run's arenas: one that no batch and no view holds any more is reused
// (its capacity kept), else a new one is made. Used by the run's thread
// alone; the others only let go of their references.
class ArenaPool {
public:
    std::shared_ptr<Arena> take() {
        for (auto &arena : arenas_) {
            if (arena.use_count() == 1 && arena->capacity() <= kKeptCapacity) {
                std::atomic_thread_fence(std::memory_order_acquire);
                arena->clear();
                return arena;
            }
        }
        auto arena = std::make_shared<Arena>();
        // Arenas Python still holds leave the pool, so it stays small.
        if (arenas_.size() < kPool)
            arenas_.push_back(arena);
        else
            arenas_[next_++ % kPool] = arena;
        return arena;
    }

private:
    static constexpr std::size_t kPool = 6;
    // One that grew for a large object is let go.
    static constexpr std::size_t kKeptCapacity = 4u << 20;
    std::vector<std::shared_ptr<Arena>> arenas_;
    std::size_t next_ = 0;
};

struct Batch {
    std::vector<Record> records;
    std::shared_ptr<Arena> arena;  // null until a record is copied
    std::vector<std::shared_ptr<Block>> blocks;

    // The arena to copy into: this batch's own, which no view holds yet.
    Arena &writable_arena(ArenaPool &pool) {
        if (!arena) arena = pool.take();
        return *arena;
    }
    const uint8_t *arena_data() const { return arena ? arena->data() : nullptr; }
    std::size_t arena_size() const { return arena ? arena->size() : 0; }
    void clear() {
        records.clear();
        blocks.clear();
        arena.reset();
    }
};

class Channel {
public:
    static constexpr std::size_t kMaxReady = 2;
    // A batch is handed over once its records hold this much. Fewer, larger
    // hand-overs win on a busy machine, where each wake-up of the other
    // thread waits for a core; but the arena being written, the input
    // buffer and what the pass reads stay in a core's cache (1 MiB) below
    // this size: 512 KiB took 5-15% less of the parsing thread than 1 MiB.
    static constexpr std::size_t kBatchBytes = 512u << 10;
    static constexpr std::size_t kBatchRecords = 4096;

    // Worker side. Waits while kMaxReady batches wait; false when the
    // iterator went away (the pass must stop). A waiting iterator is woken
    // at once (`wake`: the worker may wait next, on a pipe), or else once
    // kMaxReady batches are ready: half the wake-ups, whose cost is most
    // of the iterating thread's over a file.
    bool publish(Batch &batch, bool wake = true) {
        std::unique_lock<std::mutex> lock(mutex_);
        space_.wait(lock, [&] { return cancelled_ || ready_.size() < kMaxReady; });
        if (cancelled_) return false;
        ready_.push_back(std::move(batch));
        batch = take_spare_locked();
        if (wake || ready_.size() >= kMaxReady) filled_.notify_one();
        return true;
    }
    // Worker side: wakes a waiting iterator for the batches ready.
    void wake() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!ready_.empty()) filled_.notify_one();
    }
    void finish() {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
        filled_.notify_one();
    }
    bool cancelled() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return cancelled_;
    }

    // Worker side: a read the iterating thread does for the worker (a file
    // object's, which needs Python). -1 when the iterator went away.
    int64_t read_by_iterator(uint8_t *buffer, std::size_t capacity) {
        std::unique_lock<std::mutex> lock(mutex_);
        request_ = Request{buffer, capacity};
        requested_ = true;
        answered_ = false;
        filled_.notify_one();
        // Not while the iterator writes into `buffer`.
        answer_.wait(lock, [&] { return answered_ || (cancelled_ && !serving_); });
        requested_ = false;
        return answered_ ? answer_value_ : -1;
    }

    // Iterator side (without the GIL when it may wait). Waits up to `wait_ms` for the next
    // batch: ready with it in `out`; read when the worker asks for a read
    // (serve it, then answer()); finished when the worker ended and all
    // batches were taken; waiting on time-out (to look at signals).
    struct Request {
        uint8_t *buffer = nullptr;
        std::size_t capacity = 0;
    };
    enum class Take { ready, read, finished, waiting };
    Take take(Batch &out, int wait_ms, Request *request) {
        std::unique_lock<std::mutex> lock(mutex_);
        filled_.wait_for(lock, std::chrono::milliseconds(wait_ms), [&] {
            return finished_ || !ready_.empty() || (requested_ && !serving_ && !answered_);
        });
        if (!ready_.empty()) {
            out.clear();
            spare_.push_back(std::move(out));
            out = std::move(ready_.front());
            ready_.pop_front();
            space_.notify_one();
            return Take::ready;
        }
        if (requested_ && !serving_ && !answered_) {
            serving_ = true;
            *request = request_;
            return Take::read;
        }
        return finished_ ? Take::finished : Take::waiting;
    }
    // Iterator side: the worker's pending read, if any (then serve, answer()).
    bool take_request(Request *request) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!requested_ || serving_ || answered_) return false;
        serving_ = true;
        *request = request_;
        return true;
    }
    void answer(int64_t value) {
        std::lock_guard<std::mutex> lock(mutex_);
        serving_ = false;
        answered_ = true;
        answer_value_ = value;
        answer_.notify_one();
    }
    void cancel() {
        std::lock_guard<std::mutex> lock(mutex_);
        cancelled_ = true;
        space_.notify_all();
        answer_.notify_all();
    }

private:
    Batch take_spare_locked() {
        if (spare_.empty()) return Batch();
        Batch b = std::move(spare_.back());
        spare_.pop_back();
        return b;
    }

    mutable std::mutex mutex_;
    std::condition_variable filled_, space_, answer_;
    Request request_;
    bool requested_ = false, serving_ = false, answered_ = false;
    int64_t answer_value_ = 0;
    std::deque<Batch> ready_;
    std::vector<Batch> spare_;  // emptied batches, their capacity reused
    bool finished_ = false, cancelled_ = false;
};

}  // namespace asf_demux_py

#endif
