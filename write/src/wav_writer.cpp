#include "wav_writer.h"

#include <cstring>

namespace asf_write {

namespace {
void put_le32(std::vector<uint8_t> &out, uint32_t value) {
    for (int i = 0; i < 4; i++) out.push_back((uint8_t)(value >> (8 * i)));
}
// Byte by byte, like put_le32: GCC 12's -Wstringop-overflow misreads a
// 4-byte range insert into an empty vector at -O2.
void put_tag(std::vector<uint8_t> &out, const char *tag) {
    for (int i = 0; i < 4; i++) out.push_back((uint8_t)tag[i]);
}

constexpr uint32_t kUnknownSize = 0xFFFFFFFF;
}  // namespace

WavWriter::WavWriter(Sink &out, std::vector<uint8_t> waveformatex)
    : out_(out), format_(std::move(waveformatex)) {}

// kUnknownSize as the data length: sizes left open (a pipe, or past 4 GiB).
std::vector<uint8_t> WavWriter::header(uint64_t data_length) const {
    const uint32_t format_chunk = (uint32_t)format_.size();
    const uint32_t format_padded = format_chunk + (format_chunk & 1);
    const uint64_t riff_body = 4 + 8 + format_padded + 8 + data_length + (data_length & 1);
    const bool fits = data_length != kUnknownSize && riff_body <= 0xFFFFFFFEull;
    std::vector<uint8_t> h;
    put_tag(h, "RIFF");
    put_le32(h, fits ? (uint32_t)riff_body : kUnknownSize);
    put_tag(h, "WAVE");
    put_tag(h, "fmt ");
    put_le32(h, format_chunk);
    h.insert(h.end(), format_.begin(), format_.end());
    if (format_chunk & 1) h.push_back(0);
    put_tag(h, "data");
    put_le32(h, fits ? (uint32_t)data_length : kUnknownSize);
    return h;
}

bool WavWriter::begin() {
    const std::vector<uint8_t> h = header(kUnknownSize);
    return out_.write(h.data(), h.size());
}

bool WavWriter::add(const uint8_t *bytes, uint64_t length) {
    data_bytes_ += length;
    return out_.write(bytes, length);
}

bool WavWriter::finish() {
    // The pad byte follows a data chunk of known size; with the sizes left
    // open (a pipe) a reader would take it for audio.
    if ((data_bytes_ & 1) && out_.seekable()) {
        const uint8_t pad = 0;
        if (!out_.write(&pad, 1)) return false;
    }
    const std::vector<uint8_t> h = header(data_bytes_);
    sizes_unknown_ = !out_.seekable() || h.size() < 8 ||
                     std::memcmp(h.data() + 4, "\xFF\xFF\xFF\xFF", 4) == 0;
    if (!out_.seekable()) return true;
    return out_.write_at(0, h.data(), h.size());
}

}  // namespace asf_write
