// One inspection pass: the Source is read in buffers that go first through
// the object walker (tree, kept bodies, decoders, classification) and then to
// the library, whose payload callback gives the per-stream totals, the media
// objects and the timeline.
#include "asf_inspect/inspect.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "asf_demux.h"
#include "asf_inspect/framing.h"
#include "decode.h"
#include "asf_inspect/names.h"
#include "spread.h"
#include "stored.h"
#include "timeline.h"
#include "walker.h"

namespace asf_inspect {

namespace {

// Results of our callbacks that end a run; the library hands them back.
enum RunEnd : int32_t { kEndOfInput = 1, kReadFailed = 2, kStop = 3 };

// What the pass follows of one stream's data.
struct StreamState {
    bool seen = false;
    bool wants_bytes = false;
    std::optional<AudioSpread> spread;  // set when its objects are unscrambled
    StreamTotals totals;
    bool video = false;
    FrameRateMeter frames;  // video streams only
    bool first_payload_read = false;  // MPEG audio: its first frame header was looked at
    // The media object being assembled.
    bool object_open = false;
    uint64_t began = 0;  // order of opening, to complete leftovers in order
    MediaObject object;
    std::vector<uint8_t> bytes;  // wanted streams only
};

class Pass : public WalkerEvents {
public:
    Pass(Source &source, const Options &options, Observer *observer)
        : source_(source), options_(options), observer_(observer), budget_(options.memory_budget),
          context_{model_, budget_, options_},
          ahead_(context_, nullptr, ObjectWalker::Role::classify),
          walker_(context_, this, ObjectWalker::Role::model),
          buffer_size_(options.header_only
                           ? std::clamp<std::size_t>(options.read_size, kFirstRead, kHeaderRead)
                           : std::max<std::size_t>(options.read_size, kFirstRead)),
          buffer_(page_aligned(kCarryRoom + buffer_size_)), streams_(128) {}

    Model run();

    // Library callbacks.
    int32_t read(const uint8_t **buffer, uint64_t *buffer_size);
    int32_t payload(uint32_t stream, const uint8_t *chunk, uint32_t length, uint32_t key_frame,
                    uint32_t media_object, uint32_t time, bool time_present);

private:
    bool data_object_starts() override;
    void header_complete();
    bool flush_payload();
    bool complete_object(StreamState &s);
    bool complete_open_objects(bool input_whole);
    void set_limit(const std::string &message, uint64_t offset);
    void classify_end(int32_t result);
    void derive();
    void read_frame_header(StreamState &s, uint8_t number, const uint8_t *chunk, uint32_t length);
    bool catch_up(uint64_t upto, bool input_ended = false);
    uint64_t handable_end() const;
    void count_packet_bytes(uint64_t offset, uint64_t size);
    std::optional<int64_t> pts(std::optional<uint32_t> time_ms) const {
        if (!time_ms) return std::nullopt;
        return (int64_t)*time_ms - (int64_t)model_.properties.preroll_ms;
    }

    static constexpr std::size_t kFirstRead = 16;
    static constexpr std::size_t kHeaderRead = 16 << 10;  // a header-only pass's buffer
    static constexpr std::size_t kKeptCapacity = 1 << 20;
    // Room before the read area for bytes read but not yet handed to the
    // library (the start of an object header, and what did not fit the last
    // buffer): reads stay page aligned.
    static constexpr std::size_t kCarryRoom = 4096;

    Source &source_;
    const Options &options_;
    Observer *observer_;
    Model model_;
    Budget budget_;
    DecodeContext context_;
    // `ahead_` classifies each buffer before the library sees it; `walker_`
    // builds the model over exactly the bytes the library has taken (caught
    // up at each read, each payload and the end), so the model does not
    // depend on the read size, even when the library fails part-way.
    ObjectWalker ahead_;
    ObjectWalker walker_;
    // The buffer handed to the library last: its input byte and length.
    const uint8_t *handed_buffer_ = nullptr;
    uint64_t buffer_start_ = 0;
    std::size_t buffer_length_ = 0;
    // buffer_[next_, filled_) was read and fed to `ahead_`, not yet handed.
    std::size_t next_ = kCarryRoom, filled_ = kCarryRoom;
    bool source_ended_ = false;
    uint64_t walked_ = 0;        // bytes walker_ has followed
    std::vector<uint8_t> held_;  // taken bytes from walked_ to buffer_start_ (< 24)
    asf_demux_state *demux_ = nullptr;

    // Page aligned: the kernel copies into an aligned buffer several times
    // faster, which is most of what a pass over a large file costs.
    struct FreeBuffer {
        void operator()(uint8_t *p) const { std::free(p); }
    };
    static std::unique_ptr<uint8_t, FreeBuffer> page_aligned(std::size_t size) {
        constexpr std::size_t kPage = 4096;
        return std::unique_ptr<uint8_t, FreeBuffer>(
            static_cast<uint8_t *>(std::aligned_alloc(kPage, (size + kPage - 1) / kPage * kPage)));
    }
    std::size_t buffer_size_;
    std::unique_ptr<uint8_t, FreeBuffer> buffer_;
    uint64_t handed_ = 0;  // input bytes handed to the library
    bool read_failed_ = false, stop_ = false, header_told_ = false, limit_met_ = false;
    bool header_done_ = false;  // Options::header_only, and the Data Object starts

    std::vector<StreamState> streams_;
    uint64_t objects_begun_ = 0;
    uint64_t assembling_ = 0;  // bytes of the objects being assembled, all streams
    TimelineBuilder timeline_;
    std::vector<uint8_t> unscrambled_;

    // The payload being delivered (chunks join up).
    bool payload_open_ = false;
    Payload payload_;
    uint64_t payload_end_ = 0;
    uint32_t payload_time_raw_ = 0;
    bool payload_time_present_ = false;
    uint32_t packet_size_ = 0;  // fixed packet size, 0 when packets vary
};

int32_t on_read(void *context, const uint8_t **buffer, uint64_t *buffer_size) {
    return static_cast<Pass *>(context)->read(buffer, buffer_size);
}

int32_t on_payload(void *context, uint32_t Stream_Number, const uint8_t *chunk,
                   uint32_t chunk_length, uint32_t Key_Frame, uint32_t Media_Object_Number,
                   uint32_t Media_Object_Number_Present, uint32_t Presentation_Time,
                   uint32_t Presentation_Time_Present) {
    (void)Media_Object_Number_Present;
    return static_cast<Pass *>(context)->payload(Stream_Number, chunk, chunk_length, Key_Frame,
                                                 Media_Object_Number, Presentation_Time,
                                                 Presentation_Time_Present != 0);
}

// Follows the library's taken bytes with the model's walker, up to `upto`:
// never past the object the classifying walker stopped at, nor, while the
// input goes on, into an object header it has not read whole. Once the run
// is stopped the walker stays where it stopped, so that the model covers the
// same bytes whatever the reads. False when the run must stop.
bool Pass::catch_up(uint64_t upto, bool input_ended) {
    if (stop_) return false;
    upto = std::min<uint64_t>(upto, buffer_start_ + buffer_length_);
    if (ahead_.classification())
        upto = std::min(upto, ahead_.classification()->offset);
    else if (!input_ended)
        upto = std::min(upto, ahead_.settled());
    if (upto > walked_ && walked_ < buffer_start_ && !walker_.stopped()) {
        // Bytes of earlier buffers held back (the start of an object header).
        const std::size_t n = (std::size_t)(std::min(upto, buffer_start_) - walked_);
        const std::size_t fed = walker_.feed(held_.data(), n);
        held_.erase(held_.begin(), held_.begin() + (std::ptrdiff_t)fed);
        walked_ += fed;
    }
    if (upto > walked_ && walked_ >= buffer_start_ && !walker_.stopped())
        walked_ += walker_.feed(handed_buffer_ + (walked_ - buffer_start_),
                                (std::size_t)(upto - walked_));
    return !stop_;
}

// The end of the bytes the library may have: the classifying walker has
// read every object header before it whole (or the input ended), so the
// library never reads into an object that classifies the input, whatever
// the reads.
uint64_t Pass::handable_end() const {
    uint64_t fed = handed_ + (filled_ - next_);
    // A header-only pass hands the library nothing past the Data Object's
    // header, so what it says cannot depend on the read size.
    if (options_.header_only && ahead_.data().present)
        fed = std::min(fed, std::max(ahead_.data().packets_offset, handed_));
    if (ahead_.classification()) return std::min(fed, ahead_.classification()->offset);
    return source_ended_ ? fed : std::min(fed, ahead_.settled());
}

int32_t Pass::read(const uint8_t **buffer, uint64_t *buffer_size) {
    if (!catch_up(buffer_start_ + buffer_length_)) return kStop;  // all of it was taken
    // What the model's walker may not follow yet (less than an object
    // header) is held until the classifying walker has read that header.
    const uint64_t buffer_end = buffer_start_ + buffer_length_;
    if (walked_ < buffer_end) {
        const std::size_t from = (std::size_t)(std::max(walked_, buffer_start_) - buffer_start_);
        held_.insert(held_.end(), handed_buffer_ + from, handed_buffer_ + buffer_length_);
    }
    if (stop_) return kStop;
    for (;;) {
        const uint64_t end = handable_end();
        if (end > handed_) {
            const std::size_t largest =
                handed_ == 0 ? buffer_size_ : std::max<std::size_t>(options_.read_size, 1);
            const std::size_t n = (std::size_t)std::min<uint64_t>(end - handed_, largest);
            handed_buffer_ = buffer_.get() + next_;
            buffer_start_ = handed_;
            buffer_length_ = n;
            next_ += n;
            if (observer_) observer_->input_bytes(handed_buffer_, n, handed_);
            handed_ += n;
            *buffer = handed_buffer_;
            *buffer_size = n;
            return 0;
        }
        if (ahead_.classification()) return kStop;
        if (source_ended_) return kEndOfInput;
        if (options_.header_only && ahead_.data().present && handed_ >= ahead_.data().packets_offset)
            return kStop;  // the header was handed whole: nothing more is read
        // What is not handed yet (less than an object header) moves to just
        // before the read area.
        const std::size_t carry = filled_ - next_;
        std::memmove(buffer_.get() + kCarryRoom - carry, buffer_.get() + next_, carry);
        next_ = kCarryRoom - carry;
        filled_ = kCarryRoom;
        // The first read holds a whole GUID (unless the input is shorter), so
        // that a foreign input is named by its first 16 bytes at any read size.
        const bool first = handed_ == 0 && carry == 0;
        const std::size_t want = first ? kFirstRead : 1;
        // At most the buffer: a header-only pass reads in small steps.
        const std::size_t capacity =
            std::min(first ? buffer_size_ : std::max<std::size_t>(options_.read_size, 1), buffer_size_);
        std::size_t n = 0;
        while (n < want) {
            const int64_t got = source_.read(buffer_.get() + kCarryRoom + n, capacity - n);
            if (got < 0) {
                read_failed_ = true;
                return kReadFailed;
            }
            if (got == 0) {
                source_ended_ = true;
                break;
            }
            n += (std::size_t)got;
        }
        ahead_.feed(buffer_.get() + kCarryRoom, n);
        filled_ = kCarryRoom + n;
    }
}

bool Pass::data_object_starts() {
    header_complete();
    if (options_.header_only) header_done_ = stop_ = true;
    return !stop_;
}

void Pass::header_complete() {
    if (header_told_) return;
    header_told_ = true;
    FileProperties &p = model_.properties;
    if (p.present && p.minimum_packet_size == p.maximum_packet_size)
        packet_size_ = p.minimum_packet_size;
    for (Stream &stream : model_.streams) {
        StreamState &s = streams_[stream.number & 127];
        s.video = stream.type == Stream::Type::video;
        if (options_.unscramble && stream.spread && stream.spread->span > 1) {
            s.spread = *stream.spread;
            stream.unscrambled = true;
        }
    }
    if (observer_) {
        for (std::size_t n = 0; n < streams_.size(); n++)
            streams_[n].wants_bytes = observer_->wants_bytes((uint8_t)n);
        derive();
        if (!observer_->header_complete(model_)) stop_ = true;
    }
}

void Pass::set_limit(const std::string &message, uint64_t offset) {
    limit_met_ = true;
    stop_ = true;
    model_.outcome.kind = Outcome::Kind::input_error;
    model_.outcome.offset = offset;
    model_.outcome.message = message + " (at byte " + std::to_string(model_.outcome.offset) + ")";
}

int32_t Pass::payload(uint32_t stream, const uint8_t *chunk, uint32_t length, uint32_t key_frame,
                      uint32_t media_object, uint32_t time, bool time_present) {
    const uint64_t end = asf_demux_offset(demux_);
    const uint64_t start = end - length;
    // The model follows up to the chunk, not past it: a run stopped here
    // covers the bytes before the chunk whatever the read sizes.
    if (!catch_up(start)) return kStop;
    // The Data Object's header may not have been followed (a Size too small
    // for it): the Observer learns which bytes it wants before any payload.
    if (!header_told_) header_complete();
    if (stop_) return kStop;
    StreamState &s = streams_[stream & 127];
    // A payload that straddles input buffers comes as several calls with the
    // same arguments and back-to-back bytes; separate payloads always have a
    // payload header (or a sub-payload length byte) between them.
    const bool continues = payload_open_ && start == payload_end_ && payload_.stream == stream &&
                           payload_.key_frame == (key_frame != 0) &&
                           payload_.media_object == media_object &&
                           payload_time_raw_ == time && payload_time_present_ == time_present;
    if (!continues) {
        if (!s.first_payload_read) read_frame_header(s, (uint8_t)stream, chunk, length);
        if (!flush_payload()) return kStop;
        if (s.object_open && s.object.number != media_object && !complete_object(s)) return kStop;
        payload_open_ = true;
        payload_ = Payload();
        payload_.stream = (uint8_t)stream;
        payload_.media_object = media_object;
        payload_.key_frame = key_frame != 0;
        payload_time_raw_ = time;
        payload_time_present_ = time_present;
        if (time_present) payload_.time_ms = time;
        payload_.pts_ms = pts(payload_.time_ms);
        payload_.offset = start;
        if (packet_size_ > 0 && start >= walker_.data().packets_offset)
            payload_.packet = (start - walker_.data().packets_offset) / packet_size_;
        if (!s.object_open) {
            s.object_open = true;
            s.began = objects_begun_++;
            s.object = MediaObject();
            s.object.stream = (uint8_t)stream;
            s.object.number = media_object;
            s.object.key_frame = key_frame != 0;
            s.object.time_ms = payload_.time_ms;
            s.object.pts_ms = payload_.pts_ms;
            s.object.offset = start;
        }
        payload_.offset_into_object = (uint32_t)s.object.size;
        s.object.payloads++;
    }
    payload_.size += length;
    payload_end_ = end;
    s.object.size += length;
    if (s.wants_bytes) {
        // One bound for all the objects being assembled at once, whatever
        // the number of streams.
        if (assembling_ + length > options_.max_media_object) {
            // The input byte that passes the limit, whatever the chunks.
            const uint64_t past = start + (options_.max_media_object - assembling_);
            catch_up(past);
            set_limit("media object " + std::to_string(media_object) + " of stream " +
                          std::to_string(stream) +
                          " takes the bytes being assembled past the limit of " +
                          std::to_string(options_.max_media_object) + " bytes",
                      past);
            return kStop;
        }
        assembling_ += length;
        grow_within(s.bytes, s.bytes.size() + length, options_.max_media_object);
        s.bytes.insert(s.bytes.end(), chunk, chunk + length);
    }
    return 0;
}

// An MPEG audio stream that declares no byte rate gets the bitrate of the
// frame its first payload starts with.
void Pass::read_frame_header(StreamState &s, uint8_t number, const uint8_t *chunk,
                             uint32_t length) {
    s.first_payload_read = true;
    for (const Stream &stream : model_.streams)
        if (stream.number == number && stream.audio && stream.audio->bytes_per_second == 0 &&
            (stream.audio->format_tag == 0x55 || stream.audio->format_tag == 0x50))
            s.totals.frame_header_bitrate = mpeg_audio_bitrate(chunk, length);
}

bool Pass::flush_payload() {
    if (!payload_open_) return true;
    payload_open_ = false;
    StreamState &s = streams_[payload_.stream];
    StreamTotals &t = s.totals;
    s.seen = true;
    t.payloads++;
    t.bytes += payload_.size;
    if (payload_.time_ms) {
        const uint64_t time = *payload_.time_ms;
        if (!t.first_time_ms || time < *t.first_time_ms) t.first_time_ms = time;
        if (!t.last_time_ms || time > *t.last_time_ms) t.last_time_ms = time;
        if (options_.timeline) timeline_.payload(payload_.stream, *payload_.pts_ms, payload_.size);
    }
    if (options_.timeline && packet_size_ > 0) count_packet_bytes(payload_.offset, payload_.size);
    if (!observer_) return true;
    if (s.wants_bytes) payload_.data = s.bytes.data() + payload_.offset_into_object;
    if (!observer_->payload(payload_)) stop_ = true;
    return !stop_;
}

// A payload's bytes go to the packets they lie in: one that runs past its
// packet's end (in an input the library has not finished checking) fills
// the next ones, and no packet is more than full.
void Pass::count_packet_bytes(uint64_t offset, uint64_t size) {
    const uint64_t packets = walker_.data().packets_offset;
    if (offset < packets) return;
    uint64_t at = offset - packets;
    while (size > 0) {
        const uint64_t in_packet = std::min<uint64_t>(size, packet_size_ - at % packet_size_);
        timeline_.packet_bytes(at / packet_size_, in_packet);
        at += in_packet;
        size -= in_packet;
    }
}

bool Pass::complete_object(StreamState &s) {
    s.object_open = false;
    MediaObject &object = s.object;
    StreamTotals &t = s.totals;
    t.media_objects++;
    if (object.key_frame) {
        t.key_frames++;
        if (options_.timeline && object.pts_ms) timeline_.key_frame(object.stream, *object.pts_ms);
    }
    t.largest_object = std::max(t.largest_object, object.size);
    if (s.video && object.pts_ms) s.frames.object(*object.pts_ms);
    if (!observer_) return true;
    if (s.wants_bytes) {
        object.data = s.bytes.data();
        if (s.spread && spread_applies(*s.spread, object.size)) {
            unscrambled_.resize((std::size_t)object.size);
            unscramble(*s.spread, s.bytes.data(), (std::size_t)object.size, unscrambled_.data());
            object.data = unscrambled_.data();
        }
    }
    if (!observer_->media_object(object)) stop_ = true;
    assembling_ -= s.bytes.size();
    s.bytes.clear();
    // A stream's buffer keeps its capacity for the next object unless large.
    if (s.bytes.capacity() > kKeptCapacity) s.bytes.shrink_to_fit();
    return !stop_;
}

bool Pass::complete_open_objects(bool input_whole) {
    std::vector<StreamState *> open;
    for (StreamState &s : streams_)
        if (s.object_open) open.push_back(&s);
    std::sort(open.begin(), open.end(),
              [](const StreamState *a, const StreamState *b) { return a->began < b->began; });
    for (StreamState *s : open) {
        s->object.complete = input_whole;
        if (!complete_object(*s)) return false;
    }
    return true;
}

std::string at_byte(uint64_t offset) { return " (at byte " + std::to_string(offset) + ")"; }

void Pass::classify_end(int32_t result) {
    Outcome &outcome = model_.outcome;
    // The library only has bytes before an object that classifies the input:
    // its failure comes first, however far the classifying walker read.
    if (const asf_demux_error *error = asf_demux_get_error(demux_)) {
        outcome.kind = Outcome::Kind::format_error;
        outcome.unit = error->unit;
        outcome.function = error->function;
        outcome.condition = error->condition;
        outcome.offset = error->offset;
        outcome.message = describe(outcome);
        return;
    }
    if (ahead_.classification()) {  // not_asf, malformed
        outcome = *ahead_.classification();
        return;
    }
    if (limit_met_) return;
    const uint64_t end = asf_demux_offset(demux_);
    outcome.offset = end;
    if (read_failed_) {
        outcome.kind = Outcome::Kind::input_error;
        outcome.message = "input error: " + source_.error() + at_byte(handed_);
        return;
    }
    if (header_done_) {
        outcome.header_only = true;
        outcome.offset = walker_.data().packets_offset;
        outcome.message =
            "header only: the pass stopped where the Data Object's packets start" + at_byte(outcome.offset);
        return;
    }
    if (stop_ || result == kStop) {
        outcome.kind = Outcome::Kind::stopped;
        outcome.offset = walked_;  // where the model stops, not where the library's buffer did
        outcome.message = "stopped" + at_byte(walked_);
        return;
    }
    if (handed_ == 0) {
        outcome.kind = Outcome::Kind::empty;
        outcome.message = "empty: the input holds no bytes";
        return;
    }
    const FileProperties &p = model_.properties;
    const DataLayout &data = walker_.data();
    auto truncated = [&](std::string message) {
        outcome.kind = Outcome::Kind::truncated;
        outcome.message = "truncated: " + std::move(message);
    };
    if (auto open = walker_.open_object(); open && !(p.broadcast && data.present &&
                                                      open->offset == data.offset)) {
        const bool named = open->size != 0 || open->offset + 24 <= end;
        truncated("the input ends at byte " + std::to_string(end) + " inside the " +
                  (named ? object_name(open->guid.data()) + " " : std::string("object ")) +
                  "at byte " + std::to_string(open->offset) +
                  (named ? " of Size " + std::to_string(open->size) : std::string()));
        return;
    }
    if (asf_demux_truncated(demux_)) {
        // A broadcast stream cut inside a data packet.
        truncated("the input ends inside a data packet" + at_byte(end));
        return;
    }
    if (p.present && !p.broadcast) {
        if (!data.present) {
            truncated("the input ends at byte " + std::to_string(end) +
                      " after the header; File Properties declare " +
                      std::to_string(p.data_packets_count) +
                      " data packets but no Data Object follows");
            return;
        }
        const uint64_t packets = packet_size_ > 0 ? data.bytes_seen / packet_size_ : 0;
        if (packet_size_ > 0 && packets < p.data_packets_count) {
            truncated("the Data Object holds " + std::to_string(packets) + " of the " +
                      std::to_string(p.data_packets_count) +
                      " data packets that File Properties declare" + at_byte(end));
            return;
        }
        if (end < p.file_size) {
            truncated("the input ends at byte " + std::to_string(end) + ", before the File_Size of " +
                      std::to_string(p.file_size) + " bytes that File Properties declare");
            return;
        }
    }
    outcome.kind = Outcome::Kind::ok;
    outcome.message = "ok";
}

void Pass::derive() {
    FileProperties &p = model_.properties;
    if (p.broadcast) {
        // Undefined in a broadcast; the library passes them as 0 too.
        p.file_size = p.creation_date_100ns = p.data_packets_count = 0;
        p.play_duration_100ns = p.send_duration_100ns = 0;
    }
    // Average_Time_Per_Frame of an audio or command stream is a packet rate.
    for (Stream &stream : model_.streams)
        if (!has_frames(stream.type)) stream.frame_rate.reset();
    const uint64_t play_ms = p.play_duration_100ns / 10000;
    p.duration_ms = play_ms > p.preroll_ms ? play_ms - p.preroll_ms : 0;
    p.overall_bitrate = p.duration_ms > 0 ? p.file_size * 8000 / p.duration_ms : 0;
}

Model Pass::run() {
    asf_demux_callbacks callbacks;
    std::memset(&callbacks, 0, sizeof callbacks);
    callbacks.read = on_read;
    callbacks.payload = on_payload;
    demux_ = asf_demux_create(&callbacks, this);
    if (!demux_ || !buffer_) {
        asf_demux_destroy(demux_);
        demux_ = nullptr;
        model_.outcome.kind = Outcome::Kind::input_error;
        model_.outcome.message = "out of memory";
        return std::move(model_);
    }
    const int32_t result = asf_demux(demux_);
    catch_up(asf_demux_offset(demux_), true);
    // The object the input was classified by is listed as well.
    if (ahead_.classification() && ahead_.classification()->kind == Outcome::Kind::malformed &&
        walked_ == ahead_.classification()->offset)
        walker_.feed(ahead_.classified_header().data(), ahead_.classified_header().size());
    walker_.finish();
    if (!header_told_ && walker_.header_seen()) header_complete();
    classify_end(result);
    // The last payload and objects end with the input; whole when it ended well.
    if (!stop_ && flush_payload()) complete_open_objects(model_.outcome.kind == Outcome::Kind::ok);
    if (stop_ && model_.outcome.kind == Outcome::Kind::ok && !header_done_) classify_end(kStop);
    // A broadcast Data Object has no end of its own: a clean end of the input is its end.
    if (model_.outcome.kind == Outcome::Kind::ok) walker_.input_ended_cleanly();
    model_.input_bytes = std::min(handed_, walked_);
    model_.input_size = options_.input_size;

    derive();
    uint64_t all_bytes = 0;
    std::optional<uint64_t> first, last;
    for (std::size_t n = 0; n < streams_.size(); n++) {
        StreamState &s = streams_[n];
        if (!s.seen) continue;
        StreamTotals &t = s.totals;
        if (t.first_time_ms) {
            t.first_pts_ms = pts(t.first_time_ms);
            t.last_pts_ms = pts(t.last_time_ms);
            const uint64_t span = *t.last_time_ms - *t.first_time_ms;
            if (span > 0) t.measured_bitrate = t.bytes * 8000 / span;
            first = first ? std::min(*first, *t.first_time_ms) : *t.first_time_ms;
            last = last ? std::max(*last, *t.last_time_ms) : *t.last_time_ms;
        }
        all_bytes += t.bytes;
        Stream &stream = stream_numbered(model_, (uint8_t)n);
        t.frame_rate = s.frames.rate();
        stream.totals = t;
    }
    FileProperties &p = model_.properties;
    if (first) {
        const int64_t start = *pts(first);
        p.start_time_ms = start;
        if (*last > *first) p.measured_bitrate = all_bytes * 8000 / (*last - *first);
    }
    if (options_.timeline) {
        // A packet cut short counts as one: its bytes are in the fill.
        const uint64_t packets =
            packet_size_ > 0 ? (walker_.data().bytes_seen + packet_size_ - 1) / packet_size_ : 0;
        model_.timeline = timeline_.build(packet_size_, packets);
    }
    model_.memory_used = budget_.used();
    model_.budget_exhausted = budget_.exhausted();
    asf_demux_destroy(demux_);
    demux_ = nullptr;
    return std::move(model_);
}

}  // namespace

Model inspect(Source &source, const Options &options, Observer *observer) {
    if (!options.detect_framing) return Pass(source, options, observer).run();
    Deframer deframer(source);
    Model model = Pass(deframer, options, observer).run();
    if (deframer.framed()) model.framing = "http-streaming";
    return model;
}

std::string describe(const Outcome &outcome) {
    switch (outcome.kind) {
    case Outcome::Kind::ok:
        return "ok";
    case Outcome::Kind::format_error:
        return outcome.unit + ": " + outcome.function + ": " + outcome.condition + " (at byte " +
               std::to_string(outcome.offset) + ")";
    default:
        return outcome.message;
    }
}

}  // namespace asf_inspect
