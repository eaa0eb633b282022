/*
 * Runs one fuzz input through the asfdemux command line inside the process and then checks the
 * files that run produced. A target calls prepare() first, which makes a fresh directory and
 * stores the input there, then run_asfdemux() with the returned options and its own arguments,
 * then the output checks. expect_only() comes last, because it deletes the directory those checks
 * read from. The directory's path is kept in one file-level string, so only one run can be in
 * progress at a time. Every check ends in expect(), which prints a message, removes the directory
 * and aborts.
 */
#include "tool_fuzz.h"

#include <dirent.h>
#include <sys/stat.h>
#include <expat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

#include <ebml/EbmlHead.h>
#include <ebml/EbmlStream.h>
#include <ebml/EbmlSubHead.h>
#include <ebml/StdIOCallback.h>
#include <matroska/KaxBlock.h>
#include <matroska/KaxCluster.h>
#include <matroska/KaxSegment.h>
#include <matroska/KaxSemantic.h>
#include <matroska/KaxTracks.h>

#include "asf_demux.h"
#include "plot_command.h"
#include "write_commands.h"

namespace tool_fuzz {

namespace {

std::string current;  // this run's directory, "" between runs

// Bare names in the run's directory, sorted because readdir() promises no order, so the first
// stray file reported does not vary. A directory that cannot be opened gives an empty list.
std::vector<std::string> entries() {
    std::vector<std::string> names;
    DIR *dir = opendir(current.c_str());
    if (!dir) return names;
    while (const dirent *entry = readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Does nothing when no run is active, so prepare() and expect() can call it at any time. Only one
// level is cleared: rmdir() succeeds only once the directory is empty. The names are all collected
// before the first deletion, so nothing is removed while the directory is being scanned.
void remove_directory() {
    if (current.empty()) return;
    for (const std::string &name : entries()) std::remove(path_of(name).c_str());
    rmdir(current.c_str());
    current.clear();
}

}  // namespace

// Aborts instead of throwing, so a failure raised inside a try block, as in
// expect_valid_matroska(), is not caught by that block's handler.
void expect(bool condition, const std::string &message) {
    if (condition) return;
    std::fprintf(stderr, "tool fuzz: %s\n", message.c_str());
    remove_directory();  // libFuzzer keeps the input; nothing is left in the temporary directory
    std::abort();
}

const std::string &directory() { return current; }

std::string path_of(const std::string &name) { return directory() + "/" + name; }

std::vector<std::string> prepare(const uint8_t *data, std::size_t size) {
    // A directory of its own for each run, in memory when there is a tmpfs
    // (a run writes and renames files), removed by expect_only().
    remove_directory();
    const char *tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    const std::string base = tmp && *tmp                  ? tmp
                             : access("/dev/shm", W_OK) == 0 ? "/dev/shm"
                                                             : "/tmp";
    std::string pattern = base + "/asfdemux-fuzz-XXXXXX";
    // mkdtemp() replaces the X characters in the string itself, so afterwards the pattern is the
    // real path. It is stored in `current` only after success; on failure `current` is still empty
    // and expect() has no directory to delete.
    expect(mkdtemp(pattern.data()) != nullptr, "cannot make a directory from " + pattern);
    current = pattern;
    std::FILE *file = std::fopen(path_of("in.asf").c_str(), "wb");
    expect(file != nullptr, "cannot write in.asf");
    // The subtraction is unsigned, so callers must pass at least kControlBytes bytes. With exactly
    // that many, the length is 0 and in.asf is an empty file.
    const std::size_t length = size - kControlBytes;
    // The result of fclose() counts too, since buffered bytes may reach the file only then.
    expect(std::fwrite(data + kControlBytes, 1, length, file) == length && std::fclose(file) == 0,
           "cannot write in.asf");
    // Always given, as the command line is parsed again: 1 MiB is the default.
    const unsigned read_size = data[0] == 0 ? 1u << 20 : data[0] <= 32 ? data[0] : 64u * data[0];
    return {"--read-size", std::to_string(read_size)};
}

namespace {

// The command line, made anew for each run: a parse of a reused CLI::App
// appends to a list of the options met that is never cleared, which reached
// 64 MiB after 800,000 in-process runs.
struct Tool {
    // Declared before `plot`, so it is destroyed after it. The options are bound to the members
    // below by reference, so these must live as long as the app is parsing.
    CLI::App app{"asfdemux", "asfdemux"};
    bool quiet = false;
    std::size_t read_size = 0;
    // Stays negative until a media command stores its exit code, which is how run_asfdemux() tells
    // that one ran.
    int media_exit_code = -1;
    std::unique_ptr<asfdemux::PlotCommand> plot;
    Tool() {
        app.require_subcommand(1);
        app.add_flag("-q,--quiet", quiet);
        app.add_option("--read-size", read_size);
        asfdemux::register_extract(app, media_exit_code);
        asfdemux::register_remux(app, media_exit_code);
        asfdemux::register_repair(app, media_exit_code);
        plot = std::make_unique<asfdemux::PlotCommand>(app);
    }
};

}  // namespace

int run_asfdemux(const std::vector<std::string> &args) {
    Tool tool;
    // CLI11 takes arguments from the back of the vector, so they are handed over last to first:
    // {"--read-size", "64"} becomes {"64", "--read-size"}.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        tool.app.parse(reversed);
    } catch (const CLI::ParseError &e) {
        expect(false, std::string("the fuzz target's command line: ") + e.what());
    }
    // A code from a media command wins; otherwise the plot command is run here, after the parse,
    // if it was chosen. If neither applies, the -1 fails the range check below.
    const int code = tool.media_exit_code >= 0 ? tool.media_exit_code
                     : tool.plot->chosen()      ? tool.plot->run()
                                                : -1;
    expect(code >= 0 && code <= 3, "exit code " + std::to_string(code));
    return code;
}

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

std::vector<uint8_t> contents(const std::string &path) {
    std::vector<uint8_t> bytes;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    expect(file != nullptr, "cannot read " + path);
    uint8_t buffer[1 << 16];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, file))
        bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(file);
    return bytes;
}

// Takes bare names, not paths. A listed name that is absent does not trap; only extra entries do.
// Afterwards the run's directory is gone, so path_of() no longer gives a usable path.
void expect_only(const std::vector<std::string> &names) {
    std::set<std::string> expected(names.begin(), names.end());
    expected.insert("in.asf");
    for (const std::string &name : entries()) expect(expected.count(name) == 1, "left behind: " + name);
    remove_directory();
}

// Has to run before expect_only(): once the file is deleted, an exit code of 0 would trap here.
void expect_output_as_exit_code(int code, const std::string &path) {
    if (exists(path))
        expect(code != 2, "exit code 2 (usage or I/O error), and yet " + path + " was written");
    else
        expect(code != 0, "exit code 0 without " + path);
}

namespace {

// A repaired file may be far larger than its input (packets padded to a
// large packet size): it is read in pieces.
struct FileInput {
    std::FILE *file;
    uint8_t buffer[1 << 16];
};

// Refills the one buffer in place, which the library permits because it is done with the old bytes
// when it asks for more. At the end it returns 1 rather than an empty buffer, which would make the
// demuxer ask again forever.
int32_t read_piece(void *context, const uint8_t **buffer, uint64_t *buffer_size) {
    FileInput &input = *static_cast<FileInput *>(context);
    const std::size_t n = std::fread(input.buffer, 1, sizeof input.buffer, input.file);
    if (n == 0) return 1;
    *buffer = input.buffer;
    *buffer_size = n;
    return 0;
}

}  // namespace

void expect_valid_asf(const std::string &path) {
    auto input = std::make_unique<FileInput>();
    input->file = std::fopen(path.c_str(), "rb");
    expect(input->file != nullptr, "cannot read " + path);
    asf_demux_callbacks callbacks;
    std::memset(&callbacks, 0, sizeof callbacks);
    callbacks.read = read_piece;
    asf_demux_state *demuxer = asf_demux_create(&callbacks, input.get());
    expect(demuxer != nullptr, "out of memory");
    // The result is not needed: the run ends either with the 1 from read_piece() or with a format
    // error, and the error record tells which.
    asf_demux(demuxer);
    const asf_demux_error *error = asf_demux_get_error(demuxer);
    // Copied into a string because the error record is released with the demuxer. An error always
    // yields a non-empty text, so empty means no failed check.
    const std::string failure =
        error ? std::string(error->unit) + ": " + error->function + ": " + error->condition +
                    " (at byte " + std::to_string(error->offset) + ")"
              : "";
    const bool truncated = asf_demux_truncated(demuxer) != 0;
    asf_demux_destroy(demuxer);
    std::fclose(input->file);
    expect(failure.empty(), path + " fails the library's check: " + failure);
    expect(!truncated, path + " is cut short");
}

namespace {

using namespace libebml;
using namespace libmatroska;

// Offset just past the element: one at 100 with a 5-byte head and 20 bytes of data ends at 125. It
// means something only when the size is known, so callers test IsFiniteSize() first.
uint64_t end_of(const EbmlElement &e) { return e.GetElementPosition() + e.HeadSize() + e.GetSize(); }

struct MatroskaCheck {
    std::string path;
    std::set<uint64_t> tracks;
    std::vector<uint64_t> block_tracks;

    // Walks the tree depth first, passing each child its parent's end as the limit. Track numbers
    // and block references are only collected here and compared after the walk, so their order in
    // the file does not matter.
    void element(EbmlElement &e, uint64_t parent_end, const std::string &where) {
        const std::string here = where + "/" + EBML_NAME(&e);
        expect(!e.IsDummy(), path + ": an element of unknown ID at " + here);
        expect(e.IsFiniteSize(), path + ": " + here + " has no size");
        expect(end_of(e) <= parent_end,
               path + ": " + here + " runs past its parent");
        if (EbmlId(e) == EBML_ID(KaxTrackNumber))
            tracks.insert(static_cast<EbmlUInteger &>(e).GetValue());
        if (EbmlId(e) == EBML_ID(KaxSimpleBlock))
            block_tracks.push_back(static_cast<KaxSimpleBlock &>(e).TrackNum());
        if (EbmlId(e) == EBML_ID(KaxBlock))
            block_tracks.push_back(static_cast<KaxBlock &>(e).TrackNum());
        if (!e.IsMaster()) return;
        auto &master = static_cast<EbmlMaster &>(e);
        expect(master.CheckMandatory(), path + ": " + here + " lacks a mandatory element");
        const uint64_t end = end_of(e);
        for (EbmlElement *child : master) element(*child, end, here);
    }
};

}  // namespace

void expect_valid_matroska(const std::string &path) {
    struct stat status;
    expect(stat(path.c_str(), &status) == 0, "cannot stat " + path);
    const uint64_t size = (uint64_t)status.st_size;
    MatroskaCheck check{path, {}, {}};
    try {
        StdIOCallback file(path.c_str(), MODE_READ);
        EbmlStream stream(file);
        int upper = 0;
        EbmlElement *found = nullptr;
        std::unique_ptr<EbmlElement> head(stream.FindNextID(EBML_INFO(EbmlHead), ~0ull));
        expect(head != nullptr, path + ": no EBML header");
        // The final `true` lets libebml keep unknown elements as dummies, so that element() can
        // find them and trap.
        head->Read(stream, EBML_CLASS_CONTEXT(EbmlHead), upper, found, true);
        auto *doc_type = static_cast<EbmlString *>(
            static_cast<EbmlMaster &>(*head).FindFirstElt(EBML_INFO(EDocType)));
        expect(doc_type && std::string(*doc_type) == "matroska", path + ": DocType is not matroska");
        check.element(*head, size, "");
        // Makes the search for the Segment start right behind the header, wherever reading the
        // header left the file position.
        file.setFilePointer(end_of(*head));
        std::unique_ptr<EbmlElement> segment(stream.FindNextID(EBML_INFO(KaxSegment), ~0ull));
        expect(segment != nullptr, path + ": no Segment");
        expect(segment->IsFiniteSize() &&
                   end_of(*segment) == size,
               path + ": the Segment does not end at the end of the file");
        segment->Read(stream, EBML_CLASS_CONTEXT(KaxSegment), upper, found, true);
        check.element(*segment, size, "");
    } catch (const std::exception &e) {
        expect(false, path + ": libmatroska cannot read it back: " + e.what());
    }
    expect(!check.tracks.empty(), path + ": no track");
    for (uint64_t track : check.block_tracks)
        expect(check.tracks.count(track) == 1,
               path + ": a block of track " + std::to_string(track) + ", which is not listed");
}

void expect_valid_wav(const std::string &path) {
    const std::vector<uint8_t> b = contents(path);
    // Needs four readable bytes at `at`; the bounds checks before each use ensure that. Bytes 24
    // 08 00 00 (hex) give 0x824, or 2084.
    auto le32 = [&](std::size_t at) {
        return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 |
               (uint32_t)b[at + 3] << 24;
    };
    expect(b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 &&
               std::memcmp(b.data() + 8, "WAVE", 4) == 0,
           path + ": no RIFF/WAVE header");
    // The RIFF size leaves out the first 8 bytes, so a 44-byte file must store 36.
    expect(le32(4) == b.size() - 8, path + ": the RIFF size is not the file's");
    bool format = false, data = false;
    std::size_t at = 12;
    while (at < b.size()) {
        expect(at + 8 <= b.size(), path + ": a chunk header cut short");
        const std::string id(b.begin() + (long)at, b.begin() + (long)at + 4);
        const uint64_t length = le32(at + 4);
        // Chunks are padded to an even length, and the pad byte is not part of the stored length:
        // a length of 5 takes 8 + 5 + 1 = 14 bytes. This check also keeps `at` from passing the
        // end of the file, so the loop stops exactly there.
        expect(at + 8 + length + (length & 1) <= b.size(), path + ": chunk " + id + " runs past the end");
        if (id == "fmt ") format = true;
        if (id == "data") {
            expect(format, path + ": data before fmt");
            data = true;
        }
        at += 8 + length + (length & 1);
    }
    expect(format && data, path + ": no fmt or no data chunk");
}

void expect_valid_svg(const std::string &path) {
    const std::vector<uint8_t> b = contents(path);
    XML_Parser parser = XML_ParserCreate("UTF-8");
    std::string root;
    XML_SetUserData(parser, &root);
    // Elements start in document order, so the first name stored is the root's; later ones find
    // the string filled and leave it alone.
    XML_SetStartElementHandler(parser, [](void *user, const XML_Char *name, const XML_Char **) {
        auto &first = *static_cast<std::string *>(user);
        if (first.empty()) first = name;
    });
    // The whole file goes in as one final piece, so an unclosed element or an empty file is an
    // error too.
    const bool parsed = XML_Parse(parser, reinterpret_cast<const char *>(b.data()), (int)b.size(),
                                  1) == XML_STATUS_OK;
    // Has to be fetched before the parser is freed, as the error code is held in it.
    const std::string error = parsed ? "" : XML_ErrorString(XML_GetErrorCode(parser));
    XML_ParserFree(parser);
    expect(parsed, path + ": not well-formed XML: " + error);
    expect(root == "svg", path + ": the root is <" + root + ">, not <svg>");
}

}  // namespace tool_fuzz
