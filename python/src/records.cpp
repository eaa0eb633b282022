#include "records.h"

#include <structmember.h>

namespace asf_demux_py {
namespace {

PyTypeObject *payload_type = nullptr;
PyTypeObject *media_object_type = nullptr;

// The fields both records share, in order; a media object adds `payloads`.
PyStructSequence_Field payload_fields[] = {
    {"stream", "stream number, 0 to 127"},
    {"key_frame", "the payload belongs to a key frame"},
    {"media_object", "media object number (not wrapped to 8 bits)"},
    {"time_ms", "presentation time in ms, Preroll included, or None"},
    {"pts_ms", "presentation time less Preroll, or None"},
    {"offset", "input byte of the first data byte"},
    {"size", "bytes in data"},
    {"data", "the bytes (a bytes object of its own)"},
    {nullptr, nullptr}};

PyStructSequence_Field media_object_fields[] = {
    {"stream", "stream number, 0 to 127"},
    {"key_frame", "a key frame"},
    {"media_object", "media object number"},
    {"time_ms", "presentation time in ms, Preroll included, or None"},
    {"pts_ms", "presentation time less Preroll, or None"},
    {"offset", "input byte of its first payload's data"},
    {"size", "bytes in data"},
    {"payloads", "payloads it was joined from"},
    {"data", "the whole object's bytes (a bytes object of its own)"},
    {nullptr, nullptr}};

PyStructSequence_Desc payload_desc = {
    "asf_demux.Payload", "One payload of the Data Object, its chunks joined.", payload_fields, 8};
PyStructSequence_Desc media_object_desc = {
    "asf_demux.MediaObject", "One whole media object, in the order it completed.",
    media_object_fields, 9};

PyObject *optional_number(const std::optional<uint32_t> &value) {
    return value ? PyLong_FromUnsignedLong(*value) : Py_NewRef(Py_None);
}
PyObject *optional_number(const std::optional<int64_t> &value) {
    return value ? PyLong_FromLongLong(*value) : Py_NewRef(Py_None);
}

}  // namespace

void add_record_types(py::module_ &module) {
    payload_type = PyStructSequence_NewType(&payload_desc);
    media_object_type = PyStructSequence_NewType(&media_object_desc);
    if (!payload_type || !media_object_type) throw py::error_already_set();
    module.add_object("Payload", py::reinterpret_borrow<py::object>((PyObject *)payload_type));
    module.add_object("MediaObject",
                      py::reinterpret_borrow<py::object>((PyObject *)media_object_type));
}

void raise_end(const RunEnd &end, Source &source) {
    using Kind = RunEnd::Kind;
    if (end.kind == Kind::ok || end.kind == Kind::stopped) return;
    if (source.failed()) source.raise_error();
    py::module_ errors = py::module_::import("asf_demux._errors");
    py::object error;
    switch (end.kind) {
        case Kind::format_error:
            error = errors.attr("FormatError")(end.message, end.unit, end.function, end.condition,
                                               end.offset);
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
    Source *raw = source_.get();
    worker_ = std::thread([this, raw, pass = std::move(pass)] {
        try {
            if (raw->calls_python()) {
                // One thread state for all the reads of this thread: each
                // read then only takes the GIL, instead of making a state.
                py::gil_scoped_acquire state;
                py::gil_scoped_release released;
                end_ = pass(*raw, channel_);
            } else {
                end_ = pass(*raw, channel_);
            }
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
    if (!running_) return;
    channel_.cancel();
    {
        // The worker may wait for the GIL in a file object's read.
        py::gil_scoped_release released;
        worker_.join();
    }
    running_ = false;
}

void RecordIterator::close() {
    stop_worker();
    finished_ = true;
}

py::object RecordIterator::next() {
    while (next_ == current_.records.size()) {
        if (finished_) throw py::stop_iteration();
        Channel::Take took;
        {
            py::gil_scoped_release released;
            took = channel_.take(current_, 100);
        }
        next_ = 0;
        if (took == Channel::Take::ready) continue;
        if (took == Channel::Take::waiting) {
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
            continue;
        }
        current_.clear();
        stop_worker();
        finished_ = true;
        raise_end(end_, *source_);
        throw py::stop_iteration();
    }
    return make(current_.records[next_++]);
}

py::object RecordIterator::make(const Record &r) const {
    const bool object = kind_ == Kind::media_object;
    PyObject *item = PyStructSequence_New(object ? media_object_type : payload_type);
    if (!item) throw py::error_already_set();
    py::object owner = py::reinterpret_steal<py::object>(item);
    PyObject *values[9] = {
        PyLong_FromUnsignedLong(r.stream),
        PyBool_FromLong(r.key_frame),
        PyLong_FromUnsignedLong(r.number),
        optional_number(r.time_ms),
        optional_number(r.pts_ms),
        PyLong_FromUnsignedLongLong(r.offset),
        PyLong_FromSize_t(r.size),
        object ? PyLong_FromUnsignedLong(r.payloads) : nullptr,
        PyBytes_FromStringAndSize(
            reinterpret_cast<const char *>(current_.arena.data() + r.data_start),
            (Py_ssize_t)r.size)};
    if (!object) {
        values[7] = values[8];
        values[8] = nullptr;
    }
    const int count = object ? 9 : 8;
    bool failed = false;
    for (int i = 0; i < count; ++i) {
        if (!values[i]) failed = true;
        PyStructSequence_SetItem(item, i, values[i]);  // steals; NULL is released later
    }
    if (failed) throw py::error_already_set();
    return owner;
}

}  // namespace asf_demux_py
