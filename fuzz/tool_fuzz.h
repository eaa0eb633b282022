// What the fuzz targets of the writers share: the asfdemux commands (argument
// parsing and printing over the write layer, write/) run in-process on the
// fuzz input (written to a file in a private directory, as a user's file
// would be), and checks of what they leave behind. Each target traps on a
// broken invariant.
//
// Input layout, for every writer target:
//   byte 0     the largest buffer handed to the library: 0 the default (1 MiB),
//              1-32 that many bytes, else 64 times it (--read-size)
//   byte 1     the target's own choice (extract: the format and the stream)
//   the rest   the input
#ifndef ASFDEMUX_TOOL_FUZZ_H
#define ASFDEMUX_TOOL_FUZZ_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tool_fuzz {

constexpr std::size_t kControlBytes = 2;

// The run's private directory, and a name in it.
const std::string &directory();
std::string path_of(const std::string &name);

// Makes the run's directory, writes the input (after the control bytes) to
// in.asf in it and gives the command line's --read-size.
std::vector<std::string> prepare(const uint8_t *data, std::size_t size);

// Runs `asfdemux ARGS...` in-process; returns its exit code. The code must
// be 0, 1, 2 or 3 (read past damage).
int run_asfdemux(const std::vector<std::string> &args);

bool exists(const std::string &path);
std::vector<uint8_t> contents(const std::string &path);
// Traps if the directory holds anything but in.asf and `names` (no
// temporary file, no stray output), then removes it.
void expect_only(const std::vector<std::string> &names);
// An output is there exactly when the command says it wrote one: never with
// exit code 2, always with 0 (1 and 3, a cut or damaged input: what was
// read, or nothing).
void expect_output_as_exit_code(int code, const std::string &path);

// Traps with the message unless `condition` holds.
void expect(bool condition, const std::string &message);

// Output checks; each traps with what is wrong.
// The library reads the file to its end with every check passing.
void expect_valid_asf(const std::string &path);
// libmatroska reads the file back: an EBML header of DocType matroska, one
// Segment that ends at the end of the file, every element within its
// parent, the mandatory elements present, every block of a track listed.
void expect_valid_matroska(const std::string &path);
// RIFF/WAVE: the chunk sizes add up to the file, "fmt " before "data".
void expect_valid_wav(const std::string &path);
// Well-formed XML with an <svg> root (expat).
void expect_valid_svg(const std::string &path);

}  // namespace tool_fuzz

#endif
