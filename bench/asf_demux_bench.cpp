// Throughput of the demuxer over inputs held in memory.
//
//   ASF_BENCH_STANDARD=big.asf ASF_BENCH_SMALL=small.asf asf_demux_bench
//
// The standard input is a large file written by ffmpeg (3200-byte packets,
// video and audio), the small one a short ffmpeg file for 1-byte buffers; the
// synthetic inputs are built here with the test builder (nine small normal and
// compressed payloads in every packet). Inputs whose variable is unset are
// left out. Counters: bytes_per_second, packets/s, ns/packet, and for 1-byte
// buffers and the runs of unknown objects ns/byte.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "bench_support.h"

using namespace asf_bench;

namespace {

struct Input {
    std::string name;
    Bytes bytes;
    uint64_t data_packets;
};

void demux_benchmark(benchmark::State &state, const Input *input, size_t buffer_size, Slots slots) {
    const asf_demux_callbacks callbacks = callbacks_for(slots);
    uint64_t payload_bytes = 0;
    for (auto _ : state) {
        const MemoryRun run =
            demux_memory(input->bytes.data(), input->bytes.size(), buffer_size, callbacks);
        payload_bytes = run.payload_bytes;
        benchmark::DoNotOptimize(payload_bytes);
    }
    const double iterations = (double)state.iterations();
    const double packets = (double)input->data_packets;
    state.SetBytesProcessed((int64_t)(iterations * (double)input->bytes.size()));
    state.counters["packets/s"] =
        benchmark::Counter(iterations * packets, benchmark::Counter::kIsRate);
    // A rate of packets/1e9, inverted: nanoseconds per packet.
    state.counters["ns/packet"] = benchmark::Counter(
        iterations * packets * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    if (buffer_size == 1)
        state.counters["ns/byte"] =
            benchmark::Counter(iterations * (double)input->bytes.size() * 1e-9,
                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["payload_MB"] = (double)payload_bytes / 1e6;
}

// Runs of 24-byte objects that no table names (GUID and Size only): the cost
// of reading an object header and looking it up, at the top level or inside
// a Header Extension Object, where the table has 24 rows. Every slot is
// empty, so the bodies (none) are skipped.
Bytes unknown_objects(size_t count, bool in_header_extension) {
    const Bytes unknown = asf_test::object("01234567-89AB-CDEF-0123-456789ABCDEF", {});
    std::vector<Bytes> objects(count, unknown);
    if (!in_header_extension) {
        Bytes all;
        for (const Bytes &o : objects) all.insert(all.end(), o.begin(), o.end());
        return all;
    }
    return asf_test::header_object({asf_test::header_extension(objects)});
}

void unknown_objects_benchmark(benchmark::State &state, const Bytes *input) {
    const asf_demux_callbacks callbacks = callbacks_for(Slots::none);
    for (auto _ : state) {
        const MemoryRun run = demux_memory(input->data(), input->size(), 0, callbacks);
        benchmark::DoNotOptimize(run.payload_bytes);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)input->size());
    state.counters["ns/byte"] =
        benchmark::Counter((double)state.iterations() * (double)input->size() * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

std::unique_ptr<Input> make_input(const std::string &name, Bytes bytes) {
    std::unique_ptr<Input> input(new Input{name, std::move(bytes), 0});
    input->data_packets = data_packets_of(input->bytes);
    return input;
}

std::unique_ptr<Input> input_from_env(const char *variable, const std::string &name) {
    const char *path = std::getenv(variable);
    if (!path || !*path) {
        std::fprintf(stderr, "%s not set: the %s input is left out\n", variable, name.c_str());
        return nullptr;
    }
    return make_input(name, load_file(path));
}

void register_demux(const Input *input, const std::string &cut, size_t buffer_size, Slots slots) {
    const std::string name = "demux/" + input->name + "/" + cut;
    benchmark::RegisterBenchmark(name.c_str(), demux_benchmark, input, buffer_size, slots)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    std::unique_ptr<Input> standard = input_from_env("ASF_BENCH_STANDARD", "standard");
    std::unique_ptr<Input> small = input_from_env("ASF_BENCH_SMALL", "small");
    std::unique_ptr<Input> synthetic = make_input("synthetic", synthetic_file(20000));
    std::unique_ptr<Input> synthetic_small = make_input("synthetic_small", synthetic_file(300));
    std::unique_ptr<Input> synthetic_small4 = make_input("synthetic_small4", synthetic_file(1200));

    for (const Input *input : {standard.get(), synthetic.get()}) {
        if (!input) continue;
        register_demux(input, "64KiB", 64 * 1024, Slots::payload_only);
        register_demux(input, "whole", 0, Slots::payload_only);
        register_demux(input, "64KiB_empty_slots", 64 * 1024, Slots::none);
        register_demux(input, "whole_empty_slots", 0, Slots::none);
    }
    for (const Input *input : {small.get(), synthetic_small.get(), synthetic_small4.get()}) {
        if (!input) continue;
        register_demux(input, "1byte", 1, Slots::payload_only);
        register_demux(input, "1byte_empty_slots", 1, Slots::none);
    }
    const Bytes unknown_top = unknown_objects(100000, false);
    const Bytes unknown_nested = unknown_objects(100000, true);
    benchmark::RegisterBenchmark("unknown_objects/top_level", unknown_objects_benchmark,
                                 &unknown_top)
        ->UseRealTime();
    benchmark::RegisterBenchmark("unknown_objects/header_extension", unknown_objects_benchmark,
                                 &unknown_nested)
        ->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
