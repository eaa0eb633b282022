// asf_demux.Payload and asf_demux.MediaObject: small immutable records
// whose fields are kept as C numbers and made into Python objects when read,
// and whose `data` memoryview is sliced from its input block on first use.
// Making one costs one allocation, so iterating stays cheap per payload.
#ifndef ASF_DEMUX_PY_RECORD_TYPE_H
#define ASF_DEMUX_PY_RECORD_TYPE_H

#include <pybind11/pybind11.h>

#include "channel.h"

namespace asf_demux_py {

void add_record_types(pybind11::module_ &module);

// A new record of `r`. Its data is a slice [start, start + size) of `base`
// (a memoryview, referenced), or `data` itself (stolen) when base is NULL.
PyObject *new_record(bool media_object, const Record &r, PyObject *base, Py_ssize_t start,
                     PyObject *data);

}  // namespace asf_demux_py

#endif
