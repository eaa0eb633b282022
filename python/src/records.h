// Iterators over payloads and media objects: a pass on a worker thread feeds
// a Channel; __next__ turns its batches into Python records.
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

    py::object next();
    // Stops the pass and waits for its thread; the iterator then ends.
    void close();

private:
    py::object make(const Record &record) const;
    void stop_worker();

    Kind kind_;
    std::unique_ptr<Source> source_;
    Channel channel_;
    RunEnd end_;
    std::thread worker_;
    bool running_ = false;
    bool finished_ = false;
    Batch current_;
    std::size_t next_ = 0;
};

// The Payload and MediaObject record types (struct sequences), made once.
void add_record_types(py::module_ &module);

}  // namespace asf_demux_py

#endif
