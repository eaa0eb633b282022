// The object tree, followed over the input bytes: top-level objects, the
// Header Object's children, the Header Extension's children. It classifies
// inputs the library would take for something else (a first object that is
// not a Header Object, an object whose Size is below 24 or runs past its
// container) and reads what the pass needs of File Properties and the Data
// Object. The pass runs two: one classifies each buffer before the library
// sees it; the other builds the model (lists the objects, keeps each body,
// bounded, for the decoders) over exactly the bytes the library has taken,
// so that the model is the same whatever the read size.
#ifndef ASF_INSPECT_WALKER_H
#define ASF_INSPECT_WALKER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "asf_inspect/model.h"
#include "decode/decode.h"

namespace asf_inspect {

// What the walker tells the pass as it goes.
class WalkerEvents {
public:
    virtual ~WalkerEvents() = default;
    // The Data Object's own header was read (the header is complete). False
    // stops the run.
    virtual bool data_object_starts() = 0;
};

// Where the Data Object and its packets lie.
struct DataLayout {
    bool present = false;
    uint64_t offset = 0;          // input byte of its GUID
    uint64_t size = 0;            // its Size field
    uint64_t packets_offset = 0;  // input byte of the first packet
    uint64_t total_packets = 0;   // its Total_Data_Packets field
    uint64_t bytes_seen = 0;      // packet bytes met so far
    bool complete = false;        // the input reached its end
};

// Damage in the header read past (never in a strict pass): a header object
// the library cannot be let read, its inner lengths taking it past or short
// of its own Size, or a Header Object Size that disagrees with its children,
// which are read instead.
struct HeaderDamage {
    uint64_t offset = 0, end = 0;  // the bytes in question
    uint64_t library_stop = 0;     // the library may not read past this byte
    std::string message;
};

class ObjectWalker {
public:
    static constexpr uint64_t kMaxKeptBody = 16ull << 20;
    static constexpr uint64_t kKeptWhenSpent = 64ull << 10;
    static constexpr uint32_t kMaxNesting = 4;  // containers inside containers

    enum class Role { classify, model };
    // `events` may be NULL; a classifying walker writes nothing to the model.
    ObjectWalker(DecodeContext &context, WalkerEvents *events, Role role);

    // Follows `length` more input bytes. Returns how many of them the library
    // may have: all, or fewer when the walker classified the input (see
    // classification()) or the events said stop (stopped() true).
    std::size_t feed(const uint8_t *bytes, std::size_t length);
    // The input ended: decodes the object left open, with what was kept of it.
    void finish();
    // The run ended with no error or cut: a broadcast Data Object is complete.
    void input_ended_cleanly();

    bool stopped() const { return stopped_; }
    // Bytes followed up to the last object header read whole: an object
    // header still coming may yet classify the input.
    uint64_t settled() const {
        return state_ == State::object_header ? position_ - header_fill_ : position_;
    }
    // Set when the input was classified: not_asf or malformed.
    const std::optional<Outcome> &classification() const { return classification_; }
    // The object header that was classified (24 bytes when malformed).
    const std::array<uint8_t, 24> &classified_header() const { return header_; }
    const DataLayout &data() const { return data_; }
    // The first Data Object met, where the header ends (data() is the latest).
    const DataLayout &first_data() const { return first_data_; }
    // The innermost object the input is inside of at this point, if any.
    struct OpenObject {
        Guid guid{};
        uint64_t offset = 0, size = 0;
        uint32_t depth = 0;  // 1 for a child of the Header Object
    };
    std::optional<OpenObject> open_object() const;
    bool header_seen() const { return header_seen_; }
    // The walk stopped at bytes after the header that are no object.
    bool junk() const { return junk_; }
    const std::vector<HeaderDamage> &header_damage() const { return header_damage_; }
    // The byte the library may not read past, at the first header damage.
    const std::optional<uint64_t> &library_stop() const { return library_stop_; }
    // Goes on at a top-level object at input byte `position` (bytes before
    // it are not followed).
    void resume_at(uint64_t position);

private:
    enum class State { object_header, preamble, body, data, broadcast_data };
    struct Container {
        uint64_t end = 0;           // input byte just past it
        uint32_t child_depth = 0;   // depth of its children
        int64_t node = -1;
        OpenObject object;
        bool by_children = false;  // a Header Object whose Size is not its end
        std::size_t damage = 0;    // then its entry in header_damage_
    };
    struct Current {
        Guid guid{};
        uint64_t offset = 0, size = 0;
        uint32_t depth = 0;
        int64_t node = -1;
        uint64_t body_left = 0;   // body bytes still to come
        uint64_t keep_left = 0;   // of which still to keep
        bool container = false;
        bool data = false;
    };

    // Returns false when the object stops the walk (classified).
    bool begin_object();
    void begin_body();
    void end_object();
    void decode_body();
    void close_containers();
    int64_t list(const Current &object);
    void read_file_properties();
    bool header_read_by_children();
    bool lengths_checked() const;
    // Damage is read past in the header only: a Header Object after the
    // Data Object is read as the library reads it.
    bool header_read_past() const { return !context_.options.strict && !first_data_.present; }
    void check_inner_lengths();
    void header_damaged(HeaderDamage damage);
    void classify(Outcome::Kind kind, uint64_t offset, std::string message);
    std::string hex_of_header() const;

    DecodeContext &context_;
    WalkerEvents *events_;
    const Role role_;
    FileProperties own_properties_;  // the classifying walker's
    FileProperties &properties_;
    std::optional<Outcome> classification_;
    State state_ = State::object_header;
    uint64_t position_ = 0;  // input byte of the next byte fed
    bool stopped_ = false;
    bool header_seen_ = false;
    bool first_object_ = true;
    bool junk_ = false;

    std::array<uint8_t, 24> header_{};
    std::size_t header_fill_ = 0;
    std::array<uint8_t, 26> preamble_{};
    std::size_t preamble_need_ = 0, preamble_fill_ = 0;

    Current object_;
    std::vector<Container> containers_;
    std::vector<uint8_t> body_;
    DataLayout data_, first_data_;
    std::vector<HeaderDamage> header_damage_;
    std::optional<uint64_t> library_stop_;
};

}  // namespace asf_inspect

#endif
