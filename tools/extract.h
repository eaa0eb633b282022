// `extract`: one stream's media objects, in order, to a file. A PCM audio
// stream becomes a WAV file; any other stream is written raw, with its codec
// data in OUT.codec. Existing files are replaced only when forced.
#ifndef ASFDEMUX_EXTRACT_H
#define ASFDEMUX_EXTRACT_H

#include <cstdio>
#include <string>

#include "demux_run.h"
#include "reassembly.h"

namespace asfdemux {

class Extractor : public Listener {
public:
    // `output` "" picks "<input stem>.stream<N>.wav|.bin"; "-" is standard output.
    Extractor(uint32_t stream, std::string output, std::string input_name, bool force);
    ~Extractor() override;

    bool wants_codec_data(uint8_t stream) const override { return stream == stream_; }
    void stream(const Stream &s) override;
    int32_t payload_chunk(const Payload &p, bool first, const uint8_t *chunk,
                          uint32_t length) override;
    std::string stop_message() const override { return message_; }

    // Completes the output after the run. Returns the exit code it adds:
    // 0, or 2 when writing failed or the stream was never met.
    int finish();
    const std::string &message() const { return message_; }
    const std::string &output_name() const { return output_; }

private:
    bool open_output();
    bool write(const uint8_t *bytes, std::size_t length);
    bool write_object(const MediaObject &object);
    bool write_wav_header(uint64_t data_length);
    bool open_exclusive(const std::string &path, std::FILE **file);

    uint32_t stream_;
    std::string output_;
    std::string input_stem_;
    bool force_;
    bool seen_ = false;  // the stream's properties or a payload were met
    bool have_properties_ = false;
    Stream properties_;
    std::FILE *file_ = nullptr;
    bool is_stdout_ = false;
    bool wav_ = false;
    uint64_t data_length_ = 0;
    Reassembler reassembler_;
    std::string message_;
};

}  // namespace asfdemux

#endif
