// scan_line(): one file's scan record for asf_demux.scan(), the same JSON line
// as `asfdemux scan` writes.
#ifndef ASF_DEMUX_PY_SCAN_BRIDGE_H
#define ASF_DEMUX_PY_SCAN_BRIDGE_H

#include <pybind11/pybind11.h>

namespace asf_demux_py {

void add_scan_functions(pybind11::module_ &module);

}  // namespace asf_demux_py

#endif
