#include "walker.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "asf_inspect/names.h"
#include "stored.h"

namespace asf_inspect {

namespace {

constexpr uint64_t kObjectHeader = 24;
// Bytes between a container's object header and its first child.
constexpr std::size_t kHeaderObjectPreamble = 6;      // Number_of_Header_Objects, 2 reserved
constexpr std::size_t kHeaderExtensionPreamble = 22;  // reserved GUID and WORD, data size
// The Data Object's own header: File_ID, Total_Data_Packets, Reserved.
constexpr std::size_t kDataObjectPreamble = 26;
constexpr std::size_t kFilePropertiesBody = 80;
// The body bytes that hold every inner length the library reads a header
// object by (those of an audio Stream Properties Object are the last).
constexpr std::size_t kLengthsPrefix = 72;

bool is(const Guid &guid, const uint8_t (&constant)[16]) {
    return std::memcmp(guid.data(), constant, 16) == 0;
}

}  // namespace

ObjectWalker::ObjectWalker(DecodeContext &context, WalkerEvents *events, Role role)
    : context_(context), events_(events), role_(role),
      properties_(role == Role::model ? context.model.properties : own_properties_) {}

void ObjectWalker::classify(Outcome::Kind kind, uint64_t offset, std::string message) {
    Outcome outcome;
    outcome.kind = kind;
    outcome.offset = offset;
    outcome.message = std::move(message);
    classification_ = std::move(outcome);
    stopped_ = true;
}

std::size_t ObjectWalker::feed(const uint8_t *bytes, std::size_t length) {
    const uint64_t start = position_;
    std::size_t i = 0;
    while (i < length && !stopped_) {
        const std::size_t available = length - i;
        switch (state_) {
        case State::object_header: {
            const std::size_t take = std::min(available, header_.size() - header_fill_);
            std::memcpy(header_.data() + header_fill_, bytes + i, take);
            header_fill_ += take;
            i += take;
            position_ += take;
            if (first_object_ && std::memcmp(header_.data(), kHeaderObjectGuid,
                                             std::min<std::size_t>(header_fill_, 16)) != 0) {
                const std::string looks_like = input_format(header_.data(), header_fill_);
                classify(Outcome::Kind::not_asf, 0,
                         "not an ASF stream: the input " +
                             (looks_like.empty() ? std::string()
                                                 : "looks like " + looks_like + ": it ") +
                             "starts with " +
                             (header_fill_ >= 16 ? "GUID " + guid_text(header_.data())
                                                 : "bytes " + hex_of_header()) +
                             ", not a Header Object (at byte 0)");
                classification_->looks_like = looks_like;
                return 0;
            }
            if (header_fill_ < header_.size()) break;
            header_fill_ = 0;
            if (!begin_object()) {
                // The library gets the bytes before the object that broke the walk.
                return object_.offset > start ? (std::size_t)(object_.offset - start) : 0;
            }
            break;
        }
        case State::preamble: {
            const std::size_t take = std::min(available, preamble_need_ - preamble_fill_);
            std::memcpy(preamble_.data() + preamble_fill_, bytes + i, take);
            preamble_fill_ += take;
            i += take;
            position_ += take;
            object_.body_left -= take;
            if (preamble_fill_ == preamble_need_) begin_body();
            break;
        }
        case State::body: {
            const std::size_t take = (std::size_t)std::min<uint64_t>(available, object_.body_left);
            const std::size_t keep = (std::size_t)std::min<uint64_t>(take, object_.keep_left);
            grow_within(body_, body_.size() + keep, kMaxKeptBody);
            body_.insert(body_.end(), bytes + i, bytes + i + keep);
            object_.keep_left -= keep;
            object_.body_left -= take;
            i += take;
            position_ += take;
            if (object_.body_left == 0) end_object();
            break;
        }
        case State::data: {
            const std::size_t take = (std::size_t)std::min<uint64_t>(available, object_.body_left);
            object_.body_left -= take;
            data_.bytes_seen += take;
            i += take;
            position_ += take;
            if (object_.body_left == 0) {
                data_.complete = true;
                end_object();
            }
            break;
        }
        case State::broadcast_data:
            // A broadcast Data Object runs to the end of the input.
            data_.bytes_seen += available;
            position_ += available;
            i = length;
            break;
        }
    }
    return i;
}

std::string ObjectWalker::hex_of_header() const {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t k = 0; k < header_fill_ && k < 16; k++) {
        text += digits[header_[k] >> 4];
        text += digits[header_[k] & 15];
    }
    return text;
}

bool ObjectWalker::begin_object() {
    Current object;
    std::memcpy(object.guid.data(), header_.data(), 16);
    object.offset = position_ - kObjectHeader;
    object.size = le64(header_.data() + 16);
    object.depth = containers_.empty() ? 0 : containers_.back().child_depth;
    object_ = object;
    first_object_ = false;
    if (header_read_past() && containers_.size() == 1) header_read_by_children();

    const bool broadcast = properties_.present && properties_.broadcast;
    object_.data = object_.depth == 0 && is(object_.guid, kDataObjectGuid);
    // Past the header, bytes that are no object: an Unknown whose Size runs
    // past the File_Size. Read past damage, the walk stops there (the pass
    // looks for the Data Object after them); strict, the library skips it.
    if (!context_.options.strict && object_.depth == 0 && header_seen_ && !object_.data &&
        properties_.present && !broadcast && properties_.file_size > object_.offset &&
        object_.size > properties_.file_size - object_.offset &&
        object_name(object_.guid.data()) == "Unknown") {
        object_.node = list(object_);
        junk_ = true;
        classify(Outcome::Kind::malformed, object_.offset,
                 "malformed: the Unknown object at byte " + std::to_string(object_.offset) +
                     " has Size " + std::to_string(object_.size) + ", past the File_Size of " +
                     std::to_string(properties_.file_size) + " bytes");
        return false;
    }
    // A broadcast Data Object's Size is not used: it runs to the end.
    if (object_.size < kObjectHeader && !(object_.data && broadcast)) {
        object_.node = list(object_);
        if (object_.node >= 0) context_.model.objects[(std::size_t)object_.node].complete = false;
        classify(Outcome::Kind::malformed, object_.offset,
                 "malformed: the object at byte " + std::to_string(object_.offset) + " has Size " +
                     std::to_string(object_.size) + ", smaller than its own header");
        return false;
    }
    // A child that runs past the end of its container: the library would
    // read on into what follows and call the input cut short.
    if (!containers_.empty() && object_.size > containers_.back().end - object_.offset) {
        const Container &parent = containers_.back();
        object_.node = list(object_);
        classify(Outcome::Kind::malformed, object_.offset,
                 "malformed: the object at byte " + std::to_string(object_.offset) + " has Size " +
                     std::to_string(object_.size) + ", past the end of the " +
                     object_name(parent.object.guid.data()) + " at byte " +
                     std::to_string(parent.object.offset) + " (its Size " +
                     std::to_string(parent.object.size) + " ends at byte " +
                     std::to_string(parent.end) + ")");
        return false;
    }
    object_.body_left = object_.size - kObjectHeader;
    if (object_.depth == 0 && is(object_.guid, kHeaderObjectGuid)) {
        header_seen_ = true;
        object_.container = true;
        preamble_need_ = kHeaderObjectPreamble;
    } else if (object_.depth >= 1 && is(object_.guid, kHeaderExtensionGuid) &&
               containers_.size() < kMaxNesting) {
        object_.container = true;
        preamble_need_ = kHeaderExtensionPreamble;
    } else if (object_.data) {
        preamble_need_ = kDataObjectPreamble;
    } else {
        preamble_need_ = 0;
    }
    object_.node = list(object_);
    // A body shorter than its container preamble is kept as a plain body;
    // the library's own checks say what is wrong with it.
    if (preamble_need_ > object_.body_left) {
        object_.container = object_.data = false;
        preamble_need_ = 0;
    }
    if (object_.data && broadcast) object_.body_left = UINT64_MAX;
    preamble_fill_ = 0;
    if (preamble_need_ > 0) {
        state_ = State::preamble;
        return true;
    }
    begin_body();
    return true;
}

int64_t ObjectWalker::list(const Current &object) {
    if (role_ == Role::classify) return -1;
    Model &model = context_.model;
    if (model.objects.size() >= context_.options.max_listed_objects) {
        model.objects_not_listed++;
        return -1;
    }
    ObjectNode node;
    node.guid = object.guid;
    node.name = object_name(object.guid.data());
    node.offset = object.offset;
    node.size = object.size;
    node.depth = object.depth;
    node.parent = containers_.empty() ? -1 : containers_.back().node;
    node.known = node.name != "Unknown";
    node.complete = false;  // until its last byte is met
    // Bounded by its count cap, the listing is not charged to the budget:
    // decoded values filling it must not hide the tree.
    model.objects.push_back(std::move(node));
    return (int64_t)model.objects.size() - 1;
}

void ObjectWalker::begin_body() {
    if (object_.container) {
        containers_.push_back({object_.offset + object_.size, object_.depth + 1, object_.node,
                               {object_.guid, object_.offset, object_.size, object_.depth}});
        state_ = State::object_header;
        // An empty container ends at once.
        close_containers();
        return;
    }
    if (object_.data) {
        data_.present = true;
        data_.offset = object_.offset;
        data_.size = object_.size;
        data_.packets_offset = position_;
        data_.total_packets = le64(preamble_.data() + 16);
        if (!first_data_.present) first_data_ = data_;
        const bool broadcast = properties_.broadcast;
        state_ = broadcast ? State::broadcast_data : State::data;
        if (events_ && !events_->data_object_starts()) stopped_ = true;
        if (!broadcast && object_.body_left == 0) {
            data_.complete = true;
            end_object();
        }
        return;
    }
    // Bodies are kept up to a cap and never reserved by their declared size.
    // A kept body lives only until it is decoded (what the decoders keep of
    // it is charged to the budget), so even with the budget spent the start
    // of each body is kept: small objects such as Stream Properties decode.
    object_.keep_left = std::min<uint64_t>(
        {object_.body_left, kMaxKeptBody,
         std::max<uint64_t>(context_.budget.remaining(), kKeptWhenSpent)});
    // Classifying needs only File Properties (broadcast or not) and the
    // fields that say how much of a header object the library reads.
    if (role_ == Role::classify)
        object_.keep_left = is(object_.guid, kFilePropertiesGuid)
                                ? std::min<uint64_t>(object_.body_left, kFilePropertiesBody)
                            : lengths_checked() ? std::min<uint64_t>(object_.body_left, kLengthsPrefix)
                                                : 0;
    body_.clear();
    state_ = State::body;
    if (object_.body_left == 0) end_object();
}

void ObjectWalker::end_object() {
    if (object_.node >= 0) context_.model.objects[(std::size_t)object_.node].complete = true;
    if (lengths_checked()) check_inner_lengths();
    if (!object_.data) decode_body();
    state_ = State::object_header;
    close_containers();
}

void ObjectWalker::decode_body() {
    // File Properties count inside the header only, the last one read
    // winning, as the library reads them: both walkers then go by the same.
    const bool properties = is(object_.guid, kFilePropertiesGuid);
    if (properties && object_.depth >= 1) read_file_properties();
    if (role_ == Role::classify || (properties && object_.depth == 0)) {
        body_.clear();
        return;
    }
    ObjectBody body;
    body.guid = object_.guid.data();
    body.body = body_.data();
    body.kept = body_.size();
    body.size = object_.size - kObjectHeader;
    body.offset = object_.offset;
    body.depth = object_.depth;
    const bool known = decode_object(body, context_);
    if (object_.node >= 0) {
        ObjectNode &node = context_.model.objects[(std::size_t)object_.node];
        node.known = known;
    }
    body_.clear();
    if (body_.capacity() > (1u << 20)) body_.shrink_to_fit();
}

void ObjectWalker::header_damaged(HeaderDamage damage) {
    library_stop_ = library_stop_ ? std::min(*library_stop_, damage.library_stop) : damage.library_stop;
    header_damage_.push_back(std::move(damage));
}

// A child of the Header Object that runs past its end, or the Data Object
// inside it: the Header Object's Size is not where its children end. Read
// past damage, known children that end within the file are read on, up to
// the Data Object, where the header ends.
bool ObjectWalker::header_read_by_children() {
    Container &header = containers_.front();
    if (!is(header.object.guid, kHeaderObjectGuid)) return false;
    const bool past = object_.size > header.end - object_.offset;
    if (!past && !header.by_children) return false;
    const uint64_t declared_end = header.object.offset + header.object.size;
    const std::string size_text = "the ASF_Header_Object at byte " + std::to_string(header.object.offset) +
                                  " has Size " + std::to_string(header.object.size) + ", which ends at byte " +
                                  std::to_string(declared_end);
    if (is(object_.guid, kDataObjectGuid)) {
        const std::string children = "its children end at byte " + std::to_string(object_.offset) +
                                     ", where the Data Object starts: read by its children";
        if (header.by_children) {
            HeaderDamage &damage = header_damage_[header.damage];
            damage.end = std::max(damage.end, object_.offset);
            damage.message += "; " + children;
        } else {
            HeaderDamage damage;
            damage.offset = std::min(declared_end, object_.offset);
            damage.end = std::max(declared_end, object_.offset);
            damage.library_stop = object_.offset;
            damage.message = size_text + ", but " + children;
            header_damaged(std::move(damage));
        }
        if (header.node >= 0) context_.model.objects[(std::size_t)header.node].complete = true;
        containers_.pop_back();
        object_.depth = 0;
        return true;
    }
    if (!past || object_name(object_.guid.data()) == "Unknown") return false;
    if (properties_.present && !properties_.broadcast &&
        (object_.offset >= properties_.file_size || object_.size > properties_.file_size - object_.offset))
        return false;
    HeaderDamage damage;
    damage.offset = declared_end;
    damage.end = object_.offset + object_.size;
    damage.library_stop = object_.offset;
    damage.message = size_text + ", inside the " + object_name(object_.guid.data()) + " at byte " +
                     std::to_string(object_.offset) + " of Size " + std::to_string(object_.size);
    header.by_children = true;
    header.end = UINT64_MAX;
    header.damage = header_damage_.size();
    header_damaged(std::move(damage));
    return true;
}

// The header objects the library reads by their inner lengths (it passes
// the others by their Size): read past damage, each is checked before the
// library may read past its end.
bool ObjectWalker::lengths_checked() const {
    if (!header_read_past() || containers_.empty() || object_.data) return false;
    const std::string name = object_name(object_.guid.data());
    return name == "ASF_Stream_Properties_Object" || name == "ASF_Stream_Bitrate_Properties_Object" ||
           name == "ASF_Bitrate_Mutual_Exclusion_Object";
}

// How many body bytes the library reads of the object by its inner lengths:
// when that is not its Size, the object is set aside (the library would read
// on into what follows, or fail its last check).
void ObjectWalker::check_inner_lengths() {
    const std::string name = object_name(object_.guid.data());
    const uint64_t size = object_.size - kObjectHeader;
    const uint8_t *b = body_.data();
    const std::size_t kept = body_.size();
    std::string lengths;
    uint64_t reads = 0;
    auto length = [&](const char *field, std::size_t at, unsigned width) -> uint64_t {
        if (at + width > kept) return 0;  // past the body: the reading runs past it anyway
        const uint64_t value = width == 2 ? le16(b + at) : le32(b + at);
        lengths += (lengths.empty() ? "" : ", ") + std::string(field) + " " + std::to_string(value);
        return value;
    };
    std::string stream;
    if (name == "ASF_Stream_Properties_Object") {
        if (size < 54) return;  // the library's own first check fails
        stream = " (stream " + std::to_string(le16(b + 48) & 0x7F) + ")";
        const std::string type = guid_value_name(b);
        const uint64_t correction = length("Error_Correction_Data_Length", 44, 4);
        if (type == "audio") {
            reads = 72 + length("Codec_Specific_Data_Size", 70, 2) + correction;
        } else if (type == "video") {
            const uint64_t bitmap = length("Bitmap_Format_Data_Size", 65, 4);
            if (kept >= 69 && bitmap < 40) return;  // the library's own check fails
            reads = 65 + std::max<uint64_t>(bitmap, 40) + correction;
        } else {
            reads = 54 + length("Type_Specific_Data_Length", 40, 4) + correction;
        }
    } else if (name == "ASF_Stream_Bitrate_Properties_Object") {
        reads = 2 + 6 * length("Bitrate_Records_Count", 0, 2);
    } else {
        reads = 18 + 2 * length("Stream_Numbers_Count", 16, 2);
    }
    if (reads == size) return;
    HeaderDamage damage;
    damage.offset = object_.offset;
    damage.end = object_.offset + object_.size;
    damage.library_stop = damage.end;
    damage.message = "the " + name + " at byte " + std::to_string(object_.offset) + stream + ": " +
                     (lengths.empty() ? std::string("its fields") : lengths) + " take " +
                     std::to_string(reads) + " bytes of a body of " + std::to_string(size) +
                     " (Size " + std::to_string(object_.size) + "): set aside";
    header_damaged(std::move(damage));
}

void ObjectWalker::read_file_properties() {
    FileProperties &p = properties_;
    if (body_.size() < kFilePropertiesBody) return;
    const uint8_t *b = body_.data();
    p.present = true;
    std::memcpy(p.file_id.data(), b, 16);
    p.file_size = le64(b + 16);
    p.creation_date_100ns = le64(b + 24);
    p.data_packets_count = le64(b + 32);
    p.play_duration_100ns = le64(b + 40);
    p.send_duration_100ns = le64(b + 48);
    p.preroll_ms = le64(b + 56);
    const uint32_t flags = le32(b + 64);
    p.broadcast = (flags & 1) != 0;
    p.seekable = (flags & 2) != 0;
    p.minimum_packet_size = le32(b + 68);
    p.maximum_packet_size = le32(b + 72);
    p.maximum_bitrate = le32(b + 76);
}

void ObjectWalker::close_containers() {
    while (!containers_.empty() && position_ >= containers_.back().end) {
        const Container done = containers_.back();
        containers_.pop_back();
        if (done.node >= 0) context_.model.objects[(std::size_t)done.node].complete = true;
    }
}

std::optional<ObjectWalker::OpenObject> ObjectWalker::open_object() const {
    if (state_ != State::object_header)
        return OpenObject{object_.guid, object_.offset, object_.size, object_.depth};
    if (header_fill_ > 0) {
        // Inside an object header: its GUID and Size are not all there yet.
        OpenObject partial;
        partial.offset = position_ - header_fill_;
        return partial;
    }
    if (!containers_.empty()) return containers_.back().object;
    return std::nullopt;
}

void ObjectWalker::resume_at(uint64_t position) {
    classification_.reset();
    stopped_ = junk_ = false;
    state_ = State::object_header;
    header_fill_ = 0;
    position_ = position;
    containers_.clear();
    body_.clear();
}

void ObjectWalker::input_ended_cleanly() {
    if (state_ == State::broadcast_data && object_.node >= 0)
        context_.model.objects[(std::size_t)object_.node].complete = true;
}

void ObjectWalker::finish() {
    if (stopped_) return;
    if (state_ == State::body) {
        decode_body();  // what was kept of it; its node stays incomplete
    }
}

}  // namespace asf_inspect
