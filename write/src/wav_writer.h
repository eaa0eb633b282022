// RIFF/WAVE around any audio codec: the "fmt " chunk is the stream's own
// WAVEFORMATEX (codec data included), the "data" chunk its media objects in
// order. That is how Windows itself stores ACM codecs (WMA, MP3, ADPCM...)
// in WAV, and how players open them.
#ifndef ASF_WRITE_WAV_WRITER_H
#define ASF_WRITE_WAV_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

#include "asf_write/output_file.h"

namespace asf_write {

class WavWriter {
public:
    // `waveformatex` is written as is (at least the 16 bytes of a WAVEFORMAT).
    WavWriter(Sink &out, std::vector<uint8_t> waveformatex);

    bool begin();
    bool add(const uint8_t *bytes, uint64_t length);
    // A seekable output gets the real sizes; standard output keeps the
    // "unknown length" ones written by begin(). False on a write error.
    bool finish();

    uint64_t data_bytes() const { return data_bytes_; }
    // The sizes no longer fit RIFF's 32 bits (or the output could not seek).
    bool sizes_unknown() const { return sizes_unknown_; }

private:
    std::vector<uint8_t> header(uint64_t data_length) const;

    Sink &out_;
    std::vector<uint8_t> format_;
    uint64_t data_bytes_ = 0;
    bool sizes_unknown_ = false;
};

}  // namespace asf_write

#endif
