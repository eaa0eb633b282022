/*
 * Turns the demuxer's listener callbacks into asf_inspect types and passes them to an observer.
 * Header callbacks fill one Model, which goes out once: before the first payload is reassembled,
 * or from finish() when no payload came. Payload chunks then go through the Reassembler, which
 * hands objects back to deliver(). A refusal by the observer and an error in reassembly both stop
 * the run, and are told apart by whether a message was recorded.
 */
#include "media_feed.h"

#include <array>
#include <string>

#include "reassembly.h"
#include "tags.h"

namespace asfdemux {

namespace {

namespace ai = asf_inspect;

// Appends the low `width` bytes of the value, least significant first, and drops the rest: 0x0161
// with width 2 gives 61 01.
void put_le(std::vector<uint8_t> &out, uint64_t value, int width) {
    for (int i = 0; i < width; i++) out.push_back((uint8_t)(value >> (8 * i)));
}

// WAVEFORMATEX: the 18 bytes of fields, cbSize, then the codec data.
ai::Blob waveformatex_of(const Stream &s) {
    ai::Blob blob;
    std::vector<uint8_t> &b = blob.bytes;
    put_le(b, s.format_tag, 2);
    put_le(b, s.channels, 2);
    put_le(b, s.samples_per_second, 4);
    put_le(b, s.bytes_per_second, 4);
    put_le(b, s.block_alignment, 2);
    put_le(b, s.bits_per_sample, 2);
    put_le(b, s.codec_data.size(), 2);
    b.insert(b.end(), s.codec_data.begin(), s.codec_data.end());
    // Equals the bytes stored here; stream() raises it when the codec data was not kept.
    blob.size = b.size();
    return blob;
}

// BITMAPINFOHEADER with the codec data after it. The demuxer's callback does
// not pass biPlanes/biBitCount; 1 and 24 are what WMV encoders store.
ai::Blob bitmapinfoheader_of(const Stream &s) {
    ai::Blob blob;
    std::vector<uint8_t> &b = blob.bytes;
    // The size field covers the 40 fixed bytes and the codec data, so 4 bytes of codec data give
    // 44.
    put_le(b, 40 + s.codec_data.size(), 4);
    put_le(b, s.width, 4);
    put_le(b, s.height, 4);
    put_le(b, 1, 2);
    put_le(b, 24, 2);
    put_le(b, s.compression_id, 4);
    // Image size at 3 bytes per pixel: 320 x 240 gives 230400. The cast widens the product before
    // put_le() keeps its low 4 bytes.
    put_le(b, (uint64_t)s.width * s.height * 3, 4);
    put_le(b, 0, 4 * 4);
    b.insert(b.end(), s.codec_data.begin(), s.codec_data.end());
    blob.size = b.size();
    return blob;
}

// Reads the id low byte first: 0x33564D57 gives "WMV3". An unprintable byte becomes '?', so the
// text is four characters long whatever the id.
std::string fourcc_of(uint32_t id) {
    std::string text;
    for (int i = 0; i < 4; i++) {
        const char c = (char)(id >> (8 * i));
        text += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return text;
}

class FeedListener : public Listener {
public:
    // The lambda captures `this`, so the listener must stay at one address while the reassembler
    // may call it; feed_media() keeps it as a local.
    FeedListener(ai::Observer &observer, uint64_t max_object)
        : observer_(observer),
          reassembler_([this](const MediaObject &o) { return deliver(o); }, max_object) {}

    // raw_object() decodes a kept body that lacks the extended name as a plain content
    // description, so a name added here needs its own branch there.
    bool wants_body(const std::string &name) const override {
        return name == "ASF_Content_Description_Object" ||
               name == "ASF_Extended_Content_Description_Object";
    }
    bool wants_codec_data(uint8_t) const override { return true; }

    void file_properties(const FileProperties &p) override {
        ai::FileProperties &m = model_.properties;
        m.present = true;
        m.file_size = p.file_size;
        m.creation_date_100ns = p.creation_date;
        m.data_packets_count = p.data_packets_count;
        m.play_duration_100ns = p.play_duration;
        m.send_duration_100ns = p.send_duration;
        m.preroll_ms = p.preroll;
        m.minimum_packet_size = p.minimum_packet_size;
        m.maximum_packet_size = p.maximum_packet_size;
        m.maximum_bitrate = p.maximum_bitrate;
        m.broadcast = p.broadcast;
        m.seekable = p.seekable;
        const uint64_t play_ms = p.play_duration / 10000;
        // Play time in 100 ns units becomes milliseconds, less the preroll: 50000000 with a
        // preroll of 3000 gives 5000 - 3000 = 2000. The comparison keeps the unsigned subtraction
        // from wrapping; a broadcast, or a play time within the preroll, gives 0.
        m.duration_ms = !p.broadcast && play_ms > p.preroll ? play_ms - p.preroll : 0;
    }

    void stream(const Stream &s) override {
        ai::Stream m;
        m.number = s.number;
        if (s.kind == Stream::kAudio) {
            m.type = ai::Stream::Type::audio;
            ai::AudioFormat a;
            a.format_tag = s.format_tag;
            a.channels = s.channels;
            a.samples_per_second = s.samples_per_second;
            a.bytes_per_second = s.bytes_per_second;
            a.block_alignment = s.block_alignment;
            a.bits_per_sample = s.bits_per_sample;
            a.codec_data.bytes = s.codec_data;
            a.codec_data.size = s.codec_data_size;
            a.waveformatex = waveformatex_of(s);
            // The blob's size still counts codec data whose bytes were not kept: 18 fixed bytes
            // and 10 missing ones are reported as 28.
            if (!s.codec_data_kept && s.codec_data_size != 0) a.waveformatex.size += s.codec_data_size;
            m.audio = a;
        } else {
            // A stream of a kind other than kAudio is described as video.
            m.type = ai::Stream::Type::video;
            ai::VideoFormat v;
            v.compression_id = s.compression_id;
            v.fourcc = fourcc_of(s.compression_id);
            v.width = s.width;
            v.height = s.height;
            v.bits_per_pixel = 24;
            v.codec_data.bytes = s.codec_data;
            v.codec_data.size = s.codec_data_size;
            v.bitmapinfoheader = bitmapinfoheader_of(s);
            if (!s.codec_data_kept && s.codec_data_size != 0)
                v.bitmapinfoheader.size += s.codec_data_size;
            m.video = v;
        }
        // A stream number seen again replaces the earlier entry in place, so numbers stay unique
        // and the order of first appearance holds.
        for (ai::Stream &known : model_.streams)
            if (known.number == m.number) {
                known = m;
                return;
            }
        model_.streams.push_back(m);
    }

    void raw_object(const RawObject &o) override {
        // A body that was not kept, or is incomplete, adds no attributes.
        if (!o.body_kept || !o.complete()) return;
        const bool extended = o.name == "ASF_Extended_Content_Description_Object";
        const Decoded decoded = extended ? decode_extended_content_description(o.body)
                                         : decode_content_description(o.body);
        for (const Tag &tag : decoded.tags) {
            ai::Attribute a;
            a.source = extended ? ai::Attribute::Source::extended_content_description
                                : ai::Attribute::Source::content_description;
            a.name = tag.name;
            // Tag type 0 maps to string, 1 to bytes, and 2 or above to dword. Text and number are
            // both copied, whatever the type.
            a.value.type = tag.type == 0 ? ai::Value::Type::string : ai::Value::Type::bytes;
            if (tag.type >= 2) a.value.type = ai::Value::Type::dword;
            a.value.text.utf8 = tag.value;
            a.value.number = tag.number;
            model_.attributes.push_back(a);
        }
    }

    int32_t payload_chunk(const Payload &p, bool first, const uint8_t *chunk,
                          uint32_t length) override {
        // Must precede begin_payload(): the header call is also what tells the reassembler which
        // streams need their bytes kept.
        if (!header_done() ) return kListenerOutputError;
        if (first && !reassembler_.begin_payload(p.stream, p.media_object, p.time,
                                                 p.time_present, p.key_frame != 0))
            return stop_code();
        if (!reassembler_.add(p.stream, chunk, length)) return stop_code();
        return 0;
    }

    std::string stop_message() const override { return message_; }

    // At the end of the input: the objects still open, and the header call
    // when the input had no data. A cut input may have cut the objects still
    // open: they are left out, so that every object given is whole.
    bool finish(bool cut) {
        if (!header_done()) return false;
        if (cut) {
            reassembler_.drop_open();
            return true;
        }
        if (reassembler_.finish()) return true;
        // Called for its side effect of filling message_; feed_media() picks the outcome from
        // that, not from the code returned.
        stop_code();
        return false;
    }

    // Filled only from the reassembler's error. It stays empty when the observer refused, which
    // feed_media() relies on.
    std::string message_;

private:
    // Makes the header call once and repeats the remembered answer afterwards. wants_bytes() is
    // asked after header_complete(), so an observer can choose its streams from the model first.
    bool header_done() {
        if (header_sent_) return header_ok_;
        header_sent_ = true;
        header_ok_ = observer_.header_complete(model_);
        for (const ai::Stream &s : model_.streams)
            if (observer_.wants_bytes(s.number)) reassembler_.keep_bytes_of(s.number);
        return header_ok_;
    }

    // An empty reassembler error is taken to mean that the observer refused.
    int32_t stop_code() {
        if (!reassembler_.error().empty()) {
            message_ = reassembler_.error();
            return kListenerInputError;
        }
        return kListenerOutputError;
    }

    bool deliver(const MediaObject &o) {
        ai::MediaObject m;
        m.stream = (uint8_t)o.stream;
        m.number = o.number;
        m.key_frame = o.key_frame;
        if (o.time_present) {
            m.time_ms = o.time;
            // Signed, because a time can lie before the preroll: 1000 - 3000 gives -2000.
            m.pts_ms = (int64_t)o.time - (int64_t)model_.properties.preroll_ms;
        }
        m.size = o.length;
        m.payloads = o.payloads;
        // Null with a nonzero size means the bytes were not kept. Otherwise the pointer borrows
        // from `o`, so an observer that needs the data after the call must copy it.
        m.data = o.bytes.empty() && o.length != 0 ? nullptr : o.bytes.data();
        return observer_.media_object(m);
    }

    ai::Observer &observer_;
    ai::Model model_;
    Reassembler reassembler_;
    // header_ok_ has meaning only once header_sent_ is true.
    bool header_sent_ = false, header_ok_ = false;
};

}  // namespace

Outcome feed_media(Input &input, ai::Observer &observer, uint64_t max_object,
                   std::string *stop_message) {
    FeedListener listener(observer, max_object);
    Outcome outcome = run_demux(input, listener);
    // Other outcomes have already stopped the run and keep their own kind, with no flush of open
    // objects.
    if (outcome.kind == Outcome::kClean || outcome.kind == Outcome::kTruncated) {
        if (!listener.finish(outcome.kind == Outcome::kTruncated)) {
            // A failure in finish() replaces even a truncated outcome.
            outcome.kind = listener.message_.empty() ? Outcome::kListenerOutput
                                                     : Outcome::kListenerInput;
            outcome.message = listener.message_;
        }
    }
    // Written after every run, so a caller's earlier text is replaced, by an empty string if there
    // was no message.
    if (stop_message) *stop_message = listener.message_;
    return outcome;
}

}  // namespace asfdemux
