// inspect(), media_objects() and payloads() past damage: the inspection pass
// for Python.
#ifndef ASF_DEMUX_PY_INSPECT_BRIDGE_H
#define ASF_DEMUX_PY_INSPECT_BRIDGE_H

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>

#include "channel.h"
#include "passes.h"
#include "source.h"

namespace asf_demux_py {

void add_inspect_functions(pybind11::module_ &module, std::size_t read_size);

// Every payload (of `streams`) from the inspection pass, damage read past as
// media_objects() reads it, into the channel. False when the module was
// built without the pass (`end` is then not set).
bool payloads_past_damage(Source &source, Channel &channel, std::size_t read_size,
                          uint64_t max_payload, const StreamSet &streams, RunEnd &end);

}  // namespace asf_demux_py

#endif
