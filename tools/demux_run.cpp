/*
 * Drives the demuxing library over one input and turns its C callbacks into whole records for a
 * listener. run_demux registers the callbacks with a Runner as their shared context. A record that
 * may span several calls stays open in the Runner until its last byte arrives or another record
 * begins, so the listener gets records in callback order, one at a time. A listener's wish to stop
 * travels back to the library as a callback result. run_demux then sorts the way the run ended
 * into an Outcome, which describe and exit_code turn into text and a number.
 */
#include "demux_run.h"

#include <cstring>

namespace asfdemux {

namespace {

// The callback context: joins chunks into records and passes them on.
struct Runner {
    Input *input = nullptr;
    Listener *listener = nullptr;
    asf_demux_state *state = nullptr;

    // Each *_open flag says that the record beside it has not yet been handed to the listener.
    // Whatever opens a record calls flush_all first, so at most one flag is true at a time.
    bool stream_open = false;
    Stream stream;
    // Counts codec bytes even when they are not kept, because this total decides when the stream
    // record is complete.
    uint64_t codec_received = 0;

    bool object_open = false;
    RawObject object;

    bool exclusion_open = false;
    MutualExclusion exclusion;

    bool payload_open = false;
    Payload payload;
    uint64_t payload_end = 0;  // input offset just past the payload's last chunk

    int32_t deferred_stop = 0;  // a listener's stop met where no result is used

    // Clears the flag before calling the listener, as the other flush methods do, so a second
    // flush does nothing. The result cannot be returned from here: the first nonzero one is parked
    // in deferred_stop for on_payload, on_read or run_demux to pick up, and a later one never
    // replaces it.
    void flush_payload() {
        if (!payload_open) return;
        payload_open = false;
        const int32_t result = listener->payload(payload);
        if (result != 0 && deferred_stop == 0) deferred_stop = result;
    }
    // Only codec_chunk passes true. flush_all passes false, which marks a stream still waiting for
    // codec bytes as cut short.
    void flush_stream(bool complete) {
        if (!stream_open) return;
        stream_open = false;
        stream.complete = complete;
        listener->stream(stream);
    }
    // An object closed early needs no mark of its own: its received count then differs from
    // body_length, so complete() returns false.
    void flush_object() {
        if (!object_open) return;
        object_open = false;
        listener->raw_object(object);
    }
    void flush_exclusion() {
        if (!exclusion_open) return;
        exclusion_open = false;
        listener->mutual_exclusion(exclusion);
    }
    // Before any record other than the one open: close what a new record ends.
    void flush_all() {
        // Since only one record can be open, at most one of these calls does anything and their
        // order does not matter.
        flush_payload();
        flush_stream(false);
        flush_object();
        flush_exclusion();
    }

    // Closes the stream as complete once the announced size is reached. With a size of 40 and
    // chunks of 24 and 16 bytes, the first leaves the record open (24 < 40) and the second closes
    // it (40 >= 40). An empty chunk closes it at once, which is how a stream without codec data
    // gets through.
    void codec_chunk(const uint8_t *chunk, uint32_t length) {
        if (length == 0) {
            flush_stream(true);
            return;
        }
        if (stream.codec_data_kept)
            stream.codec_data.insert(stream.codec_data.end(), chunk, chunk + length);
        codec_received += length;
        if (codec_received >= stream.codec_data_size) flush_stream(true);
    }
};

Runner &runner_of(void *context) { return *static_cast<Runner *>(context); }

// Called once per chunk of an object's body. The first call opens the record and the later ones
// only add to it, so guid, name and body_length are read from the first call alone.
int32_t on_raw_object(void *context, const uint8_t *guid, const char *name, const uint8_t *chunk,
                      uint64_t chunk_length, uint64_t body_length) {
    Runner &r = runner_of(context);
    if (!r.object_open) {
        r.flush_all();
        r.object_open = true;
        r.object = RawObject();
        // The GUID and the name are copied because the record can stay open after this callback
        // returns.
        std::memcpy(r.object.guid.data(), guid, 16);
        r.object.name = name;
        r.object.body_length = body_length;
        // Bodies worth keeping are small; a corrupt huge length is never reserved.
        r.object.body_kept = r.listener->wants_body(r.object.name) && body_length <= kMaxKeptBody;
    }
    if (r.object.body_kept) r.object.body.insert(r.object.body.end(), chunk, chunk + chunk_length);
    r.object.received += chunk_length;
    // Checked on the opening call too, so an object with an empty body (0 of 0 bytes received) is
    // delivered immediately.
    if (r.object.complete()) r.flush_object();
    return 0;
}

int32_t on_file_properties(void *context, uint64_t File_Size, uint64_t Creation_Date,
                           uint64_t Data_Packets_Count, uint64_t Play_Duration,
                           uint64_t Send_Duration, uint64_t Preroll,
                           uint32_t Minimum_Data_Packet_Size, uint32_t Maximum_Data_Packet_Size,
                           uint32_t Maximum_Bitrate, uint8_t Broadcast_Flag,
                           uint8_t Seekable_Flag) {
    Runner &r = runner_of(context);
    r.flush_all();
    FileProperties p;
    p.file_size = File_Size;
    p.creation_date = Creation_Date;
    p.data_packets_count = Data_Packets_Count;
    p.play_duration = Play_Duration;
    p.send_duration = Send_Duration;
    p.preroll = Preroll;
    p.minimum_packet_size = Minimum_Data_Packet_Size;
    p.maximum_packet_size = Maximum_Data_Packet_Size;
    p.maximum_bitrate = Maximum_Bitrate;
    p.broadcast = Broadcast_Flag != 0;
    p.seekable = Seekable_Flag != 0;
    r.listener->file_properties(p);
    return 0;
}

int32_t on_stream_bitrate(void *context, uint8_t Stream_Number, uint32_t Average_Bitrate) {
    Runner &r = runner_of(context);
    r.flush_all();
    r.listener->stream_bitrate(Stream_Number, Average_Bitrate);
    return 0;
}

// The first codec-data call of a stream opens its record; later chunks of the
// same Stream Properties Object continue it. True when a record was opened.
bool begin_stream(Runner &r, Stream::Kind kind, uint8_t number, uint32_t codec_data_size) {
    // A stream record closes as soon as its codec data is complete, so one that is still open
    // means this call brings a further chunk and the fields already set must stay.
    if (r.stream_open) return false;
    r.flush_all();
    r.stream_open = true;
    r.codec_received = 0;
    r.stream = Stream();
    r.stream.kind = kind;
    r.stream.number = number;
    r.stream.codec_data_size = codec_data_size;
    // Decided once, before any chunk arrives. If the data is not kept, codec_data stays empty
    // while codec_data_size still tells the announced size.
    r.stream.codec_data_kept =
        r.listener->wants_codec_data(number) && codec_data_size <= kMaxKeptBody;
    return true;
}

int32_t on_video_stream(void *context, uint8_t Stream_Number, uint32_t Compression_ID,
                        uint32_t Image_Width, uint32_t Image_Height, const uint8_t *chunk,
                        uint32_t chunk_length, uint32_t Codec_Specific_Data_Size) {
    Runner &r = runner_of(context);
    if (begin_stream(r, Stream::kVideo, Stream_Number, Codec_Specific_Data_Size)) {
        r.stream.compression_id = Compression_ID;
        r.stream.width = Image_Width;
        r.stream.height = Image_Height;
    }
    // Must follow the field assignments: this call may complete the record and hand it to the
    // listener right away.
    r.codec_chunk(chunk, chunk_length);
    return 0;
}

// Takes the same path as video. The codec data size has only 16 bits here, so it can never exceed
// kMaxKeptBody and the listener's choice alone decides whether the bytes are kept.
int32_t on_audio_stream(void *context, uint8_t Stream_Number, uint16_t Codec_ID_Format_Tag,
                        uint16_t Number_of_Channels, uint32_t Samples_Per_Second,
                        uint32_t Average_Number_of_Bytes_Per_Second, uint16_t Block_Alignment,
                        uint16_t Bits_Per_Sample, const uint8_t *chunk, uint32_t chunk_length,
                        uint16_t Codec_Specific_Data_Size) {
    Runner &r = runner_of(context);
    if (begin_stream(r, Stream::kAudio, Stream_Number, Codec_Specific_Data_Size)) {
        r.stream.format_tag = Codec_ID_Format_Tag;
        r.stream.channels = Number_of_Channels;
        r.stream.samples_per_second = Samples_Per_Second;
        r.stream.bytes_per_second = Average_Number_of_Bytes_Per_Second;
        r.stream.block_alignment = Block_Alignment;
        r.stream.bits_per_sample = Bits_Per_Sample;
    }
    r.codec_chunk(chunk, chunk_length);
    return 0;
}

// Called once per stream number. A changed index starts a new record, and the record closes when
// it holds the announced count: with a count of 3, the third call delivers all three numbers
// together.
int32_t on_mutual_exclusion(void *context, uint32_t mutual_exclusion_count,
                            uint16_t Stream_Numbers_Count, uint8_t Bitrate_Exclusion_Flag,
                            uint8_t Stream_Number) {
    Runner &r = runner_of(context);
    if (!r.exclusion_open || r.exclusion.index != mutual_exclusion_count) {
        r.flush_all();
        r.exclusion_open = true;
        r.exclusion = MutualExclusion();
        r.exclusion.index = mutual_exclusion_count;
        r.exclusion.bitrate = Bitrate_Exclusion_Flag != 0;
        r.exclusion.count = Stream_Numbers_Count;
    }
    r.exclusion.streams.push_back(Stream_Number);
    if (r.exclusion.streams.size() >= Stream_Numbers_Count) r.flush_exclusion();
    return 0;
}

int32_t on_payload(void *context, uint32_t Stream_Number, const uint8_t *chunk,
                   uint32_t chunk_length, uint32_t Key_Frame, uint32_t Media_Object_Number,
                   uint32_t Media_Object_Number_Present, uint32_t Presentation_Time,
                   uint32_t Presentation_Time_Present) {
    (void)Media_Object_Number_Present;
    Runner &r = runner_of(context);
    if (r.deferred_stop != 0) return r.deferred_stop;
    // The library's offset is taken as the end of this chunk. If a 1000-byte chunk ends at 5000
    // and the next one, of 400 bytes, ends at 5400, the second starts at 5000, equal to
    // payload_end, and continues the payload if the other fields match as well.
    const uint64_t end = asf_demux_offset(r.state);
    const uint64_t start = end - chunk_length;
    // A payload that straddles input buffers comes as several calls with the
    // same arguments and back-to-back bytes; separate payloads always have a
    // payload header (or a sub-payload length byte) between them.
    const bool continues = r.payload_open && start == r.payload_end &&
                           r.payload.stream == Stream_Number && r.payload.key_frame == Key_Frame &&
                           r.payload.media_object == Media_Object_Number &&
                           r.payload.time == Presentation_Time &&
                           r.payload.time_present == (Presentation_Time_Present != 0);
    if (!continues) {
        r.flush_all();
        // Closing the previous payload may just have produced a stop. Returning here keeps the
        // listener from seeing a chunk of the next payload after it asked to end.
        if (r.deferred_stop != 0) return r.deferred_stop;
        r.payload_open = true;
        r.payload = Payload();
        r.payload.stream = Stream_Number;
        r.payload.key_frame = Key_Frame;
        r.payload.media_object = Media_Object_Number;
        r.payload.time = Presentation_Time;
        r.payload.time_present = Presentation_Time_Present != 0;
    }
    // Added before the listener is called, so the length it sees already includes this chunk.
    r.payload.length += chunk_length;
    r.payload_end = end;
    return r.listener->payload_chunk(r.payload, !continues, chunk, chunk_length);
}

int32_t on_index_entry(void *context, uint8_t simple_index_count, uint32_t Index_Entries_Count,
                       uint64_t Index_Entry_Time_Interval, uint32_t Packet_Number,
                       uint16_t Packet_Count) {
    Runner &r = runner_of(context);
    // If this closes a payload and the listener asks to stop, the entry is still delivered and 0
    // returned; the stop takes effect at the next read or payload.
    r.flush_all();
    IndexEntry e;
    e.index = simple_index_count;
    e.entries_count = Index_Entries_Count;
    e.time_interval = Index_Entry_Time_Interval;
    e.packet_number = Packet_Number;
    e.packet_count = Packet_Count;
    r.listener->index_entry(e);
    return 0;
}

int32_t on_read(void *context, const uint8_t **buffer, uint64_t *buffer_size) {
    Runner &r = runner_of(context);
    // Ends the run before more input is read when a stop arose in a callback that could not report
    // it.
    if (r.deferred_stop != 0) return r.deferred_stop;
    return r.input->next(buffer, buffer_size);
}

}  // namespace

Outcome run_demux(Input &input, Listener &listener) {
    asf_demux_callbacks callbacks;
    // Leaves every callback that is not assigned below null.
    std::memset(&callbacks, 0, sizeof callbacks);
    callbacks.raw_object = on_raw_object;
    callbacks.file_properties = on_file_properties;
    callbacks.stream_bitrate = on_stream_bitrate;
    callbacks.video_stream = on_video_stream;
    callbacks.audio_stream = on_audio_stream;
    callbacks.mutual_exclusion = on_mutual_exclusion;
    callbacks.payload = on_payload;
    callbacks.index_entry = on_index_entry;
    callbacks.read = on_read;

    Runner runner;
    runner.input = &input;
    runner.listener = &listener;
    Outcome outcome;
    // The state has to be stored in the runner before asf_demux starts, because on_payload asks it
    // for the current offset.
    runner.state = asf_demux_create(&callbacks, &runner);
    if (!runner.state) {
        outcome.kind = Outcome::kInputError;
        outcome.message = "out of memory";
        return outcome;
    }
    const int32_t result = asf_demux(runner.state);
    // The last payload's end is known only now; a listener stop here still counts.
    runner.flush_all();
    // A deferred stop outranks the library's result, which cannot reflect a stop raised by the
    // flush just above.
    const int32_t stop = runner.deferred_stop != 0 ? runner.deferred_stop : result;
    input.finish_progress();

    outcome.offset = asf_demux_offset(runner.state);
    // The order of these tests decides which cause is reported when several apply: a format error
    // recorded by the library outranks any stop code. kEmpty needs a run with no other cause and
    // no byte consumed, and if nothing matches, the default kClean stands.
    if (const asf_demux_error *error = asf_demux_get_error(runner.state)) {
        outcome.kind = Outcome::kFormatError;
        outcome.error = *error;
    } else if (stop == kListenerInputError || stop == kListenerOutputError) {
        outcome.kind =
            stop == kListenerInputError ? Outcome::kListenerInput : Outcome::kListenerOutput;
        outcome.message = listener.stop_message();
    } else if (stop == kReadFailed) {
        outcome.kind = Outcome::kInputError;
        outcome.message = input.error();
    } else if (asf_demux_truncated(runner.state)) {
        outcome.kind = Outcome::kTruncated;
    } else if (stop == kReadInterrupted) {
        outcome.kind = Outcome::kInterrupted;
    } else if (outcome.offset == 0) {
        outcome.kind = Outcome::kEmpty;
    }
    // The error and the offset are fetched through the state, so it is destroyed only after both
    // are copied into the outcome.
    asf_demux_destroy(runner.state);
    return outcome;
}

// A format error is located by its own offset, the other positions by where the run ended. I/O and
// listener stops return their message unchanged.
std::string describe(const Outcome &outcome) {
    const std::string at = " (at byte " + std::to_string(outcome.offset) + ")";
    switch (outcome.kind) {
        case Outcome::kClean:
            return "ok";
        case Outcome::kTruncated:
            return "truncated: the input ends inside an object" + at;
        case Outcome::kFormatError:
            return std::string(outcome.error.unit) + ": " + outcome.error.function + ": " +
                   outcome.error.condition + " (at byte " + std::to_string(outcome.error.offset) +
                   ")";
        case Outcome::kInterrupted:
            return "interrupted" + at;
        case Outcome::kEmpty:
            return "empty: the input holds no bytes";
        case Outcome::kInputError:
        case Outcome::kListenerInput:
        case Outcome::kListenerOutput:
            return outcome.message;
    }
    return {};
}

int exit_code(const Outcome &outcome) {
    switch (outcome.kind) {
        case Outcome::kClean:
            return 0;
        case Outcome::kTruncated:
        case Outcome::kFormatError:
        case Outcome::kListenerInput:
        case Outcome::kEmpty:
            return 1;
        case Outcome::kInputError:
        case Outcome::kListenerOutput:
        case Outcome::kInterrupted:
            return 2;
    }
    // Reached only if kind holds a value outside the enumerators.
    return 2;
}

}  // namespace asfdemux
