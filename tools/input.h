// The tool's input: a file or standard input, read strictly forward. Input
// hands one reused 1 MiB buffer to the demuxer through its `read` callback;
// FileSource is the same input as a Source for the inspection pass, which
// reads into its own buffer.
#ifndef ASFDEMUX_INPUT_H
#define ASFDEMUX_INPUT_H

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "asf_inspect/inspect.h"
#include "progress.h"

namespace asfdemux {

// Results of Input::next besides 0 (a buffer was handed out). They end a run
// and come back from asf_demux, so they are kept clear of 0.
enum ReadResult : int32_t {
    kReadEnd = 1,
    kReadFailed = 2,
    kReadInterrupted = 3,
};

// Releases a buffer from std::aligned_alloc.
struct FreeAligned {
    void operator()(uint8_t *p) const { std::free(p); }
};

class Input {
public:
    static constexpr std::size_t kBufferSize = 1 << 20;

    Input() = default;
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;
    ~Input();

    // Opens `path` ("-": standard input). On failure returns false and sets error().
    bool open(const std::string &path);
    // Hands out at most `limit` bytes per call (0: no limit beyond the buffer).
    void set_read_size(std::size_t limit) { read_size_ = limit; }
    // Shows a progress bar on stderr when the input is a large regular file.
    void enable_progress_if_useful();

    // The demuxer's `read` callback body: stores the next slice of input.
    int32_t next(const uint8_t **buffer, uint64_t *buffer_size);

    const std::string &name() const { return name_; }
    const std::string &error() const { return error_; }
    uint64_t bytes_read() const { return bytes_read_; }
    void finish_progress() { progress_.finish(); }

private:
    int fd_ = -1;
    bool owns_fd_ = false;
    std::string name_;
    std::string error_;
    // Page aligned: the kernel copies into an aligned buffer several times
    // faster, which is most of what `check` costs on a large file.
    std::unique_ptr<uint8_t, FreeAligned> buffer_;
    std::size_t filled_ = 0;      // bytes of buffer_ holding input
    std::size_t handed_out_ = 0;  // bytes of buffer_ already given to the demuxer
    std::size_t read_size_ = 0;
    uint64_t bytes_read_ = 0;
    uint64_t file_size_ = 0;  // 0 unless a regular file
    Progress progress_;
};

// A file path or "-" (standard input: a file, a pipe, a terminal) as a Source.
// A missing path, a directory or an unreadable file fails open() with the
// path and the system's reason ("movie.wmv: No such file or directory").
class FileSource : public asf_inspect::Source {
public:
    FileSource() = default;
    FileSource(const FileSource &) = delete;
    FileSource &operator=(const FileSource &) = delete;
    ~FileSource() override;

    bool open(const std::string &path);
    // Shows a progress bar on stderr when the input is a large regular file.
    void enable_progress_if_useful();
    void finish_progress() { progress_.finish(); }

    // Returns -1 with error() "interrupted" once SIGINT was received. The
    // kernel copies into a page-aligned buffer several times faster, and a
    // small `capacity` would cost one system call each: unless the caller's
    // buffer is large and aligned, the input is read in 1 MiB into an
    // aligned buffer of ours and handed on from there.
    int64_t read(uint8_t *buffer, std::size_t capacity) override;
    std::string error() const override { return error_; }
    bool interrupted() const { return interrupted_; }

    const std::string &name() const { return name_; }
    uint64_t bytes_read() const { return bytes_read_; }
    // The size of a regular file, known before reading; none for a pipe.
    std::optional<uint64_t> known_size() const {
        return regular_ ? std::optional<uint64_t>(file_size_) : std::nullopt;
    }

private:
    int64_t read_fd(uint8_t *buffer, std::size_t capacity);

    int fd_ = -1;
    bool owns_fd_ = false;
    std::string name_;
    std::string error_;
    bool interrupted_ = false;
    std::unique_ptr<uint8_t, FreeAligned> stage_;
    std::size_t staged_start_ = 0, staged_end_ = 0;
    uint64_t bytes_read_ = 0;
    uint64_t file_size_ = 0;  // 0 unless a regular file
    bool regular_ = false;
    Progress progress_;
};

// SIGINT and SIGTERM set a flag: the next read (or a write that blocks)
// ends the run, which then says so and leaves no output.
void install_interrupt_handler();
bool interrupt_requested();

}  // namespace asfdemux

#endif
