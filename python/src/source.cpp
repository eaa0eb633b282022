#include "source.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace asf_demux_py {

void Source::keep_error(py::error_already_set &&error) {
    error_text_ = error.what();
    python_error_ = std::move(error);
}

void Source::raise_error() {
    if (python_error_) {
        py::error_already_set error = std::move(*python_error_);
        python_error_.reset();
        throw error;
    }
    errno = errno_;
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, name_.c_str());
    throw py::error_already_set();
}

namespace {

// A descriptor read with read(2), without Python. One that may wait for
// its bytes (a pipe, FIFO, socket or terminal) is waited on with poll(2)
// beside a wake pipe, so that interrupt() ends a read that would block for
// ever, and is read again while more is ready: a pipe gives what it holds
// at once (64 KiB by default), and records are handed over a read at a
// time. An interrupted wait looks at signals (Ctrl-C) on the thread that
// made the source; the parsing thread of an iterator just waits on.
class DescriptorSource : public Source {
public:
    ~DescriptorSource() override {
        if (fd_ >= 0) ::close(fd_);
        for (int end : wake_)
            if (end >= 0) ::close(end);
    }

    void interrupt() override {
        interrupted_ = true;
        if (wake_[1] >= 0) {
            const char byte = 0;
            [[maybe_unused]] const ssize_t n = ::write(wake_[1], &byte, 1);
        }
    }

protected:
    DescriptorSource() : owner_(std::this_thread::get_id()) {}

    // Reads `fd` from now on (it is closed with the source).
    void adopt(int fd, bool waits) {
        fd_ = fd;
        waits_ = waits;
        if (waits && ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
        if (waits) widen_pipe(fd);
    }

    int64_t read_descriptor(uint8_t *buffer, std::size_t capacity) {
        if (failed()) return -1;  // kept from a read that returned bytes first
        std::size_t n = 0;
        for (;;) {
            if (interrupted_) return fail(ECANCELED);
            if (waits_) {
                pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
                const int ready = ::poll(fds, wake_[0] >= 0 ? 2 : 1, n > 0 ? 0 : -1);
                if (ready < 0) {
                    if (errno == EINTR && !signalled()) continue;
                    return errno == EINTR ? done(n, -1) : done(n, fail(errno));
                }
                if (fds[1].revents != 0) return fail(ECANCELED);
                if (ready == 0) return (int64_t)n;  // all that was ready
            }
            const ssize_t got = ::read(fd_, buffer + n, capacity - n);
            if (got > 0) {
                n += (std::size_t)got;
                if (!waits_ || n == capacity) return (int64_t)n;
                continue;
            }
            if (got == 0) return (int64_t)n;  // the end: the next read says so again
            if (errno == EAGAIN && waits_) continue;  // a non-blocking descriptor: poll again
            if (errno != EINTR) return done(n, fail(errno));
            if (signalled()) return done(n, -1);
        }
    }

private:
    // The bytes read before a failure count; the failure is kept and the
    // next read returns it.
    static int64_t done(std::size_t n, int64_t failure) { return n > 0 ? (int64_t)n : failure; }
    int64_t fail(int error_number) {
        keep_errno(error_number);
        return -1;
    }
    // After EINTR on the thread that made the source: true when a signal
    // handler raised (the exception is kept for the caller).
    bool signalled() {
        if (std::this_thread::get_id() != owner_) return false;
        py::gil_scoped_acquire gil;
        if (PyErr_CheckSignals() == 0) return false;
        keep_error(py::error_already_set());
        return true;
    }
    // A pipe holds 64 KiB by default: its writer then waits for each 64 KiB
    // to be read, and the run takes a batch per 64 KiB. Made 1 MiB where the
    // system allows (the default limit for a user), never smaller.
    static void widen_pipe(int fd) {
        constexpr int kPipeBytes = 1 << 20;
        const int now = ::fcntl(fd, F_GETPIPE_SZ);
        if (now >= 0 && now < kPipeBytes) (void)::fcntl(fd, F_SETPIPE_SZ, kPipeBytes);
    }

    int fd_ = -1;
    bool waits_ = false;
    int wake_[2] = {-1, -1};
    std::thread::id owner_;
    std::atomic<bool> interrupted_{false};
};

// A file by path: a regular file, or a FIFO or device that may wait.
class FileSource final : public DescriptorSource {
public:
    FileSource(int fd, std::string name, bool regular, std::optional<uint64_t> size)
        : size_(size), regular_(regular) {
        name_ = std::move(name);
        adopt(fd, !regular);
    }
    std::optional<uint64_t> known_size() const override { return size_; }
    bool never_waits() const override { return regular_; }
    int64_t read(uint8_t *buffer, std::size_t capacity) override {
        return read_descriptor(buffer, capacity);
    }

private:
    std::optional<uint64_t> size_;
    bool regular_;
};

// The caller's bytes-like object, held (and locked against resizing) by its
// buffer view for the life of the run.
class MemorySource final : public Source {
public:
    explicit MemorySource(py::handle object) {
        if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0)
            throw py::error_already_set();
    }
    ~MemorySource() override { PyBuffer_Release(&view_); }

    int64_t read(uint8_t *buffer, std::size_t capacity) override {
        const std::size_t size = (std::size_t)view_.len;
        const std::size_t n = std::min(capacity, size - position_);
        std::memcpy(buffer, static_cast<const uint8_t *>(view_.buf) + position_, n);
        position_ += n;
        return (int64_t)n;
    }
    py::object memory_view() const override {
        py::object view = py::reinterpret_steal<py::object>(PyMemoryView_FromObject(view_.obj));
        if (!view) throw py::error_already_set();
        return view.attr("toreadonly")();
    }
    std::optional<uint64_t> known_size() const override { return (uint64_t)view_.len; }
    bool never_waits() const override { return true; }
    bool whole(const uint8_t **data, std::size_t *size) override {
        *data = static_cast<const uint8_t *>(view_.buf);
        *size = (std::size_t)view_.len;
        return true;
    }

private:
    Py_buffer view_{};
    std::size_t position_ = 0;
};

// True for the io types whose reads are their descriptor's (open(path, "rb"),
// io.FileIO, a socket's makefile("rb")); a subclass may read otherwise.
bool is_io_type(py::handle object) {
    py::module_ io = py::module_::import("io");
    PyTypeObject *type = Py_TYPE(object.ptr());
    for (const char *name : {"BufferedReader", "BufferedRandom", "FileIO"})
        if ((PyObject *)type == io.attr(name).ptr()) return true;
    return false;
}

// Any binary file object: readinto1, readinto, read1 or read, in that order
// of preference. The *1 forms return what one underlying read gives, so a
// pipe or a socket delivers payloads as they arrive instead of after a whole
// buffer. Short reads are fine; b"" (or 0) is the end of the input.
class FileObjectSource final : public DescriptorSource {
public:
    explicit FileObjectSource(py::handle object) : object_(py::reinterpret_borrow<py::object>(object)) {
        const int fd = descriptor(object_);
        struct stat info {};
        regular_file_ = fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
        // io's own readers make one read of their descriptor at most when
        // their buffer is empty: one with bytes ready does not wait.
        if (!regular_file_ && is_io_type(object_)) ready_fd_ = fd;
        if (!regular_file_ && fd >= 0) read_descriptor_later(fd);
        for (const char *name : {"readinto1", "readinto"}) {
            if (py::hasattr(object_, name)) {
                method_ = object_.attr(name);
                into_ = true;
                return;
            }
        }
        for (const char *name : {"read1", "read"}) {
            if (py::hasattr(object_, name)) {
                method_ = object_.attr(name);
                return;
            }
        }
        throw py::type_error("source must be a path, a bytes-like object or a binary file "
                             "object with read() or readinto()");
    }
    ~FileObjectSource() override = default;  // destroyed with the GIL held
    bool calls_python() const override { return !direct_; }
    bool reads_at_once() const override {
        if (regular_file_) return true;
        if (ready_fd_ < 0) return false;
        pollfd ready = {ready_fd_, POLLIN, 0};
        return ::poll(&ready, 1, 0) == 1;
    }

    int64_t read(uint8_t *buffer, std::size_t capacity) override {
        if (direct_) return read_descriptor(buffer, capacity);
        // Bytes a read() returned beyond what was asked for come first.
        if (pending_used_ < pending_.size()) return take_pending(buffer, capacity);
        if (failed()) return -1;  // kept from a read that added to an earlier one
        py::gil_scoped_acquire gil;
        int64_t n = 0;
        try {
            n = into_ ? read_into(buffer, capacity) : read_bytes(buffer, capacity);
            // io.BufferedReader.readinto1 returns less than asked for only
            // with its buffer empty (it gives what the buffer holds and at
            // most one read of the descriptor): from then on the descriptor
            // holds the rest of the input.
            if (empties_buffer_ && (n == kNoneReady || (std::size_t)n < capacity)) {
                direct_ = true;
                if (n != kNoneReady) return n;
                // A non-blocking descriptor with nothing ready: waited on
                // here, as the next reads will be.
                py::gil_scoped_release released;
                return read_descriptor(buffer, capacity);
            }
            // A pipe or socket gives at most what it holds (64 KiB for a
            // pipe): more reads while more is ready fill the buffer, so that
            // records are handed over a buffer at a time, not a pipe's worth.
            while (into_ && n > 0 && (std::size_t)n < capacity && ready_fd_ >= 0 && reads_at_once()) {
                const int64_t more = read_into(buffer + n, capacity - (std::size_t)n);
                if (more == 0) break;  // the end: the next read says so again
                n += more;
            }
            return n;
        } catch (py::error_already_set &error) {
            keep_error(std::move(error));
            return n > 0 ? n : -1;  // the bytes read first count; the next read fails
        }
    }

private:
    // read_into() on a non-blocking file object that had nothing to give.
    static constexpr int64_t kNoneReady = -2;

    // readinto() fills a block of its own that Python owns with us: a file
    // object that keeps the view or a slice of it keeps that block alive, and
    // the next read lends a new one. Its bytes are copied out, so nothing the
    // library parses can change under it.
    int64_t read_into(uint8_t *buffer, std::size_t capacity) {
        if (!lent_ || Py_REFCNT(lent_.ptr()) > 1 || lent_capacity_ < capacity) {
            auto block = std::make_shared<Block>(capacity);
            block->used = capacity;
            lent_capacity_ = capacity;
            lent_ = py::cast(BlockRef{std::move(block), true});
        }
        BlockRef &ref = lent_.cast<BlockRef &>();
        ref.block->used = capacity;
        py::memoryview view(lent_);
        py::object result;
        try {
            result = method_(view);
        } catch (...) {
            release(view);
            throw;
        }
        release(view);
        if (result.is_none() && empties_buffer_) return kNoneReady;  // its buffer is empty too
        if (result.is_none())
            throw_python(PyExc_BlockingIOError, "the file object has no data ready (non-blocking)");
        const Py_ssize_t n = PyNumber_AsSsize_t(result.ptr(), PyExc_OverflowError);
        if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
        if (n < 0 || (std::size_t)n > capacity)
            throw_python(PyExc_ValueError, "readinto() returned a count outside the buffer");
        std::memcpy(buffer, ref.block->data(), (std::size_t)n);
        return n;
    }

    int64_t read_bytes(uint8_t *buffer, std::size_t capacity) {
        py::object result = method_((py::ssize_t)capacity);
        if (result.is_none())
            throw_python(PyExc_BlockingIOError, "the file object has no data ready (non-blocking)");
        if (!PyObject_CheckBuffer(result.ptr()) || PyUnicode_Check(result.ptr()))
            throw_python(PyExc_TypeError, "read() must return bytes: open the file in binary mode");
        py::buffer_info info = py::reinterpret_borrow<py::buffer>(result).request();
        const std::size_t size = (std::size_t)(info.size * info.itemsize);
        const std::size_t n = std::min(size, capacity);
        std::memcpy(buffer, info.ptr, n);
        if (n < size) {
            const uint8_t *rest = static_cast<const uint8_t *>(info.ptr) + n;
            pending_.assign(rest, rest + (size - n));
            pending_used_ = 0;
        }
        return (int64_t)n;
    }

    int64_t take_pending(uint8_t *buffer, std::size_t capacity) {
        const std::size_t n = std::min(capacity, pending_.size() - pending_used_);
        std::memcpy(buffer, pending_.data() + pending_used_, n);
        pending_used_ += n;
        return (int64_t)n;
    }

    // Ends our view of the lent block. A file object that took a buffer of
    // the view itself makes release() fail: that buffer keeps the block.
    static void release(py::memoryview &view) {
        PyObject *done = PyObject_CallMethod(view.ptr(), "release", nullptr);
        if (done)
            Py_DECREF(done);
        else
            PyErr_Clear();
    }

    [[noreturn]] static void throw_python(PyObject *type, const char *message) {
        PyErr_SetString(type, message);
        throw py::error_already_set();
    }

    py::object object_, method_;
    // The object's descriptor, or -1.
    static int descriptor(const py::object &object) {
        if (!py::hasattr(object, "fileno")) return -1;
        PyObject *fd = PyObject_CallMethod(object.ptr(), "fileno", nullptr);
        const long number = fd ? PyLong_AsLong(fd) : -1;
        Py_XDECREF(fd);
        if (PyErr_Occurred()) PyErr_Clear();  // io.BytesIO and sockets say no fileno
        return number >= 0 && number <= INT_MAX ? (int)number : -1;
    }

    // io.FileIO, or io.BufferedReader over one, on a pipe, FIFO, socket or
    // terminal (a subclass, or another raw reader such as a socket's
    // makefile() or TLS, may read otherwise): its descriptor is read without
    // Python, on whatever thread parses, from the first read (FileIO) or
    // once a read shows the buffer empty.
    void read_descriptor_later(int fd) {
        std::string name;
        try {
            py::module_ io = py::module_::import("io");
            const py::handle type = (PyObject *)Py_TYPE(object_.ptr());
            const bool unbuffered = type.is(io.attr("FileIO"));
            const bool buffered =
                type.is(io.attr("BufferedReader")) &&
                ((PyObject *)Py_TYPE(object_.attr("raw").ptr()) == io.attr("FileIO").ptr());
            if (!unbuffered && !buffered) return;
            if (!object_.attr("readable")().cast<bool>()) return;
            const py::object given = object_.attr("name");
            name = PyUnicode_Check(given.ptr()) ? given.cast<std::string>()
                                                : "file descriptor " + std::to_string(fd);
            empties_buffer_ = buffered;
        } catch (const std::exception &) {
            PyErr_Clear();
            return;  // closed or detached: its methods say so when read
        }
        const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);  // the object may be closed meanwhile
        if (own < 0) {
            empties_buffer_ = false;
            return;
        }
        adopt(own, true);
        name_ = std::move(name);
        direct_ = !empties_buffer_;
    }

    bool regular_file_ = false;
    int ready_fd_ = -1;  // polled for bytes ready
    bool empties_buffer_ = false;  // reads through the buffer until it is empty
    std::atomic<bool> direct_{false};  // reads the descriptor
    py::object lent_;  // a BlockRef
    std::size_t lent_capacity_ = 0;
    bool into_ = false;
    std::vector<uint8_t> pending_;
    std::size_t pending_used_ = 0;
};

// A file object of Python's own io types (open(path, "rb"), io.FileIO) over
// a regular file: read with pread(2) on a duplicate of its descriptor, from
// where the object stood, without the GIL, so that a run over it parses on
// its own thread like a run over a path (and threads over file objects do not
// wait on each other's reads). A regular file's read never waits for long, so
// close() and signals are not held. The object is moved to where the reading
// stopped when the run ends, as if it had been read itself.
class OpenFileSource final : public Source {
public:
    OpenFileSource(py::object object, int fd, uint64_t start)
        : object_(std::move(object)), fd_(fd), position_(start) {
        name_ = py::str(object_.attr("name"));  // the path it was opened with, for OSError
    }
    ~OpenFileSource() override {  // destroyed with the GIL held
        ::close(fd_);
        PyObject *type, *value, *traceback;  // an exception on its way out stays
        PyErr_Fetch(&type, &value, &traceback);
        PyObject *moved = PyObject_CallMethod(object_.ptr(), "seek", "K",
                                              (unsigned long long)position_);
        if (moved)
            Py_DECREF(moved);
        else
            PyErr_Clear();  // closed by its owner meanwhile: nothing to move
        PyErr_Restore(type, value, traceback);
    }

    bool never_waits() const override { return true; }

    int64_t read(uint8_t *buffer, std::size_t capacity) override {
        for (;;) {
            const ssize_t n = ::pread(fd_, buffer, capacity, (off_t)position_);
            if (n >= 0) {
                position_ += (uint64_t)n;
                return n;
            }
            if (errno != EINTR) {
                keep_errno(errno);
                return -1;
            }
        }
    }

    // The object when it is one of the io types whose reads are its
    // descriptor's (a subclass may read otherwise), readable, over a
    // regular file; else NULL, and it is read through its methods.
    static std::unique_ptr<Source> open(py::handle object) {
        if (!is_io_type(object)) return nullptr;
        try {
            if (!object.attr("readable")().cast<bool>()) return nullptr;
            const int fd = object.attr("fileno")().cast<int>();
            struct stat info {};
            if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
            const uint64_t start = object.attr("tell")().cast<uint64_t>();
            const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
            if (own < 0) return nullptr;
            return std::make_unique<OpenFileSource>(py::reinterpret_borrow<py::object>(object), own,
                                                    start);
        } catch (const std::exception &) {
            PyErr_Clear();
            return nullptr;  // closed, or not seekable: its methods say why when read
        }
    }

private:
    py::object object_;
    int fd_;
    uint64_t position_;
};

std::unique_ptr<Source> open_path(py::handle path) {
    py::object os = py::module_::import("os");
    py::object name = os.attr("fsdecode")(path);
    py::object encoded = os.attr("fsencode")(path);
    const std::string bytes = encoded.cast<std::string>();
    const std::string text = name.cast<std::string>();
    int fd;
    {
        py::gil_scoped_release released;
        fd = ::open(bytes.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) {
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name.ptr());
        throw py::error_already_set();
    }
    struct stat info {};
    const bool stated = ::fstat(fd, &info) == 0;
    if (stated && S_ISDIR(info.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name.ptr());
        throw py::error_already_set();
    }
    const bool regular = stated && S_ISREG(info.st_mode);
    return std::make_unique<FileSource>(
        fd, text, regular, regular ? std::optional<uint64_t>(info.st_size) : std::nullopt);
}

}  // namespace

std::unique_ptr<Source> open_source(py::handle source) {
    if (PyUnicode_Check(source.ptr()) || py::hasattr(source, "__fspath__")) return open_path(source);
    if (PyObject_CheckBuffer(source.ptr())) return std::make_unique<MemorySource>(source);
    if (std::unique_ptr<Source> file = OpenFileSource::open(source)) return file;
    return std::make_unique<FileObjectSource>(source);
}

}  // namespace asf_demux_py
