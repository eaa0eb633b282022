#include "matroska_writer.h"

#include <ebml/EbmlHead.h>
#include <ebml/EbmlSubHead.h>
#include <ebml/EbmlVersion.h>
#include <ebml/IOCallback.h>
#include <matroska/KaxAttached.h>
#include <matroska/KaxAttachments.h>
#include <matroska/KaxBlock.h>
#include <matroska/KaxChapters.h>
#include <matroska/KaxCluster.h>
#include <matroska/KaxCues.h>
#include <matroska/KaxCuesData.h>
#include <matroska/KaxInfo.h>
#include <matroska/KaxInfoData.h>
#include <matroska/KaxSeekHead.h>
#include <matroska/KaxSegment.h>
#include <matroska/KaxSemantic.h>
#include <matroska/KaxTag.h>
#include <matroska/KaxTags.h>
#include <matroska/KaxTracks.h>
#include <matroska/KaxVersion.h>

#include <algorithm>
#include <array>
#include <set>
#include <utility>
#include <vector>
#include <stdexcept>
#include <strings.h>

#include "iso639_table.h"

#ifndef ASFDEMUX_VERSION
#define ASFDEMUX_VERSION "unknown"
#endif

namespace asf_write {

using namespace libebml;
using namespace libmatroska;
namespace ai = asf_inspect;

namespace {

constexpr uint64_t kTimestampScale = 1000000;  // 1 ms: ASF's own unit
// A cluster ends at the next video key frame after this long, or at any
// block once it holds this much; its relative timestamps are 16 bits.
constexpr int64_t kClusterSpanMs = 1000;
constexpr int64_t kClusterMaxSpanMs = 5000;
constexpr uint64_t kClusterMaxBytes = 8u << 20;
constexpr int64_t kCueSpacingMs = 500;        // at most two cue points a second per track
constexpr uint64_t kMaxCuePoints = 1u << 20;  // cues stay bounded in memory
// Chapters and tags are built whole in memory before they are written (a
// master element's size comes first), at about 1 KiB each: capped so that
// a header of a million markers costs megabytes, not hundreds.
constexpr std::size_t kMaxChapters = 10000;
constexpr std::size_t kMaxSimpleTags = 10000;
constexpr uint64_t kSeekHeadSpace = 256;
constexpr uint64_t kTracksSlack = 32;      // room to write the Tracks again, a codec ID longer
constexpr uint16_t kMpegAudioFormatTag = 0x0050;  // six entries need about 100
constexpr uint64_t kVoidHeader = 9;        // its ID and an 8-byte size

// libebml writes through an IOCallback; this one is the Sink. A write
// failure becomes an exception that begin/add/finish turn into error().
class OutputIO : public IOCallback {
public:
    explicit OutputIO(Sink &out) : out_(out) {}
    uint32 read(void *, size_t) override { throw std::runtime_error("the output is not read"); }
    void setFilePointer(int64 offset, seek_mode mode = seek_beginning) override {
        const uint64_t base = mode == seek_beginning ? 0
                              : mode == seek_current ? out_.position()
                                                     : end_;
        if (!out_.seek(base + (uint64_t)offset)) throw std::runtime_error(out_.error());
    }
    size_t write(const void *bytes, size_t length) override {
        if (!out_.write(bytes, length)) throw std::runtime_error(out_.error());
        end_ = std::max(end_, out_.position());
        return length;
    }
    uint64 getFilePointer() override { return out_.position(); }
    void close() override {}
    uint64_t end() const { return end_; }

private:
    Sink &out_;
    uint64_t end_ = 0;
};

// A Void element of exactly `total` bytes (at least 2), written by hand: an
// 8-byte size (a 1-byte one below kVoidHeader) makes the length exact.
void write_void(IOCallback &io, uint64_t total) {
    std::vector<uint8_t> bytes(total, 0);
    bytes[0] = 0xEC;
    if (total < kVoidHeader) {
        bytes[1] = (uint8_t)(0x80 | (total - 2));
    } else {
        const uint64_t size = total - kVoidHeader;
        bytes[1] = 0x01;
        for (int i = 0; i < 7; i++) bytes[2 + i] = (uint8_t)(size >> (8 * (6 - i)));
    }
    io.writeFully(bytes.data(), bytes.size());
}

// True when `data` starts with an MPEG audio frame header of Layer III.
bool starts_layer3_frame(const uint8_t *data, uint64_t size) {
    return data && size >= 4 && data[0] == 0xFF && (data[1] & 0xE0) == 0xE0 &&
           ((data[1] >> 3) & 3) != 1 && ((data[1] >> 1) & 3) == 1;
}

std::string language_tag(const std::string &asf_language) {
    return asf_language.empty() ? std::string("und") : asf_language;
}

// The ISO 639-2 code of the legacy Language element, which players read
// when they do not read LanguageIETF: the tag's primary language ("pt" of
// "pt-BR") in Matroska's bibliographic form, "und" when it has none.
std::string legacy_language(const std::string &asf_language) {
    std::string primary = asf_language.substr(0, asf_language.find_first_of("-_"));
    for (char &c : primary) c = (char)std::tolower((unsigned char)c);
    for (const Iso639Code &code : kIso639Codes)
        if (primary == code.tag) return code.matroska;
    for (const Iso639Code &code : kIso639Codes)
        if (primary == code.matroska) return primary;
    return "und";
}

// Matroska tag names for the ASF attributes that have one; others keep their name.
std::string tag_name_of(const std::string &name) {
    static const std::pair<const char *, const char *> kNames[] = {
        {"Title", "TITLE"},           {"Author", "ARTIST"},
        {"Copyright", "COPYRIGHT"},   {"Description", "DESCRIPTION"},
        {"Rating", "RATING"},         {"WM/AlbumTitle", "ALBUM"},
        {"WM/AlbumArtist", "ALBUM_ARTIST"}, {"WM/Genre", "GENRE"},
        {"WM/Year", "DATE_RELEASED"}, {"WM/TrackNumber", "PART_NUMBER"},
        {"WM/Composer", "COMPOSER"},  {"WM/Publisher", "PUBLISHER"},
        {"WM/EncodedBy", "ENCODED_BY"}, {"WM/Lyrics", "LYRICS"},
        {"WM/ISRC", "ISRC"},
    };
    for (const auto &entry : kNames)
        if (strcasecmp(name.c_str(), entry.first) == 0) return entry.second;
    return name;
}

std::string picture_file_name(const ai::Picture &picture, std::size_t index) {
    const std::string &mime = picture.mime_type;
    const char *extension = mime == "image/png"   ? ".png"
                            : mime == "image/gif" ? ".gif"
                            : mime == "image/bmp" ? ".bmp"
                                                  : ".jpg";
    const std::string base = picture.picture_type == 3 ? "cover" : "picture";
    return base + (index == 0 ? "" : std::to_string(index + 1)) + extension;
}

// Cues whose blocks were never written (a run that failed) are dropped
// before destruction, where libmatroska asserts there are none.
//
// The cue points are written in order of time, then track. KaxCues::Render
// sorts them with std::sort and a comparison that sees only the time (it
// looks for the track directly under the CuePoint, where there is none), so
// points of several tracks at one time would come out in an order of the C++
// library's making, and libstdc++'s (the tool's) and libc++'s (the page's)
// differ.
class Cues : public KaxCues {
public:
    void forget_unwritten() { myTempReferences.clear(); }
    void render_in_order(IOCallback &io) {
        std::vector<EbmlElement *> &points = GetElementList();
        std::stable_sort(points.begin(), points.end(), [](EbmlElement *a, EbmlElement *b) {
            return order_of(*a) < order_of(*b);
        });
        EbmlMaster::Render(io);
    }

private:
    // (time, track) of a CuePoint of one CueTrackPositions, as AddBlockBlob makes them.
    static std::pair<uint64_t, uint64_t> order_of(EbmlElement &element) {
        auto &point = static_cast<KaxCuePoint &>(element);
        auto *time = static_cast<KaxCueTime *>(point.FindFirstElt(EBML_INFO(KaxCueTime)));
        auto *positions =
            static_cast<KaxCueTrackPositions *>(point.FindFirstElt(EBML_INFO(KaxCueTrackPositions)));
        auto *track = positions == nullptr
                          ? nullptr
                          : static_cast<KaxCueTrack *>(positions->FindFirstElt(EBML_INFO(KaxCueTrack)));
        return {time == nullptr ? 0 : time->GetValue(), track == nullptr ? 0 : track->GetValue()};
    }
};

}  // namespace

std::string matroska_codec_id(const ai::Stream &stream) {
    if (stream.type == ai::Stream::Type::video && stream.video) return "V_MS/VFW/FOURCC";
    if (stream.type == ai::Stream::Type::audio && stream.audio) return "A_MS/ACM";
    return "";
}

std::string matroska_cannot_hold(const ai::Stream &stream) {
    if (matroska_codec_id(stream).empty()) {
        using Type = ai::Stream::Type;
        const char *what = stream.type == Type::command           ? "script commands"
                           : stream.type == Type::jfif            ? "JFIF images"
                           : stream.type == Type::degradable_jpeg ? "degradable JPEG images"
                           : stream.type == Type::file_transfer   ? "a file transfer"
                           : stream.type == Type::binary          ? "binary data"
                                                                  : "of an unknown type";
        return std::string("it holds ") + what + ", neither audio nor video";
    }
    const bool video = stream.type == ai::Stream::Type::video;
    const ai::Blob &private_data =
        video ? stream.video->bitmapinfoheader : stream.audio->waveformatex;
    if (!private_data.complete())
        return "its codec data was not kept whole (" + std::to_string(private_data.size) +
               " bytes)";
    // A_MS/ACM and V_MS/VFW/FOURCC tracks are set up from these structures.
    const std::size_t least = video ? 40 : 16;
    if (private_data.bytes.size() < least)
        return std::string("its ") + (video ? "BITMAPINFOHEADER" : "WAVEFORMATEX") + " is " +
               std::to_string(private_data.bytes.size()) + " bytes, less than " +
               std::to_string(least);
    // A track without a size or a rate is one players cannot set up.
    if (video && (stream.video->width == 0 || stream.video->height == 0))
        return "its pictures are " + std::to_string(stream.video->width) + "x" +
               std::to_string(stream.video->height) + " pixels";
    if (!video && stream.audio->samples_per_second == 0) return "its sampling rate is 0 Hz";
    return "";
}

struct MatroskaWriter::State {
    struct Track {
        KaxTrackEntry *entry = nullptr;
        uint64_t uid = 0;
        bool video = false;
        int64_t last_cue_ms = INT64_MIN;
        // How long a block lasts: a video frame from the frame rate, audio
        // from its bytes at the stream's byte rate, at most the shortest
        // step between two of its blocks.
        double frame_ms = 0;
        uint32_t bytes_per_second = 0;
        bool started = false;
        int64_t last_ms = 0;
        int64_t step_ms = 0;
        uint64_t last_size = 0;  // of the block at last_ms

        // The end of the last block: its time plus its length.
        double end_ms() const {
            double length = video && frame_ms > 0 ? frame_ms
                            : !video && bytes_per_second > 0
                                ? 1000.0 * (double)last_size / bytes_per_second
                                : (double)step_ms;
            // A variable bitrate makes the bytes a poor clock: never past a step.
            if (step_ms > 0) length = std::min(length, (double)step_ms);
            return started ? (double)last_ms + length : 0;
        }
        // MPEG audio tagged 0x0050 (Layer 1 or 2), whose first frame may say Layer III.
        bool layer_unknown = false;
    };

    explicit State(Sink &out) : io(out) {}

    OutputIO io;
    EbmlHead head;
    KaxSegment segment;
    uint64_t segment_data_start = 0;
    KaxSeekHead seek_head;
    KaxInfo *info = nullptr;
    uint64_t info_position = 0;
    Cues cues;
    uint64_t cue_points = 0;
    std::array<int, 128> track_of{};  // index into tracks, or -1
    std::vector<Track> tracks;
    bool has_video = false;

    std::unique_ptr<KaxCluster> cluster;
    std::vector<KaxBlockBlob *> blobs;  // of the open cluster
    int64_t cluster_ms = 0;
    uint64_t cluster_bytes = 0;
    bool cluster_has_cues = false;

    int64_t end_ms = 0;  // the latest block time
    double declared_ms = 0;  // Play_Duration less Preroll, from the header
    KaxTracks *tracks_element = nullptr;
    uint64_t tracks_position = 0, tracks_space = 0;  // the Tracks and the Void after them
    uint64_t blocks = 0;

    ~State() {
        drop_cluster();
        cues.forget_unwritten();
    }

    void drop_cluster() {
        if (!cluster) return;
        cluster->ReleaseFrames();
        // The rendered SimpleBlocks belong to their blobs, not to the cluster.
        std::vector<EbmlElement *> &children = cluster->GetElementList();
        for (KaxBlockBlob *blob : blobs) {
            EbmlElement *block = &static_cast<KaxSimpleBlock &>(*blob);
            children.erase(std::remove(children.begin(), children.end(), block), children.end());
            delete blob;
        }
        blobs.clear();
        cluster.reset();
    }

    void flush_cluster() {
        if (!cluster) return;
        cluster->Render(io, cues);
        drop_cluster();
    }

    void open_cluster(int64_t ms) {
        cluster = std::make_unique<KaxCluster>();
        cluster->SetParent(segment);
        cluster->InitTimecode((uint64_t)ms, (int64_t)kTimestampScale);
        cluster_ms = ms;
        cluster_bytes = 0;
    }
};

MatroskaWriter::MatroskaWriter(Sink &out) : state_(std::make_unique<State>(out)), out_(out) {}
MatroskaWriter::~MatroskaWriter() = default;

uint64_t MatroskaWriter::blocks() const { return state_->blocks; }

bool MatroskaWriter::begin(const ai::Model &model, const std::vector<uint8_t> &streams) {
    if (!out_.seekable()) {
        error_ = "Matroska output needs a seekable file, not standard output";
        return false;
    }
    State &s = *state_;
    s.track_of.fill(-1);
    if (!model.properties.broadcast) s.declared_ms = (double)model.properties.duration_ms;
    try {
        GetChild<EDocType>(s.head).SetValue("matroska");
        GetChild<EDocTypeVersion>(s.head).SetValue(4);  // LanguageIETF
        GetChild<EDocTypeReadVersion>(s.head).SetValue(2);
        s.head.Render(s.io, true);

        s.segment.WriteHead(s.io, 8);  // an 8-byte size, set at the end
        s.segment_data_start = s.io.getFilePointer();
        write_void(s.io, kSeekHeadSpace);

        KaxInfo &info = GetChild<KaxInfo>(s.segment);
        s.info = &info;
        GetChild<KaxTimecodeScale>(info).SetValue(kTimestampScale);
        auto &duration = GetChild<KaxDuration>(info);
        duration.SetPrecision(EbmlFloat::FLOAT_64);
        duration.SetValue(0.0);
        GetChild<KaxMuxingApp>(info).SetValueUTF8(std::string("libebml ") +
                                                  EbmlCodeVersion + " + libmatroska " +
                                                  KaxCodeVersion);
        GetChild<KaxWritingApp>(info).SetValueUTF8(std::string("asfdemux ") + ASFDEMUX_VERSION);
        for (const ai::Attribute &a : model.attributes)
            if (a.name == "Title" && a.stream == 0 && !a.value.text.utf8.empty()) {
                GetChild<KaxTitle>(info).SetValueUTF8(a.value.text.utf8);
                break;
            }
        s.info_position = s.io.getFilePointer();
        info.Render(s.io);
        s.seek_head.IndexThis(info, s.segment);

        KaxTracks &tracks = GetChild<KaxTracks>(s.segment);
        bool first_of_kind[2] = {true, true};
        for (const ai::Stream &stream : model.streams) {
            if (std::find(streams.begin(), streams.end(), stream.number) == streams.end())
                continue;
            const std::string codec = matroska_codec_id(stream);
            if (codec.empty() || stream.number == 0) continue;
            const std::string why_not = matroska_cannot_hold(stream);
            if (!why_not.empty()) {
                error_ = "stream " + std::to_string(stream.number) +
                         " cannot be written as a Matroska track: " + why_not;
                return false;
            }
            const bool video = stream.type == ai::Stream::Type::video;
            const ai::Blob &private_data =
                video ? stream.video->bitmapinfoheader : stream.audio->waveformatex;
            KaxTrackEntry &entry = AddNewChild<KaxTrackEntry>(tracks);
            entry.SetGlobalTimecodeScale(kTimestampScale);
            State::Track track;
            track.entry = &entry;
            track.uid = 0x41534600ull + stream.number;  // stable across runs
            track.video = video;
            GetChild<KaxTrackNumber>(entry).SetValue(stream.number);
            GetChild<KaxTrackUID>(entry).SetValue(track.uid);
            GetChild<KaxTrackType>(entry).SetValue(video ? track_video : track_audio);
            GetChild<KaxCodecID>(entry).SetValue(codec);
            if (!private_data.bytes.empty())  // CopyBuffer of nothing would copy from null
                GetChild<KaxCodecPrivate>(entry).CopyBuffer(private_data.bytes.data(),
                                                            (uint32)private_data.bytes.size());
            GetChild<KaxTrackFlagLacing>(entry).SetValue(0);
            GetChild<KaxTrackFlagDefault>(entry).SetValue(first_of_kind[video] ? 1 : 0);
            first_of_kind[video] = false;
            GetChild<KaxTrackLanguage>(entry).SetValue(legacy_language(stream.language));
            if (!stream.language.empty())
                GetChild<KaxLanguageIETF>(entry).SetValue(language_tag(stream.language));
            if (stream.extended && !stream.extended->names.empty() &&
                !stream.extended->names.front().name.utf8.empty())
                GetChild<KaxTrackName>(entry).SetValueUTF8(stream.extended->names.front().name.utf8);
            if (video) {
                KaxTrackVideo &v = GetChild<KaxTrackVideo>(entry);
                GetChild<KaxVideoPixelWidth>(v).SetValue(stream.video->width);
                GetChild<KaxVideoPixelHeight>(v).SetValue(stream.video->height);
                // A frame every 2^64 ns or more (Average_Time_Per_Frame near
                // 2^64) has no default duration: it would not convert.
                if (stream.frame_rate && *stream.frame_rate > 0 &&
                    1e9 / *stream.frame_rate + 0.5 < 18446744073709551616.0) {
                    GetChild<KaxTrackDefaultDuration>(entry).SetValue(
                        (uint64_t)(1e9 / *stream.frame_rate + 0.5));
                    track.frame_ms = 1000.0 / *stream.frame_rate;
                }
                s.has_video = true;
            } else {
                KaxTrackAudio &a = GetChild<KaxTrackAudio>(entry);
                GetChild<KaxAudioSamplingFreq>(a).SetValue(stream.audio->samples_per_second);
                GetChild<KaxAudioChannels>(a).SetValue(std::max<uint16_t>(1, stream.audio->channels));
                if (stream.audio->bits_per_sample != 0)
                    GetChild<KaxAudioBitDepth>(a).SetValue(stream.audio->bits_per_sample);
                track.bytes_per_second = stream.audio->bytes_per_second;
                track.layer_unknown = stream.audio->format_tag == kMpegAudioFormatTag;
            }
            s.track_of[stream.number] = (int)s.tracks.size();
            s.tracks.push_back(track);
        }
        if (s.tracks.empty()) {
            error_ = "the input has no audio or video stream to write";
            return false;
        }
        s.tracks_element = &tracks;
        s.tracks_position = s.io.getFilePointer();
        tracks.Render(s.io);
        s.tracks_space = s.io.getFilePointer() - s.tracks_position + kTracksSlack;
        write_void(s.io, kTracksSlack);
        s.seek_head.IndexThis(tracks, s.segment);

        // Chapters from the markers, at their presentation time less Preroll.
        if (!model.markers.empty()) {
            KaxChapters &chapters = GetChild<KaxChapters>(s.segment);
            KaxEditionEntry &edition = GetChild<KaxEditionEntry>(chapters);
            GetChild<KaxEditionUID>(edition).SetValue(1);
            
            uint64_t uid = 1;
            if (model.markers.size() > kMaxChapters)
                notes_.push_back("markers past the first " + std::to_string(kMaxChapters) +
                                 " left out of the chapters");
            for (const ai::Marker &marker : model.markers) {
                if (uid > kMaxChapters) break;
                KaxChapterAtom &atom = AddNewChild<KaxChapterAtom>(edition);
                
                const uint64_t preroll_100ns = model.properties.preroll_ms * 10000;
                const uint64_t start_100ns = marker.presentation_time_100ns > preroll_100ns
                                                 ? marker.presentation_time_100ns - preroll_100ns
                                                 : 0;
                GetChild<KaxChapterUID>(atom).SetValue(uid++);
                GetChild<KaxChapterTimeStart>(atom).SetValue(start_100ns * 100);
                KaxChapterDisplay &display = GetChild<KaxChapterDisplay>(atom);
                GetChild<KaxChapterString>(display).SetValueUTF8(
                    marker.description.utf8.empty() ? "Marker " + std::to_string(uid - 1)
                                                    : marker.description.utf8);
                GetChild<KaxChapterLanguage>(display).SetValue("und");
            }
            chapters.Render(s.io);
            s.seek_head.IndexThis(chapters, s.segment);
        }

        // Tags: text attributes, of the file or of a written stream.
        KaxTags &tags = GetChild<KaxTags>(s.segment);
        std::vector<uint16_t> targets;
        for (const ai::Attribute &a : model.attributes)
            if (a.value.type != ai::Value::Type::bytes && !a.value.text.utf8.empty() &&
                std::find(targets.begin(), targets.end(), a.stream) == targets.end() &&
                (a.stream == 0 || (a.stream < 128 && s.track_of[a.stream] >= 0)))
                targets.push_back(a.stream);
        
        std::size_t simple_tags = 0, tags_left_out = 0;
        for (uint16_t target : targets) {
            // Made at its first SimpleTag: a Tag without one (all past the
            // cap) fails libebml's mandatory-element assertion.
            KaxTag *tag = nullptr;
            std::set<std::pair<std::string, std::string>> written;  // a value met twice, once
            for (const ai::Attribute &a : model.attributes) {
                if (a.stream != target || a.value.type == ai::Value::Type::bytes ||
                    a.value.text.utf8.empty() ||
                    !written.insert({tag_name_of(a.name), a.value.text.utf8}).second)
                    continue;
                if (simple_tags == kMaxSimpleTags) {
                    tags_left_out++;
                    continue;
                }
                simple_tags++;
                if (!tag) {
                    tag = &AddNewChild<KaxTag>(tags);
                    KaxTagTargets &t = GetChild<KaxTagTargets>(*tag);
                    GetChild<KaxTagTargetTypeValue>(t).SetValue(50);
                    if (target != 0)
                        GetChild<KaxTagTrackUID>(t).SetValue(s.tracks[s.track_of[target]].uid);
                }
                KaxTagSimple &simple = AddNewChild<KaxTagSimple>(*tag);
                
                GetChild<KaxTagName>(simple).SetValueUTF8(tag_name_of(a.name));
                GetChild<KaxTagString>(simple).SetValueUTF8(a.value.text.utf8);
            }
        }
        if (tags_left_out != 0)
            notes_.push_back(std::to_string(tags_left_out) + " tags past the first " +
                             std::to_string(kMaxSimpleTags) + " left out");
        if (!targets.empty()) {
            tags.Render(s.io);
            s.seek_head.IndexThis(tags, s.segment);
        }

        // Pictures (WM/Picture) as attachments.
        std::size_t picture_index = 0;
        KaxAttachments &attachments = GetChild<KaxAttachments>(s.segment);
        
        for (const ai::Picture &picture : model.pictures) {
            if (!picture.data.complete() || picture.data.bytes.empty()) continue;
            KaxAttached &file = AddNewChild<KaxAttached>(attachments);
            
            GetChild<KaxFileName>(file).SetValueUTF8(picture_file_name(picture, picture_index));
            GetChild<KaxMimeType>(file).SetValue(picture.mime_type.empty() ? "image/jpeg"
                                                                           : picture.mime_type);
            if (!picture.description.utf8.empty())
                GetChild<KaxFileDescription>(file).SetValueUTF8(picture.description.utf8);
            GetChild<KaxFileUID>(file).SetValue(++picture_index);
            GetChild<KaxFileData>(file).CopyBuffer(picture.data.bytes.data(),
                                                   (uint32)picture.data.bytes.size());
        }
        if (picture_index != 0) {
            attachments.Render(s.io);
            s.seek_head.IndexThis(attachments, s.segment);
        }
        s.cues.SetGlobalTimecodeScale(kTimestampScale);
    } catch (const std::exception &e) {
        error_ = e.what();
        return false;
    }
    return true;
}

bool MatroskaWriter::add(const ai::MediaObject &object) {
    State &s = *state_;
    const int index = s.track_of[object.stream & 127];
    if (index < 0) return true;
    State::Track &track = s.tracks[(std::size_t)index];
    if (!object.data && object.size != 0) {
        error_ = "the bytes of stream " + std::to_string(object.stream) + " were not kept";
        return false;
    }
    if (object.size > 0xFFFFFFF0u) {
        error_ = "media object " + std::to_string(object.number) + " of stream " +
                 std::to_string(object.stream) + " is too large for a Matroska block";
        return false;
    }
    if (track.layer_unknown) {
        track.layer_unknown = false;
        if (starts_layer3_frame(object.data, object.size) && !relabel_as_mp3((std::size_t)index))
            return false;
    }
    // A presentation time inside the Preroll comes before 0: it is kept, a
    // block's time being relative to a cluster that starts at 0 or later.
    const int64_t ms = std::max<int64_t>(INT16_MIN, object.pts_ms.value_or(s.end_ms));
    try {
        const int64_t span = ms - s.cluster_ms;
        const bool video_key = track.video && object.key_frame;
        const bool starts_cluster =
            !s.cluster || span < -32768 || span > 32767 || span >= kClusterMaxSpanMs ||
            s.cluster_bytes >= kClusterMaxBytes ||
            (span >= kClusterSpanMs && (video_key || !s.has_video));
        if (starts_cluster) {
            s.flush_cluster();
            s.open_cluster(std::max<int64_t>(0, ms));
        }
        auto *blob = new KaxBlockBlob(BLOCK_BLOB_ALWAYS_SIMPLE);
        s.blobs.push_back(blob);
        blob->SetParent(*s.cluster);
        auto *buffer = new DataBuffer(const_cast<binary *>(object.data ? object.data
                                                                       : (const uint8_t *)""),
                                      (uint32)object.size, nullptr, true);
        blob->AddFrameAuto(*track.entry, (uint64_t)ms * kTimestampScale, *buffer, LACING_NONE);
        static_cast<KaxSimpleBlock &>(*blob).SetKeyframe(object.key_frame || !track.video);
        s.cluster->AddBlockBlob(blob);
        // Cue points: video key frames; audio only when there is no video.
        if ((video_key || (!s.has_video && !track.video)) && s.cue_points < kMaxCuePoints &&
            (track.last_cue_ms == INT64_MIN || ms - track.last_cue_ms >= kCueSpacingMs)) {
            s.cues.AddBlockBlob(*blob);
            track.last_cue_ms = ms;
            s.cue_points++;
        }
        s.cluster_bytes += object.size;
        s.end_ms = std::max(s.end_ms, ms);
        if (track.started && ms > track.last_ms &&
            (track.step_ms == 0 || ms - track.last_ms < track.step_ms))
            track.step_ms = ms - track.last_ms;
        if (!track.started || ms >= track.last_ms) {
            track.last_ms = ms;
            track.last_size = object.size;
        }
        track.started = true;
        s.blocks++;
    } catch (const std::exception &e) {
        error_ = e.what();
        return false;
    }
    return true;
}

// Muxers (VLC's) tag MP3 as 0x0050, MPEG Layer 1 or 2: players then decode
// it as such. The frames tell; the Tracks are written again in their place.
bool MatroskaWriter::relabel_as_mp3(std::size_t track) {
    State &s = *state_;
    try {
        GetChild<KaxCodecID>(*s.tracks[track].entry).SetValue("A_MPEG/L3");
        const uint64_t resume = s.io.getFilePointer();
        s.io.setFilePointer((int64)s.tracks_position);
        s.tracks_element->Render(s.io);
        const uint64_t used = s.io.getFilePointer() - s.tracks_position;
        if (used + 2 > s.tracks_space) throw std::runtime_error("no room to write the tracks again");
        write_void(s.io, s.tracks_space - used);
        s.io.setFilePointer((int64)resume);
    } catch (const std::exception &e) {
        error_ = e.what();
        return false;
    }
    return true;
}

bool MatroskaWriter::finish() {
    State &s = *state_;
    try {
        // Players look for a cluster: an input without media gets an empty one.
        if (s.blocks == 0 && !s.cluster) s.open_cluster(0);
        s.flush_cluster();
        if (s.cue_points != 0) {
            s.cues.render_in_order(s.io);
            s.seek_head.IndexThis(s.cues, s.segment);
        }
        const uint64_t end = s.io.getFilePointer();
        // The duration: to the end of the last block. The header's own
        // duration is taken when it falls between the last block's time and
        // that end (players go by it, and it is exact).
        double duration = (double)s.end_ms;
        for (const State::Track &track : s.tracks) duration = std::max(duration, track.end_ms());
        if (s.declared_ms > (double)s.end_ms && s.declared_ms <= duration)
            duration = s.declared_ms;
        GetChild<KaxDuration>(*s.info).SetValue(duration);
        s.io.setFilePointer((int64)s.info_position);
        s.info->Render(s.io);
        // The seek head goes where its space was kept; a Void fills the rest.
        s.io.setFilePointer((int64)s.segment_data_start);
        s.seek_head.Render(s.io);
        const uint64_t used = s.io.getFilePointer() - s.segment_data_start;
        if (used + kVoidHeader > kSeekHeadSpace) throw std::runtime_error("seek head too large");
        write_void(s.io, kSeekHeadSpace - used);
        s.io.setFilePointer((int64)end);
        if (s.segment.ForceSize(end - s.segment_data_start)) s.segment.OverwriteHead(s.io, true);
        s.io.setFilePointer((int64)end);
    } catch (const std::exception &e) {
        error_ = e.what();
        return false;
    }
    return true;
}

}  // namespace asf_write
