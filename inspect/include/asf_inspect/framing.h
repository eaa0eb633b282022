// Windows Media HTTP streaming framing: saved captures and `curl URL` output
// wrap the ASF bytes in chunks ("$H" header, "$D" data, "$E" end, "$C", "$M"
// ...), each with a small header of its own. This Source removes the framing
// when the input starts with it and passes a plain ASF input through
// untouched; it never guesses on a plain file.
#ifndef ASF_INSPECT_FRAMING_H
#define ASF_INSPECT_FRAMING_H

#include <string>

#include "asf_inspect/inspect.h"

namespace asf_inspect {

class Deframer : public Source {
public:
    explicit Deframer(Source &inner);
    int64_t read(uint8_t *buffer, std::size_t capacity) override;
    std::string error() const override;
    // True once the input was found to be framed (after the first read).
    bool framed() const;
    // Input bytes read from the inner source, framing included.
    uint64_t raw_bytes() const;
};

}  // namespace asf_inspect

#endif
