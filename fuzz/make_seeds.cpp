// Writes the builder-made part of the seed corpus into the directory named on
// the command line. Each seed is 4 control bytes (cut, slots, stop, seed; see
// demux_fuzzer.cpp) and a small ASF file. Build and run by hand:
//   g++ -std=c++17 -Itests -Iinclude fuzz/make_seeds.cpp -o /tmp/make_seeds
//   /tmp/make_seeds fuzz/corpus
#include <cstdio>
#include <string>
#include <vector>

#include "asf_builder.h"

using namespace asf_test;

// Both variants hold four packets and differ in three places: the broadcast one sets Flags to 1,
// swaps the last packet and has no index at the end.
static Bytes packets_file(bool broadcast) {
    FileProperties fp;
    // Must match the number of entries in packets below, which is four whichever last packet is
    // picked.
    fp.Data_Packets_Count = 4;
    if (broadcast) fp.Flags = 1;
    PacketOptions single;
    PacketOptions multi;
    multi.multiple = true;
    PacketOptions plain;
    plain.error_correction = false;
    plain.packet_length_type = 2;
    plain.padding_length_type = 0;
    plain.packet_size = 64;
    Payload a;
    a.key_frame = true;
    a.replicated_data = replicated(10, 100);
    a.data = ramp(10);
    // Copied only once a is complete, so b keeps its key_frame; the stream, replicated data and
    // bytes are then replaced.
    Payload b = a;
    b.stream = 2;
    b.replicated_data = {};
    b.data = ramp(5, 0x40);
    // The third packet has an empty element between two filled ones, so a zero-length piece is
    // covered too.
    std::vector<Bytes> packets = {
        data_packet(single, {normal_payload(a, false)}),
        data_packet(multi, {normal_payload(a, true), normal_payload(b, true)}),
        data_packet(multi, {compressed_payload(3, true, 9, 500, 40, {ramp(3), {}, ramp(4)}, true)}),
        broadcast ? data_packet(single, {compressed_payload(3, false, 1, 7, 2, {ramp(6)}, false)})
                  : data_packet(plain, {normal_payload(b, false)}),
    };
    return header_object({file_properties(fp),
                          audio_stream_properties(2, 0x161, 2, 44100, 16000, 1487, 16, ramp(10)),
                          video_stream_properties(1, 32, 16, fourcc("WMV2"), ramp(4))}) +
           data_object(packets) +
           (broadcast ? Bytes{} : simple_index(10000000, {{0, 1}, {1, 1}, {3, 2}}));
}

// Covers header parsing rather than media: the data object gets no packets, one header extension
// sits inside another, and the codec list and metadata bodies are plain ramp bytes. The last
// object has an empty body.
static Bytes header_objects_file() {
    FileProperties fp;
    return header_object({file_properties(fp), stream_bitrate_properties({{1, 128000}, {2, 64000}}),
                          bitrate_mutual_exclusion(guids::mutex_bitrate, {1, 2}),
                          stream_properties(guids::command_media, 3, ramp(6)),
                          object(guids::codec_list, ramp(8)), padding_object(4),
                          header_extension({bitrate_mutual_exclusion(guids::mutex_language, {3}),
                                            header_extension({padding_object(2)}),
                                            object(guids::metadata, ramp(5))}),
                          object("01020304-0506-0708-090A-0B0C0D0E0F10", ramp(3))}) +
           data_object({}) + object("11111111-2222-3333-4444-555555555555", {});
}

// The directory must exist already, since fopen creates the file but not its parent.
static void write(const std::string &dir, const std::string &name, uint8_t mode, uint8_t slots,
                  uint8_t stop, const Bytes &file) {
    const Bytes seed = Bytes{mode, slots, stop, 0x5A} + file;
    // Binary mode keeps the bytes unchanged, and a seed of the same name is replaced.
    FILE *f = std::fopen((dir + "/" + name).c_str(), "wb");
    if (!f) return;
    std::fwrite(seed.data(), 1, seed.size(), f);
    std::fclose(f);
}

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    const std::string dir = argv[1];
    write(dir, "builder-packets", 0, 0xFF, 0, packets_file(false));
    write(dir, "builder-packets-bytes-stop", 1, 0x41, 3, packets_file(false));
    // The split fuzzer reads these control bytes its own way: 4 bytes per read, random seed 255, a
    // budget of 64 KiB << 2 = 256 KiB, and a stop after 0x5A = 90 payloads.
    write(dir, "builder-broadcast", 4, 0xFF, 2, packets_file(true));
    write(dir, "builder-header-objects", 2, 0xBD, 0, header_objects_file());
    write(dir, "builder-header-objects-mixed", 5, 0xFF, 0, header_objects_file());
    return 0;
}
