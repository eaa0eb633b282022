/*
 * asf_demux: a streaming, zero-copy ASF (Advanced Systems Format) demultiplexer.
 *
 * The demuxer pulls its input through the caller's `read` callback, one
 * caller-owned buffer at a time, walks the ASF objects strictly forward (it
 * never seeks and never copies a payload byte) and pushes what it finds to the
 * other callbacks of an `asf_demux_callbacks` table.
 *
 * Typical use:
 *
 *     asf_demux_callbacks cb = {0};
 *     cb.read = my_read;          // required
 *     cb.payload = my_payload;    // every other slot may stay NULL
 *     asf_demux_state *d = asf_demux_create(&cb, my_context);
 *     int32_t r = asf_demux(d);   // returns when read/payload say stop
 *     const asf_demux_error *e = asf_demux_get_error(d);
 *     if (e) fprintf(stderr, "%s: %s: %s (at byte %llu)\n", e->unit,
 *                    e->function, e->condition, (unsigned long long)e->offset);
 *     asf_demux_destroy(d);
 *
 * Conventions that hold for every callback:
 *  - `user_context` is the pointer given to asf_demux_create, passed first.
 *  - Only `read` is required. Every other slot may be NULL, meaning "not
 *    interested": the bytes that carry the data are consumed and checked
 *    exactly as if the slot were set.
 *  - Only the results of `read` and `payload` are used; the others' results
 *    are ignored (return 0).
 *  - `chunk` pointers point into the caller's own current input buffer and are
 *    valid until the demuxer next calls `read` (in practice: for the duration
 *    of the callback). A run of bytes that straddles input buffers arrives as
 *    several consecutive calls whose arguments differ only in `chunk` and
 *    `chunk_length`.
 *  - Records are delivered as soon as they are read, before the enclosing
 *    object's final size check; a later failed check does not retract them.
 *  - Callbacks run synchronously on the thread that called asf_demux. They
 *    must not call asf_demux or asf_demux_destroy on the same demuxer.
 *  - Field names in capitalised words (File_Size, Stream_Number...) are the
 *    ASF field names; values are passed raw, without unit conversion.
 *
 * Five traps, and what to do instead:
 *  1. A stop is for good. A non-zero result from `payload` ends the run in the
 *     middle of a data packet; a later asf_demux call takes the next byte for
 *     the start of a new top-level object, so the rest of the input reads as
 *     garbage (in practice a format error). To pause (a consumer that is not
 *     ready, back-pressure), block inside `read` or `payload` until you can go
 *     on, e.g. with the demuxer on a thread of its own. Return non-zero from
 *     `payload` only to give up on the input.
 *  2. `read` must give at least one byte. Returning 0 with an empty buffer
 *     does not mean "nothing yet": the demuxer asks again at once, and a
 *     `read` that keeps doing so hangs the run. With no data at hand, block
 *     inside `read` until there is some; at the end of the input return
 *     non-zero.
 *  3. One stream per Stream_Number, not per call. `audio_stream` and
 *     `video_stream` are called once per chunk of codec data, so one stream
 *     can arrive in several calls with the same Stream_Number and values:
 *     counting calls counts a stream more than once. Key streams by Stream_Number, and
 *     join the codec data until its chunk lengths reach
 *     Codec_Specific_Data_Size.
 *  4. Nothing in a `payload` call marks its chunk as the continuation of the
 *     previous one (payloads in a row may share stream, object number and
 *     time). A chunk continues the previous payload exactly when the previous
 *     `payload` chunk ended at the last byte of the buffer that `read` then
 *     replaced, and this chunk starts at the first byte of the new buffer; a
 *     new payload always has header bytes before its data. So: in `payload`,
 *     remember where the chunk ends (chunk + chunk_length); in `read`, on
 *     entry, note whether that is the end of the buffer being used up
 *     (*buffer + *buffer_size), then forget it; a chunk that starts the new
 *     buffer with that note set is joined to the previous one. The payload is
 *     whole when the next one starts or the run ends cleanly (no error, not
 *     truncated). examples/asf_payloads.c does exactly this.
 *  5. Only the table pointer given to asf_demux_create and its `read` slot
 *     must be non-NULL; every other slot may be left empty (see above).
 *
 * Threads: one demuxer is used by one thread at a time; separate demuxers
 * share no mutable data and may run concurrently.
 *
 * Lifetime: asf_demux_create, then any number of asf_demux runs and getter
 * calls, then asf_demux_destroy. Every function but asf_demux_create,
 * asf_demux_destroy and asf_demux_version needs a live demuxer from
 * asf_demux_create: NULL or a released demuxer is undefined behaviour.
 * The getters may be called between runs and from inside callbacks.
 *
 * Linking: `find_package(asf_demux CONFIG)` then link `asf_demux::asf_demux`
 * (or `asf_demux::asf_demux_static`), or `pkg-config --cflags --libs
 * asf_demux`. The library needs only the C library at run time.
 */
#ifndef ASF_DEMUX_H
#define ASF_DEMUX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Release version of this header. The shared library's ABI (its SONAME
 * libasf_demux.so.N) is versioned apart and changes only when a program
 * built against an older header could break.
 */
#define ASF_DEMUX_VERSION_MAJOR 0
#define ASF_DEMUX_VERSION_MINOR 1
#define ASF_DEMUX_VERSION_PATCH 0
#define ASF_DEMUX_VERSION_STRING "0.1.0"

/** The release version as one number, e.g. 0.1.0 gives 100, 1.2.3 gives 10203. */
#define ASF_DEMUX_VERSION_NUMBER \
    (ASF_DEMUX_VERSION_MAJOR * 10000 + ASF_DEMUX_VERSION_MINOR * 100 + ASF_DEMUX_VERSION_PATCH)

#if defined(_WIN32)
#define ASF_DEMUX_API
#elif defined(__GNUC__) && __GNUC__ >= 4
#define ASF_DEMUX_API __attribute__((visibility("default")))
#else
#define ASF_DEMUX_API
#endif

/** Opaque demuxer record: one heap block, created by asf_demux_create. */
typedef struct asf_demux_state asf_demux_state;

/** Returned by asf_demux when the input failed a format check. */
#define ASF_DEMUX_FORMAT_ERROR INT32_MIN

/**
 * The caller's callback table. The demuxer keeps a pointer to it (no copy):
 * it must stay valid for the demuxer's life and must not change while
 * asf_demux runs; between runs slots may be changed.
 */
typedef struct asf_demux_callbacks {
    /**
     * One chunk of the body of an object that is not parsed: objects no table
     * knows ("Unknown"), objects known by name but not parsed (e.g.
     * "ASF_Content_Description_Object", "ASF_Codec_List_Object"), and the
     * type-specific data of command and other non-audio/video streams
     * ("ASF_Command_Media", "Stream Type").
     *  guid:         the object's 16 GUID bytes as stored in the file (first
     *                group little-endian 32-bit, next two 16-bit, then 8 bytes);
     *                valid during the call only.
     *  name:         NUL-ended object name; valid during the call only.
     *  chunk:        next piece of the body, in input order.
     *  chunk_length: bytes in this chunk. The chunk lengths of one object add
     *                up to body_length. An empty body makes no call.
     *  body_length:  Size - 24 of the object, the same in every call for it
     *                (modulo 2^64: a corrupt Size below 24 gives a huge value).
     */
    int32_t (*raw_object)(void *user_context, const uint8_t *guid, const char *name,
                          const uint8_t *chunk, uint64_t chunk_length, uint64_t body_length);

    /**
     * The File Properties Object, once per such object, after all its fields
     * were read. Times are in 100-ns units (Creation_Date since 1601-01-01 UTC),
     * Preroll in milliseconds, sizes in bytes, Maximum_Bitrate in bits/s.
     * With Broadcast_Flag 1, File_Size, Creation_Date, Data_Packets_Count,
     * Play_Duration and Send_Duration are passed as 0. Flags are 0 or 1.
     */
    int32_t (*file_properties)(void *user_context, uint64_t File_Size, uint64_t Creation_Date,
                               uint64_t Data_Packets_Count, uint64_t Play_Duration,
                               uint64_t Send_Duration, uint64_t Preroll,
                               uint32_t Minimum_Data_Packet_Size, uint32_t Maximum_Data_Packet_Size,
                               uint32_t Maximum_Bitrate, uint8_t Broadcast_Flag,
                               uint8_t Seekable_Flag);

    /** One Stream Bitrate Properties record: stream 0..127, bits per second. */
    int32_t (*stream_bitrate)(void *user_context, uint8_t Stream_Number, uint32_t Average_Bitrate);

    /**
     * A video stream (Stream Properties Object of video type): one stream, in
     * one or more calls (trap 3 above). Called once per chunk of
     * codec-specific data (the bytes after the 40-byte bitmap header), or
     * exactly once with chunk NULL, chunk_length 0 and
     * Codec_Specific_Data_Size 0 when there is none. Compression_ID is the
     * FourCC as a little-endian 32-bit value; width and height in pixels.
     * Codec_Specific_Data_Size is the total, the same in every call.
     */
    int32_t (*video_stream)(void *user_context, uint8_t Stream_Number, uint32_t Compression_ID,
                            uint32_t Image_Width, uint32_t Image_Height, const uint8_t *chunk,
                            uint32_t chunk_length, uint32_t Codec_Specific_Data_Size);

    /**
     * An audio stream (WAVEFORMATEX fields): one stream, in one or more calls
     * (trap 3 above). Called once per chunk of codec-specific data, or
     * exactly once with chunk NULL, chunk_length 0 and
     * Codec_Specific_Data_Size 0 when there is none (e.g. PCM).
     * Samples_Per_Second in Hz, Average_Number_of_Bytes_Per_Second in bytes/s.
     */
    int32_t (*audio_stream)(void *user_context, uint8_t Stream_Number, uint16_t Codec_ID_Format_Tag,
                            uint16_t Number_of_Channels, uint32_t Samples_Per_Second,
                            uint32_t Average_Number_of_Bytes_Per_Second, uint16_t Block_Alignment,
                            uint16_t Bits_Per_Sample, const uint8_t *chunk, uint32_t chunk_length,
                            uint16_t Codec_Specific_Data_Size);

    /**
     * One stream number of a Bitrate Mutual Exclusion Object.
     *  mutual_exclusion_count: how many such objects came before this one
     *                          (0 for the first); the same for all its calls.
     *  Stream_Numbers_Count:   the object's count of stream numbers.
     *  Bitrate_Exclusion_Flag: 1 when the exclusion type is ASF_Mutex_Bitrate
     *                          (D6E22A01-35DA-11D1-9034-00A0C90349BE), else 0.
     */
    int32_t (*mutual_exclusion)(void *user_context, uint32_t mutual_exclusion_count,
                                uint16_t Stream_Numbers_Count, uint8_t Bitrate_Exclusion_Flag,
                                uint8_t Stream_Number);

    /**
     * One chunk of a media payload of the Data Object (the main output). A
     * payload of a compressed payload group is one sub-payload, i.e. one whole
     * media object. A payload of 0 bytes makes no call.
     *  Stream_Number:       0..127. Key_Frame: 0 or 1.
     *  Media_Object_Number: the payload's media object number (counted up per
     *                       sub-payload in a compressed payload, not wrapped
     *                       to 8 bits); Media_Object_Number_Present is 1.
     *  Presentation_Time:   milliseconds (Preroll not subtracted), 0 when
     *                       Presentation_Time_Present is 0.
     * Result: 0 to go on; any other value ends the run at once and asf_demux
     * returns it. The next asf_demux call then reads on in the current buffer
     * (which must still be valid) and takes the next byte as the start of a
     * new top-level object: mid-packet, so the rest is garbage. To pause,
     * block in this callback or in `read` instead (trap 1 above). Chunks of
     * one payload are joined as trap 4 above says.
     */
    int32_t (*payload)(void *user_context, uint32_t Stream_Number, const uint8_t *chunk,
                       uint32_t chunk_length, uint32_t Key_Frame, uint32_t Media_Object_Number,
                       uint32_t Media_Object_Number_Present, uint32_t Presentation_Time,
                       uint32_t Presentation_Time_Present);

    /**
     * One entry of a Simple Index Object.
     *  simple_index_count:        Simple Index Objects before this one, mod 256.
     *  Index_Entries_Count:       the object's count field as read.
     *  Index_Entry_Time_Interval: 100-ns units.
     */
    int32_t (*index_entry)(void *user_context, uint8_t simple_index_count,
                           uint32_t Index_Entries_Count, uint64_t Index_Entry_Time_Interval,
                           uint32_t Packet_Number, uint16_t Packet_Count);

    /**
     * Supplies the next input buffer. Required.
     *
     * Called only when the demuxer needs a byte the current buffer does not
     * hold: never ahead of need, never twice for one used-up buffer. On entry
     * *buffer and *buffer_size still describe the buffer just used up (NULL
     * and 0 on the first call), so it may be recycled.
     *
     * Return 0 after storing the next buffer (at least one byte; the bytes
     * continue the input in order). Never return 0 with an empty buffer:
     * with no data yet, block here until there is (trap 2 above). The
     * demuxer reads the buffer only until the next read call, and never
     * writes to it. Return any other value at the end of
     * the input or to stop: asf_demux returns that value at once. The next
     * asf_demux call starts a new top-level object with a fresh read call.
     */
    int32_t (*read)(void *user_context, const uint8_t **buffer, uint64_t *buffer_size);
} asf_demux_callbacks;

/**
 * Where a failed format check was made. All strings are static.
 *  unit:      "common", "asf_header", "asf_data" or "asf_index".
 *  function:  the parsing function, e.g. "parse_ASF_Data_Object".
 *  condition: the condition that did not hold, e.g. "Reserved == 0x0101".
 *  offset:    input bytes consumed since asf_demux_create when it failed.
 */
typedef struct asf_demux_error {
    const char *unit;
    const char *function;
    const char *condition;
    uint64_t offset;
} asf_demux_error;

/**
 * Creates a demuxer over the callback table (kept by pointer; the pointer
 * must not be NULL and its `read` slot must be set, every other slot may be
 * NULL) and the caller's user_context, which may be NULL and is only passed
 * back. Returns NULL when out of memory. This is the
 * demuxer's only allocation. Calls no callback. Before the first run,
 * asf_demux_get_error gives NULL, asf_demux_truncated 0, asf_demux_offset 0.
 */
ASF_DEMUX_API asf_demux_state *asf_demux_create(const asf_demux_callbacks *callbacks,
                                                void *user_context);

/**
 * Runs the demuxer: reads input through `read` and delivers what it finds
 * until `read` or `payload` return non-zero, and returns that value; or until
 * the input fails a format check, and returns ASF_DEMUX_FORMAT_ERROR. It never
 * returns 0. Since callbacks may return any value, INT32_MIN included, test
 * asf_demux_get_error to tell a format error from a callback's stop.
 *
 * May be called again after a stop: a new run starts a new top-level object
 * where the input left off. After a format error the demuxer is finished:
 * every later call returns ASF_DEMUX_FORMAT_ERROR at once, calling nothing.
 * Allocates nothing.
 */
ASF_DEMUX_API int32_t asf_demux(asf_demux_state *state);

/**
 * The failed format check, or NULL while none has failed. The record lives as
 * long as the demuxer and does not change once set. May be called at any time,
 * also from a callback (it is NULL there: a failed check ends the run at once).
 */
ASF_DEMUX_API const asf_demux_error *asf_demux_get_error(const asf_demux_state *state);

/**
 * 1 when the last run was ended by `read` part-way through a top-level object
 * (or, in a broadcast Data Object, part-way through a data packet): the input
 * was cut short. 0 otherwise, also when the run ended on a boundary, by
 * `payload`, by a format error, or before any run.
 */
ASF_DEMUX_API int32_t asf_demux_truncated(const asf_demux_state *state);

/** Input bytes consumed (taken, handed out or skipped) since creation. */
ASF_DEMUX_API uint64_t asf_demux_offset(const asf_demux_state *state);

/**
 * Releases the demuxer. NULL is accepted. Calls no callback. The error record
 * from asf_demux_get_error is released with it. Not to be called from a
 * callback of the same demuxer.
 */
ASF_DEMUX_API void asf_demux_destroy(asf_demux_state *state);

/**
 * The release version of the library actually loaded, e.g. "0.1.0": a static
 * string. Compare it with ASF_DEMUX_VERSION_STRING to detect a program running
 * against another release than it was built with. Needs no demuxer.
 */
ASF_DEMUX_API const char *asf_demux_version(void);

#ifdef __cplusplus
}
#endif

#endif /* ASF_DEMUX_H */
