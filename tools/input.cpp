#include "input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace asfdemux {

namespace {
volatile std::sig_atomic_t interrupt_received = 0;

void on_interrupt(int) { interrupt_received = 1; }

// Large enough that a progress bar is worth drawing.
constexpr uint64_t kProgressThreshold = 64ull << 20;

constexpr std::size_t kPageSize = 4096;

// Opens `path` ("-": standard input) for reading: the descriptor, whether it
// is ours to close, the name for messages, the size of a regular file (else
// 0). A directory or a file that cannot be opened fails with the reason.
bool open_for_reading(const std::string &path, int &fd, bool &owned, std::string &name,
                      uint64_t &file_size, std::string &error) {
    name = path == "-" ? "standard input" : path;
    if (path == "-") {
        fd = STDIN_FILENO;
    } else {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            error = path + ": " + std::strerror(errno);
            return false;
        }
        owned = true;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        error = name + ": " + std::strerror(errno);
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        error = name + ": " + std::strerror(EISDIR);
        return false;
    }
    if (S_ISREG(info.st_mode)) file_size = (uint64_t)info.st_size;
    return true;
}
}  // namespace

void install_interrupt_handler() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_interrupt;
    // No SA_RESTART: a read blocked on a pipe returns EINTR and the run ends.
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool interrupt_requested() { return interrupt_received != 0; }

Input::~Input() {
    if (owns_fd_) ::close(fd_);
}

bool Input::open(const std::string &path) {
    if (!open_for_reading(path, fd_, owns_fd_, name_, file_size_, error_)) return false;
    buffer_.reset(static_cast<uint8_t *>(std::aligned_alloc(kPageSize, kBufferSize)));
    if (!buffer_) {
        error_ = name_ + ": " + std::strerror(ENOMEM);
        return false;
    }
    return true;
}

void Input::enable_progress_if_useful() {
    if (file_size_ > kProgressThreshold && ::isatty(STDERR_FILENO)) progress_.start(file_size_);
}

int32_t Input::next(const uint8_t **buffer, uint64_t *buffer_size) {
    if (handed_out_ == filled_) {
        // The demuxer is done with the whole buffer: it may be refilled.
        std::fflush(stdout);  // what was printed so far reaches a pipe before we block
        for (;;) {
            if (interrupt_received) return kReadInterrupted;
            const ssize_t n = ::read(fd_, buffer_.get(), kBufferSize);
            if (n > 0) {
                filled_ = (std::size_t)n;
                handed_out_ = 0;
                bytes_read_ += (uint64_t)n;
                progress_.update(bytes_read_);
                break;
            }
            if (n == 0) return kReadEnd;
            if (errno == EINTR) continue;
            error_ = name_ + ": " + std::strerror(errno);
            return kReadFailed;
        }
    }
    std::size_t length = filled_ - handed_out_;
    if (read_size_ != 0 && length > read_size_) length = read_size_;
    *buffer = buffer_.get() + handed_out_;
    *buffer_size = length;
    handed_out_ += length;
    return 0;
}

FileSource::~FileSource() {
    if (owns_fd_) ::close(fd_);
}

bool FileSource::open(const std::string &path) {
    if (!open_for_reading(path, fd_, owns_fd_, name_, file_size_, error_)) return false;
    struct stat info;
    regular_ = ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);
    return true;
}

void FileSource::enable_progress_if_useful() {
    if (file_size_ > kProgressThreshold && ::isatty(STDERR_FILENO)) progress_.start(file_size_);
}

int64_t FileSource::read_fd(uint8_t *buffer, std::size_t capacity) {
    std::fflush(stdout);  // what was printed so far reaches a pipe before we block
    for (;;) {
        if (interrupt_received) {
            interrupted_ = true;
            error_ = "interrupted";
            return -1;
        }
        const ssize_t n = ::read(fd_, buffer, capacity);
        if (n >= 0) {
            bytes_read_ += (uint64_t)n;
            progress_.update(bytes_read_);
            return n;
        }
        if (errno == EINTR) continue;
        error_ = name_ + ": " + std::strerror(errno);
        return -1;
    }
}

int64_t FileSource::read(uint8_t *buffer, std::size_t capacity) {
    if (capacity == 0) return 0;
    if (staged_start_ == staged_end_) {
        // A large, page-aligned buffer is filled by the kernel directly.
        if (capacity >= Input::kBufferSize && (uintptr_t)buffer % kPageSize == 0)
            return read_fd(buffer, capacity);
        if (!stage_) {
            stage_.reset(static_cast<uint8_t *>(std::aligned_alloc(kPageSize, Input::kBufferSize)));
            if (!stage_) {
                error_ = name_ + ": " + std::strerror(ENOMEM);
                return -1;
            }
        }
        const int64_t n = read_fd(stage_.get(), Input::kBufferSize);
        if (n <= 0) return n;
        staged_start_ = 0;
        staged_end_ = (std::size_t)n;
    }
    const std::size_t length = std::min(capacity, staged_end_ - staged_start_);
    std::memcpy(buffer, stage_.get() + staged_start_, length);
    staged_start_ += length;
    return (int64_t)length;
}

}  // namespace asfdemux
