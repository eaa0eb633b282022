// asf_demux._native: the library and the inspection pass for Python. The
// public names and their documentation are in asf_demux/__init__.py; this
// module gives the runs.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "asf_demux.h"
#include "inspect_bridge.h"
#include "passes.h"
#include "record_type.h"
#include "records.h"
#include "scan_bridge.h"
#include "source.h"
#include "write_bridge.h"

namespace py = pybind11;
using namespace asf_demux_py;

namespace {

// 1048576 bytes. Also handed to add_inspect_functions(), so the defaults of both sets of functions
// agree.
constexpr std::size_t kReadSize = 1 << 20;
// 67108864 bytes, for a single payload; callers can pass another limit.
constexpr uint64_t kMaxPayload = 64ull << 20;

// Strict, the library alone (its payloads without a copy); else the
// inspection pass, which reads past damage.
std::unique_ptr<RecordIterator> payloads(py::handle source_object, std::size_t read_size,
                                         uint64_t max_payload, py::handle streams, bool strict) {
    // A read_size of 0 is raised to 1: a read of no bytes would look like the end of the input,
    // and the library run's Reader divides by it.
    return std::make_unique<RecordIterator>(
        RecordIterator::Kind::payload, open_source(source_object),
        [read_size = std::max<std::size_t>(read_size, 1), max_payload, wanted = stream_set(streams),
         strict](Source &source, Channel &channel) {
            RunEnd end;
            // False comes back only from a build without the pass, before anything was read, so
            // the run below can start on the same source.
            if (!strict && payloads_past_damage(source, channel, read_size, max_payload, wanted, end))
                return end;
            // Reads up to the first error, as nothing here reads past damage.
            return payload_run(source, channel, read_size, max_payload, wanted);
        });
}

}  // namespace

PYBIND11_MODULE(_native, m) {
    m.doc() = "The asf_demux library and its inspection pass (use the asf_demux package).";
    m.attr("library_version") = asf_demux_version();
    // The macro is used as a number, so the build must define it as 0 or 1, not merely define it.
    m.attr("has_inspect") = py::bool_(ASF_DEMUX_PY_HAVE_INSPECT != 0);
    add_record_types(m);
    add_block_type(m);

    // Bound before the functions that return it, so that pybind11 can show the Python type in
    // their signatures.
    py::class_<RecordIterator>(m, "RecordIterator",
                               "A lazy iterator over payloads or media objects.")
        .def("next_batch", &RecordIterator::next_batch,
             "The next records as a list, or None at the end.")
        .def("close", &RecordIterator::close,
             "Stops reading; the iterator then ends. Also done when it is released.");

    m.def("payloads", &payloads, py::arg("source"), py::arg("read_size") = kReadSize,
          py::arg("max_payload") = kMaxPayload, py::arg("streams") = py::none(),
          py::arg("strict") = false,
          "Every payload of the Data Object (of the streams given), lazily.");
    add_inspect_functions(m, kReadSize);
    add_write_functions(m);
    add_scan_functions(m);
}
