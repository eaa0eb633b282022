// `info` for a person: the inspection model as sections of "name: value"
// lines, as ffprobe and mediainfo show a file. What the header says is
// printed as soon as the header is read, so that a live stream shows it at
// once; the object tree, the data totals, the index, decode problems and how
// the input ended follow at the end. A section with nothing in it is left out.
#ifndef ASFDEMUX_REPORT_H
#define ASFDEMUX_REPORT_H

#include <cstdio>
#include <string>

#include "asf_inspect/inspect.h"
#include "asf_inspect/model.h"

namespace asfdemux {

class InfoText : public asf_inspect::Observer {
public:
    // `whole_at_end`: print everything once the pass is over (a file on
    // disk), so that the summary leads with measured values.
    InfoText(std::FILE *out, bool whole_at_end) : out_(out), whole_at_end_(whole_at_end) {}

    bool header_complete(const asf_inspect::Model &model) override;
    // Prints whatever is not printed yet, ending with how the input ended.
    void finish(const asf_inspect::Model &model);

private:
    std::FILE *out_;
    bool whole_at_end_;
    bool header_printed_ = false;
};

// One line: "ok", the outcome's words, or "damaged: N decode problems" when
// the library read it all but objects hold values that break their layout.
std::string verdict(const asf_inspect::Model &model);
// Read to the end, but with decode problems that are faults of the file.
bool damaged(const asf_inspect::Model &model);
// "ASF_Metadata_Object: Name_Length at byte 99: Name_Length 70 runs past..."
std::string problem_line(const asf_inspect::DecodeProblem &problem);

// The parts, for a caller that prints the model at once.
void print_header_sections(std::FILE *out, const asf_inspect::Model &model);
void print_trailing_sections(std::FILE *out, const asf_inspect::Model &model);

}  // namespace asfdemux

#endif
