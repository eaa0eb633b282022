// The payload run: the library alone over a Source, its payloads handed to
// Python without a copy (check, inspect and media objects run the
// inspection pass, see inspect_bridge.cpp). Each runs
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
    // damaged: read to the end past damage (a DamageWarning, no error).
    enum class Kind { ok, damaged, format_error, truncated, input_error, limit, stopped };
    Kind kind = Kind::ok;
    uint64_t offset = 0;
    std::string message;                 // one line, with the byte offset
    std::string unit, function, condition;  // format_error from the library's check
    // format_error: what check() calls it ("format_error", "not_asf", "malformed", "empty").
    std::string category = "format_error";
};

// Every payload (its chunks joined) into the channel. `max_payload` bounds
// the bytes one payload may hold.
// Payloads of other streams than `streams` are passed over untouched.
RunEnd payload_run(Source &source, Channel &channel, std::size_t read_size, uint64_t max_payload,
                   const StreamSet &streams);

}  // namespace asf_demux_py

#endif
