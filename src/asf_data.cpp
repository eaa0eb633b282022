// The Data Object: its header, the framing of every data packet, and the
// payloads inside, delivered to `payload` as chunks of the caller's buffers.
//
// This is the hot path. Fields are read with LE_get, which takes a field in
// one step when the current buffer holds it, and payload runs that lie in one
// buffer are handed out without a reader call; `read` is called at exactly
// the points the byte-by-byte reader would call it.
#include <cstring>

#include "asf_demux_private.h"

static const char kUnit[] = "asf_data";
static const char kFunction[] = "parse_ASF_Data_Object";

#define REQUIRE(condition, text) require(state, (condition), kUnit, kFunction, (text))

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

// Delivers `length` bytes of payload data to `payload`, chunk by chunk, or
// skips them when the slot is empty. A non-zero result ends the run.
static inline void deliver_run(asf_demux_state *state, uint64_t *position_in_object,
                               uint32_t length, const payload_header *header,
                               uint32_t Media_Object_Number, uint32_t Presentation_Time,
                               uint32_t Presentation_Time_Present) {
    const auto payload = state->callbacks->payload;
    if (!payload) {
        BYTES_skip(state, position_in_object, length);
        return;
    }
    const uint64_t at = state->position_in_buffer;
    if (ASF_LIKELY(at <= state->buffer_size && state->buffer_size - at >= length)) {
        if (length == 0) return;
        state->position_in_buffer = at + length;
        *position_in_object += length;
        const int32_t result = payload(state->user_context, header->Stream_Number,
                                       state->buffer + at, length, header->Key_Frame,
                                       Media_Object_Number, 1, Presentation_Time,
                                       Presentation_Time_Present);
        if (result != 0) end_run(state, result);
        return;
    }
    uint64_t remaining = length;
    const uint8_t *chunk;
    uint64_t chunk_length;
    while (BYTES_split(state, position_in_object, &remaining, &chunk, &chunk_length)) {
        const int32_t result = payload(state->user_context, header->Stream_Number, chunk,
                                       (uint32_t)chunk_length, header->Key_Frame,
                                       Media_Object_Number, 1, Presentation_Time,
                                       Presentation_Time_Present);
        if (result != 0) end_run(state, result);
    }
}

static inline void read_payload_header(asf_demux_state *state, uint64_t *position_in_object,
                                       const packet_framing *packet, payload_header *header) {
    const uint8_t stream = (uint8_t)LE_get(state, position_in_object, 1);
    header->Stream_Number = stream & 0x7F;
    header->Key_Frame = stream >> 7;
    header->Media_Object_Number = (uint32_t)LE_get(state, position_in_object, 1);
    header->Offset_Into_Media_Object = (uint32_t)LE_get(
        state, position_in_object, length_type_width(packet->Offset_Into_Media_Object_Length_Type));
    header->Replicated_Data_Length = (uint32_t)LE_get(state, position_in_object, 1);
}

// A single payload runs up to the padding; its length is derived from the
// packet's, so the fields read so far must not already reach past that point.
static inline void require_room_before_padding(asf_demux_state *state, uint64_t position_in_object,
                                               const packet_framing *packet) {
    REQUIRE(position_in_object - packet->start_of_packet <=
                (uint64_t)(packet->Packet_Length - packet->Padding_Length),
            "position_in_object - start_of_packet <= Packet_Length - Padding_Length");
}

static inline void read_normal_payload(asf_demux_state *state, uint64_t *position_in_object,
                                       const packet_framing *packet,
                                       const payload_header *header) {
    uint32_t Presentation_Time = 0;
    uint32_t Presentation_Time_Present = 0;
    if (header->Replicated_Data_Length != 0) {
        REQUIRE(header->Replicated_Data_Length >= 8, "Replicated_Data_Length >= 8");
        // Media_Object_Size (ignored), then Presentation_Time.
        Presentation_Time = (uint32_t)(LE_get(state, position_in_object, 8) >> 32);
        Presentation_Time_Present = 1;
        BYTES_skip(state, position_in_object, header->Replicated_Data_Length - 8);
    }
    uint32_t Payload_Length;
    if (packet->Multiple_Payloads_Present) {
        Payload_Length = (uint32_t)LE_get(state, position_in_object, 2);
        REQUIRE(Payload_Length != 0, "Payload_Length != 0");
    } else {
        require_room_before_padding(state, *position_in_object, packet);
        Payload_Length = (packet->Packet_Length - packet->Padding_Length) -
                         (uint32_t)(*position_in_object - packet->start_of_packet);
    }
    deliver_run(state, position_in_object, Payload_Length, header, header->Media_Object_Number,
                Presentation_Time, Presentation_Time_Present);
    if (!packet->Multiple_Payloads_Present)
        REQUIRE((*position_in_object - packet->start_of_packet ==
                 packet->Packet_Length - packet->Padding_Length) ||
                    (packet->Padding_Length_Type == 0),
                "(position_in_object - start_of_packet == Packet_Length - Padding_Length) || "
                "(Padding_Length_Type == 0)");
}

// Sub-payloads until `position_in_object` - `start` reaches `end`; each is one
// media object, numbered and timed on from the payload's header.
static inline void read_sub_payloads(asf_demux_state *state, uint64_t *position_in_object,
                                     uint64_t start, uint64_t end, const payload_header *header,
                                     uint32_t Presentation_Time_Delta) {
    uint32_t Media_Object_Number = header->Media_Object_Number;
    uint32_t Presentation_Time = header->Offset_Into_Media_Object;
    while (*position_in_object - start < end) {
        const uint32_t Sub_Payload_Data_Length = (uint32_t)LE_get(state, position_in_object, 1);
        deliver_run(state, position_in_object, Sub_Payload_Data_Length, header,
                    Media_Object_Number, Presentation_Time, 1);
        Media_Object_Number++;
        Presentation_Time += Presentation_Time_Delta;
    }
}

static void read_compressed_payload(asf_demux_state *state, uint64_t *position_in_object,
                                    const packet_framing *packet, const payload_header *header) {
    REQUIRE(packet->Offset_Into_Media_Object_Length_Type != 0,
            "Offset_Into_Media_Object_Length_Type != 0");
    const uint32_t Presentation_Time_Delta = (uint32_t)LE_get(state, position_in_object, 1);
    if (packet->Multiple_Payloads_Present) {
        const uint32_t Payload_Length = (uint32_t)LE_get(state, position_in_object, 2);
        REQUIRE(Payload_Length != 0, "Payload_Length != 0");
        const uint64_t start_of_sub_payload_data = *position_in_object;
        read_sub_payloads(state, position_in_object, start_of_sub_payload_data, Payload_Length,
                          header, Presentation_Time_Delta);
        REQUIRE(*position_in_object - start_of_sub_payload_data == Payload_Length,
                "position_in_object - start_of_sub_payload_data == Payload_Length");
    } else {
        require_room_before_padding(state, *position_in_object, packet);
        read_sub_payloads(state, position_in_object, packet->start_of_packet,
                          (uint64_t)(packet->Packet_Length - packet->Padding_Length), header,
                          Presentation_Time_Delta);
        REQUIRE(((*position_in_object - packet->start_of_packet) ==
                 packet->Packet_Length - packet->Padding_Length) ||
                    (packet->Padding_Length_Type == 0),
                "((position_in_object - start_of_packet) == Packet_Length - Padding_Length) || "
                "(Padding_Length_Type == 0)");
    }
}

static inline void read_payload(asf_demux_state *state, uint64_t *position_in_object,
                                const packet_framing *packet) {
    payload_header header;
    read_payload_header(state, position_in_object, packet, &header);
    if (header.Replicated_Data_Length == 1)
        read_compressed_payload(state, position_in_object, packet, &header);
    else
        read_normal_payload(state, position_in_object, packet, &header);
}

static void read_payloads(asf_demux_state *state, uint64_t *position_in_object,
                          const packet_framing *packet) {
    if (!packet->Multiple_Payloads_Present) {
        read_payload(state, position_in_object, packet);
        return;
    }
    const uint8_t Payload_Flags = (uint8_t)LE_get(state, position_in_object, 1);
    const unsigned Number_of_Payloads = Payload_Flags & 0x3F;
    const unsigned Payload_Length_Type = Payload_Flags >> 6;
    REQUIRE(Number_of_Payloads != 0, "Number_of_Payloads != 0");
    REQUIRE(Payload_Length_Type != 0, "Payload_Length_Type != 0");
    REQUIRE(Payload_Length_Type == 2, "Payload_Length_Type == 2");
    for (unsigned i = 0; i < Number_of_Payloads; i++)
        read_payload(state, position_in_object, packet);
}

static void read_error_correction_data(asf_demux_state *state, uint64_t *position_in_object,
                                       uint8_t Error_Correction_Flags) {
    REQUIRE((Error_Correction_Flags & 0x0F) == 2, "Error_Correction_Data_Length == 2");
    REQUIRE(((Error_Correction_Flags >> 4) & 1) == 0, "Opaque_Data_Present == 0");
    REQUIRE(((Error_Correction_Flags >> 5) & 3) == 0, "Error_Correction_Length_Type == 0");
    REQUIRE((Error_Correction_Flags >> 7) == 1, "Error_Correction_Present == 1");
    const uint16_t data = (uint16_t)LE_get(state, position_in_object, 2);
    const unsigned Type = data & 0x0F;
    const unsigned Number = (data >> 4) & 0x0F;
    const unsigned Second_Byte_Cycle = data >> 8;
    REQUIRE(Type < 3, "Type < 3");
    if (Type == 0) {
        REQUIRE(Number == 0, "Number == 0");
        REQUIRE(Second_Byte_Cycle == 0, "Second_Byte_Cycle == 0");
    }
}

static void read_packet(asf_demux_state *state, uint64_t *position_in_object) {
    packet_framing packet;
    packet.start_of_packet = *position_in_object;
    uint8_t Length_Type_Flags = (uint8_t)LE_get(state, position_in_object, 1);
    if (Length_Type_Flags & 0x80) {
        read_error_correction_data(state, position_in_object, Length_Type_Flags);
        Length_Type_Flags = (uint8_t)LE_get(state, position_in_object, 1);
    }
    packet.Multiple_Payloads_Present = Length_Type_Flags & 1;
    const unsigned Sequence_Type = (Length_Type_Flags >> 1) & 3;
    packet.Padding_Length_Type = (Length_Type_Flags >> 3) & 3;
    const unsigned Packet_Length_Type = (Length_Type_Flags >> 5) & 3;
    REQUIRE(Sequence_Type == 0, "Sequence_Type == 0");
    REQUIRE(packet.Padding_Length_Type != 3, "Padding_Length_Type != 3");
    REQUIRE((Packet_Length_Type % 2) == 0, "(Packet_Length_Type % 2) == 0");
    REQUIRE((Length_Type_Flags >> 7) == 0, "Error_Correction_Present == 0");

    const uint8_t Property_Flags = (uint8_t)LE_get(state, position_in_object, 1);
    REQUIRE((Property_Flags & 3) == 1, "Replicated_Data_Length_Type == 1");
    packet.Offset_Into_Media_Object_Length_Type = (Property_Flags >> 2) & 3;
    REQUIRE(packet.Offset_Into_Media_Object_Length_Type != 0,
            "Offset_Into_Media_Object_Length_Type != 0");
    REQUIRE(((Property_Flags >> 4) & 3) == 1, "Media_Object_Number_Length_Type == 1");
    REQUIRE((Property_Flags >> 6) == 1, "Stream_Number_Length_Type == 1");

    uint32_t Packet_Length =
        (uint32_t)LE_get(state, position_in_object, length_type_width(Packet_Length_Type));
    if (Packet_Length == 0) {
        Packet_Length = state->Minimum_Data_Packet_Size;
        REQUIRE(state->Minimum_Data_Packet_Size == state->Maximum_Data_Packet_Size,
                "asf_demux_state->Minimum_Data_Packet_Size == "
                "asf_demux_state->Maximum_Data_Packet_Size");
    } else {
        REQUIRE(Packet_Length <= state->Maximum_Data_Packet_Size,
                "Packet_Length <= asf_demux_state->Maximum_Data_Packet_Size");
        REQUIRE(Packet_Length >= state->Minimum_Data_Packet_Size,
                "Packet_Length >= asf_demux_state->Minimum_Data_Packet_Size");
    }
    packet.Packet_Length = Packet_Length;
    // Sequence_Type is 0 here: the Sequence field is absent.
    packet.Padding_Length = (uint32_t)LE_get(state, position_in_object,
                                             length_type_width(packet.Padding_Length_Type));
    REQUIRE(packet.Padding_Length <= Packet_Length, "Padding_Length <= Packet_Length");
    (void)LE_get(state, position_in_object, 6);  // Send_Time, Duration
    require_room_before_padding(state, *position_in_object, &packet);

    read_payloads(state, position_in_object, &packet);

    if (packet.Padding_Length_Type != 0) {
        BYTES_skip(state, position_in_object, packet.Padding_Length);
        REQUIRE((*position_in_object - packet.start_of_packet) == Packet_Length,
                "(position_in_object - start_of_packet) == Packet_Length");
    } else {
        // Whatever lies between the payloads and the packet's end goes unread.
        REQUIRE(*position_in_object - packet.start_of_packet <= Packet_Length,
                "position_in_object - start_of_packet <= Packet_Length");
        BYTES_skip(state, position_in_object,
                   (packet.start_of_packet + Packet_Length) - *position_in_object);
    }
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

    if (state->Broadcast_Flag) {
        // A live stream has no packet count and no end: read until the run ends.
        for (;;) {
            state->offset_of_clean_boundary = consumed_offset(state);
            read_packet(state, &position_in_object);
        }
    }
    for (uint64_t packets_read = 0;
         packets_read < Total_Data_Packets && position_in_object < Size - 24; packets_read++)
        read_packet(state, &position_in_object);
    REQUIRE(position_in_object == Size - 24, "position_in_object == Size - 24");
}
