// Prints one line per run of the demuxer over each input: how the input was
// cut, which slots were set, how the run was stopped, and a hash of the full
// callback trace (every argument, every chunk's bytes, where each chunk lies
// in its buffer, every `read`) with the outcome (result, failure record,
// offset, truncation). Built once against each of two library builds, the two
// outputs must be identical: bench/run-differential compares them.
//
//   differential_trace [--mutations N] [--verbose] FILE...
//
// --mutations N: besides each file, N damaged copies (bytes changed, cut
// short, a byte dropped or doubled), from a fixed seed. --verbose: the trace
// itself instead of its hash (for one file, to see where two builds part).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "asf_demux.h"

namespace {

typedef std::vector<uint8_t> Bytes;

bool verbose = false;

// What a run is: the input, how it is cut, which slots, how it is stopped.
struct Run {
    const Bytes *input = nullptr;
    std::vector<size_t> sizes;  // repeated; 0 hands out an empty buffer; none: one buffer
    unsigned slots = 0xFF;      // bit i: callback slot i set (read always)
    long stop_at_payload = -1;  // `payload` returns 7 at this call (from 1), then a second run
    long shrink_at_payload = -1;  // `payload` sets the kept buffer size to 0 at this call
};

struct Trace {
    const Run *run;
    size_t handed = 0;  // input bytes handed out
    size_t next_size = 0;
    const uint8_t *buffer = nullptr;
    uint64_t buffer_size = 0;
    uint64_t *kept_size = nullptr;
    long payload_calls = 0;
    uint64_t hash = 1469598103934665603ull;
    std::string text;

    void mix(const void *p, size_t n) {
        const uint8_t *b = static_cast<const uint8_t *>(p);
        for (size_t i = 0; i < n; i++) hash = (hash ^ b[i]) * 1099511628211ull;
    }
    void event(const std::string &line, const uint8_t *chunk = nullptr, uint64_t length = 0) {
        std::string where;
        if (chunk || length) {
            const bool inside = chunk && chunk >= buffer && chunk + length <= buffer + buffer_size;
            where = inside ? " at=" + std::to_string(chunk - buffer) : " OUTSIDE";
            where += " length=" + std::to_string(length);
        }
        const std::string full = line + where;
        mix(full.data(), full.size() + 1);
        if (chunk && (chunk >= buffer && chunk + length <= buffer + buffer_size)) mix(chunk, length);
        if (verbose) {
            text += full;
            if (chunk && length && chunk >= buffer && chunk + length <= buffer + buffer_size) {
                text += " data=";
                static const char digits[] = "0123456789abcdef";
                for (uint64_t i = 0; i < length && i < 64; i++) {
                    text += digits[chunk[i] >> 4];
                    text += digits[chunk[i] & 15];
                }
                if (length > 64) text += "...";
            }
            text += "\n";
        }
    }
};

Trace *self(void *user) { return static_cast<Trace *>(user); }

int32_t on_read(void *user, const uint8_t **buffer, uint64_t *size) {
    Trace *t = self(user);
    t->event("read handed=" + std::to_string(t->handed));
    const Bytes &in = *t->run->input;
    if (t->handed >= in.size()) return 1;
    size_t n = in.size() - t->handed;
    if (!t->run->sizes.empty()) {
        n = std::min(n, t->run->sizes[t->next_size]);
        t->next_size = (t->next_size + 1) % t->run->sizes.size();
    }
    t->buffer = in.data() + t->handed;
    t->buffer_size = n;
    t->kept_size = size;
    t->handed += n;
    *buffer = t->buffer;
    *size = n;
    return 0;
}

int32_t on_raw_object(void *user, const uint8_t *guid, const char *name, const uint8_t *chunk,
                      uint64_t chunk_length, uint64_t body_length) {
    char s[400];
    std::snprintf(s, sizeof s, "raw_object %s %02x%02x%02x%02x%02x%02x%02x%02x body_length=%llu",
                  name, guid[0], guid[1], guid[2], guid[3], guid[12], guid[13], guid[14], guid[15],
                  (unsigned long long)body_length);
    self(user)->event(s, chunk, chunk_length);
    return 0;
}

int32_t on_file_properties(void *user, uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint64_t e,
                           uint64_t f, uint32_t g, uint32_t h, uint32_t i, uint8_t j, uint8_t k) {
    char s[400];
    std::snprintf(s, sizeof s, "file_properties %llu %llu %llu %llu %llu %llu %u %u %u %u %u",
                  (unsigned long long)a, (unsigned long long)b, (unsigned long long)c,
                  (unsigned long long)d, (unsigned long long)e, (unsigned long long)f, g, h, i, j,
                  k);
    self(user)->event(s);
    return 0;
}

int32_t on_stream_bitrate(void *user, uint8_t stream, uint32_t bitrate) {
    self(user)->event("stream_bitrate " + std::to_string(stream) + " " + std::to_string(bitrate));
    return 0;
}

int32_t on_video_stream(void *user, uint8_t stream, uint32_t compression, uint32_t width,
                        uint32_t height, const uint8_t *chunk, uint32_t chunk_length,
                        uint32_t codec_size) {
    char s[200];
    std::snprintf(s, sizeof s, "video_stream %u %08x %u %u %u", stream, compression, width, height,
                  codec_size);
    self(user)->event(s, chunk, chunk_length);
    return 0;
}

int32_t on_audio_stream(void *user, uint8_t stream, uint16_t tag, uint16_t channels, uint32_t rate,
                        uint32_t bytes_per_second, uint16_t block, uint16_t bits,
                        const uint8_t *chunk, uint32_t chunk_length, uint16_t codec_size) {
    char s[200];
    std::snprintf(s, sizeof s, "audio_stream %u %04x %u %u %u %u %u %u", stream, tag, channels,
                  rate, bytes_per_second, block, bits, codec_size);
    self(user)->event(s, chunk, chunk_length);
    return 0;
}

int32_t on_mutual_exclusion(void *user, uint32_t object, uint16_t count, uint8_t bitrate,
                            uint8_t stream) {
    char s[200];
    std::snprintf(s, sizeof s, "mutual_exclusion %u %u %u %u", object, count, bitrate, stream);
    self(user)->event(s);
    return 0;
}

int32_t on_payload(void *user, uint32_t stream, const uint8_t *chunk, uint32_t chunk_length,
                   uint32_t key, uint32_t object, uint32_t object_present, uint32_t time,
                   uint32_t time_present) {
    Trace *t = self(user);
    char s[200];
    std::snprintf(s, sizeof s, "payload %u %u %u/%u %u/%u", stream, key, object, object_present,
                  time, time_present);
    t->event(s, chunk, chunk_length);
    t->payload_calls++;
    if (t->payload_calls == t->run->shrink_at_payload && t->kept_size) *t->kept_size = 0;
    if (t->payload_calls == t->run->stop_at_payload) return 7;
    return 0;
}

int32_t on_index_entry(void *user, uint8_t object, uint32_t count, uint64_t interval,
                       uint32_t packet, uint16_t packets) {
    char s[200];
    std::snprintf(s, sizeof s, "index_entry %u %u %llu %u %u", object, count,
                  (unsigned long long)interval, packet, packets);
    self(user)->event(s);
    return 0;
}

// One run (two asf_demux calls when `payload` stops the first); its line.
std::string perform(const Run &run) {
    Trace t;
    t.run = &run;
    asf_demux_callbacks c;
    std::memset(&c, 0, sizeof c);
    c.read = on_read;
    if (run.slots & 1) c.raw_object = on_raw_object;
    if (run.slots & 2) c.file_properties = on_file_properties;
    if (run.slots & 4) c.stream_bitrate = on_stream_bitrate;
    if (run.slots & 8) c.video_stream = on_video_stream;
    if (run.slots & 16) c.audio_stream = on_audio_stream;
    if (run.slots & 32) c.mutual_exclusion = on_mutual_exclusion;
    if (run.slots & 64) c.payload = on_payload;
    if (run.slots & 128) c.index_entry = on_index_entry;
    asf_demux_state *d = asf_demux_create(&c, &t);
    std::string outcome;
    for (int call = 0; call < (run.stop_at_payload > 0 ? 2 : 1); call++) {
        const int32_t result = asf_demux(d);
        const asf_demux_error *e = asf_demux_get_error(d);
        char s[600];
        std::snprintf(s, sizeof s, " result=%d error=[%s %s %s %llu] offset=%llu truncated=%d",
                      result, e ? e->unit : "", e ? e->function : "", e ? e->condition : "",
                      e ? (unsigned long long)e->offset : 0ull,
                      (unsigned long long)asf_demux_offset(d), asf_demux_truncated(d));
        outcome += s;
    }
    asf_demux_destroy(d);
    char h[32];
    std::snprintf(h, sizeof h, " trace=%016llx", (unsigned long long)t.hash);
    return verbose ? t.text + outcome : std::string(h) + outcome;
}

std::string describe(const Run &run) {
    std::string s = "cut=";
    if (run.sizes.empty()) s += "whole";
    for (size_t i = 0; i < run.sizes.size(); i++)
        s += (i ? "," : "") +
             (run.sizes[i] == (size_t)-1 ? std::string("rest") : std::to_string(run.sizes[i]));
    char rest[120];
    std::snprintf(rest, sizeof rest, " slots=%02x stop=%ld shrink=%ld", run.slots,
                  run.stop_at_payload, run.shrink_at_payload);
    return s + rest;
}

// Every run made of one input: buffer patterns, single cuts (every one in a
// short input, about 300 spread over a long one), slot subsets, stops and a
// payload callback that shrinks the buffer.
void run_all(const std::string &name, const Bytes &input, bool damaged) {
    std::vector<Run> runs;
    auto add = [&](std::vector<size_t> sizes, unsigned slots = 0xFF, long stop = -1,
                   long shrink = -1) {
        Run r;
        r.input = &input;
        r.sizes = std::move(sizes);
        r.slots = slots;
        r.stop_at_payload = stop;
        r.shrink_at_payload = shrink;
        runs.push_back(std::move(r));
    };
    const std::vector<std::vector<size_t>> patterns = {
        {}, {1}, {2}, {3}, {7}, {13}, {64}, {1, 0}, {5, 0, 2}, {3199}, {3201}, {4096}, {65536}};
    for (const auto &p : patterns) {
        if (p.size() == 1 && p[0] < 8 && input.size() > 300000) continue;  // too slow
        add(p);
        add(p, 0);     // read alone
        add(p, 0xBF);  // every slot but payload
        add(p, 0x40);  // payload alone
    }
    const size_t n = input.size();
    const size_t cuts = damaged ? 40 : 300;
    if (n <= (damaged ? 512 : 4096)) {
        for (size_t at = 1; at < n; at++) add({at, (size_t)-1});
    } else {
        for (size_t at = 1; at < n; at += n / cuts) add({at, (size_t)-1});
        if (!damaged)
            for (size_t at = 1; at < 2048; at++) add({at, (size_t)-1});  // the header, every byte
    }
    for (long stop : {1L, 2L, 5L}) {
        add({}, 0xFF, stop);
        add({7}, 0xFF, stop);
    }
    for (long shrink : {1L, 2L, 3L}) {
        add({}, 0xFF, -1, shrink);
        add({7}, 0xFF, -1, shrink);
        add({100}, 0xFF, -1, shrink);
        if (n <= 300000) add({1}, 0xFF, -1, shrink);
    }
    for (const Run &r : runs) std::printf("%s %s%s\n", name.c_str(), describe(r).c_str(), perform(r).c_str());
}

}  // namespace

int main(int argc, char **argv) {
    long mutations = 0;
    int first = 1;
    for (; first < argc && argv[first][0] == '-'; first++) {
        if (!std::strcmp(argv[first], "--verbose")) verbose = true;
        else if (!std::strcmp(argv[first], "--mutations") && first + 1 < argc)
            mutations = std::atol(argv[++first]);
        else {
            std::fprintf(stderr, "usage: %s [--mutations N] [--verbose] FILE...\n", argv[0]);
            return 2;
        }
    }
    std::mt19937_64 random(20261223);
    for (int i = first; i < argc; i++) {
        std::ifstream f(argv[i], std::ios::binary);
        if (!f) {
            std::fprintf(stderr, "%s: cannot read\n", argv[i]);
            return 2;
        }
        const Bytes input((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        run_all(argv[i], input, false);
        for (long m = 0; m < mutations && !input.empty(); m++) {
            Bytes damaged = input;
            const int kind = (int)(random() % 4);
            const size_t at = random() % damaged.size();
            if (kind == 0 || kind == 1) {
                // A few bytes changed, mostly near the place chosen.
                for (int k = 0; k <= kind * 3; k++)
                    damaged[(at + random() % 64) % damaged.size()] = (uint8_t)random();
            } else if (kind == 2) {
                damaged.erase(damaged.begin() + (long)at);
            } else {
                damaged.insert(damaged.begin() + (long)at, damaged[at]);
            }
            run_all(std::string(argv[i]) + "#" + std::to_string(m), damaged, true);
        }
    }
    return 0;
}
