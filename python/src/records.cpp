#include "records.h"

#include "record_type.h"

#include <chrono>

namespace asf_demux_py {
namespace {

// The worker's view of a file object: each read that calls Python is done
// by the iterating thread (Channel::read_by_iterator), so the worker never
// calls Python; one that reads the object's descriptor is the worker's own.
class ReadByIterator final : public Source {
public:
    ReadByIterator(Source &inner, Channel &channel) : inner_(inner), channel_(channel) {}
    int64_t read(uint8_t *buffer, std::size_t capacity) override {
        if (!inner_.calls_python()) return inner_.read(buffer, capacity);
        const int64_t n = channel_.read_by_iterator(buffer, capacity);
        if (n < 0) keep_errno(ECANCELED);  // why is in the inner source, or it was stopped
        return n;
    }
    std::string error() const override { return inner_.error(); }

private:
    Source &inner_;
    Channel &channel_;
};

}  // namespace

void add_block_type(py::module_ &module) {
    py::class_<BlockRef>(module, "InputBlock", py::buffer_protocol(),
                         "An input buffer lent to the memoryviews of payloads.")
        .def_buffer([](BlockRef &ref) {
            return py::buffer_info(ref.block->data(), 1, "B", 1,
                                   {(py::ssize_t)ref.block->used}, {1}, !ref.writable);
        });
    py::class_<ArenaRef>(module, "RecordBytes", py::buffer_protocol(),
                         "The bytes of a batch of records, lent to their memoryviews.")
        .def_buffer([](ArenaRef &ref) {
            return py::buffer_info(const_cast<uint8_t *>(ref.arena->data()), 1, "B", 1,
                                   {(py::ssize_t)ref.arena->size()}, {1}, true);
        });
}

StreamSet stream_set(py::handle streams) {
    StreamSet set;
    if (streams.is_none()) return set.set();
    for (py::handle item : py::iter(streams)) {
        const long number = PyLong_AsLong(item.ptr());
        if (number == -1 && PyErr_Occurred()) throw py::error_already_set();
        if (number < 0 || number > 127) throw py::value_error("a stream number is 0 to 127");
        set.set((std::size_t)number);
    }
    return set;
}

void raise_end(const RunEnd &end, Source &source) {
    using Kind = RunEnd::Kind;
    if (end.kind == Kind::ok || end.kind == Kind::stopped) return;
    if (source.failed()) source.raise_error();
    py::module_ errors = py::module_::import("asf_demux._errors");
    if (end.kind == Kind::damaged) {
        // An error only where the warnings filter makes it one.
        if (PyErr_WarnEx(errors.attr("DamageWarning").ptr(), end.message.c_str(), 1) < 0)
            throw py::error_already_set();
        return;
    }
    py::object error;
    switch (end.kind) {
        case Kind::format_error:
            error = errors.attr("FormatError")(end.message, end.unit, end.function, end.condition,
                                               end.offset, end.category);
            break;
        case Kind::truncated:
            error = errors.attr("TruncatedError")(end.message, end.offset);
            break;
        case Kind::limit:
            error = errors.attr("LimitError")(end.message, end.offset);
            break;
        default:
            error = py::module_::import("builtins").attr("OSError")(end.message);
            break;
    }
    PyErr_SetObject((PyObject *)Py_TYPE(error.ptr()), error.ptr());
    throw py::error_already_set();
}

RecordIterator::RecordIterator(Kind kind, std::unique_ptr<Source> source, Pass pass)
    : kind_(kind), source_(std::move(source)) {
    if (source_->calls_python()) by_iterator_ = std::make_unique<ReadByIterator>(*source_, channel_);
    Source *raw = by_iterator_ ? by_iterator_.get() : source_.get();
    // The worker touches no Python object (it may outlive the interpreter).
    worker_ = std::thread([this, raw, pass = std::move(pass)] {
        try {
            end_ = pass(*raw, channel_);
        } catch (const std::exception &e) {
            end_.kind = RunEnd::Kind::input_error;
            end_.message = e.what();
        }
        channel_.finish();
    });
    running_ = true;
}

RecordIterator::~RecordIterator() {
    stop_worker();
    // The source may hold Python objects: it goes with the GIL held (the
    // object's deallocation runs with it).
    source_.reset();
}

void RecordIterator::stop_worker() {
    // Called with the GIL, which the join lets go: a second caller (close()
    // on another thread) waits until the first has joined the worker.
    while (stopping_ && running_) {
        py::gil_scoped_release released;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!running_) return;
    stopping_ = true;
    channel_.cancel();
    source_->interrupt();  // a path's read blocked on a stalled pipe
    {
        py::gil_scoped_release released;
        worker_.join();
    }
    running_ = false;
}

void RecordIterator::close() {
    stop_worker();
    finished_ = true;
    source_.reset();
}

py::object RecordIterator::next_batch() {
    for (;;) {
        if (finished_) return py::none();
        Channel::Request request;
        // A batch that is ready is taken without letting the GIL go: with
        // other threads running Python, getting it back costs a wait.
        Channel::Take took = channel_.take(current_, 0, &request);
        if (took == Channel::Take::waiting) {
            py::gil_scoped_release released;
            took = channel_.take(current_, 100, &request);
        }
        if (finished_ || stopping_) {  // closed by another thread meanwhile
            if (took == Channel::Take::read) channel_.answer(-1);
            return py::none();
        }
        if (took == Channel::Take::read) {
            // On this thread, with the GIL: a signal or close() is not held
            // by a read on another thread.
            // A failure is kept by the source and raised at the run's end,
            // after what came before it.
            channel_.answer(source_->read(request.buffer, request.capacity));
            continue;
        }
        if (took == Channel::Take::ready) {
            // Reading the next buffer before handing this batch out lets the
            // worker parse it while Python iterates; only where a read
            // cannot stall (a stalled source must not hold back records).
            if (source_->reads_at_once() && channel_.take_request(&request))
                channel_.answer(source_->read(request.buffer, request.capacity));
            py::list records(current_.records.size());
            for (std::size_t i = 0; i < current_.records.size(); ++i)
                PyList_SET_ITEM(records.ptr(), (Py_ssize_t)i, make(current_.records[i]));
            // The records hold the views now: once they are gone, the
            // batch's buffers can be reused.
            block_views_.clear();
            arena_view_ = py::object();
            return std::move(records);
        }
        if (took == Channel::Take::waiting) {
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
            continue;
        }
        current_.clear();
        stop_worker();
        finished_ = true;
        // The source goes now, not with the iterator: an open file then
        // stands where the reading stopped as soon as the loop ends.
        const std::unique_ptr<Source> source = std::move(source_);
        raise_end(end_, *source);
        return py::none();
    }
}

PyObject *RecordIterator::make(const Record &r) {
    py::object *base;
    if (r.block == Record::kArena) {
        if (!arena_view_)
            arena_view_ = py::memoryview(py::cast(ArenaRef{current_.arena}));
        base = &arena_view_;
    } else if (r.block == Record::kSource) {
        if (!source_view_) source_view_ = source_->memory_view();
        base = &source_view_;
    } else {
        if (block_views_.size() < current_.blocks.size()) block_views_.resize(current_.blocks.size());
        base = &block_views_[(std::size_t)r.block];
        if (!*base) *base = py::memoryview(py::cast(BlockRef{current_.blocks[(std::size_t)r.block]}));
    }
    PyObject *record = new_record(kind_ == Kind::media_object, r, base->ptr(),
                                  (Py_ssize_t)r.data_start, nullptr);
    if (!record) throw py::error_already_set();
    return record;
}

}  // namespace asf_demux_py
