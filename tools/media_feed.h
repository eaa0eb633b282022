// The inspection pass as the media writers see it: the Model once the header
// is complete, then every stream's whole media objects, in order, through an
// asf_inspect::Observer. It runs the tool's own demuxer run and reassembly
// and fills the parts of the Model the writers use (properties, streams with
// their WAVEFORMATEX / BITMAPINFOHEADER, text tags), so that extract and
// remux are written against the inspection interface alone.
#ifndef ASFDEMUX_MEDIA_FEED_H
#define ASFDEMUX_MEDIA_FEED_H

#include <cstdint>

#include "asf_inspect/inspect.h"
#include "asf_inspect/model.h"
#include "demux_run.h"
#include "input.h"

namespace asfdemux {

// Runs over the whole input. The Observer sees header_complete() before the
// first media object (or at the end when there is none); a false result from
// it stops the run (Outcome::kListenerOutput, or the observer's own message).
// Media objects larger than `max_object` stop the run with a clear message.
Outcome feed_media(Input &input, asf_inspect::Observer &observer, uint64_t max_object,
                   std::string *stop_message);

}  // namespace asfdemux

#endif
