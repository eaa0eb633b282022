#include "passes.h"

#include <atomic>
#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

#include "asf_demux.h"
#include "pass/walker.h"

namespace asf_demux_py {
namespace {

// Results of the read and payload callbacks that end a run.
enum Stop : int32_t { kEnd = 1, kInputFailed = 2, kCancelled = 3, kOverLimit = 4, kForeign = 5 };

// The inspection pass's classifying walker over the same bytes, so that an
// input that is no ASF stream, or an object whose Size cannot be, is named
// as check() and inspect() name it (the library alone sees another error).
struct Classifier {
    asf_inspect::Model model;
    asf_inspect::Options options;
    asf_inspect::Budget budget{1 << 20};
    asf_inspect::DecodeContext context{model, budget, options};
    asf_inspect::ObjectWalker walker{context, nullptr, asf_inspect::ObjectWalker::Role::classify};

    uint64_t seen = 0;

    // How many of `size` new bytes the library may have: all but for an
    // input whose first 16 bytes are no Header Object (past them, the
    // library's checks alone, as the pass reads past damage).
    uint64_t accept(const uint8_t *bytes, uint64_t size) {
        if (walker.classification()) return 0;
        if (seen >= 16) return size;
        seen += size;
        const uint64_t n = walker.feed(bytes, (std::size_t)size);
        const auto &classified = walker.classification();
        return classified && classified->kind == asf_inspect::Outcome::Kind::not_asf ? n : size;
    }
};

// Reading for one run: into Blocks that records point into, or the source's
// whole bytes at once when it already holds them in memory (no copy at all).
struct Reader {
    static constexpr std::size_t kPool = 8;

    Source &source;
    std::size_t read_size;
    std::vector<std::shared_ptr<Block>> pool;
    std::shared_ptr<Block> current;  // the block being parsed
    const uint8_t *whole_data = nullptr;
    uint64_t total = 0;
    bool whole_given = false;
    Classifier classifier;

    Reader(Source &s, std::size_t size) : source(s), read_size(size) {
        std::size_t whole_size;
        source.whole(&whole_data, &whole_size);
    }

    // A block no batch and no Python view holds any more, else a new one.
    // Blocks Python still holds leave the pool, so it stays small.
    std::shared_ptr<Block> free_block() {
        for (auto &block : pool) {
            if (block.use_count() == 1) {
                std::atomic_thread_fence(std::memory_order_acquire);
                return block;
            }
        }
        auto block = std::make_shared<Block>(read_size);
        if (pool.size() < kPool)
            pool.push_back(block);
        else
            pool[total / read_size % kPool] = block;
        return block;
    }

    int32_t next(const uint8_t **out, uint64_t *size) {
        const uint8_t *data;
        std::size_t whole_size;
        if (source.whole(&data, &whole_size)) {
            if (whole_given || whole_size == 0) return kEnd;
            whole_given = true;
            *out = data;
            *size = classifier.accept(data, whole_size);
            total = whole_size;
            return *size == 0 ? kForeign : 0;
        }
        current.reset();
        current = free_block();
        uint8_t *target = current->data();
        const int64_t n = source.read(target, read_size);
        if (n < 0) return kInputFailed;
        if (n == 0) return kEnd;
        current->used = (std::size_t)n;
        *out = target;
        *size = classifier.accept(target, (uint64_t)n);
        total += (uint64_t)n;
        return *size == 0 ? kForeign : 0;
    }
};

RunEnd end_of(asf_demux_state *state, int32_t result, const Reader &reader) {
    RunEnd end;
    end.offset = asf_demux_offset(state);
    if (const auto &classified = reader.classifier.walker.classification();
        classified && classified->kind == asf_inspect::Outcome::Kind::not_asf) {
        end.kind = RunEnd::Kind::format_error;
        end.category = "not_asf";
        end.offset = classified->offset;
        end.message = classified->message;
    } else if (const asf_demux_error *e = asf_demux_get_error(state)) {
        end.kind = RunEnd::Kind::format_error;
        end.unit = e->unit;
        end.function = e->function;
        end.condition = e->condition;
        end.offset = e->offset;
        end.message = end.unit + ": " + end.function + ": " + end.condition + " (at byte " +
                      std::to_string(e->offset) + ")";
    } else if (result == kInputFailed) {
        end.kind = RunEnd::Kind::input_error;
        end.message = reader.source.error();
    } else if (result == kCancelled) {
        end.kind = RunEnd::Kind::stopped;
    } else if (reader.total == 0) {
        // The library sees an empty input as a clean end; it is no ASF stream.
        end.kind = RunEnd::Kind::format_error;
        end.category = "empty";
        end.message = "empty: the input holds no bytes";
    } else if (asf_demux_truncated(state)) {
        end.kind = RunEnd::Kind::truncated;
        end.message = "truncated: the input ends inside an object (at byte " +
                      std::to_string(end.offset) + ")";
    }
    return end;
}

// Payloads: the record being filled stays open until a call that does not
// continue it, since a payload that straddles input buffers arrives as
// several calls with the same arguments and back-to-back bytes. A record
// points into its input block; one that straddles blocks is copied into the
// batch's arena.
struct PayloadRun {
    Reader reader;
    Channel &channel;
    uint64_t max_payload;
    StreamSet streams;
    asf_demux_state *state = nullptr;
    Batch batch{};
    ArenaPool arenas{};
    int32_t current_in_batch = -1;  // index of reader.current in batch.blocks
    bool open = false;
    uint64_t open_end = 0;  // input offset just past the open payload's bytes
    uint64_t preroll = 0;
    bool over_limit = false;

    const uint8_t *bytes_of(const Record &r) const {
        if (r.block == Record::kArena) return batch.arena_data() + r.data_start;
        if (r.block == Record::kSource) return reader.whole_data + r.data_start;
        return batch.blocks[(std::size_t)r.block]->data() + r.data_start;
    }

    // Copies the open record's bytes into the arena: its next chunk is in
    // another block.
    void move_open_to_arena() {
        Record &r = batch.records.back();
        if (r.block == Record::kArena) return;
        const uint8_t *from = bytes_of(r);
        Arena &arena = batch.writable_arena(arenas);
        const std::size_t start = arena.size();
        arena.append(from, r.size);
        r.block = Record::kArena;
        r.data_start = start;
    }

    // Hands over every closed record; the open one moves to the next batch.
    // `wake` as in Channel::publish.
    bool publish(bool wake = true) {
        const std::size_t closed = batch.records.size() - (open ? 1 : 0);
        if (closed == 0) {
            if (wake) channel.wake();
            return true;
        }
        Record carried;
        std::vector<uint8_t> carried_bytes;
        if (open) {
            carried = batch.records.back();
            const uint8_t *from = bytes_of(carried);
            carried_bytes.assign(from, from + carried.size);
            batch.records.pop_back();
        }
        if (!channel.publish(batch, wake)) return false;
        current_in_batch = -1;
        if (open) {
            carried.block = Record::kArena;
            carried.data_start = 0;
            batch.records.push_back(carried);
            batch.writable_arena(arenas).assign(carried_bytes.data(), carried_bytes.size());
        }
        return true;
    }

    // Where a chunk's bytes lie: (block, offset).
    std::pair<int32_t, std::size_t> locate(const uint8_t *chunk) {
        if (reader.whole_data) return {Record::kSource, (std::size_t)(chunk - reader.whole_data)};
        if (current_in_batch < 0) {
            current_in_batch = (int32_t)batch.blocks.size();
            batch.blocks.push_back(reader.current);
        }
        return {current_in_batch, (std::size_t)(chunk - reader.current->data())};
    }
};

int32_t payload_read(void *context, const uint8_t **buffer, uint64_t *size) {
    auto &run = *static_cast<PayloadRun *>(context);
    if (!run.publish(!run.reader.source.never_waits())) return kCancelled;
    run.current_in_batch = -1;  // a new block
    if (run.open) run.move_open_to_arena();
    return run.reader.next(buffer, size);
}

int32_t payload_file_properties(void *context, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                uint64_t Preroll, uint32_t, uint32_t, uint32_t, uint8_t, uint8_t) {
    static_cast<PayloadRun *>(context)->preroll = Preroll;
    return 0;
}

int32_t payload_chunk(void *context, uint32_t Stream_Number, const uint8_t *chunk,
                      uint32_t chunk_length, uint32_t Key_Frame, uint32_t Media_Object_Number,
                      uint32_t, uint32_t Presentation_Time, uint32_t Presentation_Time_Present) {
    auto &run = *static_cast<PayloadRun *>(context);
    if (!run.streams[Stream_Number & 127]) {
        run.open = false;  // the open record, if any, is complete
        return 0;
    }
    const uint64_t end = asf_demux_offset(run.state);
    const uint64_t start = end - chunk_length;
    Batch &batch = run.batch;
    Record *open = run.open ? &batch.records.back() : nullptr;
    const bool continues =
        open && start == run.open_end && open->stream == Stream_Number &&
        open->key_frame == (Key_Frame != 0) && open->number == Media_Object_Number &&
        open->time_ms.has_value() == (Presentation_Time_Present != 0) &&
        (!open->time_ms || *open->time_ms == Presentation_Time);
    if (continues) {
        // Only after a read: the open record was moved to the arena then.
        if (open->size + chunk_length > run.max_payload) {
            run.over_limit = true;
            return kOverLimit;
        }
        Arena &arena = batch.writable_arena(run.arenas);
        arena.append(chunk, chunk_length);
        open->size += chunk_length;
        run.open_end = end;
        return 0;
    }
    if (batch.records.size() >= Channel::kBatchRecords) {
        run.open = false;
        if (!run.publish(false)) return kCancelled;
    }
    run.open = false;  // the open record, if any, is complete
    if (chunk_length > run.max_payload) {
        run.over_limit = true;
        return kOverLimit;
    }
    Record record;
    record.stream = (uint8_t)Stream_Number;
    record.key_frame = Key_Frame != 0;
    record.number = Media_Object_Number;
    if (Presentation_Time_Present) {
        record.time_ms = Presentation_Time;
        record.pts_ms = (int64_t)Presentation_Time - (int64_t)run.preroll;
    }
    record.offset = start;
    std::tie(record.block, record.data_start) = run.locate(chunk);
    record.size = chunk_length;
    batch.records.push_back(record);
    run.open = true;
    run.open_end = end;
    return 0;
}

}  // namespace

RunEnd payload_run(Source &source, Channel &channel, std::size_t read_size, uint64_t max_payload,
                   const StreamSet &streams) {
    PayloadRun run{Reader(source, read_size), channel, max_payload, streams};
    asf_demux_callbacks callbacks{};
    callbacks.read = payload_read;
    callbacks.file_properties = payload_file_properties;
    callbacks.payload = payload_chunk;
    run.state = asf_demux_create(&callbacks, &run);
    if (!run.state) throw std::bad_alloc();
    const int32_t result = asf_demux(run.state);
    RunEnd end = end_of(run.state, result, run.reader);
    if (run.over_limit) {
        if (run.open) run.batch.records.pop_back();  // the payload over the limit is not given out
        run.open = false;
        end.kind = RunEnd::Kind::limit;
        end.offset = asf_demux_offset(run.state);
        end.message = "a payload of more than " + std::to_string(max_payload) +
                      " bytes (at byte " + std::to_string(end.offset) + ")";
    }
    asf_demux_destroy(run.state);
    if (run.open && end.kind != RunEnd::Kind::ok) run.batch.records.back().complete = false;
    // What was delivered before a failure is given out before it is raised.
    run.open = false;
    if (end.kind != RunEnd::Kind::stopped) run.publish();
    return end;
}

}  // namespace asf_demux_py
