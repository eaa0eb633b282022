// remux(), extract() and repair(): the write layer (write/) for Python.
#ifndef ASF_DEMUX_PY_WRITE_BRIDGE_H
#define ASF_DEMUX_PY_WRITE_BRIDGE_H

#include <pybind11/pybind11.h>

namespace asf_demux_py {

void add_write_functions(pybind11::module_ &module);

}  // namespace asf_demux_py

#endif
