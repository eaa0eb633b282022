// `info` for a person: the inspection model as sections of "name: value"
// lines, as ffprobe and mediainfo show a file. What the header says is
// printed as soon as the header is read, so that a live stream shows it at
// once; the object tree, the data totals, the index, decode problems and how
// the input ended follow at the end. A section with nothing in it is left out.
#ifndef ASFDEMUX_REPORT_H
#define ASFDEMUX_REPORT_H

#include <cstdio>

#include "asf_inspect/inspect.h"
#include "asf_inspect/model.h"

namespace asfdemux {

class InfoText : public asf_inspect::Observer {
public:
    explicit InfoText(std::FILE *out) : out_(out) {}

    bool header_complete(const asf_inspect::Model &model) override;
    // Prints whatever is not printed yet, ending with how the input ended.
    void finish(const asf_inspect::Model &model);

private:
    std::FILE *out_;
    bool header_printed_ = false;
};

// The parts, for a caller that prints the model at once.
void print_header_sections(std::FILE *out, const asf_inspect::Model &model);
void print_trailing_sections(std::FILE *out, const asf_inspect::Model &model);

}  // namespace asfdemux

#endif
