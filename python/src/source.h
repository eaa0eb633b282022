// Where a run's bytes come from: a path, a bytes-like object or a binary file
// object. Every source reads strictly forward. Only a file object needs the
// GIL, and takes it itself for each read, so a run may parse with the GIL
// released whatever the source. An iterator's worker thread never calls a
// file object itself: it asks the iterating thread to (records.cpp), so that
// no Python object is touched off that thread and a blocked read never holds
// close() or a signal. io's own file objects are read through their
// descriptor instead, without Python, where that gives the same bytes: a
// regular file with pread(2) from the object's position, a pipe, FIFO or
// socket under io.FileIO once the buffered reader's buffer is empty.
#ifndef ASF_DEMUX_PY_SOURCE_H
#define ASF_DEMUX_PY_SOURCE_H

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "asf_inspect/inspect.h"
#include "channel.h"

namespace asf_demux_py {

namespace py = pybind11;

// Lends a Block to Python through the buffer protocol: memoryviews of it,
// and their slices, keep it (and so the block) alive.
struct BlockRef {
    std::shared_ptr<Block> block;
    bool writable = false;  // lent to a file object's readinto()
};

// Lends a batch's Arena to Python, read-only, alike: the records' data
// are slices of a memoryview of it.
struct ArenaRef {
    std::shared_ptr<const Arena> arena;
};

class Source : public asf_inspect::Source {
public:
    // Fills up to `capacity` bytes: the count, 0 at the end, -1 on failure.
    // A failure leaves a Python exception to raise (take_error).
    int64_t read(uint8_t *buffer, std::size_t capacity) override = 0;
    std::string error() const override { return error_text_; }

    // The whole input when it already lies in memory (a bytes-like object):
    // a run hands it to the library as one buffer, with no copy.
    virtual bool whole(const uint8_t **data, std::size_t *size) {
        (void)data;
        (void)size;
        return false;
    }

    // The whole input as a read-only memoryview, for a source whose whole()
    // is true (records then are slices of it). Needs the GIL.
    virtual py::object memory_view() const { return py::none(); }

    // The input's size when known before reading (a regular file, a
    // bytes-like object): the model keeps it as input_size.
    virtual std::optional<uint64_t> known_size() const { return std::nullopt; }

    // True when a read never waits for more than the disk (a regular file, a
    // bytes-like object): records need not be handed over before it.
    virtual bool never_waits() const { return false; }
    // True when the next read() calls into Python (and takes the GIL to do
    // so); a file object read through its descriptor may stop calling it.
    // Safe from any thread.
    virtual bool calls_python() const { return false; }
    // True when the next read cannot wait for long (a regular file behind a
    // file object, or a pipe or socket with bytes ready): the iterator may
    // then read ahead of what it hands out. Needs the GIL.
    virtual bool reads_at_once() const { return false; }

    // Wakes a read blocked on a pipe, socket or FIFO (it then fails) and
    // makes every later read fail: from another thread, to stop a run.
    virtual void interrupt() {}

    // True once a read failed; raise_error() raises why, on the caller's
    // thread with the GIL held.
    bool failed() const { return python_error_.has_value() || errno_ != 0; }
    [[noreturn]] void raise_error();

protected:
    // A read's Python exception (kept with the GIL held, inside its catch).
    // error_already_set may be dropped without the GIL.
    void keep_error(py::error_already_set &&error);
    void keep_errno(int error_number) { errno_ = error_number; }
    std::string name_;  // for OSError messages

private:
    std::optional<py::error_already_set> python_error_;
    int errno_ = 0;
    std::string error_text_;
};

// Opens what a caller passed: str or os.PathLike (a path), any object with the
// buffer protocol (the bytes themselves), or an object with readinto/read.
// Raises TypeError for anything else and OSError when a path cannot be opened.
// Called with the GIL held; the source must also be destroyed with it held.
std::unique_ptr<Source> open_source(py::handle source);

}  // namespace asf_demux_py

#endif
