#include "scan_bridge.h"

#include <string>

#if ASF_DEMUX_PY_HAVE_INSPECT
#include "asf_inspect/scan.h"
#endif

namespace py = pybind11;

namespace asf_demux_py {

#if ASF_DEMUX_PY_HAVE_INSPECT
void add_scan_functions(py::module_ &m) {
    m.def(
        "scan_line",
        [](py::bytes path, bool header_only) {
            const std::string name = path;  // the file system's own bytes (os.fsencode)
            std::string line;
            {
                // Ends with this block: the GIL is held again before pybind11 makes a str of
                // `line`.
                py::gil_scoped_release released;
                line = asf_inspect::scan_record_json(asf_inspect::scan_path(name, header_only));
            }
            return line;
        },
        py::arg("path"), py::arg("header_only") = false,
        "The scan record of one file as a JSON line, as `asfdemux scan` writes it.");
}
#else
void add_scan_functions(py::module_ &m) {
    // Accepts whatever is passed, so that a call fails with the message below and not with a
    // TypeError about its arguments.
    m.def("scan_line", [](py::args, py::kwargs) -> py::object {
        PyErr_SetString(PyExc_NotImplementedError,
                        "asf_demux was built without the inspection pass");
        throw py::error_already_set();
    });
}
#endif

}  // namespace asf_demux_py
