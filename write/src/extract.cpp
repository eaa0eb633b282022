// extract: one stream's media objects into a file that plays. Audio of any
// codec becomes RIFF/WAVE with the stream's own WAVEFORMATEX; an MP3 stream
// may also be a plain .mp3; video (or audio) goes into Matroska; raw
// elementary bytes (with the codec data in OUT.codec) on request. The format
// follows the output's extension unless the options say otherwise, and an
// output that cannot hold the stream is refused before anything is written.
#include <cctype>
#include <cstdio>
#include <memory>
#include <optional>

#include "asf_write/write.h"
#include "matroska_writer.h"
#include "media_run.h"
#include "wav_writer.h"

namespace asf_write {

namespace {

namespace ai = asf_inspect;

constexpr uint16_t kMp3FormatTag = 0x0055;
// MPEG audio Layer 1 or 2, as tagged; muxers (VLC's) also tag MP3 so. An
// .mp3 file is MPEG audio frames, whatever their layer.
constexpr uint16_t kMpegFormatTag = 0x0050;

enum class Format { wav, mp3, matroska, raw };

const char *name_of(Format f) {
    switch (f) {
        case Format::wav: return "WAV";
        case Format::mp3: return "MP3";
        case Format::matroska: return "Matroska";
        case Format::raw: return "raw";
    }
    // Reached only by a value outside the enumeration, as each format returns above.
    return "";
}

// The names serve both as values of the format option and as file extensions. mkv and mka select
// the same writer: the extension makes no difference to what is written.
std::optional<Format> format_named(const std::string &name) {
    if (name == "wav") return Format::wav;
    if (name == "mp3") return Format::mp3;
    if (name == "mkv" || name == "mka" || name == "matroska") return Format::matroska;
    if (name == "raw") return Format::raw;
    return std::nullopt;
}

std::string extension_of(const std::string &path) {
    // The directory goes first, so that a dot in it is not taken for an extension: "a.b/out" has
    // none. Without a slash, npos + 1 wraps to 0 and the whole path is kept.
    const std::string base = path.substr(path.find_last_of('/') + 1);
    const std::size_t dot = base.find_last_of('.');
    // A leading dot marks a hidden file, not an extension: ".wav" gives "", while "x/Song.MP3"
    // gives "mp3".
    if (dot == std::string::npos || dot == 0) return "";
    std::string e = base.substr(dot + 1);
    // tolower() is undefined for negative values, which a plain char can hold for bytes beyond
    // ASCII; hence the cast.
    for (char &c : e) c = (char)std::tolower((unsigned char)c);
    return e;
}

// Takes one stream through the pass. header_complete() must succeed first, as it fills stream_,
// format_ and out_, which the other steps rely on; media_object() then appends each object, and
// complete() closes the writer and commits. At most one of wav_ and matroska_ is set; with
// neither, the bytes go to the sink as they are.
class Extraction : public MediaObserver {
public:
    explicit Extraction(const ExtractOptions &options) : options_(options) {}

    bool wants_bytes(uint8_t stream) const override { return stream == options_.stream; }

    bool header_complete(const ai::Model &model) override {
        const ai::Stream *stream = nullptr;
        // The loop runs to the end, so of two streams with the same number the last is taken.
        for (const ai::Stream &s : model.streams)
            if (s.number == options_.stream) stream = &s;
        if (!stream) return fail("the input has no stream " + std::to_string(options_.stream));
        // A copy, so that later steps do not depend on how long the model stays as it is.
        stream_ = *stream;
        // The order matters: a format that cannot hold the stream is refused before open() makes
        // an output, and begin() needs both the format and the sink.
        if (!choose_format()) return false;
        if (!open()) return false;
        if (!begin(model)) return false;
        set_started();
        return true;
    }

    // Asked before the output is open, this is 0. The sink counts only bytes that cannot be taken
    // back, so a temporary file adds nothing.
    uint64_t sent() const override { return out_ ? out_->sent() : 0; }

    bool media_object(const ai::MediaObject &object) override {
        if (object.stream != stream_.number) return true;
        objects_++;
        bytes_ += object.size;
        // Null data is an error only when the object has a size; an empty object passes and is
        // still counted.
        if (!object.data && object.size != 0)
            return fail_input("the bytes of stream " + std::to_string(object.stream) +
                              " were not kept");
        if (matroska_) return matroska_->add(object) || fail_matroska();
        if (wav_) return wav_->add(object.data, object.size) || fail_output(out_->error());
        return out_->write(object.data, object.size) || fail_output(out_->error());
    }

    bool complete(Result &result) override {
        // The writers may still write or patch in finish(), so both come before any commit.
        if (wav_ && !wav_->finish()) return fail_output(out_->error());
        if (matroska_ && !matroska_->finish()) return fail_matroska();
        // The codec data goes first: if its commit fails, the media output is not committed
        // either.
        if (codec_ && !codec_->commit()) return fail_output(codec_->error());
        if (!out_->commit()) return fail_output(out_->error());
        // Marked as no mere detail, so a quiet run still shows what the output lacks; the summary
        // below is a detail and is dropped.
        if (matroska_)
            for (const std::string &note : matroska_->notes()) result.lines.push_back({note, false});
        std::string what = name_of(format_);
        if (format_ == Format::wav || format_ == Format::matroska)
            what += " (" + describe_codec() + ")";
        if (wav_ && wav_->sizes_unknown() && out_->seekable())
            what += ", past RIFF's 4 GiB: sizes left open";
        result.output = out_->name();
        result.lines.push_back({"wrote " + out_->name() + ": " + what + ", stream " +
                                    std::to_string(stream_.number) + ", " +
                                    std::to_string(objects_) + " media objects, " +
                                    std::to_string(bytes_) + " bytes",
                                true});
        return true;
    }

    // Said as the header is read, before the output is complete.
    std::vector<Result::Line> early_lines;

private:
    // Writes what has to stand before the first media object. MP3 needs nothing: its frames are
    // the file.
    bool begin(const ai::Model &model) {
        switch (format_) {
            case Format::wav:
                // The audio part can be dereferenced unchecked because choose_format() let WAV
                // through only for an audio stream.
                wav_ = std::make_unique<WavWriter>(*out_, stream_.audio->waveformatex.bytes);
                return wav_->begin() || fail_output(out_->error());
            case Format::matroska:
                // choose_format() can refuse only the name "-"; a sink opened under another name
                // may be unable to seek too, which shows only once it is open.
                if (!out_->seekable())
                    return fail("Matroska output needs a seekable file, not a stream");
                matroska_ = std::make_unique<MatroskaWriter>(*out_);
                return matroska_->begin(model, {stream_.number}) || fail_matroska();
            case Format::mp3:
                return true;
            case Format::raw:
                return write_codec_data();
        }
        return true;
    }

    bool fail_matroska() {
        return matroska_->output_failed() ? fail_output(matroska_->error())
                                          : fail_input(matroska_->error());
    }

    // Asks for both the type and the parsed structure, so that a true answer makes stream_.audio
    // usable; is_video() does the same for stream_.video.
    bool is_audio() const { return stream_.type == ai::Stream::Type::audio && stream_.audio; }
    bool is_video() const { return stream_.type == ai::Stream::Type::video && stream_.video; }

    std::string describe_codec() const {
        // snprintf() cuts a longer text to fit. Audio reads like "format tag 0x0055, 2 ch, 44100
        // Hz", video like "WMV3 640x480".
        char text[64];
        if (is_audio())
            std::snprintf(text, sizeof text, "format tag 0x%04X, %u ch, %u Hz",
                          stream_.audio->format_tag, stream_.audio->channels,
                          stream_.audio->samples_per_second);
        else if (is_video())
            std::snprintf(text, sizeof text, "%s %ux%u", stream_.video->fourcc.c_str(),
                          stream_.video->width, stream_.video->height);
        else
            return "data";
        return text;
    }

    // A given output name is used unchanged. Otherwise stream 2 of "talk.asf" as WAV becomes
    // "talk.stream2.wav", and from standard input "stdin.stream2.wav".
    std::string output_name() const {
        if (!options_.output.empty()) return options_.output;
        const char *extension = format_ == Format::wav   ? ".wav"
                                : format_ == Format::mp3 ? ".mp3"
                                : format_ == Format::raw ? ".bin"
                                                         : (is_audio() ? ".mka" : ".mkv");
        return stem_of(options_.input_name) + ".stream" + std::to_string(stream_.number) + extension;
    }

    // The format: --format, else the output's extension, else by the stream.
    bool choose_format() {
        const std::string &out = options_.output;
        std::optional<Format> chosen;
        if (!options_.format.empty()) {
            chosen = format_named(options_.format);
        } else if (!out.empty() && out != "-") {
            const std::string e = extension_of(out);
            // "bin" is the one extension that means raw, matching the default name made in
            // output_name(). Any unknown extension stops the run instead of falling back to a
            // default: "out.flac" is refused.
            chosen = e == "bin" ? std::optional<Format>(Format::raw) : format_named(e);
            if (!chosen || e == "raw")  // .raw is asked for with --format raw
                return fail(out + ": cannot tell the output format from " +
                            (e.empty() ? std::string("a name without extension")
                                       : "the extension \"." + e + "\"") +
                            " (use .wav, .mp3, .mka or .mkv, or --format wav|mp3|mkv|raw)");
        }
        if (!chosen) {
            // Standard output cannot seek, which Matroska needs, so video goes there raw. A stream
            // that is neither audio nor video gets Matroska when no output is named, and is then
            // refused below with the advice to use raw.
            if (out == "-") chosen = is_audio() ? Format::wav : Format::raw;
            else chosen = is_audio() ? Format::wav : Format::matroska;
        }
        format_ = *chosen;
        const std::string target = out.empty() ? std::string(name_of(format_)) + " output" : out;
        const std::string what = "stream " + std::to_string(stream_.number) + " (" +
                                 (is_audio() ? "audio" : is_video() ? "video" : "neither audio nor video") + ")";
        switch (format_) {
            case Format::wav:
                if (!is_audio()) return fail(target + ": a WAV file holds audio, not " + what +
                                             "; use .mkv or --format raw");
                // The structure becomes the WAV format chunk, so it must be whole and have at
                // least its 16 bytes of basic fields. A shortfall is the input's fault, not the
                // request's, hence fail_input().
                if (!stream_.audio->waveformatex.complete() ||
                    stream_.audio->waveformatex.bytes.size() < 16)
                    return fail_input("the WAVEFORMATEX of stream " +
                                      std::to_string(stream_.number) + " was not kept whole");
                break;
            case Format::mp3:
                if (!is_audio() || (stream_.audio->format_tag != kMp3FormatTag &&
                                    stream_.audio->format_tag != kMpegFormatTag))
                    return fail(target + ": an MP3 file holds MP3 audio, not " + what + " " +
                                "(" + describe_codec() + "); use .wav, .mka or --format raw");
                break;
            case Format::matroska:
                if (!is_audio() && !is_video())
                    return fail(target + ": Matroska holds audio or video, not " + what +
                                "; use --format raw");
                if (out == "-")
                    return fail("Matroska output needs a seekable file, not standard output");
                // MatroskaWriter::begin() checks this again, but by then the output is open;
                // asking here refuses the stream before that.
                if (const std::string why_not = matroska_cannot_hold(stream_); !why_not.empty())
                    return fail_input("stream " + std::to_string(stream_.number) +
                                      " cannot be written as a Matroska track: " + why_not);
                break;
            // Raw takes any stream, as the bytes are written without being interpreted.
            case Format::raw:
                break;
        }
        return true;
    }

    bool open() {
        std::string error;
        out_ = open_output(options_, output_name(), error);
        // A null sink comes with its reason in error, and is reported as a usage failure.
        return out_ != nullptr || fail(error);
    }

    // Raw output keeps the codec data beside it, in OUT.codec.
    bool write_codec_data() {
        // A stream that is neither audio nor video has no parsed codec data, so its type-specific
        // bytes stand in for it.
        const ai::Blob *codec = is_audio()   ? &stream_.audio->codec_data
                                : is_video() ? &stream_.video->codec_data
                                             : &stream_.type_specific_data;
        if (codec->size == 0) return true;
        // Without a file there is no place beside the output. The run goes on and only leaves a
        // line saying so, since the media bytes are still worth having.
        if (!out_->seekable()) {
            early_lines.push_back({"codec data of stream " + std::to_string(stream_.number) +
                                       " not written (output is " + out_->name() + ")",
                                   true});
            return true;
        }
        if (!codec->complete())
            return fail_input("the codec data of stream " + std::to_string(stream_.number) +
                              " was not kept whole");
        std::string error;
        // For a path "a.bin" this opens "a.bin.codec". The file is written now but appears only
        // when complete() commits it.
        codec_ = open_output(options_, out_->name() + ".codec", error);
        if (!codec_) return fail(error);
        return codec_->write(codec->bytes.data(), codec->bytes.size()) ||
               fail_output(codec_->error());
    }

    const ExtractOptions &options_;
    ai::Stream stream_;
    Format format_ = Format::raw;
    // Declared before the writers that refer to out_, so that these are destroyed first.
    std::unique_ptr<Sink> out_, codec_;
    std::unique_ptr<WavWriter> wav_;
    std::unique_ptr<MatroskaWriter> matroska_;
    uint64_t objects_ = 0, bytes_ = 0;
};

}  // namespace

Result extract(ai::Source &input, const ExtractOptions &options) {
    Extraction extraction(options);
    Result result = run_media(input, options, extraction);
    // Put in front, as they were said while the header was read, and added whether or not the run
    // succeeded. When extraction is destroyed on return, a sink never committed leaves no output
    // behind.
    result.lines.insert(result.lines.begin(), extraction.early_lines.begin(),
                        extraction.early_lines.end());
    return result;
}

}  // namespace asf_write
