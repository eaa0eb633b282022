/*
 * Prints one line per media payload of an ASF file, the payload joined from
 * the chunks it arrives in:
 *
 *     asf_payloads FILE
 *     stream=2 key=0 object=1 time=3100 length=371
 *
 * Exit status: 0 when the whole file was read, 1 when it is malformed or cut
 * short, 2 on a usage or I/O error.
 */
#include <asf_demux.h>
#include <stdio.h>

typedef struct reader {
    FILE *file;
    int read_error;
    uint8_t buffer[65536];
    /*
     * A payload that runs past the end of one input buffer arrives as several
     * calls: a chunk that starts the next buffer continues the payload whose
     * last chunk ended the buffer before.
     */
    const uint8_t *last_chunk_end;
    int may_continue;
    /* The payload being joined, printed once the next one starts. */
    int pending;
    uint32_t stream, key_frame, object, time, time_present;
    uint64_t length;
} reader;

static int32_t on_read(void *context, const uint8_t **buffer, uint64_t *buffer_size) {
    reader *r = context;
    size_t n;
    /* On entry *buffer and *buffer_size are the buffer just used up. */
    r->may_continue = *buffer != NULL && r->last_chunk_end == *buffer + *buffer_size;
    r->last_chunk_end = NULL;
    n = fread(r->buffer, 1, sizeof r->buffer, r->file);
    if (n == 0) { /* end of input, or a read error: end the run */
        r->read_error = ferror(r->file);
        return 1;
    }
    *buffer = r->buffer; /* at least one byte: an empty buffer is not allowed */
    *buffer_size = n;
    return 0;
}

static void print_pending(reader *r) {
    if (!r->pending) return;
    printf("stream=%lu key=%lu object=%lu time=", (unsigned long)r->stream,
           (unsigned long)r->key_frame, (unsigned long)r->object);
    if (r->time_present)
        printf("%lu", (unsigned long)r->time);
    else
        printf("-");
    printf(" length=%llu\n", (unsigned long long)r->length);
    r->pending = 0;
}

static int32_t on_payload(void *context, uint32_t stream, const uint8_t *chunk,
                          uint32_t chunk_length, uint32_t key_frame, uint32_t object,
                          uint32_t object_present, uint32_t time, uint32_t time_present) {
    reader *r = context;
    int continued = r->may_continue && chunk == r->buffer;
    (void)object_present; /* always 1 */
    r->may_continue = 0;
    r->last_chunk_end = chunk + chunk_length;
    if (!continued) { /* a new payload: the previous one is whole */
        print_pending(r);
        r->pending = 1;
        r->stream = stream;
        r->key_frame = key_frame;
        r->object = object;
        r->time = time;
        r->time_present = time_present;
        r->length = 0;
    }
    r->length += chunk_length; /* a real program appends chunk[0..chunk_length) here */
    return 0; /* non-zero would end the run for good: pause by blocking in on_read */
}

int main(int argc, char **argv) {
    static reader r; /* zeroed; too big for the stack */
    asf_demux_callbacks callbacks = {0}; /* empty slots: data not wanted */
    asf_demux_state *demuxer;
    const asf_demux_error *error;
    int status = 0;

    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    r.file = fopen(argv[1], "rb");
    if (!r.file) {
        perror(argv[1]);
        return 2;
    }
    callbacks.read = on_read;
    callbacks.payload = on_payload;
    demuxer = asf_demux_create(&callbacks, &r);
    if (!demuxer) {
        fputs("out of memory\n", stderr);
        fclose(r.file);
        return 2;
    }
    asf_demux(demuxer); /* one run: here only on_read ends it, at the end of input */

    error = asf_demux_get_error(demuxer);
    if (error) {
        fprintf(stderr, "%s: %s: %s: %s (at byte %llu)\n", argv[1], error->unit, error->function,
                error->condition, (unsigned long long)error->offset);
        status = 1;
    } else if (r.read_error) {
        perror(argv[1]);
        status = 2;
    } else if (asf_demux_truncated(demuxer)) {
        fprintf(stderr, "%s: cut short after %llu bytes\n", argv[1],
                (unsigned long long)asf_demux_offset(demuxer));
        status = 1;
    } else {
        print_pending(&r); /* the input ended cleanly: the last payload is whole */
    }
    asf_demux_destroy(demuxer);
    fclose(r.file);
    if (fflush(stdout) != 0 || ferror(stdout)) {
        perror("stdout");
        status = 2;
    }
    return status;
}
