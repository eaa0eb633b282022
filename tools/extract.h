// `extract`: one stream's media objects into a file that plays. Audio of any
// codec becomes RIFF/WAVE with the stream's own WAVEFORMATEX; an MP3 stream
// may also be a plain .mp3; video (or audio) goes into Matroska; raw
// elementary bytes (with the codec data in OUT.codec) on request. The format
// follows the output's extension unless --format says otherwise, and an
// output that cannot hold the stream is refused before anything is written.
#ifndef ASFDEMUX_EXTRACT_H
#define ASFDEMUX_EXTRACT_H

#include <CLI/CLI.hpp>

namespace asfdemux {

// Adds the subcommand; when it runs, its exit code goes to `exit_code`.
void register_extract(CLI::App &app, int &exit_code);

}  // namespace asfdemux

#endif
