// One inspection pass: the Source is read in buffers that go first through
// the object walker (tree, kept bodies, decoders, classification) and then to
// the library, whose payload callback gives the per-stream totals, the media
// objects and the timeline.
#include "asf_inspect/inspect.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "asf_demux.h"
#include "asf_inspect/framing.h"
#include "decode/decode.h"
#include "asf_inspect/names.h"
#include "packet.h"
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
    uint64_t joined = 0;  // its bytes in the ObjectStore (wanted streams only)
    // Past damage (see Pass::recover).
    bool dropped = false;       // the open object touches damage: dropped whole when it ends
    uint64_t last_payload = 0;  // input byte of the open object's latest payload
    uint64_t last_packet = 0;   // and of the packet holding it
    bool whole = false;         // at a failure: its latest payload says it is whole
    bool after_damage = false;  // the next payload is the first after a damaged region
    std::optional<std::size_t> region;    // the region whose end in this stream is not known yet
    std::optional<uint32_t> last_number;  // media object number of the latest object met
    std::optional<int64_t> last_kept_pts;
};

// The pass's own ObjectStore: a buffer per stream, which keeps its capacity
// for the next object unless it grew large.
class StreamBuffers final : public ObjectStore {
public:
    explicit StreamBuffers(uint64_t limit) : limit_(limit), buffers_(128) {}
    void append(uint8_t stream, const uint8_t *bytes, std::size_t length, uint32_t) override {
        std::vector<uint8_t> &buffer = buffers_[stream & 127];
        grow_within(buffer, buffer.size() + length, limit_);
        buffer.insert(buffer.end(), bytes, bytes + length);
    }
    const uint8_t *bytes(uint8_t stream) const override { return buffers_[stream & 127].data(); }
    void release(uint8_t stream) override {
        std::vector<uint8_t> &buffer = buffers_[stream & 127];
        buffer.clear();
        if (buffer.capacity() > kKeptCapacity) buffer.shrink_to_fit();
    }

private:
    static constexpr std::size_t kKeptCapacity = 1 << 20;
    const uint64_t limit_;
    std::vector<std::vector<uint8_t>> buffers_;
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
          buffer_(page_aligned(kCarryRoom + buffer_size_)), streams_(128),
          own_store_(options.max_media_object),
          store_(observer && observer->object_store() ? observer->object_store() : &own_store_) {}

    Model run();

    // Library callbacks.
    int32_t read(const uint8_t **buffer, uint64_t *buffer_size) {
        return recovering_ ? recovery_read(buffer, buffer_size) : first_run_read(buffer, buffer_size);
    }
    int32_t payload(uint32_t stream, const uint8_t *chunk, uint32_t length, uint32_t key_frame,
                    uint32_t media_object, uint32_t time, bool time_present);

private:
    int32_t first_run_read(const uint8_t **buffer, uint64_t *buffer_size);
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
    std::size_t walk(const uint8_t *bytes, std::size_t length);
    // Input byte up to which the library has taken the input.
    uint64_t taken() const;
    uint64_t packet_number(uint64_t offset) const;

    // Going on after damage.
    bool can_recover() const;
    int32_t recover(int32_t result);
    void keep_packet_start();
    void start_queue();
    int32_t go_on(int32_t result, uint64_t failed);
    int32_t skip_junk(int32_t result);
    int32_t junk_to_data(int32_t result);
    bool header_set_aside();
    uint64_t within_input(uint64_t end, uint64_t limit);
    int32_t read_past_header(int32_t result);
    int32_t read_packets_alone(int32_t result);
    uint64_t queue_end() const { return queue_start_ + (queue_size_ - queue_front_); }
    uint8_t *queue_room(std::size_t bytes) {
        if (queue_.size() < queue_size_ + bytes) queue_.resize(queue_size_ + bytes);
        return queue_.data() + queue_size_;
    }
    void queue_append(const uint8_t *bytes, std::size_t length) {
        if (length > 0) std::memcpy(queue_room(length), bytes, length);
        queue_size_ += length;
    }
    const uint8_t *queued(uint64_t offset) const { return queue_.data() + queue_front_ + (offset - queue_start_); }
    void fill_queue(uint64_t upto);
    bool packet_queued(uint64_t at);
    void release_queue(uint64_t upto);
    int32_t recovery_read(const uint8_t **buffer, uint64_t *buffer_size);
    int32_t start_run(uint64_t at);
    enum class Failure { damage, mend_here, mended_read };
    Failure packet_failed(uint64_t packet, const char *condition);
    void damaged(uint64_t packet, uint64_t at, const std::string &reason);
    void end_region(uint64_t end);
    std::optional<uint64_t> find_packet(uint64_t from, uint64_t grid);
    bool candidate(uint64_t at, bool on_grid);
    bool holds_together(uint64_t at, PacketLayout &layout);
    void first_after_damage(StreamState &s, uint32_t number, uint64_t start, bool &drop_new);
    void drop_open_object(StreamState &s);
    bool object_is_whole(const StreamState &s, uint64_t failed);
    void mend_packet();
    void add_mend(uint64_t offset, std::string message);
    void count_lost(StreamState &s, uint64_t objects);
    uint64_t handable_end() const;
    uint8_t index_of(const StreamState &s) const { return (uint8_t)(&s - streams_.data()); }
    // The stream's open object is done with: its bytes leave the store.
    void release_bytes(StreamState &s) {
        if (!s.wants_bytes) return;
        assembling_ -= s.joined;
        s.joined = 0;
        store_->release(index_of(s));
    }
    void count_packet_bytes(uint64_t offset, uint64_t size);
    std::optional<uint32_t> declared_size(uint64_t packet, uint64_t start);
    void keep_packet_head();
    bool extend_packet_head(uint64_t packet, uint64_t upto);
    std::optional<int64_t> pts(std::optional<uint32_t> time_ms) const {
        if (!time_ms) return std::nullopt;
        // A Preroll past 2^62 ms (no file has one) is held there: no overflow.
        const uint64_t preroll = std::min<uint64_t>(model_.properties.preroll_ms, 1ull << 62);
        return (int64_t)*time_ms - (int64_t)preroll;
    }

    static constexpr std::size_t kFirstRead = 16;
    // The Data Object's own header: object header, File_ID, Total_Data_Packets, Reserved.
    static constexpr uint64_t kDataHeader = 50;
    static constexpr std::size_t kHeaderRead = 16 << 10;  // a header-only pass's buffer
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
    StreamBuffers own_store_;
    ObjectStore *store_;  // where they are joined
    TimelineBuilder timeline_;
    std::vector<uint8_t> unscrambled_;

    // The payload being delivered (chunks join up).
    bool payload_open_ = false;
    Payload payload_;
    uint64_t payload_end_ = 0;
    uint32_t payload_time_raw_ = 0;
    bool payload_time_present_ = false;
    uint32_t packet_size_ = 0;  // fixed packet size, 0 when packets vary

    // After damage each library run is fed run_header_ and then the packets
    // from run_base_ on, one packet per buffer, copied from queue_: input
    // bytes read ahead (from queue_start_, at queue_[queue_front_]) so that
    // the scan for the next sound packet can look ahead without seeking.
    static constexpr uint32_t kMaxRecoveryPacket = 1u << 20;
    static constexpr int64_t kScanWorkPerByte = 16;
    // Packets kept behind the one in progress: an object open at a failure
    // is whole when its latest payload, found there, says so.
    static constexpr uint32_t kPacketsKept = 16;  // the scan's bound: steps per byte scanned
    std::vector<uint8_t> carry_;  // bytes of the packet in progress from earlier buffers
    uint64_t carry_start_ = 0;
    // queue_[0, queue_size_) holds bytes; the rest is room the source reads
    // straight into (grown, so zeroed, only past its largest size).
    std::vector<uint8_t> queue_;
    std::size_t queue_size_ = 0;
    std::size_t queue_front_ = 0;
    uint64_t queue_start_ = 0;
    bool recovering_ = false;
    uint64_t data_end_ = 0;  // input byte just past the Data Object's packets
    std::vector<uint8_t> run_header_;
    bool run_header_sent_ = false;
    uint64_t run_base_ = 0;    // input byte of the run's first packet
    uint64_t run_next_ = 0;    // input byte of the next packet to hand over
    uint64_t run_packet_ = 0;  // input byte of the packet the library reads
    std::vector<uint8_t> packet_copy_;
    PacketLayout layout_;      // of that packet
    bool layout_read_ = false;
    int64_t scan_budget_ = 0;
    // The first byte of the latest sound packet: its error correction flags
    // when it has them. A packet found by the scan must start alike, or a
    // packet read without its error correction bytes would pass.
    std::optional<uint8_t> shape_;
    uint64_t failed_packet_ = 0;  // bytes skipped after the header go to no walker
    std::optional<std::size_t> open_region_;  // the latest region, still growing
    // A mend that took a field out of the packet being read moved the bytes
    // after shift_from_ up by shift_.
    uint64_t shift_ = 0, shift_from_ = 0;
    uint64_t payload_packet_ = 0;       // input byte of the packet of the payload being delivered
    // declared_size(): the head of the packet in progress at the end of the
    // latest buffer, and the layout read last (of the bytes before a payload).
    std::vector<uint8_t> packet_head_;
    uint64_t packet_head_start_ = 0;
    std::optional<uint64_t> sized_packet_;
    std::size_t sized_before_ = 0;
    PacketLayout sized_layout_;
    std::optional<uint64_t> overrun_;  // a run stopped: a payload ran past this packet's end
    // Header damage read past, when no run could read the packets after it.
    std::optional<Outcome> header_failure_;
    // How far the input is read ahead past a failure, at most, to judge it.
    static constexpr uint64_t kReadAhead = 8u << 20;
    uint64_t header_limit_ = 0;  // that failure's byte plus kReadAhead
    bool queue_started_ = false;
};

std::string at_byte(uint64_t offset) { return " (at byte " + std::to_string(offset) + ")"; }

std::string describe_error(const asf_demux_error &error, uint64_t at) {
    return std::string(error.unit) + ": " + error.function + ": " + error.condition + " (at byte " +
           std::to_string(at) + ")";
}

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
        const std::size_t fed = walk(held_.data(), n);
        held_.erase(held_.begin(), held_.begin() + (std::ptrdiff_t)fed);
    }
    if (upto > walked_ && walked_ >= buffer_start_ && !walker_.stopped())
        walk(handed_buffer_ + (walked_ - buffer_start_), (std::size_t)(upto - walked_));
    return !stop_;
}

// Feeds the model's walker the bytes from walked_ on. Where it classifies an
// object it has walked up to that object, however many bytes of its header
// came in earlier feeds.
std::size_t Pass::walk(const uint8_t *bytes, std::size_t length) {
    const std::size_t fed = walker_.feed(bytes, length);
    walked_ += fed;
    if (walker_.classification()) walked_ = std::min(walked_, walker_.classification()->offset);
    return fed;
}

uint64_t Pass::taken() const {
    const uint64_t offset = asf_demux_offset(demux_);
    if (!recovering_) return offset;
    const uint64_t at = run_base_ + (offset > run_header_.size() ? offset - run_header_.size() : 0);
    return shift_ > 0 && at >= shift_from_ ? std::min(at + shift_, run_packet_ + packet_size_) : at;
}

// Packet numbers by the fixed packet size, the nearest slot of the grid (a
// packet found after lost or inserted bytes lies off it).
uint64_t Pass::packet_number(uint64_t offset) const {
    const uint64_t first = walker_.data().packets_offset;
    if (packet_size_ == 0 || offset < first) return 0;
    return (offset - first + packet_size_ / 2) / packet_size_;
}

// Keeps the bytes of the packet in progress when the buffer is used up, so
// that after a failure the next packet can be looked for from the failed
// packet's start whatever the read size.
void Pass::keep_packet_start() {
    if (options_.strict || packet_size_ == 0 || packet_size_ > kMaxRecoveryPacket ||
        !walker_.data().present)
        return;
    const uint64_t end = buffer_start_ + buffer_length_, first = walker_.data().packets_offset;
    if (end <= first) return;
    const uint64_t in_progress = first + (end - first) / packet_size_ * packet_size_;
    const uint64_t start = in_progress - std::min<uint64_t>(in_progress - first,
                                                           (uint64_t)(kPacketsKept - 1) * packet_size_);
    if (start >= buffer_start_) {
        carry_.assign(handed_buffer_ + (start - buffer_start_), handed_buffer_ + buffer_length_);
        carry_start_ = start;
    } else if (carry_start_ <= start && carry_start_ + carry_.size() == buffer_start_) {
        carry_.erase(carry_.begin(), carry_.begin() + (std::ptrdiff_t)(start - carry_start_));
        carry_.insert(carry_.end(), handed_buffer_, handed_buffer_ + buffer_length_);
        carry_start_ = start;
    } else {
        carry_.clear();
    }
}

// The first run failed a check inside the Data Object of a fixed packet size.
bool Pass::can_recover() const {
    if (options_.strict || stop_ || limit_met_ || read_failed_) return false;
    if (overrun_) return true;
    const asf_demux_error *error = asf_demux_get_error(demux_);
    if (error && ahead_.classification() && ahead_.classification()->offset <= error->offset)
        return false;
    const DataLayout &data = walker_.data();
    if (!error || !data.present || packet_size_ == 0 || packet_size_ > kMaxRecoveryPacket) return false;
    return error->offset > data.offset + 24;
}

// Whether the packet at `at` lies whole in the Data Object and in the input
// (read ahead as needed), and is still queued.
bool Pass::packet_queued(uint64_t at) {
    if (at < queue_start_ || at > data_end_ || data_end_ - at < packet_size_) return false;
    fill_queue(at + packet_size_);
    return at + packet_size_ <= queue_end();
}

// Reads ahead until the queue holds the input up to `upto`, or the input
// ends. Past an object that classifies the input the bytes are read all the
// same (the classifying walker no longer follows them, and nothing hands them
// to the library or the model's walker unless the walkers go on before
// them): whether a packet is whole, or what follows it, then depends on the
// input alone, never on how much of it one read happened to bring.
void Pass::fill_queue(uint64_t upto) {
    while (!source_ended_ && queue_end() < upto) {
        if (queue_front_ > (1u << 16) && queue_front_ * 2 > queue_size_) {
            std::memmove(queue_.data(), queue_.data() + queue_front_, queue_size_ - queue_front_);
            queue_size_ -= queue_front_;
            queue_front_ = 0;
        }
        // Read as the first run reads: at most read_size at a time.
        const std::size_t chunk = std::min<std::size_t>(std::max<std::size_t>(options_.read_size, 1), 1u << 20);
        uint8_t *read_area = queue_room(chunk);
        int64_t got = source_.read(read_area, chunk);
        if (got < 0) {
            read_failed_ = true;
            got = 0;
        }
        if (got == 0) source_ended_ = true;
        if (got > 0 && !ahead_.stopped()) ahead_.feed(read_area, (std::size_t)got);
        queue_size_ += (std::size_t)got;
        if (observer_ && got > 0) observer_->input_bytes(read_area, (std::size_t)got, handed_);
        handed_ += (uint64_t)got;
    }
}

// The bytes before `upto` are done with: the model's walker follows them.
void Pass::release_queue(uint64_t upto) {
    upto = std::min(upto, queue_end());
    if (upto <= queue_start_) return;
    uint64_t walk_to = upto;
    // As catch_up(): never into an object header the classifying walker has
    // not read whole while the input goes on.
    if (ahead_.classification())
        walk_to = std::min(walk_to, ahead_.classification()->offset);
    else if (!source_ended_)
        walk_to = std::min(walk_to, ahead_.settled());
    // Once the run is stopped the walker stays where it stopped.
    if (walk_to > walked_ && walked_ >= queue_start_ && !walker_.stopped() && !stop_)
        walk(queued(walked_), (std::size_t)(walk_to - walked_));
    // The last packets stay, for the objects open at a failure.
    const uint64_t keep = (uint64_t)kPacketsKept * packet_size_;
    if (upto - queue_start_ <= keep) return;
    queue_front_ += (std::size_t)(upto - keep - queue_start_);
    queue_start_ = upto - keep;
}

int32_t Pass::recovery_read(const uint8_t **buffer, uint64_t *buffer_size) {
    if (stop_) return kStop;
    if (!run_header_sent_) {
        run_header_sent_ = true;
        *buffer = run_header_.data();
        *buffer_size = run_header_.size();
        return 0;
    }
    if (run_next_ >= data_end_) return kEndOfInput;
    fill_queue(run_next_ + packet_size_);
    if (queue_end() <= run_next_) return kEndOfInput;
    const std::size_t n = (std::size_t)std::min<uint64_t>(
        {packet_size_, queue_end() - run_next_, data_end_ - run_next_});
    uint64_t work = 0;
    layout_read_ = n == packet_size_ && read_packet(queued(run_next_), packet_size_, layout_, work);
    // The library reads the packet in the queue, or a copy when it is mended.
    const bool mends = layout_read_ && (layout_.short_length || layout_.slack > 0);
    const uint8_t *packet = queued(run_next_);
    if (mends) {
        packet_copy_.assign(packet, packet + n);
        packet = packet_copy_.data();
    }
    run_packet_ = run_next_;
    shift_ = 0;
    if (layout_read_) {
        shape_ = packet[0];
        mend_packet();
    }
    run_next_ += n;
    release_queue(run_next_);
    *buffer = packet;
    *buffer_size = n;
    return 0;
}

int32_t Pass::start_run(uint64_t at) {
    asf_demux_destroy(demux_);
    asf_demux_callbacks callbacks;
    std::memset(&callbacks, 0, sizeof callbacks);
    callbacks.read = on_read;
    callbacks.payload = on_payload;
    demux_ = asf_demux_create(&callbacks, this);
    if (!demux_) {
        set_limit("out of memory", run_base_);
        return kStop;
    }
    run_header_sent_ = false;
    run_base_ = run_next_ = run_packet_ = at;
    return asf_demux(demux_);
}

void Pass::add_mend(uint64_t offset, std::string message) {
    Recovery &r = model_.recovery;
    if (r.mends.size() >= Recovery::kMaxListed) {
        r.mends_not_listed++;
        return;
    }
    Mend mend;
    mend.offset = offset;
    mend.packet = packet_number(run_packet_);
    mend.message = std::move(message);
    r.mends.push_back(std::move(mend));
}

std::string slack_message(const PacketLayout &layout) {
    return "Padding_Length " + std::to_string(layout.padding) + " leaves the " +
           std::to_string(layout.slack) + " bytes after the last payload uncounted: read as padding";
}

// Rewrites the copy of the packet about to be read where it deviates as
// known muxers write, as players read it, and lists each mend.
void Pass::mend_packet() {
    uint8_t *p = packet_copy_.data();
    auto put = [](uint8_t *at, uint64_t value, unsigned width) {
        for (unsigned i = 0; i < width; i++) at[i] = (uint8_t)(value >> (8 * i));
    };
    if (layout_.short_length) {
        add_mend(run_packet_ + layout_.packet_length_at,
                 "Packet_Length " + std::to_string(layout_.packet_length) +
                     " is shorter than the packet size " + std::to_string(packet_size_) +
                     ", the other " + std::to_string(packet_size_ - layout_.packet_length) +
                     " bytes being padding: read as a whole packet");
        put(p + layout_.packet_length_at, packet_size_, 2);
    }
    if (layout_.slack == 0) return;
    add_mend(run_packet_ + layout_.padding_at, slack_message(layout_));
    const uint64_t padding = (uint64_t)layout_.padding + layout_.slack;
    if (padding >> (8 * layout_.padding_width) == 0) {
        put(p + layout_.padding_at, padding, layout_.padding_width);
        return;
    }
    // Too large for its field: the field goes, and with it the check (the
    // rest of a packet without one is not examined). What follows moves up
    // by the field's width, which taken() gives back.
    p[layout_.flags_at] &= (uint8_t)~0x18;
    const std::size_t from = layout_.padding_at + layout_.padding_width;
    std::memmove(p + layout_.padding_at, p + from, packet_size_ - from);
    std::memset(p + packet_size_ - layout_.padding_width, 0, layout_.padding_width);
    shift_ = layout_.padding_width;
    shift_from_ = run_packet_ + layout_.padding_at;
}

void Pass::count_lost(StreamState &s, uint64_t objects) {
    if (!s.region || objects == 0) return;
    DamagedRegion &region = model_.recovery.regions[*s.region];
    const uint8_t stream = (uint8_t)(&s - streams_.data());
    for (LostMedia &lost : region.streams)
        if (lost.stream == stream) {
            lost.media_objects += objects;
            model_.recovery.media_objects_lost += objects;
            return;
        }
}

// Whether the object a stream has open is whole by the Media_Object_Size of
// its latest payload, read from the packets kept.
// In the packet that failed at `failed`, the payloads read before the
// failure count (as the library read them), if the object ends before it.
bool Pass::object_is_whole(const StreamState &s, uint64_t failed) {
    const uint64_t packet = s.last_packet;
    if (!packet_queued(packet)) return false;
    PacketLayout layout;
    uint64_t work = 0;
    const bool holds = read_packet(queued(packet), packet_size_, layout, work);
    const bool in_failed = failed >= packet && failed <= packet + packet_size_;
    if (!holds && !in_failed) return false;
    const PacketPayload *payload = layout.payload_at((uint32_t)(s.last_payload - packet));
    if (!payload || (in_failed && packet + payload->data_at + payload->data_length >= failed)) return false;
    return payload->compressed || payload->object_size == s.object.size;
}

void Pass::drop_open_object(StreamState &s) {
    s.dropped = true;
    complete_object(s);
}

// The first payload of a stream after damage. The object the stream had open
// goes on only when this payload continues it where it stopped; an object
// that began before this payload (in the damage) is dropped whole.
void Pass::first_after_damage(StreamState &s, uint32_t number, uint64_t start, bool &drop_new) {
    s.after_damage = false;
    const int64_t offset = recovering_ && layout_read_ && start >= run_packet_
                               ? layout_.offset_into_object((uint32_t)(start - run_packet_))
                               : -1;
    if (s.object_open) {
        if (s.object.number == number && offset == (int64_t)s.object.size) return;
        drop_open_object(s);
    }
    if (s.last_number) count_lost(s, (number - *s.last_number - 1) & 0xFF);
    drop_new = offset != 0;
}

// Where a run failed. A packet that only deviates as known muxers write is
// no damage: kMendHere when the next run reads it mended, kMendedRead when
// the library read all of it before its last check failed (the next run
// starts after it). Else a damaged region from the packet's start, whose
// objects are dropped.
Pass::Failure Pass::packet_failed(uint64_t packet, const char *condition) {
    PacketLayout layout;
    uint64_t work = 0;
    const bool readable = packet_queued(packet) && read_packet(queued(packet), packet_size_, layout, work);
    if (readable && layout.short_length &&
        std::strcmp(condition, "Packet_Length >= asf_demux_state->Minimum_Data_Packet_Size") == 0)
        return Failure::mend_here;
    if (readable && layout.slack > 0 && !layout.short_length &&
        std::strcmp(condition, "(position_in_object - start_of_packet) == Packet_Length") == 0) {
        run_packet_ = packet;
        add_mend(packet + layout.padding_at, slack_message(layout));
        return Failure::mended_read;
    }
    return Failure::damage;
}

// A damaged region from `packet` on: the objects it touches are dropped.
void Pass::damaged(uint64_t packet, uint64_t at, const std::string &reason) {
    // A payload from an earlier packet that was not given out yet is sound.
    if (payload_open_ && payload_.offset < packet) flush_payload();
    payload_open_ = false;
    Recovery &r = model_.recovery;
    if (!open_region_ || r.regions[*open_region_].end != packet) {
        if (r.regions.size() >= Recovery::kMaxListed) {
            // Past the listing cap the last region grows to hold the rest.
            r.regions_not_listed++;
        } else {
            DamagedRegion region;
            region.offset = packet;
            region.failed_at = at;
            region.reason = reason;
            region.first_packet = packet_number(std::max(packet, walker_.data().packets_offset));
            r.regions.push_back(std::move(region));
            open_region_ = r.regions.size() - 1;
            for (const Stream &stream : model_.streams) {
                LostMedia lost;
                lost.stream = stream.number;
                lost.from_pts_ms = streams_[stream.number & 127].last_kept_pts;
                r.regions.back().streams.push_back(lost);
            }
        }
    }
    for (StreamState &s : streams_) {
        if (!s.object_open) continue;
        s.region = open_region_;
        // Read in this packet before the failure, it is kept when whole; read
        // in a packet that ran into the next one (lost bytes), it is not.
        if (s.last_payload >= packet && !(s.whole && s.last_packet == failed_packet_)) {
            drop_open_object(s);
        } else if (s.whole) {
            complete_object(s);
        }
        // else it waits for its next payload (first_after_damage)
    }
    for (const Stream &stream : model_.streams) {
        StreamState &s = streams_[stream.number & 127];
        s.after_damage = true;
        if (!s.region) s.region = open_region_;
    }
}

void Pass::end_region(uint64_t end) {
    if (!open_region_) return;
    DamagedRegion &region = model_.recovery.regions[*open_region_];
    const uint64_t first = walker_.data().packets_offset;
    const uint64_t before = region.packets;
    region.end = end;
    const uint64_t from = std::max(region.offset, first);
    region.packets = end > from ? (end - first + packet_size_ - 1) / packet_size_ - (from - first) / packet_size_ : 0;
    model_.recovery.packets_lost += region.packets - before;
}

// Whether the packet at `at` holds together by the library's rules, with
// payloads of the streams the header defines.
bool Pass::holds_together(uint64_t at, PacketLayout &layout) {
    uint64_t work = 0;
    bool ok = read_packet(queued(at), packet_size_, layout, work);
    scan_budget_ -= (int64_t)work;
    for (std::size_t n = 0; ok && n < layout.count; n++)
        ok = streams_[layout.payloads[n].stream].seen || std::any_of(
                 model_.streams.begin(), model_.streams.end(),
                 [&](const Stream &stream) { return stream.number == layout.payloads[n].stream; });
    return ok;
}

bool Pass::candidate(uint64_t at, bool on_grid) {
    if (at >= data_end_) return false;
    fill_queue(at + 2 * (uint64_t)packet_size_ + 16);
    // Bytes past the Data Object may not be read yet (an object after it
    // classified the input): only those before its end count.
    const uint64_t end = std::min(queue_end(), data_end_);
    if (end <= at) return false;
    if (shape_ && (*queued(at) & 0x80 ? *queued(at) != *shape_ : (*shape_ & 0x80) != 0)) return false;
    // The input ends inside this packet: the run says it is cut short.
    if (end - at < packet_size_) return on_grid;
    PacketLayout layout;
    if (!holds_together(at, layout)) return false;
    if (on_grid) return true;
    // Off the grid one packet is not enough: the one after it must hold
    // together too, or the data end there.
    const uint64_t next = at + packet_size_;
    if (next >= end || end - next < packet_size_) return true;
    // Lost bytes: an index follows.
    if (next + 16 <= queue_end() && object_name(queued(next)) != "Unknown") return true;
    return holds_together(next, layout);
}

// The next packet to read after a failure: on the grid, or else the first
// offset from `from` at which a packet holds together. Each offset costs a
// bounded number of steps on the average (kScanWorkPerByte), so the scan is
// linear in the bytes it passes whatever they hold.
std::optional<uint64_t> Pass::find_packet(uint64_t from, uint64_t grid) {
    scan_budget_ = 4 * (int64_t)packet_size_;
    if (candidate(grid, true)) return grid;
    for (uint64_t at = std::max(from, queue_start_);; at++) {
        if (at >= data_end_) return std::nullopt;
        if (at >= queue_end()) {
            fill_queue(at + 2 * (uint64_t)packet_size_ + 16);
            if (at >= queue_end()) return std::nullopt;
        }
        if (at - queue_start_ > (uint64_t)kPacketsKept * packet_size_ + (1u << 16)) release_queue(at);
        scan_budget_ = std::min<int64_t>(scan_budget_ + kScanWorkPerByte, 64 * (int64_t)packet_size_);
        if (at == grid || scan_budget_ < 0) continue;
        if (candidate(at, false)) return at;
    }
}

// Reads past damage in the Data Object: each failed packet (or stretch where
// no packet holds together) becomes a damaged region, and a new library run
// goes on from the next sound packet.
int32_t Pass::recover(int32_t result) {
    const DataLayout &data = walker_.data();
    // A payload that ran past its packet fails at that packet's end, not
    // where the library's buffer happened to end: the model's walker goes no
    // further, whatever the reads.
    const uint64_t failed = overrun_ ? *overrun_ + packet_size_ : asf_demux_get_error(demux_)->offset;
    catch_up(failed);
    data_end_ = model_.properties.broadcast || data.size > UINT64_MAX - data.offset
                    ? UINT64_MAX : data.offset + data.size;
    start_queue();
    // An object that classifies the input where the library failed explains
    // the failure: the classifying walker reads that object's header whole
    // first, whatever the reads had brought of it (see can_recover()).
    fill_queue(failed + 24);
    if (!overrun_ && ahead_.classification() && ahead_.classification()->offset <= failed) return result;
    // The queue holds what the reads brought before the failed packet (all
    // of it when the input came whole); it keeps the packets behind it that
    // it keeps after any later failure, so that an object open since an
    // earlier packet is judged whole or not whatever the reads.
    const uint64_t first = data.packets_offset;
    if (failed > first) {
        const uint64_t packet = first + (failed - 1 - first) / packet_size_ * packet_size_;
        const uint64_t keep_from =
            packet - std::min<uint64_t>(packet - first, (uint64_t)(kPacketsKept - 1) * packet_size_);
        if (keep_from > queue_start_ && keep_from <= std::min(walked_, queue_end())) {
            queue_front_ += (std::size_t)(keep_from - queue_start_);
            queue_start_ = keep_from;
        }
    }
    run_header_ = run_header(model_.properties, packet_size_);
    recovering_ = true;
    return go_on(result, failed);
}

// Bytes after the header that are no object: the Data Object is looked for
// after them (within kMaxJunk bytes) and read from there.
int32_t Pass::skip_junk(int32_t result) {
    catch_up(ahead_.classification()->offset, true);
    start_queue();
    return junk_to_data(result);
}

// The queue holds the input from before the junk on; the model's walker
// stands at it.
int32_t Pass::junk_to_data(int32_t result) {
    constexpr uint64_t kMaxJunk = 16u << 20;
    const Outcome junk = *ahead_.classification();
    // Packets are read past damage only at a fixed size: the one the header
    // gave, or will give once the Data Object starts. Else the input stays
    // classified by the junk, whatever was read after it.
    const FileProperties &p = model_.properties;
    const uint32_t size = header_told_ ? packet_size_
                          : p.present && p.minimum_packet_size == p.maximum_packet_size ? p.minimum_packet_size
                                                                                         : 0;
    if (size == 0 || size > kMaxRecoveryPacket) return result;
    // A Data Object whose own header the input holds, and whose Size holds
    // it too: once both walkers go on there, packets can be read whatever
    // they are fed after it.
    uint64_t at = junk.offset + 1;
    for (;; at++) {
        fill_queue(at + kDataHeader);
        if (queue_end() < at + kDataHeader || at - junk.offset > kMaxJunk) return result;
        if (at - queue_start_ > (1u << 20)) release_queue(at);
        if (std::memcmp(queued(at), kDataObjectGuid, 16) == 0 && le64(queued(at) + 16) >= kDataHeader) break;
    }
    DamagedRegion region;
    region.offset = region.failed_at = junk.offset;
    region.end = at;
    region.reason = junk.message.substr(junk.message.find(": ") + 2) +
                    "; the bytes up to the Data Object at byte " + std::to_string(at) + " are set aside";
    model_.recovery.regions.push_back(std::move(region));
    // Both walkers go on at the Data Object; the library after its header.
    queue_front_ += (std::size_t)(at - queue_start_);
    queue_start_ = at;
    ahead_.resume_at(at);
    walker_.resume_at(at);
    walked_ = at;
    ahead_.feed(queued(at), (std::size_t)(queue_end() - at));
    release_queue(at + kDataHeader);
    // The walker must have begun this Data Object (one whose Size it refuses
    // leaves the layout of an earlier one, whose packets lie behind us).
    if (walker_.data().offset != at) return result;
    return read_packets_alone(result);
}

// A new library run reads the Data Object's packets, fed a header of its
// own, as after damage in the packets.
int32_t Pass::read_packets_alone(int32_t result) {
    const DataLayout &data = walker_.data();
    if (!data.present || packet_size_ == 0 || packet_size_ > kMaxRecoveryPacket) return result;
    data_end_ = model_.properties.broadcast || data.size > UINT64_MAX - data.offset
                    ? UINT64_MAX : data.offset + data.size;
    run_header_ = run_header(model_.properties, packet_size_);
    recovering_ = true;
    result = start_run(data.packets_offset);
    if (asf_demux_get_error(demux_) || overrun_) result = go_on(result, taken());
    return result;
}

// The first run stopped where the classifying walker found header damage,
// or failed a check inside a header object. Decided on the header as the
// input has it, whatever the reads had brought of it: the classifying walker
// first reads on to the Data Object, an object that classifies the input, or
// the input's end, within kReadAhead bytes (farther is not read past).
bool Pass::header_set_aside() {
    if (options_.strict || stop_ || limit_met_ || read_failed_ || overrun_) return false;
    const asf_demux_error *error = asf_demux_get_error(demux_);
    if (!error && !ahead_.library_stop()) return false;
    const uint64_t from = error ? error->offset : asf_demux_offset(demux_);
    const uint64_t limit = from + kReadAhead;
    header_limit_ = limit;
    start_queue();
    // An object that starts before the limit is read up to its first packet
    // (the Data Object's own header is the longest), whatever the reads.
    while (!ahead_.first_data().present && !ahead_.classification() && !source_ended_ &&
           queue_end() < limit + kDataHeader)
        fill_queue(queue_end() + std::max<std::size_t>(options_.read_size, 1));
    // What lies past the limit, or after the Data Object starts, is not
    // looked at: a larger read may have brought it, a smaller one not.
    const DataLayout &data = ahead_.first_data();
    const bool data_seen = data.present && data.offset < limit;
    const std::optional<Outcome> &classified = ahead_.classification();
    const bool classified_here = classified && classified->offset < limit &&
                                 (!data.present || classified->offset < data.offset);
    const bool ended_here = source_ended_ && queue_end() < limit;
    if (!data_seen && !classified_here && !ended_here) {
        // The first run was stopped at header damage, and nothing within
        // reach says where to read on: the damage is the outcome.
        if (!error && !ahead_.header_damage().empty()) {
            const HeaderDamage &first = ahead_.header_damage().front();
            Outcome outcome;
            outcome.kind = Outcome::Kind::malformed;
            outcome.offset = first.offset;
            outcome.message = "malformed: " + first.message + "; no Data Object within " +
                              std::to_string(kReadAhead >> 20) + " MiB after it to read on";
            header_failure_ = std::move(outcome);
        }
        return false;
    }
    // (Bytes after the header that are no object are skipped after it.)
    if (!error) return !classified_here || ahead_.junk();
    if (classified_here && classified->offset <= error->offset) return false;
    catch_up(error->offset);
    if (walker_.data().present && error->offset >= walker_.data().offset) return false;
    // Inside a child of the Header Object (or of its Header Extension).
    const auto open = walker_.open_object();
    return open && open->depth >= 1 && open->size >= 24;
}

// Reads past damage in the header: the walkers read the rest of it, each
// damage becomes a region, and a new run reads the Data Object's packets.
int32_t Pass::read_past_header(int32_t result) {
    const asf_demux_error *error = asf_demux_get_error(demux_);
    std::optional<DamagedRegion> failed;
    if (error) {
        // A check the library failed inside a header object: the object is set aside.
        const auto open = walker_.open_object();
        failed.emplace();
        failed->offset = open->offset;
        failed->end = open->size <= UINT64_MAX - open->offset ? open->offset + open->size : UINT64_MAX;
        failed->failed_at = error->offset;
        failed->reason = describe_error(*error, error->offset) + ": the " + object_name(open->guid.data()) +
                         " at byte " + std::to_string(open->offset) + " is set aside";
    }
    // The model's walker takes the rest from the queue, which starts where
    // the library's last buffer did: only the bytes held from before it come
    // from the first run (how far that buffer reached depends on the reads).
    catch_up(buffer_start_, true);
    // To the Data Object's packets, the header's bytes let go as they are followed.
    for (;;) {
        const bool at_data = ahead_.first_data().present;
        // Never past an object header the classifying walker has not read
        // whole, nor past bytes that are no object.
        uint64_t upto = std::min(at_data ? ahead_.first_data().packets_offset : ahead_.settled(), queue_end());
        if (ahead_.classification()) upto = std::min(upto, ahead_.classification()->offset);
        release_queue(upto);
        // (The queue reads on past an object that classifies the input.)
        const bool classified = ahead_.classification() && queue_end() >= ahead_.classification()->offset;
        if (at_data || source_ended_ || classified || stop_) break;
        fill_queue(queue_end() + std::max<std::size_t>(options_.read_size, 1));
    }
    Recovery &r = model_.recovery;
    // Damage judged by the declared sizes of an object the input ends inside
    // is no region of the input: a region ends where the input does.
    if (failed) failed->end = within_input(failed->end, header_limit_);
    const std::vector<HeaderDamage> &damages = walker_.header_damage();
    for (const HeaderDamage &damage : damages) {
        if (damage.offset == UINT64_MAX || within_input(damage.offset + 1, header_limit_) <= damage.offset) continue;
        if (failed && damage.offset <= failed->offset && failed->offset < damage.end) failed.reset();
        DamagedRegion region;
        region.offset = damage.offset;
        region.end = within_input(damage.end, header_limit_);
        region.failed_at = damage.offset;
        region.reason = damage.message;
        r.regions.push_back(std::move(region));
    }
    if (failed) r.regions.push_back(std::move(*failed));
    // In input order: damage is found where it is judged (a Header Object
    // Size at the child that runs past it, a child's lengths at its end).
    std::stable_sort(r.regions.begin(), r.regions.end(),
                     [](const DamagedRegion &a, const DamagedRegion &b) { return a.offset < b.offset; });
    const DataLayout &data = walker_.data();
    if (stop_) return result;  // a header-only pass, or the Observer said stop
    if (!data.present && ahead_.classification() && ahead_.junk()) return junk_to_data(result);
    if (!data.present || packet_size_ == 0 || packet_size_ > kMaxRecoveryPacket) {
        // Nothing reads the packets: the first damage is the outcome (within
        // the input, even when it was judged by sizes the input ends inside).
        const bool listed = !r.regions.empty();
        if (!listed && damages.empty()) return result;
        Outcome outcome;
        outcome.kind = Outcome::Kind::malformed;
        outcome.offset = listed ? r.regions.front().failed_at : within_input(damages.front().offset, header_limit_);
        outcome.message = "malformed: " + (listed ? r.regions.front().reason : damages.front().message) +
                          "; no data packets of a fixed size follow to read on";
        header_failure_ = std::move(outcome);
        return result;
    }
    return read_packets_alone(result);
}

// `end`, or the input's end when the input ends before it: read ahead to
// know, up to `limit` (past it the declared end stands), so that the answer
// does not depend on how far the reads got.
uint64_t Pass::within_input(uint64_t end, uint64_t limit) {
    const uint64_t looked = std::min(end, limit);
    fill_queue(looked);
    return queue_end() < looked ? queue_end() : end;
}

// The queue starts with the bytes of the packet in progress (kept from
// earlier buffers), the buffer the library had, and those read ahead.
void Pass::start_queue() {
    if (queue_started_) return;  // once a pass: what it read ahead stays
    queue_started_ = true;
    const bool carried = !carry_.empty() && carry_start_ + carry_.size() == buffer_start_;
    queue_size_ = queue_front_ = 0;
    if (carried) queue_append(carry_.data(), carry_.size());
    queue_start_ = carried ? carry_start_ : buffer_start_;
    queue_append(handed_buffer_, buffer_length_);
    // And those read ahead but not handed to the library yet.
    const uint8_t *ahead = buffer_.get() + next_;
    queue_append(ahead, filled_ - next_);
    if (observer_ && filled_ > next_) observer_->input_bytes(ahead, filled_ - next_, handed_);
    handed_ = queue_end();
    next_ = filled_;
    carry_ = std::vector<uint8_t>();
}

// Goes on after the run that failed at `failed`: each failure becomes a mend
// or a damaged region, and a new run starts where packets hold together.
int32_t Pass::go_on(int32_t result, uint64_t failed) {
    const DataLayout &data = walker_.data();
    uint64_t at = failed;
    std::string reason;
    const char *condition = "";
    auto take_failure = [&](uint64_t where) {
        if (overrun_) {
            at = *overrun_ + packet_size_;
            reason = "a payload runs past the end of its data packet" + at_byte(at);
        } else {
            at = where;
            reason = describe_error(*asf_demux_get_error(demux_), at);
            condition = asf_demux_get_error(demux_)->condition;
        }
    };
    take_failure(failed);
    if (at > data_end_) {
        // Past the Data Object (an index, say): the walker follows the rest.
        // The region ends where the object does, or the input.
        const auto open = walker_.open_object();
        DamagedRegion region;
        region.offset = open ? open->offset : at;
        region.end = open && open->size <= UINT64_MAX - open->offset ? open->offset + open->size : at;
        region.end = within_input(region.end, at + kReadAhead);
        region.failed_at = at;
        region.reason = reason;
        model_.recovery.regions.push_back(std::move(region));
        return result;
    }
    // The packet before the failed one says how packets start. (The failure
    // is where the check failed, or where the overrun payload's packet ends:
    // never where the library's buffer happened to end.)
    {
        const uint64_t first = data.packets_offset;
        const uint64_t failed_packet = at > first ? first + (at - 1 - first) / packet_size_ * packet_size_ : first;
        PacketLayout layout;
        if (failed_packet >= first + packet_size_ && packet_queued(failed_packet - packet_size_) &&
            holds_together(failed_packet - packet_size_, layout))
            shape_ = *queued(failed_packet - packet_size_);
        // Else the next packets on the grid say it, or error correction
        // data is taken for granted (Windows Media and FFmpeg write it).
        for (uint64_t n = 1; !shape_ && n <= 4; n++) {
            const uint64_t next = failed_packet + n * packet_size_;
            if (packet_queued(next) && holds_together(next, layout)) shape_ = *queued(next);
        }
        if (!shape_) shape_ = 0x82;
    }
    std::optional<uint64_t> mended;
    for (;;) {
        const uint64_t first = data.packets_offset;
        uint64_t packet = at <= first ? data.offset
                                      : recovering_ && run_packet_ >= first && at > run_packet_
                                            ? run_packet_
                                            : first + (at - 1 - first) / packet_size_ * packet_size_;
        if (overrun_) packet = *overrun_;
        overrun_.reset();
        // An object where a packet should be: bytes were lost in the Data
        // Object, which ends here, before its Size says. Both walkers go on
        // with that object.
        fill_queue(packet + 16);
        if (packet >= first && packet < data_end_ && packet >= queue_start_ &&
            packet + 16 <= queue_end() && object_name(queued(packet)) != "Unknown") {
            data_end_ = packet;
            ahead_.resume_at(packet);
            walker_.resume_at(packet);
            walked_ = packet;
            ahead_.feed(queued(packet), (std::size_t)(queue_end() - packet));
            result = kEndOfInput;
            break;
        }
        // A failure in the Data Object's own header is damage, and the next
        // packet is looked for from the first on: the header's bytes are in
        // the queue only when the reads happened to bring them with the rest.
        const bool in_data_header = packet < first;
        // A packet mended once and failing again is damaged.
        const Failure failure =
            in_data_header ? Failure::damage : packet_failed(packet, mended == packet ? "" : condition);
        const bool mend = failure != Failure::damage;
        if (mend) mended = packet;
        std::optional<uint64_t> next;
        if (failure == Failure::mend_here) {
            next = packet;
        } else if (failure == Failure::mended_read) {
            next = packet + packet_size_;
        } else {
            // The packet before may have run into the next one (bytes lost
            // in it pass where nothing checks a packet's end): the scan
            // starts inside it, and if a packet starts there it is damaged too.
            const bool look_back = packet >= first + packet_size_ && payload_packet_ + packet_size_ == packet &&
                                   (!open_region_ || model_.recovery.regions[*open_region_].end < packet);
            const uint64_t grid = std::max(packet, first) + (packet < first ? 0 : packet_size_);
            for (StreamState &s : streams_) s.whole = s.object_open && object_is_whole(s, at);
            next = find_packet(in_data_header ? first : (look_back ? packet - packet_size_ : packet) + 1, grid);
            failed_packet_ = packet;
            damaged(next && *next < packet ? packet - packet_size_ : packet, at, reason);
        }
        if (!next) {
            end_region(std::min(data_end_, queue_end()));
            result = kEndOfInput;
            break;
        }
        if (!mend) end_region(*next);
        release_queue(*next);
        result = start_run(*next);
        if ((!asf_demux_get_error(demux_) && !overrun_) || stop_) break;
        take_failure(taken());
    }
    return result;
}

// The end of the bytes the library may have: the classifying walker has
// read every object header before it whole (or the input ended), so the
// library never reads into an object that classifies the input, whatever
// the reads.
uint64_t Pass::handable_end() const {
    uint64_t fed = handed_ + (filled_ - next_);
    // A header-only pass hands the library nothing past the Data Object's
    // header, so what it says cannot depend on the read size.
    if (options_.header_only && ahead_.first_data().present)
        fed = std::min(fed, std::max(ahead_.first_data().packets_offset, handed_));
    if (ahead_.library_stop()) fed = std::min(fed, std::max(*ahead_.library_stop(), handed_));
    if (ahead_.classification()) return std::min(fed, ahead_.classification()->offset);
    return source_ended_ ? fed : std::min(fed, ahead_.settled());
}

int32_t Pass::first_run_read(const uint8_t **buffer, uint64_t *buffer_size) {
    if (!catch_up(buffer_start_ + buffer_length_)) return kStop;  // all of it was taken
    keep_packet_start();
    keep_packet_head();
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
        if (ahead_.classification() || ahead_.library_stop()) return kStop;
        if (source_ended_) return kEndOfInput;
        if (options_.header_only && ahead_.first_data().present && handed_ >= ahead_.first_data().packets_offset)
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
    const uint64_t end = taken();
    const uint64_t start = end - length;
    // A payload that straddles input buffers comes as several calls with the
    // same arguments and back-to-back bytes; separate payloads always have a
    // payload header (or a sub-payload length byte) between them.
    const bool continues = payload_open_ && start == payload_end_ && payload_.stream == stream &&
                           payload_.key_frame == (key_frame != 0) &&
                           payload_.media_object == media_object &&
                           payload_time_raw_ == time && payload_time_present_ == time_present;
    // The model follows up to the chunk, not past it: a run stopped here
    // covers the bytes before the chunk whatever the read sizes.
    if (!recovering_ && !catch_up(start)) return kStop;
    // The Data Object's header may not have been followed (a Size too small
    // for it): the Observer learns which bytes it wants before any payload.
    if (!header_told_) header_complete();
    if (stop_) return kStop;
    const uint64_t first = walker_.data().packets_offset;
    const uint64_t packet = continues ? payload_packet_
                            : recovering_ ? run_packet_
                            : packet_size_ > 0 && start >= first ? start - (start - first) % packet_size_
                                                                 : 0;
    StreamState &s = streams_[stream & 127];
    if (!continues) {
        payload_packet_ = packet;
        if (!s.first_payload_read) read_frame_header(s, (uint8_t)stream, chunk, length);
        if (!flush_payload()) return kStop;
        bool drop_new = false;
        if (s.after_damage) first_after_damage(s, media_object, start, drop_new);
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
        payload_.packet = packet_number(packet);
        if (!s.object_open) {
            s.object_open = true;
            s.dropped = drop_new;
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
        if (observer_ && !s.object.declared_size) s.object.declared_size = declared_size(packet, start);
        s.object.payloads++;
        s.last_payload = start;
        s.last_packet = packet;
    }
    // The library lets a payload run past the end of its packet, which only
    // damage makes: past damage, the packet fails there, and the object the
    // payload belongs to touches the damage. The chunk's bytes inside the
    // packet count first, as if they had come as a chunk of their own, so
    // that the model is the same whatever the chunks.
    const bool overruns = !options_.strict && packet_size_ > 0 && walker_.data().present &&
                          start >= first && end > packet + packet_size_ && !overrun_;
    if (overruns) length = start < packet + packet_size_ ? (uint32_t)(packet + packet_size_ - start) : 0;
    payload_.size += length;
    payload_end_ = start + length;
    s.object.size += length;
    if (s.wants_bytes && !s.dropped) {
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
        s.joined += length;
        store_->append(index_of(s), chunk, length, s.object.declared_size.value_or(0));
    }
    if (overruns) {
        s.dropped = true;
        overrun_ = packet;
        return kStop;
    }
    return 0;
}

// The Media_Object_Size in the header of the payload whose data starts at
// input byte `start`, in the packet at `packet`, read from the packet's
// bytes before `start` alone (the bytes the library has taken), so that it
// is the same whatever the reads: from the current buffer and the head of
// the packet kept from earlier ones (keep_packet_head), or, after damage,
// from the queue the packets are handed from.
std::optional<uint32_t> Pass::declared_size(uint64_t packet, uint64_t start) {
    if (packet_size_ == 0 || packet_size_ > kMaxRecoveryPacket || start <= packet ||
        start - packet >= packet_size_)
        return std::nullopt;
    const std::size_t before = (std::size_t)(start - packet);
    const uint8_t *bytes = nullptr;
    if (recovering_) {
        if (packet == run_packet_ && packet >= queue_start_ && start <= queue_end()) bytes = queued(packet);
    } else if (packet >= buffer_start_) {
        bytes = handed_buffer_ + (packet - buffer_start_);
    } else if (extend_packet_head(packet, start)) {
        bytes = packet_head_.data();
    }
    if (!bytes) return std::nullopt;
    // Read once per packet and payload start: a packet's payloads come in order.
    if (sized_packet_ != packet || sized_before_ < before) {
        uint64_t work = 0;
        read_packet(bytes, packet_size_, sized_layout_, work, before);
        sized_packet_ = packet;
        sized_before_ = before;
    }
    const PacketPayload *payload = sized_layout_.payload_at((uint32_t)before);
    if (!payload) return std::nullopt;
    // A compressed payload's sub-payloads are whole objects: the length byte
    // before the data is the object's size.
    if (payload->compressed) return bytes[before - 1];
    if (payload->object_size == 0) return std::nullopt;
    return payload->object_size;
}

// Keeps the bytes of the packet in progress at the end of the buffer, for
// declared_size() in the next one.
void Pass::keep_packet_head() {
    if (!observer_ || packet_size_ == 0 || packet_size_ > kMaxRecoveryPacket || !walker_.data().present)
        return;
    const uint64_t end = buffer_start_ + buffer_length_, first = walker_.data().packets_offset;
    if (end <= first) return;
    const uint64_t packet = first + (end - first) / packet_size_ * packet_size_;
    if (packet >= buffer_start_)
        packet_head_.assign(handed_buffer_ + (packet - buffer_start_), handed_buffer_ + buffer_length_);
    else if (!extend_packet_head(packet, end))  // a packet larger than the buffer grows its head
        packet_head_.clear();
    packet_head_start_ = packet;
}

// The kept head of the packet at `packet` (begun in an earlier buffer) and
// the current buffer's bytes up to input byte `upto`, in packet_head_; false
// when no head of that packet is kept.
bool Pass::extend_packet_head(uint64_t packet, uint64_t upto) {
    if (packet_head_start_ != packet || packet + packet_head_.size() < buffer_start_) return false;
    packet_head_.resize((std::size_t)(buffer_start_ - packet));
    packet_head_.insert(packet_head_.end(), handed_buffer_, handed_buffer_ + (std::size_t)(upto - buffer_start_));
    return true;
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
    // The payloads of an object dropped for damage are not given out.
    if (s.object_open && s.dropped && s.object.number == payload_.media_object) return true;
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
    if (s.wants_bytes) payload_.data = store_->bytes(index_of(s)) + payload_.offset_into_object;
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
    s.last_number = object.number;
    if (s.dropped) {
        s.dropped = false;
        count_lost(s, 1);
        release_bytes(s);
        return true;
    }
    s.last_kept_pts = object.pts_ms;
    if (s.region) {
        for (LostMedia &lost : model_.recovery.regions[*s.region].streams)
            if (lost.stream == object.stream) lost.to_pts_ms = object.pts_ms;
        s.region.reset();
    }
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
        object.data = store_->bytes(index_of(s));
        if (s.spread && spread_applies(*s.spread, object.size)) {
            unscrambled_.resize((std::size_t)object.size);
            unscramble(*s.spread, object.data, (std::size_t)object.size, unscrambled_.data());
            object.data = unscrambled_.data();
        }
    }
    if (!observer_->media_object(object)) stop_ = true;
    release_bytes(s);
    return !stop_;
}

bool Pass::complete_open_objects(bool input_whole) {
    std::vector<StreamState *> open;
    for (StreamState &s : streams_) {
        if (!s.object_open) continue;
        if (s.after_damage) s.dropped = true;  // never shown whole
        open.push_back(&s);
    }
    std::sort(open.begin(), open.end(),
              [](const StreamState *a, const StreamState *b) { return a->began < b->began; });
    for (StreamState *s : open) {
        s->object.complete = input_whole;
        if (!complete_object(*s)) return false;
    }
    return true;
}


void Pass::classify_end(int32_t result) {
    Outcome &outcome = model_.outcome;
    // The library only has bytes before an object that classifies the input:
    // its failure comes first, however far the classifying walker read.
    // After damage every failed check became a damaged region.
    if (const asf_demux_error *error = recovering_ ? nullptr : asf_demux_get_error(demux_)) {
        outcome.kind = Outcome::Kind::format_error;
        outcome.unit = error->unit;
        outcome.function = error->function;
        outcome.condition = error->condition;
        outcome.offset = error->offset;
        outcome.message = describe(outcome);
        return;
    }
    if (header_failure_) {
        outcome = *header_failure_;
        return;
    }
    // A run that was stopped (by the Observer, a limit, or at the Data Object
    // of a header-only pass) stopped before any object that classifies the
    // input: the classifying walker met one past that only if the reads
    // brought it.
    // So too, after damage, one past where the model's walker stopped: no
    // read goes on for the model once it has stopped.
    const bool past_the_model = recovering_ && walker_.stopped() && ahead_.classification() &&
                                ahead_.classification()->offset > walked_;
    const std::optional<Outcome> &classified =
        stop_ || past_the_model ? std::nullopt : ahead_.classification();
    if (classified && recovering_ && !model_.recovery.regions.empty() &&
        classified->offset >= data_end_ - std::min<uint64_t>(data_end_, 1u << 20)) {
        // What follows a Data Object read past damage (bytes lost in it
        // shift it) is set aside with the rest of the input.
        // To the end of the input, whatever the reads.
        while (!source_ended_) {
            release_queue(queue_end());
            fill_queue(queue_end() + std::max<std::size_t>(options_.read_size, 1));
        }
        DamagedRegion region;
        region.offset = region.failed_at = classified->offset;
        region.end = queue_end();
        region.reason = classified->message + "; the rest of the input is set aside";
        model_.recovery.regions.push_back(std::move(region));
    } else if (classified) {  // not_asf, malformed
        outcome = *classified;
        return;
    }
    if (limit_met_) return;
    const uint64_t end = recovering_ ? walked_ : asf_demux_offset(demux_);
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
        // Bytes lost in the Data Object past damage end it early, at the
        // object that follows (see go_on): its packets are not all there,
        // but the input is not cut.
        const bool ended_early = recovering_ && model_.recovery.damaged() && data.present &&
                                 data.size <= UINT64_MAX - data.offset && data_end_ < data.offset + data.size;
        if (packet_size_ > 0 && packets < p.data_packets_count && !ended_early) {
            truncated("the Data Object holds " + std::to_string(packets) + " of the " +
                      std::to_string(p.data_packets_count) +
                      " data packets that File Properties declare" + at_byte(end));
            return;
        }
        // Past damage bytes may be lost: the damage says it.
        if (end < p.file_size && !(recovering_ && model_.recovery.damaged())) {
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
    int32_t result = asf_demux(demux_);
    if (!options_.strict && asf_demux_get_error(demux_)) {
        // Where the Data Object and its packets are, to go on past the failure.
        catch_up(asf_demux_get_error(demux_)->offset);
        if (!header_told_ && walker_.data().present) header_complete();
    }
    if (can_recover())
        result = recover(result);
    else if (header_set_aside())
        result = read_past_header(result);
    else if (!options_.strict && !stop_ && ahead_.classification() && ahead_.junk() &&
             !asf_demux_get_error(demux_))
        result = skip_junk(result);
    if (recovering_) {
        // The rest of the input goes to the model's walker, up to an object
        // that classifies the input.
        const std::optional<Outcome> &classified = ahead_.classification();
        while (!stop_ && !walker_.stopped()) {
            release_queue(queue_end());
            if (source_ended_ || (classified && queue_end() >= classified->offset)) break;
            fill_queue(queue_end() + std::max<std::size_t>(options_.read_size, 1));
        }
        release_queue(queue_end());
    } else {
        catch_up(asf_demux_offset(demux_), true);
    }
    // The object the input was classified by is listed as well, unless the
    // library failed first (the classifying walker may not have got that far),
    // the run was stopped, or header damage is the outcome (the model ends at
    // the Data Object's packets; how far the classifying walker read on after
    // them depends on the reads).
    if (ahead_.classification() && ahead_.classification()->kind == Outcome::Kind::malformed &&
        walked_ == ahead_.classification()->offset && !asf_demux_get_error(demux_) && !header_failure_ &&
        !stop_)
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

std::string describe(const DamagedRegion &region) {
    std::string text = "bytes " + std::to_string(region.offset) + "-" + std::to_string(region.end);
    if (region.packets > 0)
        text += " (data packet" + std::string(region.packets > 1 ? "s " : " ") +
                std::to_string(region.first_packet) +
                (region.packets > 1 ? "-" + std::to_string(region.first_packet + region.packets - 1)
                                    : std::string()) +
                ")";
    for (const LostMedia &lost : region.streams) {
        text += ", stream " + std::to_string(lost.stream) + " lost " +
                std::to_string(lost.media_objects) + " media object" +
                (lost.media_objects == 1 ? "" : "s");
        auto ms = [](std::optional<int64_t> t) { return t ? std::to_string(*t) + " ms" : std::string("-"); };
        if (lost.from_pts_ms || lost.to_pts_ms)
            text += " (" + ms(lost.from_pts_ms) + " to " + ms(lost.to_pts_ms) + ")";
    }
    return text + ": " + region.reason;
}

std::string describe(const Recovery &recovery) {
    std::string text;
    const uint64_t regions = recovery.regions.size() + recovery.regions_not_listed;
    if (regions > 0) {
        text = "read past " + std::to_string(regions) + " damaged region" + (regions == 1 ? "" : "s") +
               " (" + std::to_string(recovery.packets_lost) + " data packet" +
               (recovery.packets_lost == 1 ? "" : "s") + "), the first at byte " +
               std::to_string(recovery.regions.front().offset) + ": " +
               std::to_string(recovery.media_objects_lost) + " media object" +
               (recovery.media_objects_lost == 1 ? "" : "s") + " dropped";
    }
    const uint64_t mends = recovery.mends.size() + recovery.mends_not_listed;
    if (mends > 0) {
        if (!text.empty()) text += "; ";
        text += "mended " + std::to_string(mends) + " packet deviation" + (mends == 1 ? "" : "s") +
                " as players read them, the first at byte " + std::to_string(recovery.mends.front().offset);
    }
    return text;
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
