/*
 * Writes an output so that the target name is touched only by a successful commit(). open()
 * creates a hidden temporary file beside the target, write() gathers bytes in a buffer that
 * flush() sends to the descriptor, and commit() flushes, closes and renames the temporary. An
 * object destroyed without that commit removes its temporary. Standard output, named "-", has no
 * temporary and no rename, so bytes flushed there cannot be taken back, and it allows neither
 * seek() nor read_at().
 */
#include "asf_write/output_file.h"

#include "asf_write/write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

namespace asf_write {

namespace {
constexpr std::size_t kBufferSize = 1 << 20;

// "x.mkv" gives ".", "/x.mkv" gives "/" and "a/x.mkv" gives "a".
std::string directory_of(const std::string &path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Without a slash npos + 1 wraps to 0, so the whole path is the base name.
std::string base_of(const std::string &path) { return path.substr(path.find_last_of('/') + 1); }
}  // namespace

namespace {
// "-" means standard input here, so open() must not pass an output named "-" to same_file().
bool stat_of(const std::string &path, struct stat &info) {
    return path == "-" ? ::fstat(STDIN_FILENO, &info) == 0 : ::stat(path.c_str(), &info) == 0;
}
}  // namespace

bool same_file(const std::string &a, const std::string &b) {
    struct stat sa, sb;
    if (a.empty() || b.empty() || !stat_of(a, sa) || !stat_of(b, sb)) return false;
    // Device and inode also match through hard and symbolic links. Only regular files count, so a
    // terminal may be both input and output.
    return S_ISREG(sa.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

OutputFile::~OutputFile() {
    if (fd_ >= 0 && !is_stdout_) ::close(fd_);
    if (!temporary_.empty() && !committed_) ::unlink(temporary_.c_str());
}

bool OutputFile::fail(const std::string &what) {
    error_ = (is_stdout_ ? std::string("standard output") : path_) + ": " + what;
    return false;
}

bool OutputFile::open(const std::string &path, bool force, const std::string &input) {
    path_ = path;
    force_ = force;
    buffer_.reserve(kBufferSize);
    if (path != "-" && same_file(path, input))
        return fail("is the input; an output never replaces its input");
    if (path == "-") {
        is_stdout_ = true;
        fd_ = STDOUT_FILENO;
        return true;
    }
    struct stat info;
    // lstat does not follow links: a dangling symbolic link counts as an existing file too.
    if (!force && ::lstat(path.c_str(), &info) == 0)
        return fail(std::string(std::strerror(EEXIST)) + " (use --force to overwrite)");
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return fail(std::strerror(EISDIR));
    // A hidden name in the same directory, unique per attempt.
    std::random_device seed;
    std::mt19937_64 random(((uint64_t)seed() << 32) ^ seed() ^ (uint64_t)::getpid());
    for (int attempt = 0; attempt < 16; attempt++) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".%012llx.part",
                      (unsigned long long)(random() & 0xFFFFFFFFFFFFull));
        // "out/a.mkv" becomes, say, "out/.a.mkv.0123456789ab.part". Sharing the directory keeps
        // commit()'s rename within one file system.
        const std::string name = directory_of(path) + "/." + base_of(path) + suffix;
        // O_EXCL refuses a name already taken, so only that error is worth another attempt. Read
        // access is for read_at().
        fd_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            temporary_ = name;
            return true;
        }
        if (errno != EEXIST) break;
    }
    return fail(std::strerror(errno));
}

bool OutputFile::flush() {
    std::size_t done = 0;
    while (done < buffer_.size()) {
        // flushed_ is the file offset of the buffer's first byte; standard output may be a pipe,
        // which has no offsets.
        const ssize_t n = is_stdout_ ? ::write(fd_, buffer_.data() + done, buffer_.size() - done)
                                     : ::pwrite(fd_, buffer_.data() + done,
                                                buffer_.size() - done, (off_t)(flushed_ + done));
        // A signal only restarts the write, unless interrupted_ reports that the run should stop.
        if (n < 0 && errno == EINTR && !(interrupted_ && interrupted_())) continue;
        if (n <= 0) return fail(std::strerror(n < 0 ? errno : EIO));
        done += (std::size_t)n;
    }
    flushed_ += buffer_.size();
    buffer_.clear();
    return true;
}

bool OutputFile::write(const void *bytes, std::size_t length) {
    if (fd_ < 0) return fail("not open");
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    position_ += length;
    while (length > 0) {
        // A full buffer is flushed only when more bytes come: 1.5 MiB into an empty one fills 1
        // MiB, flushes it and leaves 0.5 MiB waiting.
        if (buffer_.size() == kBufferSize && !flush()) return false;
        const std::size_t n = std::min(length, kBufferSize - buffer_.size());
        buffer_.insert(buffer_.end(), p, p + n);
        p += n;
        length -= n;
    }
    return true;
}

bool OutputFile::seek(uint64_t position) {
    if (is_stdout_) return fail("cannot seek standard output");
    // Buffered bytes belong at the old offset and must go out before flushed_ changes.
    if (!flush()) return false;
    flushed_ = position_ = position;
    return true;
}

int64_t OutputFile::read_at(uint64_t position, uint8_t *buffer, std::size_t capacity) {
    if (is_stdout_ || fd_ < 0) return -1;
    // Sees only what was flushed, so callers flush first; pread leaves the write position alone.
    const ssize_t n = ::pread(fd_, buffer, capacity, (off_t)position);
    if (n < 0) fail(std::strerror(errno));
    return n;
}

bool OutputFile::commit() {
    if (!flush()) return false;
    if (is_stdout_) return true;
    // Closing before the rename lets a late write error still stop the commit. fd_ is reset even
    // on failure, or the destructor would close it again.
    if (::close(fd_) != 0) {
        fd_ = -1;
        return fail(std::strerror(errno));
    }
    fd_ = -1;
    // Without --force a file that appeared meanwhile is kept, not replaced.
    const int result = force_ ? ::rename(temporary_.c_str(), path_.c_str())
                              : ::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD,
                                            path_.c_str(), RENAME_NOREPLACE);
    if (result != 0) {
        // Saved at once, as building the message could change errno.
        const int error = errno;
        return fail(std::string(std::strerror(error)) +
                    (error == EEXIST ? " (use --force to overwrite)" : ""));
    }
    committed_ = true;
    return true;
}

OpenSink open_files(bool force, const std::string &input, std::function<bool()> interrupted) {
    // Captures by copy, so the returned function can outlive the arguments given here.
    return [=](const std::string &path, std::string &error) -> std::unique_ptr<Sink> {
        auto file = std::make_unique<OutputFile>(interrupted);
        if (!file->open(path, force, input)) {
            error = file->error();
            return nullptr;
        }
        return file;
    };
}

}  // namespace asf_write
