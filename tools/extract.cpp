/*
 * Writes the media objects of one stream to a file or standard output, as WAV for PCM audio and as
 * bare bytes otherwise. stream() remembers the properties, the first matching payload opens the
 * output, and the chunks pass through the reassembler, whose objects come back through
 * write_object. finish() has to come last: it ends the reassembly, fills in the WAV sizes and
 * flushes. A failure text left in message_ makes finish() return 2.
 */
#include "extract.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace asfdemux {

namespace {

constexpr uint16_t kPcmFormatTag = 1;

// Stores the low bytes first: 0x1234 with width 2 becomes 34 12. Bits beyond the width are
// dropped.
void put_le(uint8_t *p, uint64_t value, int width) {
    for (int i = 0; i < width; i++) p[i] = (uint8_t)(value >> (8 * i));
}

// "dir/movie.asf" gives "movie". Without a slash, npos + 1 wraps to 0 and the whole name is used;
// a leading dot is no extension, so ".asf" stays as it is.
std::string stem_of(const std::string &input_name) {
    if (input_name == "-") return "stdin";
    std::string base = input_name.substr(input_name.find_last_of('/') + 1);
    const std::size_t dot = base.find_last_of('.');
    if (dot != std::string::npos && dot > 0) base.erase(dot);
    return base.empty() ? "stdin" : base;
}

}  // namespace

// The reassembler's callback captures this, so the object must stay at its address while the
// reassembler is in use.
Extractor::Extractor(uint32_t stream, std::string output, std::string input_name, bool force)
    : stream_(stream),
      output_(std::move(output)),
      input_stem_(stem_of(input_name)),
      force_(force),
      reassembler_([this](const MediaObject &o) { return write_object(o); }) {
    reassembler_.keep_bytes_of(stream);
}

Extractor::~Extractor() {
    if (file_ && !is_stdout_) std::fclose(file_);
}

void Extractor::stream(const Stream &s) {
    if (s.number != stream_) return;
    seen_ = true;
    have_properties_ = true;
    properties_ = s;
}

bool Extractor::open_exclusive(const std::string &path, std::FILE **file) {
    // Without force, O_EXCL makes the open itself fail on an existing file, leaving no gap between
    // a check and the creation.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (force_ ? O_TRUNC : O_EXCL);
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) {
        message_ = path + ": " + std::strerror(errno);
        if (errno == EEXIST) message_ += " (use --force to overwrite)";
        return false;
    }
    *file = ::fdopen(fd, "wb");
    return *file != nullptr;
}

// Opened at the first data, when the header has said what the stream holds.
bool Extractor::open_output() {
    // Settled before the name is built, since the extension depends on it: PCM audio in stream 2
    // of movie.asf goes to movie.stream2.wav.
    wav_ = have_properties_ && properties_.kind == Stream::kAudio &&
           properties_.format_tag == kPcmFormatTag;
    if (output_.empty())
        output_ = input_stem_ + ".stream" + std::to_string(stream_) + (wav_ ? ".wav" : ".bin");
    if (output_ == "-") {
        is_stdout_ = true;
        file_ = stdout;
    } else if (!open_exclusive(output_, &file_)) {
        return false;
    }
    // The data length is not known yet, so the header starts with the largest sizes and finish()
    // rewrites it where it can.
    if (wav_) return write_wav_header(UINT32_MAX);
    if (have_properties_ && !properties_.codec_data.empty()) {
        if (is_stdout_) {
            std::fprintf(stderr,
                         "asfdemux: codec data of stream %u not written (output is "
                         "standard output)\n",
                         stream_);
            return true;
        }
        std::FILE *codec = nullptr;
        if (!open_exclusive(output_ + ".codec", &codec)) return false;
        const bool ok = std::fwrite(properties_.codec_data.data(), 1, properties_.codec_data.size(),
                                    codec) == properties_.codec_data.size();
        // fclose comes first in the test so that the file is closed even after a short write; it
        // can also report a failure of buffered data.
        if (std::fclose(codec) != 0 || !ok) {
            message_ = output_ + ".codec: " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

bool Extractor::write(const uint8_t *bytes, std::size_t length) {
    if (length == 0 || std::fwrite(bytes, 1, length, file_) == length) return true;
    message_ =
        (is_stdout_ ? std::string("standard output") : output_) + ": " + std::strerror(errno);
    return false;
}

// A 44-byte RIFF/WAVE header; sizes past 4 GiB are stored as the largest value.
bool Extractor::write_wav_header(uint64_t data_length) {
    const Stream &s = properties_;
    // Leaves room for the 36 header bytes that the RIFF size counts besides the data, so the sum
    // still fits 32 bits. 1000 data bytes give 1036 there; UINT32_MAX gives 4294967259 for the
    // data and 4294967295 for RIFF.
    const uint64_t capped = data_length > UINT32_MAX - 36 ? UINT32_MAX - 36 : data_length;
    uint8_t header[44];
    std::memcpy(header, "RIFF", 4);
    put_le(header + 4, capped + 36, 4);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    put_le(header + 16, 16, 4);
    put_le(header + 20, kPcmFormatTag, 2);
    put_le(header + 22, s.channels, 2);
    put_le(header + 24, s.samples_per_second, 4);
    put_le(header + 28, s.bytes_per_second, 4);
    put_le(header + 32, s.block_alignment, 2);
    put_le(header + 34, s.bits_per_sample, 2);
    std::memcpy(header + 36, "data", 4);
    put_le(header + 40, capped, 4);
    return write(header, sizeof header);
}

bool Extractor::write_object(const MediaObject &object) {
    data_length_ += object.bytes.size();
    return write(object.bytes.data(), object.bytes.size());
}

int32_t Extractor::payload_chunk(const Payload &p, bool first, const uint8_t *chunk,
                                 uint32_t length) {
    if (p.stream != stream_) return 0;
    // A payload may arrive without a properties record for its stream; the stream then counts as
    // seen and is written as bare bytes.
    if (!seen_ || !file_) {
        seen_ = true;
        if (!open_output()) return kListenerOutputError;
    }
    if (first && !reassembler_.begin_payload(p.stream, p.media_object, p.time, p.time_present,
                                             p.key_frame != 0))
        return kListenerOutputError;
    if (!reassembler_.add(p.stream, chunk, length)) {
        message_ = reassembler_.error();
        return kListenerInputError;
    }
    return 0;
}

int Extractor::finish() {
    if (!message_.empty()) return 2;
    if (!seen_) {
        message_ = "the input has no stream " + std::to_string(stream_);
        return 2;
    }
    // A stream that was announced but had no payload still gets its output, with just a header if
    // it is WAV.
    if (!file_ && !open_output()) return 2;
    // Runs before the header is rewritten, because objects written now still add to data_length_.
    if (!reassembler_.finish()) return 2;
    // A file gets the real sizes; a pipe keeps the "unknown length" ones.
    if (wav_ && !is_stdout_ && std::fseek(file_, 0, SEEK_SET) == 0 &&
        !write_wav_header(data_length_))
        return 2;
    // Brings out write errors still hidden in the buffer; the destructor ignores the result of
    // fclose.
    if (std::fflush(file_) != 0) {
        message_ = output_ + ": " + std::strerror(errno);
        return 2;
    }
    return 0;
}

}  // namespace asfdemux
