/*
 * Prints the streams of an ASF file and how many payloads and bytes each one
 * carries, using only the public C API.
 *
 *     asf_streams FILE
 *
 * Exit status: 0 when the whole file was read, 1 when it is malformed or cut
 * short, 2 on a usage or I/O error.
 */
#include <asf_demux.h>
#include <stdio.h>

/* Tallies payloads and bytes per stream during a single demux run and prints the table afterwards.
   asf_demux pulls input through on_read, which refills one fixed buffer, and hands what it parses
   to the stream and payload callbacks. They all share the file_reader passed as context: the
   callbacks fill its streams table, while on_read and on_payload cooperate to count a payload
   split across buffers once. main prints the table before it looks at how the run ended. */
enum { MAX_STREAMS = 128 };

/* The video fields are meaningful only when kind is 'v' and the audio fields only when it is 'a';
   payloads and bytes count in either case, even with kind 0. */
typedef struct stream_summary {
    char kind; /* 0 when no properties were seen, 'a' audio, 'v' video */
    uint32_t compression_id;
    uint32_t width, height;
    uint16_t format_tag, channels, bits_per_sample;
    uint32_t samples_per_second;
    uint64_t payloads, bytes;
} stream_summary;

typedef struct file_reader {
    FILE *file;
    /* The ferror result from the fread that returned nothing, which lets main tell an I/O error
       from a normal end of file. */
    int read_failed;
    uint8_t buffer[65536];
    /*
     * A payload that runs across two input buffers arrives as two calls: one
     * ending at the end of the old buffer and one starting the new one. These
     * two fields tell such a continuation from a new payload.
     */
    const uint8_t *last_payload_end;
    /* Set by on_read on each refill and cleared by the next payload call, so at most one chunk per
       buffer can count as a continuation. */
    int payload_may_continue;
    stream_summary streams[MAX_STREAMS];
} file_reader;

static int32_t on_read(void *context, const uint8_t **buffer, uint64_t *buffer_size) {
    file_reader *reader = (file_reader *)context;
    size_t length;
    /* Must run before the refill, while *buffer and *buffer_size still describe the used-up
       buffer. If that held 65536 bytes and the last chunk ended at buffer + 65536, the payload may
       go on; if it ended at buffer + 60000, it cannot. */
    reader->payload_may_continue =
        *buffer != NULL && reader->last_payload_end == *buffer + *buffer_size;
    /* The same storage is reused for every refill, so an old end pointer could match again after a
       buffer that carried no payload. */
    reader->last_payload_end = NULL;
    length = fread(reader->buffer, 1, sizeof reader->buffer, reader->file);
    if (length == 0) {
        reader->read_failed = ferror(reader->file);
        return 1; /* end of input: ends the run */
    }
    *buffer = reader->buffer;
    *buffer_size = length;
    /* A short read is still a valid buffer; only a read of zero bytes ends the run. */
    return 0;
}

static int32_t on_video_stream(void *context, uint8_t stream_number, uint32_t compression_id,
                               uint32_t width, uint32_t height, const uint8_t *chunk,
                               uint32_t chunk_length, uint32_t codec_data_size) {
    /* The modulo keeps the index inside the table: 127 stays 127, and 130 would land on 2. */
    stream_summary *stream = &((file_reader *)context)->streams[stream_number % MAX_STREAMS];
    (void)chunk, (void)chunk_length, (void)codec_data_size;
    /* Codec data split across buffers brings several calls for one stream. Plain assignments make
       the repeats harmless, where counting here would not be. */
    stream->kind = 'v';
    stream->compression_id = compression_id;
    stream->width = width;
    stream->height = height;
    return 0;
}

static int32_t on_audio_stream(void *context, uint8_t stream_number, uint16_t format_tag,
                               uint16_t channels, uint32_t samples_per_second,
                               uint32_t bytes_per_second, uint16_t block_alignment,
                               uint16_t bits_per_sample, const uint8_t *chunk,
                               uint32_t chunk_length, uint16_t codec_data_size) {
    stream_summary *stream = &((file_reader *)context)->streams[stream_number % MAX_STREAMS];
    (void)bytes_per_second, (void)block_alignment, (void)chunk, (void)chunk_length;
    (void)codec_data_size;
    stream->kind = 'a';
    stream->format_tag = format_tag;
    stream->channels = channels;
    stream->samples_per_second = samples_per_second;
    stream->bits_per_sample = bits_per_sample;
    return 0;
}

static int32_t on_payload(void *context, uint32_t stream_number, const uint8_t *chunk,
                          uint32_t chunk_length, uint32_t key_frame, uint32_t media_object,
                          uint32_t media_object_present, uint32_t presentation_time,
                          uint32_t presentation_time_present) {
    file_reader *reader = (file_reader *)context;
    stream_summary *stream = &reader->streams[stream_number % MAX_STREAMS];
    /* A continuation must also begin at the very first byte of the new buffer. A 1000-byte payload
       cut into 400 and 600 adds one to payloads and 1000 to bytes. A chunk filling a whole buffer
       ends at that buffer's end, so the chain carries on into a third. */
    int continued = reader->payload_may_continue && chunk == reader->buffer;
    (void)key_frame, (void)media_object, (void)media_object_present;
    (void)presentation_time, (void)presentation_time_present;
    reader->payload_may_continue = 0;
    reader->last_payload_end = chunk + chunk_length;
    if (!continued) stream->payloads++;
    stream->bytes += chunk_length;
    return 0;
}

/* Picks character index 0..3 starting from the lowest byte, so 0x31564D57 reads as W, M, V, 1.
   Bytes outside printable ASCII become '?', including those that turn negative where char is
   signed. */
static char fourcc_char(uint32_t compression_id, int index) {
    char c = (char)((compression_id >> (8 * index)) & 0xFF);
    return c >= ' ' && c <= '~' ? c : '?';
}

static void print_streams(const file_reader *reader) {
    int number;
    for (number = 0; number < MAX_STREAMS; number++) {
        const stream_summary *s = &reader->streams[number];
        /* A stream that has payloads but no properties is still listed; only untouched entries are
           skipped. */
        if (s->kind == 0 && s->payloads == 0) continue;
        printf("stream %d: ", number);
        if (s->kind == 'v') {
            printf("video %c%c%c%c %ux%u", fourcc_char(s->compression_id, 0),
                   fourcc_char(s->compression_id, 1), fourcc_char(s->compression_id, 2),
                   fourcc_char(s->compression_id, 3), (unsigned)s->width, (unsigned)s->height);
        } else if (s->kind == 'a') {
            printf("audio format 0x%04x, %u channels, %u Hz, %u bits", (unsigned)s->format_tag,
                   (unsigned)s->channels, (unsigned)s->samples_per_second,
                   (unsigned)s->bits_per_sample);
        } else {
            printf("no stream properties");
        }
        printf(": %llu payloads, %llu bytes\n", (unsigned long long)s->payloads,
               (unsigned long long)s->bytes);
    }
}

int main(int argc, char **argv) {
    static file_reader reader; /* zeroed; too big for the stack */
    asf_demux_callbacks callbacks = {0};
    asf_demux_state *demuxer;
    const asf_demux_error *error;
    int status = 0;

    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    reader.file = fopen(argv[1], "rb");
    if (!reader.file) {
        perror(argv[1]);
        return 2;
    }
    callbacks.read = on_read;
    callbacks.video_stream = on_video_stream;
    callbacks.audio_stream = on_audio_stream;
    callbacks.payload = on_payload;
    /* The address of reader comes back as context in every callback, so reader has to outlive the
       demuxer. */
    demuxer = asf_demux_create(&callbacks, &reader);
    if (!demuxer) {
        fputs("out of memory\n", stderr);
        fclose(reader.file);
        return 2;
    }

    printf("asf_demux %s\n", asf_demux_version());
    asf_demux(demuxer); /* one run: it ends when on_read reports the end */
    /* Printed whatever the outcome, so a damaged file still shows what was counted up to the point
       where the run stopped. */
    print_streams(&reader);

    error = asf_demux_get_error(demuxer);
    if (error) {
        fprintf(stderr, "%s: %s: %s (at byte %llu)\n", error->unit, error->function,
                error->condition, (unsigned long long)error->offset);
        status = 1;
    } else if (reader.read_failed) {
        perror(argv[1]);
        status = 2;
    } else if (asf_demux_truncated(demuxer)) {
        fprintf(stderr, "%s: cut short after %llu bytes\n", argv[1],
                (unsigned long long)asf_demux_offset(demuxer));
        status = 1;
    }
    /* Destroyed only now because the error details and the offset above are obtained from the
       demuxer. */
    asf_demux_destroy(demuxer);
    fclose(reader.file);
    return status;
}
