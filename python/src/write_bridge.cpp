/*
 * Binds write() to the library's extract, remux and repair runs. run() opens the source, fills the
 * options and works with the GIL released; with it held again, it raises a kept signal or read
 * exception, or else builds the result tuple. One Signals object, reached through callbacks,
 * carries Ctrl-C from the middle of a run to its end.
 */
#include "write_bridge.h"

#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>

#include "asf_inspect/json.h"
#include "asf_write/write.h"
#include "source.h"

namespace asf_demux_py {

namespace {

namespace py = pybind11;

// Ctrl-C while the run has the GIL released: polled at each read of the
// input, the signal's exception kept to be raised once the run is over.
class Signals {
public:
    bool poll() {
        // Once a handler has raised, later polls answer true without taking the GIL or running
        // handlers again.
        if (raised_) return true;
        py::gil_scoped_acquire held;
        if (PyErr_CheckSignals() == 0) return false;
        error_.emplace();  // fetches the pending exception
        raised_ = true;
        return true;
    }
    void raise_if_any() {
        if (error_) {
            py::error_already_set error = std::move(*error_);
            error_.reset();
            // Makes the kept exception Python's pending error, which the new error_already_set
            // then fetches. error_ is already empty, so a second call raises nothing.
            error.restore();
            throw py::error_already_set();
        }
    }

private:
    bool raised_ = false;
    std::optional<py::error_already_set> error_;
};

std::string path_text(py::handle path) {
    return py::str(py::module_::import("os").attr("fsdecode")(path)).cast<std::string>();
}

bool is_path(py::handle object) {
    return PyUnicode_Check(object.ptr()) || py::hasattr(object, "__fspath__");
}

// (status, written, error, failure, lines [(text, detail)], cut, damage,
//  output, (outcome kind, offset, unit, function, condition))
py::tuple run(const std::string &kind, py::handle source_object, py::handle output_path,
              bool force, uint32_t stream, const std::string &format, std::size_t read_size,
              bool strict) {
    std::unique_ptr<Source> source = open_source(source_object);
    // Empty for a bytes-like or file object; input_name is then "-".
    const std::string input = is_path(source_object) ? path_text(source_object) : "";
    Signals signals;
    auto set_common = [&](asf_write::WriteOptions &w) {
        w.input_name = input.empty() ? "-" : input;
        w.output = path_text(output_path);
        // Both callbacks hold `signals` by reference, so it must outlive the options; it is
        // declared outside the branches for that.
        w.open = asf_write::open_files(force, input, [&] { return signals.poll(); });
        w.read_size = read_size;
        w.strict = strict;
        w.interrupted = [&] { return signals.poll(); };
    };
    asf_write::Result result;
    if (kind == "extract") {
        asf_write::ExtractOptions w;
        set_common(w);
        w.stream = stream;
        w.format = format;
        // Declared after the options are filled, since path_text() needs the GIL. It is taken back
        // when the branch ends, so `source` is destroyed with it held.
        py::gil_scoped_release released;
        result = asf_write::extract(*source, w);
    } else if (kind == "remux") {
        asf_write::WriteOptions w;
        set_common(w);
        py::gil_scoped_release released;
        result = asf_write::remux(*source, w);
    } else {
        // Reached for every kind but "extract" and "remux"; `stream` and `format` are not used
        // here.
        asf_write::RepairOptions w;
        set_common(w);
        py::gil_scoped_release released;
        result = asf_write::repair(*source, w);
    }
    // A signal's exception goes ahead of a read failure, and either one replaces the tuple.
    signals.raise_if_any();
    if (source->failed()) source->raise_error();
    py::list lines;
    for (const asf_write::Result::Line &line : result.lines)
        lines.append(py::make_tuple(line.text, line.detail));
    // Changes follow the lines, with false as their detail flag.
    for (const std::string &change : result.changes) lines.append(py::make_tuple(change, false));
    const asf_inspect::Outcome &o = result.model.outcome;
    // Indexed by the number of result.failure, so the order must match that enum: 0 gives "", 1
    // gives "input".
    static const char *const kFailures[] = {"", "input", "usage", "output", "interrupted"};
    return py::make_tuple(result.status, result.written, result.error,
                          kFailures[(int)result.failure], lines, result.cut,
                          result.damage, result.output,
                          py::make_tuple(asf_inspect::outcome_kind(o.kind), o.offset, o.unit,
                                         o.function, o.condition));
}

}  // namespace

void add_write_functions(py::module_ &m) {
    m.def("write", &run, py::arg("kind"), py::arg("source"), py::arg("output"),
          py::arg("force"), py::arg("stream"), py::arg("format"), py::arg("read_size"),
          py::arg("strict"),
          "Runs extract, remux or repair of the write layer to the path `output`.");
}

}  // namespace asf_demux_py
