// Matroska around ASF streams, written with libebml + libmatroska: video as
// V_MS/VFW/FOURCC with the stream's BITMAPINFOHEADER, audio as A_MS/ACM with
// its WAVEFORMATEX (the compatibility IDs made for exactly this), media
// objects as SimpleBlocks at their presentation time less Preroll with the
// key-frame bit, languages and names as track fields, text tags as Matroska
// tags, markers as chapters, pictures as attachments, and cues for seeking.
// The output must be a seekable file: sizes, duration, cues and the seek head
// are written once the data is known.
#ifndef ASF_WRITE_MATROSKA_WRITER_H
#define ASF_WRITE_MATROSKA_WRITER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "asf_inspect/inspect.h"
#include "asf_inspect/model.h"
#include "asf_write/output_file.h"

namespace asf_write {

class MatroskaWriter {
public:
    explicit MatroskaWriter(Sink &out);
    ~MatroskaWriter();
    MatroskaWriter(const MatroskaWriter &) = delete;
    MatroskaWriter &operator=(const MatroskaWriter &) = delete;

    // Writes the header for `streams` (audio and video streams of `model`;
    // the others are refused). False with error() on failure.
    bool begin(const asf_inspect::Model &model, const std::vector<uint8_t> &streams);
    // One media object of a stream given to begin(); others are ignored.
    bool add(const asf_inspect::MediaObject &object);
    bool finish();

    uint64_t blocks() const;
    // What of the input was not written, in words (markers past the cap).
    const std::vector<std::string> &notes() const { return notes_; }
    const std::string &error() const { return error_; }
    // True when the error is the output's (a write that failed), not the input's.
    bool output_failed() const { return !out_.error().empty(); }

private:
    struct State;
    bool relabel_as_mp3(std::size_t track);
    std::unique_ptr<State> state_;
    Sink &out_;
    std::string error_;
    std::vector<std::string> notes_;
};

// "V_MS/VFW/FOURCC" or "A_MS/ACM" for an audio or video stream, "" otherwise.
std::string matroska_codec_id(const asf_inspect::Stream &stream);

// "" when a Matroska track can hold `stream`, else why not, in words
// ("it holds JFIF images, neither audio nor video", "its pictures are 0x0
// pixels").
std::string matroska_cannot_hold(const asf_inspect::Stream &stream);

}  // namespace asf_write

#endif
