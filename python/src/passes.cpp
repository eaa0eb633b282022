#include "passes.h"

#include <cstring>
#include <vector>

#include "asf_demux.h"

namespace asf_demux_py {
namespace {

// Results of the read and payload callbacks that end a run.
enum Stop : int32_t { kEnd = 1, kInputFailed = 2, kCancelled = 3, kOverLimit = 4 };

// Reading for one run: the source's buffer, or its whole bytes at once when
// it already holds them in memory (no copy at all).
struct Reader {
    Source &source;
    std::vector<uint8_t> buffer;
    uint64_t total = 0;
    bool whole_given = false;

    Reader(Source &s, std::size_t read_size) : source(s) {
        const uint8_t *data;
        std::size_t size;
        if (!source.whole(&data, &size)) buffer.resize(read_size);
    }

    int32_t next(const uint8_t **out, uint64_t *size) {
        const uint8_t *data;
        std::size_t whole_size;
        if (source.whole(&data, &whole_size)) {
            if (whole_given || whole_size == 0) return kEnd;
            whole_given = true;
            *out = data;
            *size = whole_size;
            total = whole_size;
            return 0;
        }
        const int64_t n = source.read(buffer.data(), buffer.size());
        if (n < 0) return kInputFailed;
        if (n == 0) return kEnd;
        *out = buffer.data();
        *size = (uint64_t)n;
        total += (uint64_t)n;
        return 0;
    }
};

RunEnd end_of(asf_demux_state *state, int32_t result, const Reader &reader) {
    RunEnd end;
    end.offset = asf_demux_offset(state);
    if (const asf_demux_error *e = asf_demux_get_error(state)) {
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
        end.message = "empty: the input holds no bytes";
    } else if (asf_demux_truncated(state)) {
        end.kind = RunEnd::Kind::truncated;
        end.message = "truncated: the input ends inside an object (at byte " +
                      std::to_string(end.offset) + ")";
    }
    return end;
}

struct CheckRun {
    Reader reader;
};

int32_t check_read(void *context, const uint8_t **buffer, uint64_t *size) {
    return static_cast<CheckRun *>(context)->reader.next(buffer, size);
}

// Payloads: the record being filled stays open until a call that does not
// continue it, since a payload that straddles input buffers arrives as
// several calls with the same arguments and back-to-back bytes.
struct PayloadRun {
    Reader reader;
    Channel &channel;
    uint64_t max_payload;
    asf_demux_state *state = nullptr;
    Batch batch{};
    bool open = false;
    uint64_t open_end = 0;  // input offset just past the open payload's bytes
    uint64_t preroll = 0;
    bool over_limit = false;

    // Hands over every closed record; the open one moves to the next batch.
    bool publish() {
        std::size_t closed = batch.records.size() - (open ? 1 : 0);
        if (closed == 0) return true;
        Record carried;
        std::vector<uint8_t> carried_bytes;
        if (open) {
            carried = batch.records.back();
            batch.records.pop_back();
            carried_bytes.assign(batch.arena.begin() + (std::ptrdiff_t)carried.data_start,
                                 batch.arena.end());
            batch.arena.resize(carried.data_start);
        }
        if (!channel.publish(batch)) return false;
        if (open) {
            carried.data_start = 0;
            batch.records.push_back(carried);
            batch.arena = std::move(carried_bytes);
        }
        return true;
    }
};

int32_t payload_read(void *context, const uint8_t **buffer, uint64_t *size) {
    auto &run = *static_cast<PayloadRun *>(context);
    if (!run.publish()) return kCancelled;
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
    const uint64_t end = asf_demux_offset(run.state);
    const uint64_t start = end - chunk_length;
    Batch &batch = run.batch;
    Record *open = run.open ? &batch.records.back() : nullptr;
    const bool continues =
        open && start == run.open_end && open->stream == Stream_Number &&
        open->key_frame == (Key_Frame != 0) && open->number == Media_Object_Number &&
        open->time_ms.has_value() == (Presentation_Time_Present != 0) &&
        (!open->time_ms || *open->time_ms == Presentation_Time);
    if (!continues) {
        if (batch.records.size() >= Channel::kBatchRecords ||
            batch.arena.size() >= Channel::kBatchBytes) {
            run.open = false;
            if (!run.publish()) return kCancelled;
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
        record.data_start = batch.arena.size();
        batch.records.push_back(record);
        open = &batch.records.back();
        run.open = true;
    }
    if (open->size + chunk_length > run.max_payload) {
        run.over_limit = true;
        return kOverLimit;
    }
    batch.arena.insert(batch.arena.end(), chunk, chunk + chunk_length);
    open->size += chunk_length;
    run.open_end = end;
    return 0;
}

}  // namespace

RunEnd check_run(Source &source, std::size_t read_size) {
    CheckRun run{Reader(source, read_size)};
    asf_demux_callbacks callbacks{};
    callbacks.read = check_read;
    asf_demux_state *state = asf_demux_create(&callbacks, &run);
    if (!state) throw std::bad_alloc();
    const int32_t result = asf_demux(state);
    RunEnd end = end_of(state, result, run.reader);
    asf_demux_destroy(state);
    return end;
}

RunEnd payload_run(Source &source, Channel &channel, std::size_t read_size, uint64_t max_payload) {
    PayloadRun run{Reader(source, read_size), channel, max_payload};
    asf_demux_callbacks callbacks{};
    callbacks.read = payload_read;
    callbacks.file_properties = payload_file_properties;
    callbacks.payload = payload_chunk;
    run.state = asf_demux_create(&callbacks, &run);
    if (!run.state) throw std::bad_alloc();
    const int32_t result = asf_demux(run.state);
    RunEnd end = end_of(run.state, result, run.reader);
    if (run.over_limit) {
        Record &partial = run.batch.records.back();  // not given out
        run.batch.arena.resize(partial.data_start);
        run.batch.records.pop_back();
        end.kind = RunEnd::Kind::limit;
        end.offset = asf_demux_offset(run.state);
        end.message = "a payload of more than " + std::to_string(max_payload) +
                      " bytes (at byte " + std::to_string(end.offset) + ")";
    }
    asf_demux_destroy(run.state);
    // What was delivered before a failure is given out before it is raised.
    run.open = false;
    if (end.kind != RunEnd::Kind::stopped) run.publish();
    return end;
}

}  // namespace asf_demux_py
