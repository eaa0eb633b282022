/*
 * Checks many media files in parallel and writes one record for each, as JSON Lines, CSV or rows
 * of a SQLite catalog. The calling thread walks the named paths and pushes files into a bounded
 * queue; worker threads pop them, run the library's pass and hand the record to a single sink,
 * which writes it and keeps the totals. An atomic flag, set by Ctrl-C or by a failed write, stops
 * the walk and the passes. The order at the end matters: close the queue, join the workers, then
 * close or commit the output, then print the summary.
 */
#include "scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "asf_inspect/scan.h"
#include "asf_write/output_file.h"
#include "input.h"
#include "scan_catalog.h"

namespace asfdemux {

using asf_write::OutputFile;

namespace {

using asf_inspect::ScanRecord;

// Exit codes, ordered by severity so that std::max keeps the worse one: a scan that met a damaged
// file (1) and then an unreadable one (2) ends with 2.
constexpr int kInvalid = 1, kIoError = 2;
constexpr unsigned kMaxJobs = 256;
// With 8 jobs the queue holds at most 8 * 16 = 128 paths before push() blocks the walk.
constexpr std::size_t kQueuedPerJob = 16;  // paths waiting, per job: the walk runs ahead no further
constexpr std::size_t kMaxCodecsCounted = 1000;  // distinct codec names in the summary
constexpr int kPerFileHeap = 8 << 20;
constexpr auto kProgressInterval = std::chrono::milliseconds(200);

// Set by the signal handler and by RecordSink::fail(); read by the walk, the reader of the path
// list, the jobs and, through a pointer, the library's pass. Once set it stays set for the rest of
// the run.
std::atomic<bool> cancelled{false};
// Does nothing but store the flag, since little else is allowed in a signal handler; the loops
// that poll the flag do the actual stopping.
extern "C" void on_interrupt(int) { cancelled.store(true); }

struct ScanOptions {
    std::vector<std::string> paths;
    bool null_separated = false;
    // 0 means not given: run_scan() puts the number of cores here. The command line itself accepts
    // 1 to kMaxJobs.
    unsigned jobs = 0;
    std::string format;  // jsonl, csv, sqlite; "" from the output's extension
    std::string output;  // "" standard output
    bool header_only = false, resume = false, quiet = false, force = false;
};

// The size test comes first, because s.size() - n would wrap around for a string shorter than the
// suffix. The comparison is case-sensitive, so "OUT.CSV" does not end with ".csv".
bool ends_with(const std::string &s, const char *suffix) {
    const std::size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// Adds a slash only where one is needed: "/" and "a" give "/a", "dir" and "a" give "dir/a", and an
// empty directory gives just "a".
std::string join_path(const std::string &directory, const char *name) {
    return directory.empty() || directory.back() == '/' ? directory + name : directory + "/" + name;
}

// Whole nanoseconds in one integer, so that --resume can compare times exactly: 2 s and 5 ns give
// 2000000005. The cast comes before the multiplication to keep it in 64 bits.
int64_t mtime_of(const struct stat &info) {
    return (int64_t)info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec;
}

const char *kind_of_file(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// Paths from the walk to the jobs, at most `capacity` waiting: the walk of a
// directory of 100,000 files holds a few paths, not 100,000.
class PathQueue {
public:
    explicit PathQueue(std::size_t capacity) : capacity_(capacity) {}
    // Blocks while the queue is full, so the jobs must go on popping even after a cancel; if they
    // stopped, the walk would wait here forever.
    void push(std::string path) {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [&] { return paths_.size() < capacity_; });
        paths_.push_back(std::move(path));
        ready_.notify_one();
    }
    std::optional<std::string> pop() {
        std::unique_lock<std::mutex> lock(mutex_);
        // Waits for a path or for the end. The predicate is tested again after each wakeup, so a
        // spurious one, or a path another job took first, does no harm.
        ready_.wait(lock, [&] { return !paths_.empty() || closed_; });
        // Reached with an empty queue only after close(). Paths still waiting when the queue is
        // closed are handed out first, so none is lost.
        if (paths_.empty()) return std::nullopt;
        std::string path = std::move(paths_.front());
        paths_.pop_front();
        room_.notify_one();
        return path;
    }
    void close() {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        // Wakes every waiting job, not one: each has to see the closed queue for itself and leave
        // its loop.
        ready_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::deque<std::string> paths_;
    std::size_t capacity_;
    bool closed_ = false;
};

// RFC 4180: a field with a comma, a quote or a line break is quoted.
std::string csv_field(const std::string &text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    // A quote inside the field is doubled: a "b", c becomes "a ""b"", c".
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// An absent value becomes an empty field, which keeps "not known" apart from a real 0 or a false.
template <typename T>
std::string csv_optional(const std::optional<T> &value) {
    if (!value) return "";
    if constexpr (std::is_same_v<T, bool>)
        return *value ? "1" : "0";
    else
        return std::to_string(*value);
}

// "1 video WMV3 640x480; 2 audio WMA v2 44100 Hz 2 ch en-us"
std::string streams_text(const ScanRecord &r) {
    std::string out;
    for (const asf_inspect::ScanStream &s : r.streams) {
        if (!out.empty()) out += "; ";
        out += std::to_string(s.number) + " " + s.type + " " + s.codec;
        // The picture size appears only when both sides are known; one alone is left out.
        if (s.width && s.height) out += " " + std::to_string(*s.width) + "x" + std::to_string(*s.height);
        if (s.sample_rate) out += " " + std::to_string(*s.sample_rate) + " Hz";
        if (s.channels) out += " " + std::to_string(*s.channels) + " ch";
        if (!s.language.empty()) out += " " + s.language;
    }
    return out;
}

// The columns must stay in step with the fields of csv_row(): sixteen fixed ones, then one per
// name from scan_tag_names(), in the order of that list. A column added here needs its value at
// the same place there.
std::string csv_header() {
    std::string line =
        "path,size,mtime_ns,header_only,outcome,message,offset,damage,decode_problems,"
        "first_damaged_byte,duration_ms,bitrate,indexed,repair_would_help,repair_changes,streams";
    for (const auto &tag : asf_inspect::scan_tag_names()) line += "," + tag.first;
    return line;
}

std::string csv_row(const ScanRecord &r) {
    std::string changes;
    if (r.repair)
        for (const std::string &c : r.repair->changes) changes += (changes.empty() ? "" : "; ") + c;
    std::vector<std::string> fields = {
        r.path, std::to_string(r.size), std::to_string(r.mtime_ns), r.header_only ? "1" : "0",
        r.outcome, r.message, std::to_string(r.offset), r.damage.text,
        std::to_string(r.damage.decode_problems), csv_optional(r.damage.first_byte),
        csv_optional(r.duration_ms), csv_optional(r.bitrate), csv_optional(r.indexed),
        r.repair ? (r.repair->would_help ? "1" : "0") : "", changes, streams_text(r)};
    // Goes by the list of names and not by the record's own tags, so that each row has the same
    // columns. A tag the file lacks gives an empty field; where a key occurs more than once, the
    // last value wins.
    for (const auto &tag : asf_inspect::scan_tag_names()) {
        std::string value;
        for (const auto &[key, text] : r.tags)
            if (key == tag.first) value = text;
        fields.push_back(value);
    }
    std::string line;
    for (const std::string &f : fields) line += (line.empty() ? "" : ",") + csv_field(f);
    return line;
}

// Where records go, the progress line and the closing summary; one lock
// for all of them, so lines never interleave.
class RecordSink {
public:
    RecordSink(const ScanOptions &options, ScanCatalog *catalog, OutputFile *file)
        : options_(options), catalog_(catalog), file_(file),
          progress_(!options.quiet && ::isatty(STDERR_FILENO)),
          start_(std::chrono::steady_clock::now()) {}

    // Writes the CSV header without taking the lock, so it has to run before the jobs start. False
    // means the output already failed.
    bool begin() {
        if (options_.format == "csv") return write_line(csv_header());
        return true;
    }

    void record(const ScanRecord &r) {
        // Built before the lock is taken, so that jobs format their JSON in parallel and hold the
        // lock only to write and count.
        const std::string json = asf_inspect::scan_record_json(r);
        std::lock_guard<std::mutex> lock(mutex_);
        // After the first write error, records from passes still running are dropped without
        // another message.
        if (failed_) return;
        bool written = true;
        if (options_.format == "sqlite")
            written = catalog_->store(r, json) || fail(catalog_->error());
        else
            written = write_line(options_.format == "csv" ? csv_row(r) : json);
        // Totals count only what was really written, so the summary agrees with the output.
        if (!written) return;
        ++files_;
        bytes_ += r.size;
        ++outcomes_[r.outcome];
        // "ok" and "header_ok" leave the exit code alone. "input_error" raises it to 2, any other
        // outcome to at least 1, and std::max keeps a later, milder outcome from lowering it.
        if (r.outcome != "ok" && r.outcome != "header_ok") {
            worst_ = std::max(worst_, r.outcome == "input_error" ? kIoError : kInvalid);
        }
        // A codec name comes from the file, so the number of different names has no natural bound.
        // Once the map holds 1000, known names go on being counted and new ones are added to the
        // "others" total.
        for (const asf_inspect::ScanStream &s : r.streams)
            if (codecs_.count(s.codec) || codecs_.size() < kMaxCodecsCounted)
                ++codecs_[s.codec.empty() ? "(unnamed)" : s.codec];
            else
                ++other_codecs_;
        draw_progress(false);
    }

    // A path the walk does not read, or cannot.
    void message(const std::string &text) {
        std::lock_guard<std::mutex> lock(mutex_);
        clear_progress();
        std::fprintf(stderr, "asfdemux: scan: %s\n", text.c_str());
    }
    // A directory that could not be listed, a path that could not be taken.
    void could_not_read() {
        std::lock_guard<std::mutex> lock(mutex_);
        worst_ = kIoError;
    }
    void up_to_date() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++unchanged_;
        draw_progress(false);
    }

    // Read without the lock; run_scan() calls both only after the jobs are joined, when nothing
    // else writes these fields.
    bool failed() const { return failed_; }
    int exit_code() const { return failed_ ? kIoError : worst_; }

    void summary() {
        std::lock_guard<std::mutex> lock(mutex_);
        clear_progress();
        if (options_.quiet) return;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        std::string text = "scanned " + std::to_string(files_) + " files, " +
                           std::to_string(bytes_) + " bytes";
        char rate[64];
        std::snprintf(rate, sizeof rate, " in %.2f s (%.0f files/s)", seconds,
                      seconds > 0 ? files_ / seconds : 0.0);
        text += rate;
        if (unchanged_) text += "; " + std::to_string(unchanged_) + " unchanged since the catalog";
        if (cancelled.load()) text += "; interrupted";
        std::fprintf(stderr, "%s\noutcomes:", text.c_str());
        for (const auto &[name, count] : outcomes_)
            std::fprintf(stderr, " %s %llu", name.c_str(), (unsigned long long)count);
        std::fprintf(stderr, "\ncodecs (streams):");
        if (codecs_.empty() && other_codecs_ == 0) std::fprintf(stderr, " none");
        for (const auto &[name, count] : codecs_)
            std::fprintf(stderr, " %s %llu;", name.c_str(), (unsigned long long)count);
        if (other_codecs_)
            std::fprintf(stderr, " others %llu;", (unsigned long long)other_codecs_);
        std::fprintf(stderr, "\n");
    }

private:
    // Reports the first failure only and always returns false, so that callers can write `ok ||
    // fail(...)`. The caller holds the lock; locking again here would deadlock, as the mutex is
    // not recursive.
    bool fail(const std::string &what) {
        if (!failed_) {
            clear_progress();
            std::fprintf(stderr, "asfdemux: scan: %s\n", what.c_str());
        }
        failed_ = true;
        cancelled.store(true);  // no use reading more files that cannot be recorded
        return false;
    }

    // Called with the lock held, except from begin(), which runs before there are other threads.
    // The record and its newline are two writes, and the lock is what keeps another job's line
    // from falling between them.
    bool write_line(const std::string &line) {
        if (file_) {
            return (file_->write(line.data(), line.size()) && file_->write("\n", 1)) ||
                   fail(file_->error());
        }
        // Standard output and standard error may be the same terminal, so the progress line has to
        // go before a record is printed.
        clear_progress();
        // Streamed: each record is on its way as soon as its file is read.
        if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() ||
            std::fputc('\n', stdout) == EOF || std::fflush(stdout) != 0)
            return fail("standard output: write error");
        return true;
    }

    void draw_progress(bool force) {
        if (!progress_) return;
        const auto now = std::chrono::steady_clock::now();
        // Drawn at most once in 200 ms, however fast records arrive; small files would otherwise
        // spend their time on terminal output.
        if (!force && now - last_draw_ < kProgressInterval) return;
        last_draw_ = now;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        // The count includes files skipped as unchanged, the rate does not: 900 unchanged and 100
        // scanned in 10 s show as 1000 files at 10 files/s. The escape sequence returns to the
        // start of the line and clears it.
        std::fprintf(stderr, "\r\033[Kscan: %llu files, %.1f MB, %.0f files/s",
                     (unsigned long long)(files_ + unchanged_), bytes_ / 1e6,
                     seconds > 0 ? files_ / seconds : 0.0);
        drawn_ = true;
    }
    void clear_progress() {
        // Writes the escape sequence only when a line was drawn, so that redirected or quiet runs
        // never get control characters.
        if (drawn_) std::fprintf(stderr, "\r\033[K");
        drawn_ = false;
    }

    const ScanOptions &options_;
    // Used only when the format is sqlite.
    ScanCatalog *catalog_;
    // Null means that lines go to standard output.
    OutputFile *file_;
    // Guards the output and all the counters below. The public methods that change state take it;
    // the private helpers rely on their caller for it.
    std::mutex mutex_;
    bool progress_, drawn_ = false, failed_ = false;
    int worst_ = 0;
    uint64_t files_ = 0, bytes_ = 0, unchanged_ = 0, other_codecs_ = 0;
    std::map<std::string, uint64_t> outcomes_, codecs_;
    std::chrono::steady_clock::time_point start_, last_draw_{};
};

// A file the scan writes (its output, the catalog and its journal), never
// one it reads.
struct OwnFile {
    // Device and inode identify the file whatever path, hard link or symbolic link leads to it.
    // They stay 0 when it does not exist yet.
    dev_t dev = 0;
    ino_t ino = 0;
    dev_t dir_dev = 0;
    ino_t dir_ino = 0;
    std::string name;  // its name in that directory, for one made later (a journal)
    bool replaced = false;  // an existing file the output replaces (--force)
};

// Takes the identity of the directory as well as that of the file, so that a file not yet made can
// still be recognized by directory and name. "out/c.csv" splits into "out/" and "c.csv"; a bare
// name belongs to ".". Nothing is returned when the directory itself cannot be examined.
std::optional<OwnFile> own_file(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    OwnFile own;
    own.name = slash == std::string::npos ? path : path.substr(slash + 1);
    struct stat info;
    if (::stat(directory.c_str(), &info) != 0) return std::nullopt;
    own.dir_dev = info.st_dev;
    own.dir_ino = info.st_ino;
    if (::stat(path.c_str(), &info) == 0) {
        own.dev = info.st_dev;
        own.ino = info.st_ino;
    }
    return own;
}

// The recursive walk: named paths, directories depth first, symbolic links to
// files followed, those to directories not (no loop can form), FIFOs,
// devices and sockets skipped unless named.
class Walker {
public:
    Walker(const ScanOptions &options, PathQueue &queue, RecordSink &sink, ScanCatalog *catalog,
           std::vector<OwnFile> own)
        : options_(options), queue_(queue), sink_(sink), catalog_(catalog), own_(std::move(own)) {}

    // True when a file the output would replace is among those named or walked.
    bool output_is_input() const { return output_is_input_; }

    void named(const std::string &path) {
        // Stops the remaining arguments and listed paths after a cancel, before they touch the
        // disk.
        if (cancelled.load()) return;
        // Zeroed because a failed stat() leaves it to be passed on: file() then sees mode 0, which
        // is no regular file, and queues the path without asking the catalog.
        struct stat info {};
        // stat() follows links, so a symbolic link to a directory is walked when it is named,
        // although one met during the walk is skipped.
        const bool exists = ::stat(path.c_str(), &info) == 0;
        if (exists && S_ISDIR(info.st_mode)) {
            directory(path);
            return;
        }
        // A missing or unreadable path, a FIFO or device named: its record says.
        if (exists && is_own(info, nullptr)) {
            sink_.message(path + ": skipped: an output of this scan");
            return;
        }
        file(path, info);
    }

private:
    struct CloseDir {
        void operator()(DIR *d) const { ::closedir(d); }
    };

    // Uses an explicit stack of open directories in place of recursion: the top one is read an
    // entry at a time, and a subdirectory is pushed and finished before its parent goes on. One
    // descriptor is open per level of depth, not per directory seen.
    void directory(const std::string &root) {
        struct Level {
            std::string path;
            std::unique_ptr<DIR, CloseDir> dir;
            struct stat info;
        };
        std::vector<Level> stack;
        auto enter = [&](const std::string &path) {
            DIR *d = ::opendir(path.c_str());
            if (!d) {
                sink_.message(path + ": " + std::strerror(errno));
                sink_.could_not_read();
                return;
            }
            Level level{path, std::unique_ptr<DIR, CloseDir>(d), {}};
            // On failure the identity is zeroed, so that is_own() compares against a defined value
            // that matches no real directory.
            if (::fstat(::dirfd(d), &level.info) != 0) std::memset(&level.info, 0, sizeof level.info);
            stack.push_back(std::move(level));
        };
        enter(root);
        while (!stack.empty() && !cancelled.load()) {
            // This reference is invalid once enter() has pushed a level, since the vector may move
            // its elements. That is why the call to enter() below is followed directly by
            // `continue`.
            Level &top = stack.back();
            // readdir() returns null both at the end and on an error; only errno tells them apart,
            // so it has to be cleared before each call.
            errno = 0;
            const dirent *entry = ::readdir(top.dir.get());
            if (!entry) {
                if (errno != 0) {
                    sink_.message(top.path + ": " + std::strerror(errno));
                    sink_.could_not_read();
                }
                stack.pop_back();
                continue;
            }
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            // A copy made while the entry is current; the dirent belongs to the directory stream
            // and may be overwritten by the next readdir().
            const std::string path = join_path(top.path, entry->d_name);
            struct stat info {};
            // Looks at the entry itself and not at what a link points to, so that links can be
            // told from directories and handled below. Going through the open directory's
            // descriptor avoids resolving the whole path again.
            if (::fstatat(::dirfd(top.dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                file(path, info);  // vanished meanwhile: its record says so
                continue;
            }
            if (is_own(info, &top.info, entry->d_name)) continue;
            if (S_ISDIR(info.st_mode)) {
                enter(path);
                continue;
            }
            if (S_ISLNK(info.st_mode)) {
                // From here `info` describes the target, so the checks that follow judge the file
                // that would really be read.
                if (::stat(path.c_str(), &info) != 0) {
                    file(path, info);  // dangling, or a loop of links: its record says
                    continue;
                }
                if (S_ISDIR(info.st_mode)) {
                    sink_.message(path + ": skipped: a symbolic link to a directory");
                    continue;
                }
                // Second check, now on the target: a link with any name may lead to the output.
                // There is no directory to compare, so only device and inode count.
                if (is_own(info, nullptr)) continue;
            }
            if (!S_ISREG(info.st_mode)) {
                sink_.message(path + ": skipped: " + kind_of_file(info.st_mode) +
                              " (name it to read it)");
                continue;
            }
            file(path, info);
        }
    }

    // `directory`, when given, holds the entry `name`.
    bool is_own(const struct stat &info, const struct stat *directory,
                const char *name = nullptr) {
        // Two ways to match. Device and inode catch an existing file under any name; directory and
        // name catch one made after own_file() ran, such as a journal. Without a directory the
        // second test ends before it looks at `name`, which may be null.
        for (const OwnFile &own : own_) {
            if (own.ino != 0 && info.st_dev == own.dev && info.st_ino == own.ino) {
                // Remembered, not only skipped: run_scan() then refuses to commit the output over
                // a file that was among the inputs.
                if (own.replaced) output_is_input_ = true;
                return true;
            }
            if (directory && directory->st_dev == own.dir_dev && directory->st_ino == own.dir_ino &&
                own.name == name)
                return true;
        }
        return false;
    }

    void file(const std::string &path, const struct stat &info) {
        // The catalog pointer is null for other formats, but run_scan() accepts --resume only with
        // SQLite, so it is set whenever this test reaches it. Anything but a regular file is
        // queued regardless.
        if (options_.resume && S_ISREG(info.st_mode) &&
            catalog_->up_to_date(path, (uint64_t)info.st_size, mtime_of(info), options_.header_only)) {
            sink_.up_to_date();
            return;
        }
        queue_.push(path);
    }

    const ScanOptions &options_;
    PathQueue &queue_;
    RecordSink &sink_;
    ScanCatalog *catalog_;
    std::vector<OwnFile> own_;
    bool output_is_input_ = false;
};

// Reads the list of paths on standard input, one a line or NUL-separated.
// A "path" longer than any the system can open is skipped with a line, so
// that a list without separators is not held whole.
template <typename F>
void read_path_list(bool null_separated, RecordSink &sink, F each) {
    const int separator = null_separated ? '\0' : '\n';
    std::string path;
    bool too_long = false;
    // Ends one path and resets the state for the next. Empty lines are ignored, which also covers
    // the end of a list that closes with a separator.
    auto end_of_path = [&] {
        if (too_long) {
            sink.message("a listed path longer than " + std::to_string(PATH_MAX) +
                         " bytes, skipped: " + path.substr(0, 64) + "...");
            sink.could_not_read();
        }
        else if (!path.empty())
            each(path);
        path.clear();
        too_long = false;
    };
    for (int c; (c = std::getchar()) != EOF && !cancelled.load();) {
        if (c == separator)
            end_of_path();
        else if (path.size() < PATH_MAX)
            path += (char)c;
        else
            too_long = true;
    }
    // Takes a last path that has no separator after it. After a cancel the path may be cut short,
    // so it is dropped.
    if (!cancelled.load()) end_of_path();
}

// Settles the options, opens the output, runs the walk on this thread with the jobs beside it,
// then finishes the output. Returns 0 when all is well, 1 when a file's outcome was bad, and 2 for
// wrong options, an unreadable input, a failed output or an interrupt.
int run_scan(ScanOptions &options) {
    if (options.format.empty())
        options.format = ends_with(options.output, ".csv") ? "csv"
                         : ends_with(options.output, ".sqlite") || ends_with(options.output, ".db")
                             ? "sqlite"
                             : "jsonl";
    if (options.format == "sqlite" && (options.output.empty() || options.output == "-")) {
        std::fprintf(stderr, "asfdemux: scan: a SQLite catalog needs a file: -o CATALOG.sqlite\n");
        return kIoError;
    }
    if (options.resume && options.format != "sqlite") {
        std::fprintf(stderr, "asfdemux: scan: --resume needs the SQLite catalog (-o CATALOG.sqlite)\n");
        return kIoError;
    }
    // hardware_concurrency() may return 0 when the number is not known; one job is the least that
    // can empty the queue.
    if (options.jobs == 0) options.jobs = std::max(1u, std::thread::hardware_concurrency());
    if (options.jobs > kMaxJobs) options.jobs = kMaxJobs;
    // Each file's pass takes a 1 MiB read buffer and gives it back: kept in
    // the jobs' heaps, not mapped and unmapped per file, which costs every
    // core a TLB flush and was most of the time on small files.
    mallopt(M_MMAP_THRESHOLD, kPerFileHeap);
    mallopt(M_TRIM_THRESHOLD, kPerFileHeap);

    struct sigaction action;
    // Zeroed flags leave SA_RESTART off, so Ctrl-C can break a blocking read, such as one waiting
    // for the path list on a terminal.
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_interrupt;
    sigaction(SIGINT, &action, nullptr);

    ScanCatalog catalog;
    OutputFile file(interrupt_requested);
    std::vector<OwnFile> own;
    if (options.format == "sqlite") {
        if (!catalog.open(options.output)) {
            std::fprintf(stderr, "asfdemux: scan: %s\n", catalog.error().c_str());
            return kIoError;
        }
        // SQLite makes and removes these companion files beside the catalog while the scan runs.
        // Those not there now are still recorded by name, so the walk skips them when they appear.
        for (const char *suffix : {"", "-journal", "-wal", "-shm"})
            if (auto o = own_file(options.output + suffix)) own.push_back(*o);
    } else if (!options.output.empty() && options.output != "-") {
        if (!file.open(options.output, options.force)) {
            std::fprintf(stderr, "asfdemux: scan: %s: %s\n", options.output.c_str(),
                         file.error().c_str());
            return kIoError;
        }
        // Called after open(), when the temporary file has its path. Only the output itself counts
        // as replaced; meeting the temporary file in the walk is no reason to refuse the commit.
        for (const std::string &path : {options.output, file.temporary_path()})
            if (auto o = own_file(path)) {
                o->replaced = path == options.output;
                own.push_back(*o);
            }
    }
    const bool to_file = options.format != "sqlite" && file.seekable() && !file.path().empty();

    RecordSink sink(options, &catalog, to_file ? &file : nullptr);
    // Has to come before the jobs exist: a return past that point would destroy threads not yet
    // joined, which ends the program.
    if (!sink.begin()) return kIoError;
    PathQueue queue(options.jobs * kQueuedPerJob);
    std::vector<std::thread> jobs;
    // The jobs refer to this function's locals, so each of them has to be joined before it
    // returns.
    for (unsigned i = 0; i < options.jobs; ++i)
        jobs.emplace_back([&] {
            while (std::optional<std::string> path = queue.pop()) {
                if (cancelled.load()) continue;  // drain: the walk may wait on room
                ScanRecord record = asf_inspect::scan_path(*path, options.header_only, &cancelled);
                // A file cut off by Ctrl-C is not recorded: a resumed scan reads it again.
                if (cancelled.load() && record.outcome == "input_error") continue;
                sink.record(record);
            }
        });
    // Runs on this thread, the only one that pushes, so close() below cannot overtake a path still
    // on its way to the queue.
    Walker walker(options, queue, sink, options.format == "sqlite" ? &catalog : nullptr, own);
    for (const std::string &path : options.paths) {
        if (path == "-")
            read_path_list(options.null_separated, sink, [&](const std::string &p) { walker.named(p); });
        else
            walker.named(path);
    }
    // Without this the jobs would wait for more paths forever and the joins below would never
    // return.
    queue.close();
    for (std::thread &job : jobs) job.join();

    bool stored = true;
    // Checked before the commit, because clearing `stored` is what keeps the input file from being
    // replaced.
    if (walker.output_is_input()) {
        std::fprintf(stderr, "asfdemux: scan: %s: is one of the files scanned; scan never writes "
                             "over its input\n", options.output.c_str());
        stored = false;
    }
    if (options.format == "sqlite" && !catalog.close()) {
        std::fprintf(stderr, "asfdemux: scan: %s: %s\n", options.output.c_str(),
                     catalog.error().c_str());
        stored = false;
    }
    // The output is committed only if nothing failed before; the tests stand in this order so that
    // commit() is not even tried after a write error.
    if (to_file && stored && !sink.failed() && !file.commit()) {
        std::fprintf(stderr, "asfdemux: scan: %s: %s\n", options.output.c_str(),
                     file.error().c_str());
        stored = false;
    }
    sink.summary();
    if (!stored) return kIoError;
    if (cancelled.load()) return kIoError;
    return sink.exit_code();
}

}  // namespace

void register_scan(CLI::App &app, int &exit_code) {
    // Shared with the callback, which runs when the command line is parsed, after this function
    // has returned. `exit_code` and `app` are held by reference and must live until then.
    auto options = std::make_shared<ScanOptions>();
    CLI::App *command = app.add_subcommand(
        "scan", "Validates and catalogs many files: one record per file (JSON Lines, CSV or a "
                "SQLite catalog)");
    command->add_option("PATH", options->paths,
                        "Files and directories (walked recursively); - reads a list of paths "
                        "from standard input, one a line")
        ->required();
    command->add_flag("-0,--null", options->null_separated,
                      "The list on standard input is NUL-separated");
    command->add_option("-j,--jobs", options->jobs, "Files read at once (default: the cores)")
        ->check(CLI::Range(1u, kMaxJobs));
    command->add_option("-o,--output", options->output,
                        "Output file (default standard output); .csv and .sqlite/.db choose the "
                        "format");
    command->add_option("--format", options->format, "jsonl (default), csv or sqlite")
        ->check(CLI::IsMember({"jsonl", "csv", "sqlite"}));
    command->add_flag("--header-only", options->header_only,
                      "Read only the header of each file (a metadata catalog)");
    command->add_flag("--resume", options->resume,
                      "Skip files whose size and mtime match the catalog's");
    command->add_flag("-f,--force", options->force, "Replace an existing JSON Lines or CSV output");
    command->add_flag("-q,--quiet", options->quiet, "No progress line and no summary");
    command->callback([options, &exit_code, &app]() {
        // The program's own --quiet, given before the subcommand, counts as well as the one after
        // it. get_option() throws if the app has no such option, so it has to be defined there.
        if (app.get_option("--quiet")->count() > 0) options->quiet = true;
        exit_code = run_scan(*options);
    });
}

}  // namespace asfdemux
