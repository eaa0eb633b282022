// Pictures of an inspected input, as one self-contained SVG document: bitrate
// per stream over time (with a legend), key frames on a timeline, packet fill,
// a map of the top-level objects by byte position, and the point where the
// input failed. `asfdemux plot` and the browser inspector both draw with this
// function, so the command line and the page cannot disagree.
#ifndef ASF_INSPECT_PLOT_H
#define ASF_INSPECT_PLOT_H

#include <string>

#include "asf_inspect/model.h"

namespace asf_inspect {

// Drawn from Model::timeline, Model::streams, Model::objects and
// Model::outcome; its size is bounded by Timeline::kMaxBins whatever the
// input's length. All text from the input is escaped for XML. Elements a
// reader may want to find carry classes: one `polyline.series` per stream
// (with data-stream="N"), `g.key-frames`, `polyline.packet-fill`,
// `g.failure`.
struct PlotOptions {
    // The picture's width in px: 960 for a desktop page or a file, about 400
    // for a phone (fewer time ticks; labels stay 12 px).
    double width = 960;
    // Put before the SVG's element ids, for two pictures in one page.
    std::string id_prefix;
};
std::string plot_svg(const Model &model, const PlotOptions &options = {});

}  // namespace asf_inspect

#endif
