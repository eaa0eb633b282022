// inspect() and media_objects(): the inspection pass for Python.
#ifndef ASF_DEMUX_PY_INSPECT_BRIDGE_H
#define ASF_DEMUX_PY_INSPECT_BRIDGE_H

#include <pybind11/pybind11.h>

#include <cstddef>

namespace asf_demux_py {

void add_inspect_functions(pybind11::module_ &module, std::size_t read_size);

}  // namespace asf_demux_py

#endif
