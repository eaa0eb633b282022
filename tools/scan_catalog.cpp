/*
 * Stores scan records in a SQLite file: one row per path in files, one row per stream in streams,
 * and the whole record as JSON beside the columns. open() checks the layout, creates the tables,
 * prepares the four statements and begins a transaction, so it has to succeed before up_to_date()
 * or store() is called. Those two share the prepared statements and the connection, and take the
 * mutex for the whole call. store() commits from time to time and at once begins the next
 * transaction; close() commits what is left.
 */
#include "scan_catalog.h"

#include <string>

namespace asfdemux {

namespace {

// The catalog's layout; user_version says which one a file holds.
constexpr int kSchemaVersion = 1;
// IF NOT EXISTS leaves a table that is already there as it is, so a changed column here does not
// reach existing catalogs. Such a change needs a new kSchemaVersion, and the column lists and
// parameter numbers in open() and store() have to follow.
constexpr const char *kSchema = R"sql(
CREATE TABLE IF NOT EXISTS files (
  path TEXT PRIMARY KEY,
  size INTEGER NOT NULL,
  mtime_ns INTEGER NOT NULL,
  header_only INTEGER NOT NULL,
  outcome TEXT NOT NULL,
  message TEXT NOT NULL,
  outcome_offset INTEGER NOT NULL,
  damage TEXT,
  decode_problems INTEGER NOT NULL,
  first_damaged_byte INTEGER,
  duration_ms INTEGER,
  bitrate INTEGER,
  indexed INTEGER,
  repair_would_help INTEGER,
  repair_changes TEXT,
  title TEXT, author TEXT, album TEXT, album_artist TEXT, genre TEXT, year TEXT,
  track TEXT, copyright TEXT, description TEXT,
  record TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS streams (
  path TEXT NOT NULL REFERENCES files(path),
  number INTEGER NOT NULL,
  type TEXT NOT NULL,
  codec TEXT NOT NULL,
  fourcc TEXT,
  format_tag INTEGER,
  width INTEGER,
  height INTEGER,
  frame_rate REAL,
  sample_rate INTEGER,
  channels INTEGER,
  language TEXT,
  bitrate INTEGER
);
CREATE INDEX IF NOT EXISTS files_by_outcome ON files(outcome, size);
CREATE INDEX IF NOT EXISTS files_by_size ON files(size);
CREATE INDEX IF NOT EXISTS streams_by_path ON streams(path);
CREATE INDEX IF NOT EXISTS streams_by_codec ON streams(codec, path);
CREATE INDEX IF NOT EXISTS streams_by_fourcc ON streams(fourcc, path);
CREATE INDEX IF NOT EXISTS streams_by_format_tag ON streams(format_tag, path);
)sql";

constexpr unsigned kRowsPerCommit = 1000;
constexpr auto kCommitInterval = std::chrono::seconds(2);

// The tags' columns, in the order of scan_tag_names().
constexpr int kTagColumns = 9;

// SQLITE_TRANSIENT makes SQLite copy the text during the call, so the string may be gone by the
// time the statement is stepped; store() relies on this for its local list of repair changes. An
// empty string is stored as empty text, not NULL, which the NOT NULL columns accept.
void bind_text(sqlite3_stmt *s, int column, const std::string &text) {
    sqlite3_bind_text(s, column, text.data(), (int)text.size(), SQLITE_TRANSIENT);
}

void bind_text_or_null(sqlite3_stmt *s, int column, const std::string &text) {
    if (text.empty())
        sqlite3_bind_null(s, column);
    else
        bind_text(s, column, text);
}

template <typename T>
void bind_optional(sqlite3_stmt *s, int column, const std::optional<T> &value) {
    if (!value)
        sqlite3_bind_null(s, column);
    else if constexpr (std::is_floating_point_v<T>)
        sqlite3_bind_double(s, column, *value);
    else
        sqlite3_bind_int64(s, column, (sqlite3_int64)*value);
}

}  // namespace

// Returns false so that callers can write "return fail(...)". The text comes from the connection's
// latest error, so call it before another SQLite call on that connection replaces it.
bool ScanCatalog::fail(const std::string &what) {
    error_ = what + ": " + (db_ ? sqlite3_errmsg(db_.get()) : "out of memory");
    return false;
}

bool ScanCatalog::exec(const char *sql) {
    char *message = nullptr;
    if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    // The message belongs to SQLite, so it is copied into error_ before it is freed.
    error_ = message ? message : "SQLite error";
    sqlite3_free(message);
    return false;
}

bool ScanCatalog::prepare(Statement &statement, const char *sql) {
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql, -1, &s, nullptr) != SQLITE_OK) return fail("catalog");
    statement.reset(s);
    return true;
}

bool ScanCatalog::open(const std::string &path) {
    sqlite3 *db = nullptr;
    const int status = sqlite3_open_v2(path.c_str(), &db,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                           SQLITE_OPEN_NOMUTEX,
                                       nullptr);
    // SQLite usually hands back a handle even when opening fails. Taking it before the status
    // check lets fail() read the reason from it and leaves db_ to release it.
    db_.reset(db);
    if (status != SQLITE_OK) return fail(path);
    // Waits up to 5000 ms for a lock held by another connection before giving up as busy.
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt *version = nullptr;
    int found = 0;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &version, nullptr) != SQLITE_OK)
        return fail(path);
    if (sqlite3_step(version) == SQLITE_ROW) found = sqlite3_column_int(version, 0);
    sqlite3_finalize(version);
    // A new database reports user_version 0, so 0 is accepted and then stamped with the current
    // number. Any other mismatch, say 2 where this code writes 1, is refused before a table is
    // touched.
    if (found != 0 && found != kSchemaVersion) {
        error_ = path + ": a catalog of layout " + std::to_string(found) + ", this tool writes " +
                 std::to_string(kSchemaVersion);
        return false;
    }
    if (!exec(kSchema) || !exec(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str()))
        return fail(path);
    if (!prepare(lookup_, "SELECT size, mtime_ns, header_only FROM files WHERE path = ?1") ||
        !prepare(delete_streams_, "DELETE FROM streams WHERE path = ?1") ||
        !prepare(insert_file_,
                 "INSERT OR REPLACE INTO files (path, size, mtime_ns, header_only, outcome, "
                 "message, outcome_offset, damage, decode_problems, first_damaged_byte, "
                 "duration_ms, bitrate, indexed, repair_would_help, repair_changes, title, "
                 "author, album, album_artist, genre, year, track, copyright, description, "
                 "record) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, "
                 "?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25)") ||
        !prepare(insert_stream_,
                 "INSERT INTO streams (path, number, type, codec, fourcc, format_tag, width, "
                 "height, frame_rate, sample_rate, channels, language, bitrate) VALUES (?1, ?2, "
                 "?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)"))
        return false;
    last_commit_ = std::chrono::steady_clock::now();
    return exec("BEGIN") || fail(path);
}

// True when the stored row can stand in for a new scan: same size, same modification time and
// enough depth. A full record also answers a header-only request, but a header-only record does
// not answer a full one. A path with no row gives false. Rows not yet committed are seen too,
// since the lookup runs on the connection that wrote them.
bool ScanCatalog::up_to_date(const std::string &path, uint64_t size, int64_t mtime_ns,
                             bool header_only) {
    std::lock_guard<std::mutex> lock(mutex_);
    sqlite3_stmt *s = lookup_.get();
    sqlite3_reset(s);
    bind_text(s, 1, path);
    bool same = false;
    if (sqlite3_step(s) == SQLITE_ROW)
        same = (uint64_t)sqlite3_column_int64(s, 0) == size &&
               sqlite3_column_int64(s, 1) == mtime_ns &&
               (header_only || sqlite3_column_int(s, 2) == 0);
    // Ends the read here, so the SELECT does not stay open on its row until the next lookup.
    sqlite3_reset(s);
    return same;
}

bool ScanCatalog::store(const asf_inspect::ScanRecord &r, const std::string &json) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The old stream rows go first: streams has no unique key, so scanning a path again would
    // otherwise add a second set beside the first.
    sqlite3_stmt *d = delete_streams_.get();
    sqlite3_reset(d);
    bind_text(d, 1, r.path);
    if (sqlite3_step(d) != SQLITE_DONE) return fail("catalog");

    sqlite3_stmt *f = insert_file_.get();
    sqlite3_reset(f);
    // A reset keeps the earlier bindings. Without clearing them, a file with no repair result or
    // no title would inherit those of the file stored before it.
    sqlite3_clear_bindings(f);
    bind_text(f, 1, r.path);
    sqlite3_bind_int64(f, 2, (sqlite3_int64)r.size);
    sqlite3_bind_int64(f, 3, r.mtime_ns);
    sqlite3_bind_int(f, 4, r.header_only);
    bind_text(f, 5, r.outcome);
    bind_text(f, 6, r.message);
    sqlite3_bind_int64(f, 7, (sqlite3_int64)r.offset);
    bind_text_or_null(f, 8, r.damage.text);
    sqlite3_bind_int64(f, 9, (sqlite3_int64)r.damage.decode_problems);
    bind_optional(f, 10, r.damage.first_byte);
    bind_optional(f, 11, r.duration_ms);
    bind_optional(f, 12, r.bitrate);
    bind_optional(f, 13, r.indexed);
    if (r.repair) {
        sqlite3_bind_int(f, 14, r.repair->would_help);
        std::string changes;
        // Joins the changes with newlines and none at the ends: "a" and "b" become "a\nb". An
        // empty list is stored as NULL.
        for (const std::string &c : r.repair->changes) changes += (changes.empty() ? "" : "\n") + c;
        bind_text_or_null(f, 15, changes);
    }
    const auto &names = asf_inspect::scan_tag_names();
    static_assert(kTagColumns == 9, "one column per tag");
    // Tag i goes to parameter 16 + i, so the nine tags fill 16 to 24, just before the JSON at 25.
    // The order of scan_tag_names() therefore has to match the column order in the INSERT. A tag
    // the record lacks stays NULL; if a key occurs twice, the later value wins.
    for (int i = 0; i < kTagColumns && i < (int)names.size(); ++i)
        for (const auto &[key, value] : r.tags)
            if (key == names[(std::size_t)i].first) bind_text(f, 16 + i, value);
    bind_text(f, 25, json);
    if (sqlite3_step(f) != SQLITE_DONE) return fail("catalog");

    sqlite3_stmt *s = insert_stream_.get();
    for (const asf_inspect::ScanStream &st : r.streams) {
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        bind_text(s, 1, r.path);
        sqlite3_bind_int(s, 2, st.number);
        bind_text(s, 3, st.type);
        bind_text(s, 4, st.codec);
        bind_text_or_null(s, 5, st.fourcc);
        bind_optional(s, 6, st.format_tag);
        bind_optional(s, 7, st.width);
        bind_optional(s, 8, st.height);
        bind_optional(s, 9, st.frame_rate);
        bind_optional(s, 10, st.sample_rate);
        bind_optional(s, 11, st.channels);
        bind_text_or_null(s, 12, st.language);
        bind_optional(s, 13, st.bitrate);
        if (sqlite3_step(s) != SQLITE_DONE) return fail("catalog");
    }
    // Committed in batches: one transaction per file would cost a sync each.
    const auto now = std::chrono::steady_clock::now();
    // Whichever limit is reached first triggers the commit: the 1000th record since the last one,
    // or a record arriving 2 seconds or more after it. The time is checked only here, so rows wait
    // uncommitted while no records come in.
    if (++pending_ >= kRowsPerCommit || now - last_commit_ >= kCommitInterval) {
        if (!exec("COMMIT; BEGIN")) return false;
        pending_ = 0;
        last_commit_ = now;
    }
    return true;
}

bool ScanCatalog::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second close finds no connection and reports success.
    if (!db_) return true;
    const bool committed = exec("COMMIT");
    // The statements are finalized before the connection goes, because sqlite3_close refuses a
    // connection that still has prepared statements.
    lookup_.reset();
    delete_streams_.reset();
    insert_file_.reset();
    insert_stream_.reset();
    db_.reset();
    return committed;
}

}  // namespace asfdemux
