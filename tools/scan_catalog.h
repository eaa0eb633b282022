// The SQLite catalog of `asfdemux scan` (Debian libsqlite3): one row per file
// in `files`, one per stream in `streams`, indexed so that questions such as
// "every truncated WMV9 file over 1 GB" are one query (docs/scale.md has the
// schema and the queries). Every value goes in as a bound parameter.
#ifndef ASFDEMUX_SCAN_CATALOG_H
#define ASFDEMUX_SCAN_CATALOG_H

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "asf_inspect/scan.h"

namespace asfdemux {

class ScanCatalog {
public:
    // Opens or creates the catalog and its tables. On failure error() says why.
    bool open(const std::string &path);
    // True when the catalog holds `path` with this size and mtime, read at
    // least as fully as asked (a header-only row does not stand for a full one).
    bool up_to_date(const std::string &path, uint64_t size, int64_t mtime_ns, bool header_only);
    // Replaces the file's rows. Commits every so often and at close().
    bool store(const asf_inspect::ScanRecord &record, const std::string &json);
    bool close();
    const std::string &error() const { return error_; }

private:
    struct CloseDatabase {
        void operator()(sqlite3 *db) const { sqlite3_close(db); }
    };
    struct Finalize {
        void operator()(sqlite3_stmt *s) const { sqlite3_finalize(s); }
    };
    using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

    bool fail(const std::string &what);
    bool exec(const char *sql);
    bool prepare(Statement &statement, const char *sql);

    std::mutex mutex_;
    std::unique_ptr<sqlite3, CloseDatabase> db_;
    Statement lookup_, delete_streams_, insert_file_, insert_stream_;
    unsigned pending_ = 0;  // rows stored since the last commit
    std::chrono::steady_clock::time_point last_commit_;
    std::string error_;
};

}  // namespace asfdemux

#endif
