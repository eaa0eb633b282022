// Iterators over payloads and media objects: a pass on a worker thread feeds
// a Channel; next_batch() turns its batches into lists of Python records.
#ifndef ASF_DEMUX_PY_RECORDS_H
#define ASF_DEMUX_PY_RECORDS_H

#include <pybind11/pybind11.h>

#include <functional>
#include <memory>
#include <thread>

#include "channel.h"
#include "passes.h"
#include "source.h"

namespace asf_demux_py {

namespace py = pybind11;

// Raises what a run's end says (nothing for ok and stopped); needs the GIL.
void raise_end(const RunEnd &end, Source &source);

class RecordIterator {
public:
    enum class Kind { payload, media_object };
    // The pass to run on the worker thread, feeding `channel`.
    using Pass = std::function<RunEnd(Source &source, Channel &channel)>;

    RecordIterator(Kind kind, std::unique_ptr<Source> source, Pass pass);
    ~RecordIterator();
    RecordIterator(const RecordIterator &) = delete;
    RecordIterator &operator=(const RecordIterator &) = delete;

    // The records of the next batch as a list, or None at the end (after
    // raising what ended the run, if anything). Python iterates the lists
    // (itertools.chain), so that the per-record cost is C's, not a call's.
    py::object next_batch();
    // Stops the pass and waits for its thread; the iterator then ends.
    void close();

private:
    // A new record of current_ (a new reference). Its data is a slice, made
    // when read, of its input block or of the batch's arena (a media object,
    // a payload copied when it straddled blocks or was joined past damage):
    // no copy is made for Python.
    PyObject *make(const Record &record);
    void stop_worker();

    Kind kind_;
    std::unique_ptr<Source> source_;
    std::unique_ptr<Source> by_iterator_;  // the worker's view of a file object
    Channel channel_;
    RunEnd end_;
    std::thread worker_;
    bool running_ = false;
    bool stopping_ = false;  // a thread is joining the worker
    bool finished_ = false;
    Batch current_;
    // Views of current_'s blocks, its arena and the source's memory, made as
    // needed.
    std::vector<py::object> block_views_;
    py::object arena_view_;
    py::object source_view_;
};

// A stream filter from Python: None (all) or an iterable of stream numbers.
StreamSet stream_set(py::handle streams);

// The type that lends input blocks to memoryviews.
void add_block_type(py::module_ &module);

}  // namespace asf_demux_py

#endif
