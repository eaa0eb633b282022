// The Data Object: its header, the framing of every data packet, and the
// payloads inside, delivered to `payload` as chunks of the caller's buffers.
//
// This is the hot path. The packets are read through a cursor: the reader's
// view of the current buffer held in locals, so that a field that lies in the
// buffer costs a compare and a load. Whatever may call `read`, a callback or
// the failure channel first puts the position back into the state and takes
// the view again afterwards, so `read` is called at exactly the points the
// byte-by-byte reader would call it and every offset comes out the same. The
// packet and payload layout is written once, over two reader policies (see
// in_buffer_reader): the whole-packet case and the general case are two
// instantiations of it.
#include <cstring>

#include "asf_demux_private.h"

// GCC's vectoriser packs pairs of the cursor's fields into vector registers,
// which the `payload` call then saves and restores: about 5 instructions a
// packet more in the packet loop.
#if defined(__GNUC__) && !defined(__clang__)
#define PACKET_LOOP __attribute__((optimize("no-tree-slp-vectorize")))
#else
#define PACKET_LOOP
#endif

static const char kUnit[] = "asf_data";
static const char kFunction[] = "parse_ASF_Data_Object";

#define REQUIRE(condition, text) require(state, (condition), kUnit, kFunction, (text))

// The packet code is inlined whole into the packet loop, so that the cursor
// lives in registers.
#define PACKET_CODE __attribute__((always_inline)) static inline

// Everything is kept relative to the end of the buffer, so that taking a
// field changes one variable, `offset`, the field lies at `end + offset` (an
// address the processor forms for free) and its test compares `offset` with
// a constant.
struct cursor {
    asf_demux_state *state;
    const uint8_t *end;     // buffer + end_at; used only while offset <= 0
    uint64_t end_at;        // position_in_buffer - offset
    uint64_t end_position;  // position_in_object - offset (mod 2^64)
    int64_t offset;         // minus the bytes left; 1 when position_in_buffer > buffer_size
};

PACKET_CODE uint64_t position(const cursor &c) { return c.end_position + (uint64_t)c.offset; }

// Takes the view of the state's buffer, with `position_in_object` as it now is.
PACKET_CODE void take_view(cursor &c, uint64_t position_in_object) {
    const asf_demux_state *state = c.state;
    const uint64_t at = state->position_in_buffer;
    const uint64_t size = state->buffer_size;
    // A position past the end sends every read to the reader's own check.
    c.offset = ASF_UNLIKELY(at > size)                         ? 1
               : ASF_UNLIKELY(size - at > (uint64_t)INT64_MAX) ? -INT64_MAX
                                                               : -(int64_t)(size - at);
    c.end_at = at - (uint64_t)c.offset;
    c.end = state->buffer + (c.offset <= 0 ? c.end_at : 0);
    c.end_position = position_in_object - (uint64_t)c.offset;
}

PACKET_CODE void put_back(const cursor &c) {
    c.state->position_in_buffer = c.end_at + (uint64_t)c.offset;
}

PACKET_CODE const uint8_t *here(const cursor &c) { return c.end + c.offset; }

// Whether the next `length` bytes (less than 2^62) lie in the buffer.
PACKET_CODE bool fits(const cursor &c, uint64_t length) {
    return c.offset <= -(int64_t)length;
}

PACKET_CODE void advance(cursor &c, uint64_t length) { c.offset += (int64_t)length; }

#define CHECK(condition, text)                               \
    do {                                                     \
        if (ASF_UNLIKELY(!(condition))) {                    \
            put_back(c);                                     \
            format_error(c.state, kUnit, kFunction, (text)); \
        }                                                    \
    } while (0)

// A field that is not wholly in the buffer: byte by byte through the reader.
// Out of line and by value, so that the cursor of the packet loop stays in
// registers.
__attribute__((noinline)) static cursor field_across_buffers(cursor c, unsigned width,
                                                             uint64_t *value) {
    put_back(c);
    uint64_t position_in_object = position(c);
    *value = LE_get(c.state, &position_in_object, width);
    take_view(c, position_in_object);
    return c;
}

__attribute__((noinline)) static cursor skip_across_buffers(cursor c, uint64_t length) {
    put_back(c);
    uint64_t position_in_object = position(c);
    BYTES_skip(c.state, &position_in_object, length);
    take_view(c, position_in_object);
    return c;
}

// ---- The two readers of the packet layout ----
//
// The packet and payload layout below is written once, over a reader policy:
// in_buffer_reader takes each field straight from the buffer without a test,
// for a stretch that the caller has found to lie in the buffer (no callback
// may come between that test and the reads); refilling_reader tests each
// field and run, and reads what the buffer does not hold through the input
// reader, which calls `read`. crossing_reader is the refilling reader for the
// single payload of a packet that is not whole in the buffer, whose data
// mostly does run into the next buffer: its way there is not marked cold.
struct in_buffer_reader {
    static constexpr bool checked = false;
    static constexpr bool crossing_is_rare = true;
};
struct refilling_reader {
    static constexpr bool checked = true;
    static constexpr bool crossing_is_rare = true;
};
struct crossing_reader {
    static constexpr bool checked = true;
    static constexpr bool crossing_is_rare = false;
};

// An unsigned little-endian field of `width` bytes (0, 1, 2, 4 or 8).
template <class Reader>
PACKET_CODE uint64_t field(cursor &c, unsigned width) {
    if (!Reader::checked || ASF_LIKELY(fits(c, width))) {
        const uint64_t value = LE_load(here(c), width);
        advance(c, width);
        return value;
    }
    uint64_t value;
    c = field_across_buffers(c, width, &value);
    return value;
}

// A field whose width is given by a 2-bit length type other than 0: one,
// two or four bytes.
template <class Reader>
PACKET_CODE uint64_t field_of_type(cursor &c, unsigned code) {
    return code == 3 ? field<Reader>(c, 4) : field<Reader>(c, code);
}

template <class Reader>
PACKET_CODE void skip(cursor &c, uint64_t length) {
    if (!Reader::checked || ASF_LIKELY(fits(c, length))) {
        advance(c, length);
        return;
    }
    c = skip_across_buffers(c, length);
}

// What the payload stage needs to know of the packet it reads.
struct packet_framing {
    uint64_t start_of_packet;
    uint64_t end_of_framing;  // position_in_object after Duration
    uint64_t end_of_packet;  // start_of_packet + Packet_Length
    uint32_t Packet_Length;
    uint32_t Padding_Length;
    unsigned Padding_Length_Type;
    unsigned Offset_Into_Media_Object_Length_Type;
    unsigned Multiple_Payloads_Present;
};

struct payload_header {
    uint8_t stream;  // the stream number byte: Stream_Number in bits 0-6, Key_Frame in bit 7
    uint32_t Media_Object_Number;
    uint32_t Offset_Into_Media_Object;
    uint32_t Replicated_Data_Length;
};

PACKET_CODE uint32_t Stream_Number_of(const payload_header *header) {
    return header->stream & 0x7Fu;
}
PACKET_CODE uint32_t Key_Frame_of(const payload_header *header) { return header->stream >> 7u; }

typedef decltype(asf_demux_callbacks::payload) payload_function;

// What `payload` is told with every chunk of one run.
struct payload_run {
    asf_demux_state *state;
    void *user_context;
    payload_function payload;
    uint32_t Stream_Number;
    uint32_t Key_Frame;
    uint32_t Media_Object_Number;
    uint32_t Presentation_Time;
    uint32_t Presentation_Time_Present;
};

static void payload_chunk(const void *context, const uint8_t *chunk, uint64_t chunk_length) {
    const payload_run *run = static_cast<const payload_run *>(context);
    const int32_t result =
        run->payload(run->user_context, run->Stream_Number, chunk, (uint32_t)chunk_length,
                     run->Key_Frame, run->Media_Object_Number, 1,
                     run->Presentation_Time, run->Presentation_Time_Present);
    if (result != 0) end_run(run->state, result);
}

// A payload run that crosses buffers (or is empty): the reader's BYTES_split
// loop. Out of line, like field_across_buffers, so that it has the registers
// to itself and the packet loop keeps its own.
__attribute__((noinline, hot)) static cursor deliver_across_buffers(cursor c,
                                                                    const payload_run *run,
                                                                    uint64_t length) {
    put_back(c);
    uint64_t position_in_object = position(c);
    BYTES_split_each<payload_chunk>(c.state, &position_in_object, length, run);
    take_view(c, position_in_object);
    return c;
}

// The way into deliver_across_buffers, marked cold so that the packet loop
// gives its registers to the common case; the loop itself stays fast.
__attribute__((noinline, cold)) static cursor deliver_across_buffers_cold(cursor c,
                                                                         const payload_run *run,
                                                                         uint64_t length) {
    return deliver_across_buffers(c, run, length);
}

// After a chunk delivered from the buffer: the check that BYTES_split makes
// when its loop goes on after a chunk, and a new view of the buffer. Reached
// only when the `read` callback kept the addresses of the buffer variables
// and the `payload` callback changed them through those.
__attribute__((noinline, cold)) static cursor after_buffer_change(cursor c) {
    require_position_in_buffer(c.state, "BYTES_split");
    take_view(c, position(c));
    return c;
}

// Delivers `length` bytes (less than 2^32) of payload data to `payload`,
// chunk by chunk, or skips them when the slot is empty. A non-zero result
// ends the run.
template <class Reader>
PACKET_CODE void deliver(cursor &c, uint64_t length, const payload_header *header,
                         uint32_t Media_Object_Number, uint32_t Presentation_Time,
                         uint32_t Presentation_Time_Present) {
    asf_demux_state *state = c.state;
    const payload_function payload = state->callbacks->payload;
    if (!payload) {
        skip<Reader>(c, length);
        return;
    }
    if (!Reader::checked || ASF_LIKELY(length != 0 && fits(c, length))) {
        // An empty run makes no call, and BYTES_split's check cannot fail
        // before the first call: the view was taken from the state.
        if (!Reader::checked && length == 0) return;
        const uint8_t *chunk = here(c);
        advance(c, length);
        put_back(c);
        const int32_t result =
            payload(state->user_context, Stream_Number_of(header), chunk, (uint32_t)length,
                    Key_Frame_of(header), Media_Object_Number, 1, Presentation_Time,
                    Presentation_Time_Present);
        if (result != 0) end_run(state, result);
        // The buffer of the view is end - end_at: the chunk was in it.
        if (ASF_UNLIKELY(state->buffer != c.end - c.end_at || state->buffer_size != c.end_at))
            c = after_buffer_change(c);
        return;
    }
    const payload_run run = {state,
                             state->user_context,
                             payload,
                             Stream_Number_of(header),
                             Key_Frame_of(header),
                             Media_Object_Number,
                             Presentation_Time,
                             Presentation_Time_Present};
    if (Reader::crossing_is_rare)
        c = deliver_across_buffers_cold(c, &run, length);
    else
        c = deliver_across_buffers(c, &run, length);
}

// At most 7 bytes: stream number, media object number, offset, replicated data length.
#define PAYLOAD_HEADER_MAXIMUM 7

template <class Reader>
PACKET_CODE void read_payload_header(cursor &c, const packet_framing *packet,
                                     payload_header *header) {
    const uint8_t stream = (uint8_t)field<Reader>(c, 1);
    header->stream = stream;
    header->Media_Object_Number = (uint32_t)field<Reader>(c, 1);
    header->Offset_Into_Media_Object =
        (uint32_t)field_of_type<Reader>(c, packet->Offset_Into_Media_Object_Length_Type);
    header->Replicated_Data_Length = (uint32_t)field<Reader>(c, 1);
}

static const char kRoomBeforePadding[] =
    "position_in_object - start_of_packet <= Packet_Length - Padding_Length";

// The packet's room is checked once after the framing and again after a
// single payload's header. The whole-packet case leaves out the first test:
// the second cannot pass where the first fails, and no byte it reads in
// between leaves the buffer. So every failure on the way first asks whether
// the framing already reached past the padding, and then names the framing's
// end, where the first test stands. The values come by value, so that the
// packet's record stays in registers.
__attribute__((noinline, cold, noreturn)) static void fail_at(cursor c, uint64_t start_of_packet,
                                                             uint64_t end_of_framing,
                                                             uint64_t before_padding,
                                                             const char *condition) {
    if (end_of_framing - start_of_packet > before_padding) {
        c.offset -= (int64_t)(position(c) - end_of_framing);
        condition = kRoomBeforePadding;
    }
    put_back(c);
    format_error(c.state, kUnit, kFunction, condition);
}

PACKET_CODE void fail_at(cursor &c, const packet_framing *packet, const char *condition) {
    fail_at(c, packet->start_of_packet, packet->end_of_framing,
            (uint64_t)(packet->Packet_Length - packet->Padding_Length), condition);
}

// A single payload runs up to the padding; its length is derived from the
// packet's, so the fields read so far must not already reach past that point.
// Returns the bytes left before the padding.
PACKET_CODE uint64_t require_room_before_padding(cursor &c, const packet_framing *packet) {
    const uint64_t before_padding = (uint64_t)(packet->Packet_Length - packet->Padding_Length);
    const uint64_t in_packet = position(c) - packet->start_of_packet;
    if (ASF_UNLIKELY(in_packet > before_padding)) fail_at(c, packet, kRoomBeforePadding);
    return before_padding - in_packet;
}

template <class Reader>
PACKET_CODE void read_normal_payload(cursor &c, const packet_framing *packet,
                                     const payload_header *header) {
    uint32_t Presentation_Time = 0;
    uint32_t Presentation_Time_Present = 0;
    if (header->Replicated_Data_Length != 0) {
        if (ASF_UNLIKELY(header->Replicated_Data_Length < 8))
            fail_at(c, packet, "Replicated_Data_Length >= 8");
        // Media_Object_Size (ignored), then Presentation_Time.
        Presentation_Time = (uint32_t)(field<Reader>(c, 8) >> 32);
        Presentation_Time_Present = 1;
        skip<Reader>(c, header->Replicated_Data_Length - 8);
    }
    uint64_t Payload_Length;  // less than 2^32; 64 bits spare the loop a narrowing and a widening
    if (packet->Multiple_Payloads_Present) {
        Payload_Length = field<Reader>(c, 2);
        CHECK(Payload_Length != 0, "Payload_Length != 0");
    } else {
        // (Packet_Length - Padding_Length) - (position_in_object - start_of_packet)
        Payload_Length = require_room_before_padding(c, packet);
    }
    deliver<Reader>(c, Payload_Length, header, header->Media_Object_Number, Presentation_Time,
                    Presentation_Time_Present);
    // The common packet has no padding length field: that test comes first.
    if (!packet->Multiple_Payloads_Present)
        CHECK((packet->Padding_Length_Type == 0) ||
                  (position(c) - packet->start_of_packet ==
                   packet->Packet_Length - packet->Padding_Length),
              "(position_in_object - start_of_packet == Packet_Length - Padding_Length) || "
              "(Padding_Length_Type == 0)");
}

// Sub-payloads until position_in_object - `start` reaches `end`; each is one
// media object, numbered and timed on from the payload's header. A callback
// comes between their fields, so they are read with the refilling reader.
PACKET_CODE void read_sub_payloads(cursor &c, uint64_t start, uint64_t end,
                                   const payload_header *header, uint32_t Presentation_Time_Delta) {
    uint32_t Media_Object_Number = header->Media_Object_Number;
    uint32_t Presentation_Time = header->Offset_Into_Media_Object;
    while (position(c) - start < end) {
        const uint32_t Sub_Payload_Data_Length = (uint32_t)field<refilling_reader>(c, 1);
        deliver<refilling_reader>(c, Sub_Payload_Data_Length, header, Media_Object_Number,
                                  Presentation_Time, 1);
        Media_Object_Number++;
        Presentation_Time += Presentation_Time_Delta;
    }
}

PACKET_CODE void read_compressed_payload(cursor &c, const packet_framing *packet,
                                         const payload_header *header) {
    CHECK(packet->Offset_Into_Media_Object_Length_Type != 0,
          "Offset_Into_Media_Object_Length_Type != 0");
    const uint32_t Presentation_Time_Delta = (uint32_t)field<refilling_reader>(c, 1);
    if (packet->Multiple_Payloads_Present) {
        const uint32_t Payload_Length = (uint32_t)field<refilling_reader>(c, 2);
        CHECK(Payload_Length != 0, "Payload_Length != 0");
        const uint64_t start_of_sub_payload_data = position(c);
        read_sub_payloads(c, start_of_sub_payload_data, Payload_Length, header,
                          Presentation_Time_Delta);
        CHECK(position(c) - start_of_sub_payload_data == Payload_Length,
              "position_in_object - start_of_sub_payload_data == Payload_Length");
    } else {
        require_room_before_padding(c, packet);
        read_sub_payloads(c, packet->start_of_packet,
                          (uint64_t)(packet->Packet_Length - packet->Padding_Length), header,
                          Presentation_Time_Delta);
        CHECK(((position(c) - packet->start_of_packet) ==
               packet->Packet_Length - packet->Padding_Length) ||
                  (packet->Padding_Length_Type == 0),
              "((position_in_object - start_of_packet) == Packet_Length - Padding_Length) || "
              "(Padding_Length_Type == 0)");
    }
}

// One payload. The refilling reader still takes a header that lies in the
// buffer without a test per field. Returns whether the payload was a normal
// one: a single normal payload then ends where the padding begins.
template <class Reader>
PACKET_CODE bool read_payload(cursor &c, const packet_framing *packet) {
    payload_header header;
    if (!Reader::checked || fits(c, PAYLOAD_HEADER_MAXIMUM))
        read_payload_header<in_buffer_reader>(c, packet, &header);
    else
        read_payload_header<refilling_reader>(c, packet, &header);
    if (header.Replicated_Data_Length == 1) {
        read_compressed_payload(c, packet, &header);
        return false;
    }
    read_normal_payload<Reader>(c, packet, &header);
    return true;
}

// Several payloads: each may end in another buffer, so they are read with
// the refilling reader.
PACKET_CODE void read_multiple_payloads(cursor &c, const packet_framing *packet) {
    const uint8_t Payload_Flags = (uint8_t)field<refilling_reader>(c, 1);
    const unsigned Number_of_Payloads = Payload_Flags & 0x3F;
    const unsigned Payload_Length_Type = Payload_Flags >> 6;
    CHECK(Number_of_Payloads != 0, "Number_of_Payloads != 0");
    CHECK(Payload_Length_Type != 0, "Payload_Length_Type != 0");
    CHECK(Payload_Length_Type == 2, "Payload_Length_Type == 2");
    for (unsigned i = 0; i < Number_of_Payloads; i++) read_payload<refilling_reader>(c, packet);
}

// Each group of flag checks below is tested at once by one of these; only
// when a group fails are its checks taken one by one, in their order.

// 0x82 is the one value that passes all four error correction flag checks.
PACKET_CODE bool error_correction_flags_pass(uint8_t flags) { return flags == 0x82; }

// Zero, or a Type of 1 or 2, passes the three checks of the correction data.
PACKET_CODE bool error_correction_data_passes(uint16_t data) {
    const unsigned Type = data & 0x0F;
    return data == 0 || Type == 1 || Type == 2;
}

// Bits 1, 2, 5 and 7 clear and the padding code not 3 pass all four checks.
PACKET_CODE bool length_type_flags_pass(uint8_t flags) {
    return (flags & 0xA6) == 0 && ((flags >> 3) & 3) != 3;
}

// Codes 1, not 0, 1, 1 from the low bits up pass all four checks.
PACKET_CODE bool property_flags_pass(uint8_t flags) {
    return (flags & 0xF3) == 0x51 && ((flags >> 2) & 3) != 0;
}

template <class Reader>
PACKET_CODE void read_error_correction_data(cursor &c, uint8_t Error_Correction_Flags) {
    if (ASF_UNLIKELY(!error_correction_flags_pass(Error_Correction_Flags))) {
        CHECK((Error_Correction_Flags & 0x0F) == 2, "Error_Correction_Data_Length == 2");
        CHECK(((Error_Correction_Flags >> 4) & 1) == 0, "Opaque_Data_Present == 0");
        CHECK(((Error_Correction_Flags >> 5) & 3) == 0, "Error_Correction_Length_Type == 0");
        CHECK((Error_Correction_Flags >> 7) == 1, "Error_Correction_Present == 1");
    }
    const uint16_t data = (uint16_t)field<Reader>(c, 2);
    const unsigned Type = data & 0x0F;
    const unsigned Number = (data >> 4) & 0x0F;
    const unsigned Second_Byte_Cycle = data >> 8;
    if (ASF_UNLIKELY(!error_correction_data_passes(data))) {
        CHECK(Type < 3, "Type < 3");
        if (Type == 0) {
            CHECK(Number == 0, "Number == 0");
            CHECK(Second_Byte_Cycle == 0, "Second_Byte_Cycle == 0");
        }
    }
}

// At most 15 bytes: error correction flags and data, the two flag bytes, the
// packet and padding lengths, send time and duration.
#define FRAMING_MAXIMUM 15

template <class Reader>
PACKET_CODE void read_framing(cursor &c, packet_framing &packet) {
    asf_demux_state *state = c.state;
    uint8_t Length_Type_Flags = (uint8_t)field<Reader>(c, 1);
    if (Length_Type_Flags & 0x80) {
        read_error_correction_data<Reader>(c, Length_Type_Flags);
        Length_Type_Flags = (uint8_t)field<Reader>(c, 1);
    }
    packet.Multiple_Payloads_Present = Length_Type_Flags & 1;
    const unsigned Sequence_Type = (Length_Type_Flags >> 1) & 3;
    packet.Padding_Length_Type = (Length_Type_Flags >> 3) & 3;
    const unsigned Packet_Length_Type = (Length_Type_Flags >> 5) & 3;
    if (ASF_UNLIKELY(!length_type_flags_pass(Length_Type_Flags))) {
        CHECK(Sequence_Type == 0, "Sequence_Type == 0");
        CHECK(packet.Padding_Length_Type != 3, "Padding_Length_Type != 3");
        CHECK((Packet_Length_Type % 2) == 0, "(Packet_Length_Type % 2) == 0");
        CHECK((Length_Type_Flags >> 7) == 0, "Error_Correction_Present == 0");
    }

    const uint8_t Property_Flags = (uint8_t)field<Reader>(c, 1);
    packet.Offset_Into_Media_Object_Length_Type = (Property_Flags >> 2) & 3;
    if (ASF_UNLIKELY(!property_flags_pass(Property_Flags))) {
        CHECK((Property_Flags & 3) == 1, "Replicated_Data_Length_Type == 1");
        CHECK(packet.Offset_Into_Media_Object_Length_Type != 0,
              "Offset_Into_Media_Object_Length_Type != 0");
        CHECK(((Property_Flags >> 4) & 3) == 1, "Media_Object_Number_Length_Type == 1");
        CHECK((Property_Flags >> 6) == 1, "Stream_Number_Length_Type == 1");
    }

    // The checks leave Packet_Length_Type 0 or 2 and Padding_Length_Type 0, 1 or 2.
    uint32_t Packet_Length = Packet_Length_Type ? (uint32_t)field<Reader>(c, 2) : 0;
    if (Packet_Length == 0) {
        Packet_Length = state->Minimum_Data_Packet_Size;
        CHECK(state->Minimum_Data_Packet_Size == state->Maximum_Data_Packet_Size,
              "asf_demux_state->Minimum_Data_Packet_Size == "
              "asf_demux_state->Maximum_Data_Packet_Size");
    } else {
        CHECK(Packet_Length <= state->Maximum_Data_Packet_Size,
              "Packet_Length <= asf_demux_state->Maximum_Data_Packet_Size");
        CHECK(Packet_Length >= state->Minimum_Data_Packet_Size,
              "Packet_Length >= asf_demux_state->Minimum_Data_Packet_Size");
    }
    packet.Packet_Length = Packet_Length;
    // Sequence_Type is 0 here: the Sequence field is absent.
    packet.Padding_Length =
        packet.Padding_Length_Type ? (uint32_t)field<Reader>(c, packet.Padding_Length_Type) : 0;
    CHECK(packet.Padding_Length <= Packet_Length, "Padding_Length <= Packet_Length");
    (void)field<Reader>(c, 6);  // Send_Time, Duration
}

// The most a single normal payload reads before its data: the header and up
// to 255 bytes of replicated data.
#define SINGLE_PAYLOAD_HEADER_REACH (PAYLOAD_HEADER_MAXIMUM + 255)

// Whether every byte that a single payload reads before its data, and the
// data itself, is in the buffer.
PACKET_CODE bool single_payload_in_buffer(const cursor &c, uint64_t to_padding) {
    return fits(c, to_padding > SINGLE_PAYLOAD_HEADER_REACH ? to_padding
                                                            : SINGLE_PAYLOAD_HEADER_REACH);
}

// One data packet. With the in-buffer reader the caller has made sure that
// whole_packet_room(state) bytes are in the buffer: the framing and a single
// payload up to its data then are, whatever the packet holds. The refilling
// reader still reads each of these stretches without a test per field when
// it finds it in the buffer. Several payloads, and the sub-payloads of a
// compressed payload, are read with the refilling reader in both cases: their
// layout can reach past any bound known in advance, and a callback comes
// between their fields.
template <class Reader>
PACKET_CODE void read_packet(cursor &c) {
    packet_framing packet;
    packet.start_of_packet = position(c);
    if (!Reader::checked || fits(c, FRAMING_MAXIMUM))
        read_framing<in_buffer_reader>(c, packet);
    else
        read_framing<refilling_reader>(c, packet);
    const uint32_t Packet_Length = packet.Packet_Length;
    packet.end_of_packet = packet.start_of_packet + Packet_Length;
    packet.end_of_framing = position(c);
    // The whole-packet case tests a single payload's room after its header
    // only (see fail_at).
    uint64_t to_padding = 0;
    if (Reader::checked || packet.Multiple_Payloads_Present)
        to_padding = require_room_before_padding(c, &packet);

    bool at_padding = false;  // a single normal payload was read to the padding
    if (packet.Multiple_Payloads_Present)
        read_multiple_payloads(c, &packet);
    else if (!Reader::checked || single_payload_in_buffer(c, to_padding))
        at_padding = read_payload<in_buffer_reader>(c, &packet);
    else
        at_padding = read_payload<crossing_reader>(c, &packet);

    // A callback came last: the padding is skipped with the refilling reader.
    if (packet.Padding_Length_Type != 0) {
        skip<refilling_reader>(c, packet.Padding_Length);
        CHECK((position(c) - packet.start_of_packet) == Packet_Length,
              "(position_in_object - start_of_packet) == Packet_Length");
    } else if (!at_padding) {
        // (With no padding a single normal payload ends at the packet's end.)
        // Whatever lies between the payloads and the packet's end goes unread.
        // rest <= Packet_Length is position_in_object - start_of_packet <=
        // Packet_Length: the difference wraps past 2^64 - 2^32 otherwise.
        const uint64_t rest = packet.end_of_packet - position(c);
        CHECK(rest <= Packet_Length, "position_in_object - start_of_packet <= Packet_Length");
        skip<refilling_reader>(c, rest);
    }
}

// What the in-buffer reader needs in the buffer at a packet's start: the
// largest packet the framing checks let through, and at least the framing
// with a single payload's header and replicated data.
static uint64_t whole_packet_room(const asf_demux_state *state) {
    const uint64_t reach = FRAMING_MAXIMUM + SINGLE_PAYLOAD_HEADER_REACH;
    return state->Maximum_Data_Packet_Size > reach ? state->Maximum_Data_Packet_Size : reach;
}

// The packet that is not whole in the buffer, out of line so that the
// packet loop keeps its registers for the whole-packet case.
PACKET_LOOP __attribute__((noinline)) static cursor read_packet_across_buffers(cursor c) {
    read_packet<refilling_reader>(c);
    return c;
}

// The packet loop's step: the whole-packet case, or the general one.
PACKET_CODE void read_next_packet(cursor &c, uint64_t room) {
    if (ASF_LIKELY(fits(c, room)))
        read_packet<in_buffer_reader>(c);
    else
        c = read_packet_across_buffers(c);
}

PACKET_LOOP void parse_ASF_Data_Object(asf_demux_state *state, const GUID_entry *, uint64_t Size) {
    uint64_t position_in_object = 0;
    uint8_t File_ID[16];
    File_ID_get(state, &position_in_object, File_ID);
    REQUIRE(!std::memcmp(state->File_ID, File_ID, 16),
            "!memcmp(asf_demux_state->File_ID, File_ID, 16)");
    uint64_t Total_Data_Packets = QWORD_get(state, &position_in_object);
    if (state->Broadcast_Flag) Total_Data_Packets = 0;
    REQUIRE(Total_Data_Packets == state->Data_Packets_Count,
            "Total_Data_Packets == asf_demux_state->Data_Packets_Count");
    REQUIRE(WORD_get(state, &position_in_object) == 0x0101, "Reserved == 0x0101");

    cursor c;
    c.state = state;
    take_view(c, position_in_object);
    const uint64_t room = whole_packet_room(state);
    if (state->Broadcast_Flag) {
        // A live stream has no packet count and no end: read until the run ends.
        for (;;) {
            state->offset_of_clean_boundary =
                state->offset_of_buffer + (c.end_at + (uint64_t)c.offset);
            read_next_packet(c, room);
        }
    }
    // Counted down: packets_read < Total_Data_Packets as long as packets_left != 0.
    for (uint64_t packets_left = Total_Data_Packets; packets_left != 0 && position(c) < Size - 24;
         packets_left--)
        read_next_packet(c, room);
    put_back(c);
    REQUIRE(position(c) == Size - 24, "position_in_object == Size - 24");
}
