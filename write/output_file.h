// An output file that appears only when it is complete: the bytes go to a
// temporary file beside it (same directory, so the rename cannot cross file
// systems), which commit() renames into place. Destroyed without commit(),
// the temporary file is removed: a failure never leaves half an output.
// Standard output ("-") is written directly and cannot seek.
#ifndef ASFDEMUX_OUTPUT_FILE_H
#define ASFDEMUX_OUTPUT_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace asfdemux {

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;
    ~OutputFile();

    // Fails (with error()) when `path` is the file `input` names (whatever
    // the links, and --force or not), when it exists and `force` is not set,
    // or when the temporary file cannot be made.
    bool open(const std::string &path, bool force, const std::string &input = "");

    bool write(const void *bytes, std::size_t length);
    // Writes at an absolute position, then goes on where writing was.
    bool write_at(uint64_t position, const void *bytes, std::size_t length);
    bool seek(uint64_t position);
    uint64_t position() const { return position_; }
    // Bytes that left the buffer (for standard output: that the reader may have).
    uint64_t flushed() const { return flushed_; }
    bool seekable() const { return !is_stdout_; }
    bool is_stdout() const { return is_stdout_; }

    // Flushes, syncs nothing (a tool, not a database), renames into place.
    bool commit();
    // Writes out what is buffered, so that the bytes so far can be read back
    // from temporary_path() (empty for standard output).
    bool flush();
    const std::string &temporary_path() const { return temporary_; }

    const std::string &path() const { return path_; }
    const std::string &error() const { return error_; }

private:
    bool fail(const std::string &what);

    std::string path_, temporary_;
    std::string error_;
    int fd_ = -1;
    bool is_stdout_ = false;
    bool force_ = false;
    bool committed_ = false;
    uint64_t position_ = 0;   // logical position, buffer included
    uint64_t flushed_ = 0;    // file position of buffer_[0]
    std::vector<uint8_t> buffer_;
};

// True when `a` and `b` name the same file (device and inode), so that an
// output can never replace its own input, whatever the links. "-" is
// standard input's file.
bool same_file(const std::string &a, const std::string &b);

}  // namespace asfdemux

#endif
