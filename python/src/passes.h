// The runs the module makes over a Source: the library alone (check,
// payloads) and the inspection pass (inspect, media objects). Each runs
// without the GIL; only a file object's read takes it.
#ifndef ASF_DEMUX_PY_PASSES_H
#define ASF_DEMUX_PY_PASSES_H

#include <cstdint>
#include <string>

#include "channel.h"
#include "source.h"

namespace asf_demux_py {

// How a run ended, in the terms the Python side raises.
struct RunEnd {
    enum class Kind { ok, format_error, truncated, input_error, limit, stopped };
    Kind kind = Kind::ok;
    uint64_t offset = 0;
    std::string message;                 // one line, with the byte offset
    std::string unit, function, condition;  // format_error from the library's check
};

// The library's check of the whole input, nothing delivered.
RunEnd check_run(Source &source, std::size_t read_size);

// Every payload (its chunks joined) into the channel. `max_payload` bounds
// the bytes one payload may hold.
RunEnd payload_run(Source &source, Channel &channel, std::size_t read_size, uint64_t max_payload);

}  // namespace asf_demux_py

#endif
