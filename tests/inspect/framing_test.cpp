// The HTTP streaming Deframer: framed captures (hand-built, and FFmpeg's
// asf_stream output) come out as the plain ASF bytes, at any read size;
// plain input passes untouched; broken framing gives its exact error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "asf_inspect/framing.h"

namespace {

using asf_inspect::Deframer;
using Bytes = std::vector<uint8_t>;

// Hands out its bytes at most `step` at a time; fails after `fail_after`.
class MemorySource : public asf_inspect::Source {
public:
    // The vector is taken by value and moved in, so the source owns its bytes and callers may pass
    // temporaries.
    MemorySource(Bytes bytes, std::size_t step, std::size_t fail_after = SIZE_MAX)
        : bytes_(std::move(bytes)), step_(step), fail_after_(fail_after) {}
    int64_t read(uint8_t *buffer, std::size_t capacity) override {
        // The limit is checked only before a read, so a read that starts below it may run past it.
        // With a step of 16 and a limit of 40, full reads start at 0, 16 and 32 and hand out 48
        // bytes before the failure.
        if (at_ >= fail_after_) return -1;
        // at_ never passes the size, so the subtraction cannot wrap; once all bytes are out, n is
        // 0, which means the end of the input.
        const std::size_t n = std::min({capacity, step_, bytes_.size() - at_});
        std::copy_n(bytes_.data() + at_, n, buffer);
        at_ += n;
        return (int64_t)n;
    }
    std::string error() const override { return "input: Input/output error"; }

private:
    Bytes bytes_;
    std::size_t step_, fail_after_, at_ = 0;
};

struct Deframed {
    Bytes bytes;
    bool failed = false;
    std::string error;
    bool framed = false;
    // Type of the chunk that ended the stream, 'E' or 'C'; stays 0 when the input simply ran out.
    char ended_by = 0;
    uint64_t raw_bytes = 0;
};

// Reads until the end or a failure and collects everything the Deframer reports. The capacity must
// be above 0, because the loop takes a read of 0 bytes as the end.
Deframed deframe(const Bytes &input, std::size_t step, std::size_t capacity,
                 std::size_t fail_after = SIZE_MAX) {
    MemorySource inner(input, step, fail_after);
    Deframer deframer(inner);
    Deframed result;
    std::vector<uint8_t> buffer(capacity);
    for (;;) {
        const int64_t n = deframer.read(buffer.data(), buffer.size());
        // Bytes collected before the failure stay in the result; the broken-framing test checks
        // them.
        if (n < 0) {
            result.failed = true;
            result.error = deframer.error();
            break;
        }
        if (n == 0) break;
        result.bytes.insert(result.bytes.end(), buffer.begin(), buffer.begin() + n);
    }
    // Sticky: the end or the failure stays.
    EXPECT_EQ(deframer.read(buffer.data(), buffer.size()), result.failed ? -1 : 0);
    result.framed = deframer.framed();
    result.ended_by = deframer.ended_by();
    result.raw_bytes = deframer.raw_bytes();
    return result;
}

// Writes the low byte first and drops whatever does not fit: 48 in 2 bytes gives 48, 0. The size
// must not exceed 8, or the shift would be wider than the value.
void append_le(Bytes &b, uint64_t value, int size) {
    for (int i = 0; i < size; i++) b.push_back((uint8_t)(value >> (8 * i)));
}

// The left operand is a copy that is extended and returned, so chains of chunks leave the named
// vectors unchanged.
Bytes operator+(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Bytes kHeaderGuid = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                           0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const Bytes kFilePropertiesGuid = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                   0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
// Differs from kHeaderGuid in the first byte alone, so a comparison has to include that byte.
const Bytes kDataGuid = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                         0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
// The expected error texts spell out 40, 41, 48 and 49, and the 15 bytes of padding expected below
// also follow from this value; change them together.
constexpr uint32_t kPacketSize = 40;

// A Header Object holding a File Properties Object with a 40-byte packet
// size, then the 50-byte start of a Data Object: what "$H" chunks carry.
Bytes asf_header() {
    Bytes properties = kFilePropertiesGuid;
    // 104 is the whole object: 16 bytes of GUID, 8 of Size, 68 up to Flags and three 4-byte
    // fields.
    append_le(properties, 104, 8);
    properties.resize(24 + 68, 0);                 // File ID .. Flags
    append_le(properties, kPacketSize, 4);         // Minimum_Data_Packet_Size
    append_le(properties, kPacketSize, 4);         // Maximum_Data_Packet_Size
    append_le(properties, 0, 4);                   // Maximum_Bitrate
    Bytes header = kHeaderGuid;
    // 30 is the Header Object's own part: GUID 16, Size 8, count 4 and two single bytes. With the
    // 104 bytes of properties the Size is 134.
    append_le(header, 30 + properties.size(), 8);  // Size
    append_le(header, 1, 4);                       // Number_of_Header_Objects
    header.push_back(0x01);
    header.push_back(0x02);
    Bytes data = kDataGuid;
    // Size covers just this 50-byte start; it is not raised for the packets that tests append, so
    // asf_header() is 184 bytes in all.
    append_le(data, 50, 8);
    data.resize(50, 0);
    return header + properties + data;
}

// One repeated value per packet makes a lost, doubled or swapped packet visible when outputs are
// compared.
Bytes packet(uint8_t fill, std::size_t size = kPacketSize) { return Bytes(size, fill); }

// One chunk: '$', type, length, and for $H/$D the extended header.
Bytes chunk(char type, const Bytes &body, int length_adjust = 0, int repeat_adjust = 0) {
    Bytes b = {'$', (uint8_t)type};
    const bool extended = type == 'H' || type == 'D';
    const std::size_t length = body.size() + (extended ? 8 : 0);
    // The length leaves out the 4 bytes before the extended header but includes its 8 bytes. A
    // 40-byte packet therefore declares 48 and takes 52 bytes of input. Two bytes hold at most
    // 65535.
    append_le(b, length + length_adjust, 2);
    if (extended) {
        append_le(b, 7, 4);  // location id
        b.push_back(0);      // incarnation
        b.push_back(0x0C);   // flags
        // repeat_adjust falsifies this second copy alone, so the two lengths disagree while the
        // chunk keeps its real size.
        append_le(b, length + repeat_adjust, 2);
    }
    return b + body;
}

// 1 and 3 split even the 4-byte chunk start over several reads, 12 is exactly a full $H or $D
// chunk header, and 4096 exceeds each hand-built input.
const std::size_t kSteps[] = {1, 3, 12, 4096};

TEST(Deframer, PlainInputPassesUntouched) {
    Bytes plain = asf_header() + packet(0xAA) + packet(0xBB);
    // Starts with "$H" and a valid chunk length, but no Header Object inside.
    Bytes dollar = chunk('H', Bytes(30, 0x11));
    // The three-byte input stops before its length field is complete. At the very start that is
    // still plain input, whereas the same kind of cut after valid chunks is an error in
    // BrokenFramingGivesItsError.
    const Bytes inputs[] = {plain, dollar, Bytes{'$', 'H', 2}, Bytes{}};
    for (const Bytes &input : inputs)
        for (std::size_t step : kSteps)
            for (std::size_t capacity : {std::size_t{1}, std::size_t{5}, std::size_t{1 << 16}}) {
                const Deframed out = deframe(input, step, capacity);
                EXPECT_FALSE(out.failed) << out.error;
                EXPECT_FALSE(out.framed);
                EXPECT_EQ(out.bytes, input) << "step " << step << " capacity " << capacity;
                // Bytes looked at to decide whether the input is framed must be counted once, not
                // again when they are handed out.
                EXPECT_EQ(out.raw_bytes, input.size());
            }
}

TEST(Deframer, HandBuiltCaptureComesOutAsPlainAsf) {
    // The split at byte 50 falls inside the Size field of the File Properties Object (bytes 46 to
    // 53), so the packet size can only be found once both $H bodies are joined.
    const Bytes header = asf_header();
    // The header split over two $H chunks; metadata, packet-pair and filler
    // chunks between; one $D chunk without its padding; bytes past $E.
    const Bytes capture = chunk('H', Bytes(header.begin(), header.begin() + 50)) +
                          chunk('H', Bytes(header.begin() + 50, header.end())) +
                          chunk('M', {'t', 0, 'i', 0, 0, 0}) + chunk('D', packet(0xAA)) +
                          chunk('P', Bytes(5, 0x99)) + chunk('D', packet(0xBB, 25)) +
                          chunk('F', {}) + chunk('D', packet(0xCC)) + chunk('E', Bytes(8, 0)) +
                          Bytes{'g', 'a', 'r', 'b', 'a', 'g', 'e'};
    // The 25-byte packet is filled up with 15 zeros to the packet size of 40. The bodies of $M,
    // $P, $F and $E and the trailing bytes leave no trace.
    const Bytes expected = header + packet(0xAA) + packet(0xBB, 25) + Bytes(15, 0) + packet(0xCC);
    for (std::size_t step : kSteps)
        for (std::size_t capacity : {std::size_t{1}, std::size_t{7}, std::size_t{1 << 16}}) {
            const Deframed out = deframe(capture, step, capacity);
            EXPECT_FALSE(out.failed) << out.error;
            EXPECT_TRUE(out.framed);
            EXPECT_EQ(out.ended_by, 'E');
            EXPECT_EQ(out.bytes, expected) << "step " << step << " capacity " << capacity;
        }

    // A stream change ends this ASF stream too; so does the end of the input
    // between chunks.
    const Deframed changed =
        deframe(chunk('H', header) + chunk('D', packet(1)) + chunk('C', Bytes(4, 0)) +
                    chunk('H', header),
                4096, 4096);
    EXPECT_EQ(changed.ended_by, 'C');
    // The header after $C belongs to the next stream and must not appear here.
    EXPECT_EQ(changed.bytes, header + packet(1));
    const Deframed ended = deframe(chunk('H', header) + chunk('D', packet(1)), 5, 4096);
    EXPECT_FALSE(ended.failed);
    EXPECT_EQ(ended.ended_by, 0);
    EXPECT_EQ(ended.bytes, header + packet(1));
}

TEST(Deframer, CutInsideAsfBytesEndsThere) {
    // The ASF reader then reports the cut packet; the framing itself is fine.
    const Bytes header = asf_header();
    Bytes capture = chunk('H', header) + chunk('D', packet(0xAA));
    // The last chunk keeps its 12-byte header and 31 of its 40 packet bytes.
    capture.resize(capture.size() - 9);
    const Deframed out = deframe(capture, 7, 4096);
    EXPECT_FALSE(out.failed) << out.error;
    // The 31 bytes come out without zero padding: a chunk is padded when it declares a short body,
    // not when the input is cut.
    EXPECT_EQ(out.bytes, header + packet(0xAA, kPacketSize - 9));
}

TEST(Deframer, BrokenFramingGivesItsError) {
    const Bytes header = asf_header();
    const Bytes start = chunk('H', header);
    // The $H chunk takes 4 + 8 + 184 = 196 bytes and the first $D chunk 52, so the fault sits at
    // byte 248 of the framed input, counted from 0.
    const std::size_t d = start.size() + 12 + kPacketSize;  // byte of the second $D chunk
    struct Case {
        const char *what;
        Bytes input;
        std::string error;
    };
    Bytes cut_header = start + chunk('D', packet(1)) + Bytes{'$', 'D', 48};
    // Metadata never reaches the output, yet losing its last byte is an error, unlike a cut inside
    // $D packet bytes.
    Bytes cut_meta = start + chunk('D', packet(1)) + chunk('M', Bytes(20, 'x'));
    cut_meta.resize(cut_meta.size() - 1);
    const Case cases[] = {
        {"not a chunk", start + chunk('D', packet(1)) + Bytes{'#', 'D', 48, 0},
         "the chunk at byte " + std::to_string(d) + " starts with 0x23, not '$'"},
        {"length below the extended header", start + chunk('D', packet(1)) + Bytes{'$', 'D', 7, 0},
         "the $D chunk at byte " + std::to_string(d) +
             " declares 7 bytes, less than its 8-byte extended header"},
        {"length repeated wrong", start + chunk('D', packet(1)) + chunk('D', packet(2), 0, 1),
         "the $D chunk at byte " + std::to_string(d) + " declares 48 bytes and repeats it as 49"},
        {"cut in a chunk header", cut_header,
         "the input ends inside the chunk header at byte " + std::to_string(d)},
        {"cut in a metadata chunk", cut_meta,
         "the input ends inside the $M chunk at byte " + std::to_string(d)},
        {"packet too large", start + chunk('D', packet(1)) + chunk('D', packet(2, kPacketSize + 1)),
         "the $D chunk at byte " + std::to_string(d) + " holds 41 bytes, more than the packet size 40"},
        {"header after data", start + chunk('D', packet(1)) + chunk('H', header),
         "a $H chunk at byte " + std::to_string(d) + " follows data chunks without a $C stream change"},
    };
    for (const Case &c : cases)
        for (std::size_t step : kSteps) {
            // Each faulty input begins with a valid $H and $D chunk, so the whole header must be
            // delivered at every step. The std::min below keeps the range valid if fewer bytes
            // came out.
            const Deframed out = deframe(c.input, step, 4096);
            EXPECT_TRUE(out.failed) << c.what;
            EXPECT_EQ(out.error, "HTTP streaming framing: " + c.error) << c.what;
            // What came before the fault was delivered.
            EXPECT_EQ(Bytes(out.bytes.begin(), out.bytes.begin() + std::min(out.bytes.size(),
                                                                            header.size())),
                      header)
                << c.what;
        }
    // The source fails inside the 196-byte $H chunk, and its own message must come through without
    // the framing prefix.
    const Deframed inner = deframe(start + chunk('D', packet(1)), 16, 4096, 40);
    EXPECT_TRUE(inner.failed);
    EXPECT_EQ(inner.error, "input: Input/output error");
}

// A file that cannot be opened gives an empty vector, not an error.
Bytes read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Starts at the highest byte and shifts down to the lowest. Nothing checks the range: at + 8 must
// not exceed the size.
uint64_t le64_at(const Bytes &b, std::size_t at) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--) v = v << 8 | b[at + i];
    return v;
}

TEST(Deframer, FfmpegAsfStreamGivesTheSamePacketsAsItsPlainAsf) {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a string literal.
    char dir_template[] = "/tmp/asf-deframer-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    // The format name serves both as FFmpeg's muxer name and as the file extension.
    for (const char *format : {"asf", "asf_stream"}) {
        const std::string command =
            std::string("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:duration=2 "
                        "-c:a wmav2 -b:a 64k -fflags +bitexact -f ") +
            format + " " + dir + "/out." + format;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    // Both files are loaded before the directory is removed below.
    const Bytes plain = read_file(dir + "/out.asf");
    const Bytes framed = read_file(dir + "/out.asf_stream");
    std::system(("rm -rf " + dir).c_str());
    const Deframed out = deframe(framed, 1000, 1 << 20);
    ASSERT_FALSE(out.failed) << out.error;
    EXPECT_TRUE(out.framed);
    EXPECT_EQ(out.ended_by, 'E');
    EXPECT_EQ(out.raw_bytes, framed.size());
    // Guards the read of the Size field at byte 16 and the slicing that follows.
    ASSERT_GT(out.bytes.size(), 1000u);
    // Same header size; the packets after the Data Object's 50-byte start are
    // the plain file's, byte for byte.
    const uint64_t header_size = le64_at(out.bytes, 16);
    ASSERT_EQ(header_size, le64_at(plain, 16));
    const std::size_t packets_at = header_size + 50;
    const Bytes packets(out.bytes.begin() + packets_at, out.bytes.end());
    // Must hold before the next line takes the same range from the plain file, which may be longer
    // than the deframed output.
    ASSERT_LE(packets_at + packets.size(), plain.size());
    EXPECT_EQ(packets, Bytes(plain.begin() + packets_at, plain.begin() + packets_at + packets.size()));
    EXPECT_EQ(packets.size() % 3200, 0u);
}

}  // namespace
