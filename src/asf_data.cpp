// The Data Object: its header, the framing of every data packet, and the
// payloads inside, delivered to `payload` as chunks of the caller's buffers.
//
// This is the hot path. The packets are read through a cursor: the reader's
// view of the current buffer held in locals, so that a field that lies in the
// buffer costs a compare and a load. Whatever may call `read`, a callback or
// the failure channel first puts the position back into the state and takes
// the view again afterwards, so `read` is called at exactly the points the
// byte-by-byte reader would call it and every offset comes out the same.
#include <cstddef>
#include <cstring>

#include "asf_demux_private.h"

static const char kUnit[] = "asf_data";
static const char kFunction[] = "parse_ASF_Data_Object";

#define REQUIRE(condition, text) require(state, (condition), kUnit, kFunction, (text))

// The packet code is inlined whole into the packet loop, so that the cursor
// lives in registers.
#define PACKET_CODE __attribute__((always_inline)) static inline

// Everything is kept relative to the end of the buffer, so that taking a
// field changes one variable: `available`.
struct cursor {
    asf_demux_state *state;
    const uint8_t *buffer;  // the state's buffer when the view was taken
    const uint8_t *end;     // buffer + end_at; used only while available >= 0
    uint64_t end_at;        // position_in_buffer + available
    uint64_t end_position;  // position_in_object + available (mod 2^64)
    int64_t available;      // bytes left; -1 when position_in_buffer > buffer_size
};

PACKET_CODE uint64_t position(const cursor &c) { return c.end_position - (uint64_t)c.available; }

// Takes the view of the state's buffer, with `position_in_object` as it now is.
PACKET_CODE void take_view(cursor &c, uint64_t position_in_object) {
    const asf_demux_state *state = c.state;
    const uint64_t at = state->position_in_buffer;
    const uint64_t size = state->buffer_size;
    // A position past the end sends every read to the reader's own check.
    c.available = ASF_UNLIKELY(at > size)                         ? -1
                  : ASF_UNLIKELY(size - at > (uint64_t)INT64_MAX) ? INT64_MAX
                                                                  : (int64_t)(size - at);
    c.end_at = at + (uint64_t)c.available;
    c.buffer = state->buffer;
    c.end = c.buffer + (c.available >= 0 ? c.end_at : 0);
    c.end_position = position_in_object + (uint64_t)c.available;
}

PACKET_CODE void put_back(const cursor &c) {
    c.state->position_in_buffer = c.end_at - (uint64_t)c.available;
}

PACKET_CODE const uint8_t *here(const cursor &c) { return c.end - c.available; }

PACKET_CODE bool fits(const cursor &c, uint64_t length) {
    return c.available >= 0 && length <= (uint64_t)c.available;
}

PACKET_CODE void advance(cursor &c, uint64_t length) { c.available -= (int64_t)length; }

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

// An unsigned little-endian field of `width` bytes (0, 1, 2, 4 or 8).
PACKET_CODE uint64_t field(cursor &c, unsigned width) {
    if (ASF_LIKELY((int64_t)width <= c.available)) {
        const uint64_t value = LE_load(here(c), width);
        advance(c, width);
        return value;
    }
    uint64_t value;
    c = field_across_buffers(c, width, &value);
    return value;
}

PACKET_CODE void skip(cursor &c, uint64_t length) {
    if (ASF_LIKELY(fits(c, length))) {
        advance(c, length);
        return;
    }
    c = skip_across_buffers(c, length);
}

// `room`: the caller has made sure that the field lies in the buffer. Each
// caller is inlined twice, with `room` true and false, so that a run of
// fields known to be in the buffer is taken without a compare per field.
PACKET_CODE uint64_t field_in(cursor &c, unsigned width, bool room) {
    if (room) {
        const uint64_t value = LE_load(here(c), width);
        advance(c, width);
        return value;
    }
    return field(c, width);
}

// A field whose width is given by a 2-bit length type other than 0.
PACKET_CODE uint64_t field_of_type(cursor &c, unsigned code, bool room) {
    return code == 3 ? field_in(c, 4, room) : field_in(c, code, room);
}

// What the payload stage needs to know of the packet it reads.
struct packet_framing {
    uint64_t start_of_packet;
    uint32_t Packet_Length;
    uint32_t Padding_Length;
    unsigned Padding_Length_Type;
    unsigned Offset_Into_Media_Object_Length_Type;
    unsigned Multiple_Payloads_Present;
};

struct payload_header {
    uint32_t Stream_Number;
    uint32_t Key_Frame;
    uint32_t Media_Object_Number;
    uint32_t Offset_Into_Media_Object;
    uint32_t Replicated_Data_Length;
};

typedef decltype(asf_demux_callbacks::payload) payload_function;

// A payload run that crosses buffers (or is empty): BYTES_split's loop, on
// the state's own fields. Out of line, like field_across_buffers, so that it
// has the registers to itself and the packet loop keeps its own. The position
// in the object is worked out only where it is wanted, and every chunk after
// the first starts with a `read`, so that way is the straight one.
__attribute__((noinline, hot)) static cursor deliver_across_buffers(
    cursor c, payload_function payload, uint32_t length, const payload_header *header,
    uint32_t Media_Object_Number, uint32_t Presentation_Time, uint32_t Presentation_Time_Present) {
    asf_demux_state *state = c.state;
    put_back(c);
    const uint64_t start_position = position(c);
    uint64_t remaining = length;
    for (;;) {
        uint64_t at = state->position_in_buffer;
        uint64_t size = state->buffer_size;
        if (ASF_UNLIKELY(at > size)) {
            uint64_t failing_position = start_position + (length - remaining);
            uint64_t failing_remaining = remaining;
            const uint8_t *chunk;
            uint64_t chunk_length;
            BYTES_split(state, &failing_position, &failing_remaining, &chunk, &chunk_length);
        }
        if (remaining == 0) break;
        if (ASF_LIKELY(at == size)) {
            refill(state);
            at = 0;
            size = state->buffer_size;
        }
        const uint64_t chunk_length = remaining < size - at ? remaining : size - at;
        state->position_in_buffer = at + chunk_length;
        remaining -= chunk_length;
        const int32_t result =
            payload(state->user_context, header->Stream_Number, state->buffer + at,
                    (uint32_t)chunk_length, header->Key_Frame, Media_Object_Number, 1,
                    Presentation_Time, Presentation_Time_Present);
        if (result != 0) end_run(state, result);
    }
    take_view(c, start_position + length);
    return c;
}

// The way into deliver_across_buffers, marked cold so that the packet loop
// gives its registers to the common case; the loop itself stays fast.
__attribute__((noinline, cold)) static cursor deliver_across_buffers_cold(
    cursor c, payload_function payload, uint32_t length, const payload_header *header,
    uint32_t Media_Object_Number, uint32_t Presentation_Time, uint32_t Presentation_Time_Present) {
    return deliver_across_buffers(c, payload, length, header, Media_Object_Number,
                                  Presentation_Time, Presentation_Time_Present);
}

// Delivers `length` bytes of payload data to `payload`, chunk by chunk, or
// skips them when the slot is empty. A non-zero result ends the run.
PACKET_CODE void deliver_run(cursor &c, uint32_t length, const payload_header *header,
                             uint32_t Media_Object_Number, uint32_t Presentation_Time,
                             uint32_t Presentation_Time_Present) {
    asf_demux_state *state = c.state;
    const auto payload = state->callbacks->payload;
    if (!payload) {
        skip(c, length);
        return;
    }
    if (ASF_LIKELY(length != 0 && fits(c, length))) {
        const uint8_t *chunk = here(c);
        advance(c, length);
        put_back(c);
        const int32_t result =
            payload(state->user_context, header->Stream_Number, chunk, length, header->Key_Frame,
                    Media_Object_Number, 1, Presentation_Time, Presentation_Time_Present);
        if (result != 0) end_run(state, result);
        // Only a `read` callback that kept the addresses of the buffer
        // variables can have changed them meanwhile.
        if (ASF_UNLIKELY(state->buffer != c.buffer || state->buffer_size != c.end_at))
            take_view(c, position(c));
        return;
    }
    c = deliver_across_buffers_cold(c, payload, length, header, Media_Object_Number,
                                    Presentation_Time, Presentation_Time_Present);
}

// At most 7 bytes: stream number, media object number, offset, replicated data length.
#define PAYLOAD_HEADER_MAXIMUM 7

PACKET_CODE void read_payload_header(cursor &c, const packet_framing *packet,
                                     payload_header *header, bool room) {
    const uint8_t stream = (uint8_t)field_in(c, 1, room);
    header->Stream_Number = stream & 0x7F;
    header->Key_Frame = stream >> 7;
    header->Media_Object_Number = (uint32_t)field_in(c, 1, room);
    header->Offset_Into_Media_Object =
        (uint32_t)field_of_type(c, packet->Offset_Into_Media_Object_Length_Type, room);
    header->Replicated_Data_Length = (uint32_t)field_in(c, 1, room);
}

// A single payload runs up to the padding; its length is derived from the
// packet's, so the fields read so far must not already reach past that point.
PACKET_CODE void require_room_before_padding(cursor &c, const packet_framing *packet) {
    CHECK(position(c) - packet->start_of_packet <=
              (uint64_t)(packet->Packet_Length - packet->Padding_Length),
          "position_in_object - start_of_packet <= Packet_Length - Padding_Length");
}

PACKET_CODE void read_normal_payload(cursor &c, const packet_framing *packet,
                                     const payload_header *header) {
    uint32_t Presentation_Time = 0;
    uint32_t Presentation_Time_Present = 0;
    if (header->Replicated_Data_Length != 0) {
        CHECK(header->Replicated_Data_Length >= 8, "Replicated_Data_Length >= 8");
        // Media_Object_Size (ignored), then Presentation_Time.
        Presentation_Time = (uint32_t)(field(c, 8) >> 32);
        Presentation_Time_Present = 1;
        skip(c, header->Replicated_Data_Length - 8);
    }
    uint32_t Payload_Length;
    if (packet->Multiple_Payloads_Present) {
        Payload_Length = (uint32_t)field(c, 2);
        CHECK(Payload_Length != 0, "Payload_Length != 0");
    } else {
        require_room_before_padding(c, packet);
        Payload_Length = (packet->Packet_Length - packet->Padding_Length) -
                         (uint32_t)(position(c) - packet->start_of_packet);
    }
    deliver_run(c, Payload_Length, header, header->Media_Object_Number, Presentation_Time,
                Presentation_Time_Present);
    if (!packet->Multiple_Payloads_Present)
        CHECK((position(c) - packet->start_of_packet ==
               packet->Packet_Length - packet->Padding_Length) ||
                  (packet->Padding_Length_Type == 0),
              "(position_in_object - start_of_packet == Packet_Length - Padding_Length) || "
              "(Padding_Length_Type == 0)");
}

// Sub-payloads until position_in_object - `start` reaches `end`; each is one
// media object, numbered and timed on from the payload's header.
PACKET_CODE void read_sub_payloads(cursor &c, uint64_t start, uint64_t end,
                                   const payload_header *header, uint32_t Presentation_Time_Delta) {
    uint32_t Media_Object_Number = header->Media_Object_Number;
    uint32_t Presentation_Time = header->Offset_Into_Media_Object;
    while (position(c) - start < end) {
        const uint32_t Sub_Payload_Data_Length = (uint32_t)field(c, 1);
        deliver_run(c, Sub_Payload_Data_Length, header, Media_Object_Number, Presentation_Time, 1);
        Media_Object_Number++;
        Presentation_Time += Presentation_Time_Delta;
    }
}

PACKET_CODE void read_compressed_payload(cursor &c, const packet_framing *packet,
                                         const payload_header *header) {
    CHECK(packet->Offset_Into_Media_Object_Length_Type != 0,
          "Offset_Into_Media_Object_Length_Type != 0");
    const uint32_t Presentation_Time_Delta = (uint32_t)field(c, 1);
    if (packet->Multiple_Payloads_Present) {
        const uint32_t Payload_Length = (uint32_t)field(c, 2);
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

PACKET_CODE void read_payload(cursor &c, const packet_framing *packet) {
    payload_header header;
    if (fits(c, PAYLOAD_HEADER_MAXIMUM))
        read_payload_header(c, packet, &header, true);
    else
        read_payload_header(c, packet, &header, false);
    if (header.Replicated_Data_Length == 1)
        read_compressed_payload(c, packet, &header);
    else
        read_normal_payload(c, packet, &header);
}

PACKET_CODE void read_payloads(cursor &c, const packet_framing *packet) {
    if (!packet->Multiple_Payloads_Present) {
        read_payload(c, packet);
        return;
    }
    const uint8_t Payload_Flags = (uint8_t)field(c, 1);
    const unsigned Number_of_Payloads = Payload_Flags & 0x3F;
    const unsigned Payload_Length_Type = Payload_Flags >> 6;
    CHECK(Number_of_Payloads != 0, "Number_of_Payloads != 0");
    CHECK(Payload_Length_Type != 0, "Payload_Length_Type != 0");
    CHECK(Payload_Length_Type == 2, "Payload_Length_Type == 2");
    for (unsigned i = 0; i < Number_of_Payloads; i++) read_payload(c, packet);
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

PACKET_CODE void read_error_correction_data(cursor &c, uint8_t Error_Correction_Flags, bool room) {
    if (ASF_UNLIKELY(!error_correction_flags_pass(Error_Correction_Flags))) {
        CHECK((Error_Correction_Flags & 0x0F) == 2, "Error_Correction_Data_Length == 2");
        CHECK(((Error_Correction_Flags >> 4) & 1) == 0, "Opaque_Data_Present == 0");
        CHECK(((Error_Correction_Flags >> 5) & 3) == 0, "Error_Correction_Length_Type == 0");
        CHECK((Error_Correction_Flags >> 7) == 1, "Error_Correction_Present == 1");
    }
    const uint16_t data = (uint16_t)field_in(c, 2, room);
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

PACKET_CODE void read_framing(cursor &c, packet_framing &packet, bool room) {
    asf_demux_state *state = c.state;
    uint8_t Length_Type_Flags = (uint8_t)field_in(c, 1, room);
    if (Length_Type_Flags & 0x80) {
        read_error_correction_data(c, Length_Type_Flags, room);
        Length_Type_Flags = (uint8_t)field_in(c, 1, room);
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

    const uint8_t Property_Flags = (uint8_t)field_in(c, 1, room);
    packet.Offset_Into_Media_Object_Length_Type = (Property_Flags >> 2) & 3;
    if (ASF_UNLIKELY(!property_flags_pass(Property_Flags))) {
        CHECK((Property_Flags & 3) == 1, "Replicated_Data_Length_Type == 1");
        CHECK(packet.Offset_Into_Media_Object_Length_Type != 0,
              "Offset_Into_Media_Object_Length_Type != 0");
        CHECK(((Property_Flags >> 4) & 3) == 1, "Media_Object_Number_Length_Type == 1");
        CHECK((Property_Flags >> 6) == 1, "Stream_Number_Length_Type == 1");
    }

    // The checks leave Packet_Length_Type 0 or 2 and Padding_Length_Type 0, 1 or 2.
    uint32_t Packet_Length = Packet_Length_Type ? (uint32_t)field_in(c, 2, room) : 0;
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
        packet.Padding_Length_Type ? (uint32_t)field_in(c, packet.Padding_Length_Type, room) : 0;
    CHECK(packet.Padding_Length <= Packet_Length, "Padding_Length <= Packet_Length");
    (void)field_in(c, 6, room);  // Send_Time, Duration
}

PACKET_CODE void read_packet(cursor &c) {
    packet_framing packet;
    packet.start_of_packet = position(c);
    if (fits(c, FRAMING_MAXIMUM))
        read_framing(c, packet, true);
    else
        read_framing(c, packet, false);
    const uint32_t Packet_Length = packet.Packet_Length;
    require_room_before_padding(c, &packet);

    read_payloads(c, &packet);

    if (packet.Padding_Length_Type != 0) {
        skip(c, packet.Padding_Length);
        CHECK((position(c) - packet.start_of_packet) == Packet_Length,
              "(position_in_object - start_of_packet) == Packet_Length");
    } else {
        // Whatever lies between the payloads and the packet's end goes unread.
        CHECK(position(c) - packet.start_of_packet <= Packet_Length,
              "position_in_object - start_of_packet <= Packet_Length");
        skip(c, (packet.start_of_packet + Packet_Length) - position(c));
    }
}

// The common packet, read with a plain pointer: it lies whole in the buffer,
// its framing passes every check and it holds one normal payload. For any
// other packet (one not whole in the buffer, a check that would fail, a field
// past the payload's end, several or compressed payloads, an empty payload)
// this returns false before it has done anything, and read_packet reads the
// packet from its start and reports what it finds. Nothing here can call
// `read`.
PACKET_CODE bool read_whole_packet(cursor &c) {
    if (!fits(c, FRAMING_MAXIMUM)) return false;
    asf_demux_state *state = c.state;
    const uint8_t *const start = here(c);
    const uint8_t *p = start;
    uint8_t Length_Type_Flags = *p++;
    if (Length_Type_Flags & 0x80) {
        if (!error_correction_flags_pass(Length_Type_Flags) ||
            !error_correction_data_passes((uint16_t)LE_load(p, 2)))
            return false;
        p += 2;
        Length_Type_Flags = *p++;
    }
    // Multiple_Payloads_Present (bit 0) set goes the general way.
    if (!length_type_flags_pass(Length_Type_Flags) || (Length_Type_Flags & 1)) return false;
    const uint8_t Property_Flags = *p++;
    if (!property_flags_pass(Property_Flags)) return false;
    uint32_t Packet_Length = 0;
    if (Length_Type_Flags & 0x40) {  // Packet_Length_Type 2
        Packet_Length = (uint32_t)LE_load(p, 2);
        p += 2;
    }
    if (Packet_Length == 0) {
        if (state->Minimum_Data_Packet_Size != state->Maximum_Data_Packet_Size) return false;
        Packet_Length = state->Minimum_Data_Packet_Size;
    } else if (Packet_Length > state->Maximum_Data_Packet_Size ||
               Packet_Length < state->Minimum_Data_Packet_Size) {
        return false;
    }
    const unsigned Padding_Length_Type = (Length_Type_Flags >> 3) & 3;
    const uint32_t Padding_Length = Padding_Length_Type == 0   ? 0
                                    : Padding_Length_Type == 1 ? p[0]
                                                               : (uint32_t)LE_load(p, 2);
    p += Padding_Length_Type + 6;  // the padding length, Send_Time, Duration
    if (Padding_Length > Packet_Length || Packet_Length > (uint64_t)c.available) return false;

    const uint8_t *const payload_end = start + (Packet_Length - Padding_Length);
    if (payload_end - p < PAYLOAD_HEADER_MAXIMUM) return false;
    const uint8_t stream = *p++;
    const uint32_t Media_Object_Number = *p++;
    p += length_type_width((Property_Flags >> 2) & 3);  // Offset_Into_Media_Object
    const uint32_t Replicated_Data_Length = *p++;
    uint32_t Presentation_Time = 0;
    uint32_t Presentation_Time_Present = 0;
    if (Replicated_Data_Length != 0) {
        if (Replicated_Data_Length < 8 || (std::ptrdiff_t)Replicated_Data_Length > payload_end - p)
            return false;
        // Media_Object_Size (ignored), then Presentation_Time.
        Presentation_Time = (uint32_t)(LE_load(p, 8) >> 32);
        Presentation_Time_Present = 1;
        p += Replicated_Data_Length;
    }
    const uint32_t Payload_Length = (uint32_t)(payload_end - p);
    if (Payload_Length == 0) return false;

    advance(c, (uint64_t)(payload_end - start));
    const auto payload = state->callbacks->payload;
    if (payload) {
        put_back(c);
        const int32_t result =
            payload(state->user_context, stream & 0x7F, p, Payload_Length, stream >> 7,
                    Media_Object_Number, 1, Presentation_Time, Presentation_Time_Present);
        if (result != 0) end_run(state, result);
        // Only a `read` callback that kept the addresses of the buffer
        // variables can have changed them meanwhile.
        if (ASF_UNLIKELY(state->buffer != c.buffer || state->buffer_size != c.end_at)) {
            take_view(c, position(c));
            skip(c, Padding_Length);
            return true;
        }
    }
    advance(c, Padding_Length);
    return true;
}

void parse_ASF_Data_Object(asf_demux_state *state, const GUID_entry *, uint64_t Size) {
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
    if (state->Broadcast_Flag) {
        // A live stream has no packet count and no end: read until the run ends.
        for (;;) {
            state->offset_of_clean_boundary =
                state->offset_of_buffer + (c.end_at - (uint64_t)c.available);
            if (!read_whole_packet(c)) read_packet(c);
        }
    }
    for (uint64_t packets_read = 0; packets_read < Total_Data_Packets && position(c) < Size - 24;
         packets_read++)
        if (!read_whole_packet(c)) read_packet(c);
    put_back(c);
    REQUIRE(position(c) == Size - 24, "position_in_object == Size - 24");
}
