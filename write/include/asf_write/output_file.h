// Where a writer's bytes go. A Sink is written forward and, when it is
// seekable, patched at earlier positions (sizes, cues and counts known only
// at the end); it is read back when it can be (repair checks its result).
// commit() makes the output appear: a sink destroyed without it leaves no
// output behind.
//
// OutputFile is the sink of a path: the bytes go to a temporary file beside
// it (same directory, so the rename cannot cross file systems), which
// commit() renames into place. Standard output ("-") is written directly and
// cannot seek.
#ifndef ASF_WRITE_OUTPUT_FILE_H
#define ASF_WRITE_OUTPUT_FILE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace asf_write {

class Sink {
public:
    virtual ~Sink() = default;

    virtual bool write(const void *bytes, std::size_t length) = 0;
    // Moves the write position (false, with error(), when not seekable).
    virtual bool seek(uint64_t position) = 0;
    virtual uint64_t position() const = 0;
    virtual bool seekable() const = 0;
    // Writes at an absolute position, then goes on where writing was.
    bool write_at(uint64_t position, const void *bytes, std::size_t length) {
        const uint64_t resume = this->position();
        return seek(position) && write(bytes, length) && seek(resume);
    }
    // Hands on what is buffered, so that read_at() sees every byte written.
    virtual bool flush() { return true; }
    // Up to `capacity` bytes written at `position`: the count, 0 past the
    // end, -1 when the sink cannot be read back.
    virtual int64_t read_at(uint64_t position, uint8_t *buffer, std::size_t capacity) {
        (void)position, (void)buffer, (void)capacity;
        return -1;
    }
    // Bytes that left for good (a stream's reader may have them): a failure
    // cannot take them back.
    virtual uint64_t sent() const { return 0; }
    // The output is whole.
    virtual bool commit() = 0;
    virtual const std::string &error() const = 0;
    // The output in words, for messages: its path, or "standard output".
    virtual std::string name() const = 0;
};

class OutputFile : public Sink {
public:
    // `interrupted`: when it says so, a write that the system cut short
    // (EINTR) ends the run rather than going on.
    explicit OutputFile(std::function<bool()> interrupted = {}) : interrupted_(std::move(interrupted)) {}
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;
    ~OutputFile() override;

    // Fails (with error()) when `path` is the file `input` names (whatever
    // the links, and --force or not), when it exists and `force` is not set,
    // or when the temporary file cannot be made.
    bool open(const std::string &path, bool force, const std::string &input = "");

    bool write(const void *bytes, std::size_t length) override;
    bool seek(uint64_t position) override;
    uint64_t position() const override { return position_; }
    // Bytes that left the buffer (for standard output: that the reader may have).
    uint64_t flushed() const { return flushed_; }
    uint64_t sent() const override { return is_stdout_ ? flushed_ : 0; }
    bool seekable() const override { return !is_stdout_; }
    bool is_stdout() const { return is_stdout_; }
    int64_t read_at(uint64_t position, uint8_t *buffer, std::size_t capacity) override;

    // Flushes, syncs nothing (a tool, not a database), renames into place.
    bool commit() override;
    // Writes out what is buffered, so that the bytes so far can be read back
    // from temporary_path() (empty for standard output).
    bool flush() override;
    const std::string &temporary_path() const { return temporary_; }

    const std::string &path() const { return path_; }
    const std::string &error() const override { return error_; }
    std::string name() const override { return is_stdout_ ? "standard output" : path_; }

private:
    bool fail(const std::string &what);

    std::function<bool()> interrupted_;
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

}  // namespace asf_write

#endif
