/*
 * Runs SQL over one connection. Single statements end up in forEachRow, which prepares, binds and
 * steps them, while scripts go straight to sqlite3_exec. The lock is recursive because these
 * methods call each other and also run inside a transaction that already holds it. For a writer of
 * a file, a hook reports each commit to the checkpointer, and a sync that failed there surfaces in
 * the next execute or executeScript.
 */
#include "QuorvelKit/library/SQLiteDatabase.hpp"

#include <sys/stat.h>

#include <cstring>
#include <variant>

#include <sqlite3.h>

namespace quorvel {

namespace {

constexpr const char* inMemoryPath = ":memory:";
// How long a statement keeps retrying when another connection holds the lock, before it fails as
// busy.
constexpr int busyTimeoutMilliseconds = 5000;
constexpr const char* readOnlyMessage = "the file can be read but not changed";

// A range is its two ends, native 64-bit integers one after the other.
constexpr std::size_t rangeBytes = 2 * sizeof(std::int64_t);

// The index counts ends, not ranges: range i starts at 2 * i and stops at 2 * i + 1. Copying
// avoids reading through a pointer that may not be aligned for 64-bit integers.
std::int64_t endAt(const unsigned char* ranges, std::size_t index) {
    std::int64_t end;
    std::memcpy(&end, ranges + index * sizeof end, sizeof end);
    return end;
}

// Binary search over the last values. With ranges 1-3 and 7-9 and x = 8, middle 1 ends at 9, so
// high becomes 1; middle 0 ends at 3, so low becomes 1. Range 1 starts at 7, so the result is 1.
// For x = 5 the search stops at the same range, but 7 is above 5 and the result is 0.
void inRanges(sqlite3_context* context, int, sqlite3_value** arguments) {
    // NULL, text and reals, even 5.0, count as outside every range instead of raising an error.
    if (sqlite3_value_type(arguments[0]) != SQLITE_INTEGER) {
        sqlite3_result_int(context, 0);
        return;
    }
    const std::int64_t x = sqlite3_value_int64(arguments[0]);
    const auto* ranges = static_cast<const unsigned char*>(sqlite3_value_blob(arguments[1]));
    // An empty blob gives a count of 0, so its null pointer is never read.
    const auto count = static_cast<std::size_t>(sqlite3_value_bytes(arguments[1])) / rangeBytes;
    // The first range whose last value is at least x is the only one that can hold it.
    std::size_t low = 0;
    std::size_t high = count;
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (endAt(ranges, 2 * middle + 1) < x) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    sqlite3_result_int(context, low < count && endAt(ranges, 2 * low) <= x ? 1 : 0);
}

}  // namespace

// Copies the ranges as they come. Neither this nor the search checks that they ascend without
// overlap, yet the search depends on it.
Bytes SQLiteDatabase::encodeRanges(const Ranges& ranges) {
    Bytes bytes(ranges.size() * rangeBytes);
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        std::memcpy(bytes.data() + i * rangeBytes, &ranges[i].first, sizeof(std::int64_t));
        std::memcpy(bytes.data() + i * rangeBytes + sizeof(std::int64_t), &ranges[i].second, sizeof(std::int64_t));
    }
    return bytes;
}

SQLiteDatabase::SQLiteDatabase(std::string path, Role role) : path_(std::move(path)) {
    const bool isFile = path_ != inMemoryPath;
    struct stat status {};
    // Must be found out before opening, which may create the file. An existing file of zero bytes
    // counts as new too.
    const bool isNew = ::stat(path_.c_str(), &status) != 0 || status.st_size == 0;
    sqlite3* handle = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    const int result = sqlite3_open_v2(path_.c_str(), &handle, flags, nullptr);
    if (result != SQLITE_OK || handle == nullptr) {
        // SQLite usually returns a handle even when opening fails. Its message belongs to that
        // handle, so it is copied before the close.
        const std::string message = handle != nullptr ? sqlite3_errmsg(handle) : "unknown error";
        sqlite3_close_v2(handle);
        throw SQLiteError::open(message);
    }
    // SQLite quietly opens a file it may not write for reading only; every later write would fail.
    if (sqlite3_db_readonly(handle, "main") == 1) {
        sqlite3_close_v2(handle);
        throw SQLiteError::open(readOnlyMessage);
    }
    handle_ = handle;
    sqlite3_busy_timeout(handle_, busyTimeoutMilliseconds);
    try {
        if (sqlite3_create_function_v2(handle_, "in_ranges", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                       nullptr, inRanges, nullptr, nullptr, nullptr) != SQLITE_OK) {
            throw SQLiteError::open(errorMessage());
        }
        if (role == Role::reader) {
            // The connection itself was opened for writing; this is what makes its writes fail.
            execute("PRAGMA query_only = ON");
        } else if (isFile) {
            execute("PRAGMA synchronous = OFF");
            execute("PRAGMA journal_mode = WAL");
            checkpointer_ = std::make_unique<WalCheckpointer>(path_);
            // Only a checkpoint syncs the database file, whose first page now says it is in WAL mode.
            if (isNew) checkpointer_->checkpointSoon();
            // In place of SQLite's own checkpoints, which would run on the committing thread.
            sqlite3_wal_hook(
                handle_,
                [](void* checkpointer, sqlite3*, const char*, int pages) {
                    // Runs on the committing thread after the commit, with the number of pages now
                    // in the WAL. Any result but SQLITE_OK would be reported as an error of a
                    // statement that has already committed.
                    static_cast<WalCheckpointer*>(checkpointer)->committed(pages);
                    return SQLITE_OK;
                },
                checkpointer_.get());
        }
        // A setting of the connection, not of the file, so each one opened needs it. SQLite
        // ignores it inside a transaction.
        execute("PRAGMA foreign_keys = ON");
    } catch (...) {
        // The destructor does not run for a half-built object.
        sqlite3_close_v2(handle_);
        throw;
    }
}

std::unique_ptr<SQLiteDatabase> SQLiteDatabase::inMemory() { return std::make_unique<SQLiteDatabase>(inMemoryPath); }

SQLiteDatabase::~SQLiteDatabase() {
    if (checkpointer_) {
        // Ended first, so that this connection can be the last to close. No commit may follow,
        // since the hook still holds the pointer.
        checkpointer_.reset();
        // The checkpoint of the last connection to close then syncs before and after it.
        sqlite3_exec(handle_, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
    }
    sqlite3_close_v2(handle_);
}

void SQLiteDatabase::syncNow() {
    if (checkpointer_) checkpointer_->syncNow();
}

void SQLiteDatabase::throwIfSyncFailed() {
    if (!checkpointer_) return;
    // Reported as a failed COMMIT because it concerns earlier commits, not the statement about to
    // run.
    if (auto failure = checkpointer_->takeFailure()) throw SQLiteError::step(*failure, "COMMIT");
}

void SQLiteDatabase::StatementFinalizer::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

// Copies the text, which the next call on the connection may overwrite; hold the lock so that no
// other thread makes one in between.
std::string SQLiteDatabase::errorMessage() const { return sqlite3_errmsg(handle_); }

SQLiteDatabase::Statement SQLiteDatabase::prepare(const std::string& sql) {
    sqlite3_stmt* raw = nullptr;
    // Compiles only the first statement of the text and ignores what follows it; several
    // statements need executeScript.
    const int result = sqlite3_prepare_v2(handle_, sql.c_str(), -1, &raw, nullptr);
    Statement statement(raw);
    if (result != SQLITE_OK) throw SQLiteError::prepare(errorMessage(), sql);
    // Empty text or only a comment compiles to no statement at all.
    if (!statement) throw SQLiteError::prepare("not an SQL statement", sql);
    return statement;
}

// The vector counts from 0 and SQLite from 1, so the first parameter goes to marker 1. Markers
// without a parameter stay NULL, and a surplus parameter is refused by SQLite and thrown as a bind
// error.
void SQLiteDatabase::bind(const SQLParameters& parameters, sqlite3_stmt* statement) {
    for (std::size_t position = 0; position < parameters.size(); ++position) {
        const int index = static_cast<int>(position + 1);
        const int result = std::visit(
            [&](const auto& value) -> int {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, SQLValue::Null>) {
                    return sqlite3_bind_null(statement, index);
                } else if constexpr (std::is_same_v<T, std::int64_t>) {
                    return sqlite3_bind_int64(statement, index, value);
                } else if constexpr (std::is_same_v<T, double>) {
                    return sqlite3_bind_double(statement, index, value);
                } else if constexpr (std::is_same_v<T, std::string>) {
                    // With the byte count, a text holding a NUL character is stored whole.
                    return sqlite3_bind_text64(statement, index, value.data(), value.size(), SQLITE_TRANSIENT,
                                               SQLITE_UTF8);
                } else {
                    // An empty buffer is a zero-length blob, not NULL. Oversized blobs are refused by
                    // SQLite itself ("string or blob too big").
                    if (value.empty()) return sqlite3_bind_zeroblob(statement, index, 0);
                    // SQLITE_TRANSIENT makes SQLite take its own copy, so the statement does not
                    // depend on the parameter's buffer.
                    return sqlite3_bind_blob64(statement, index, value.data(), value.size(), SQLITE_TRANSIENT);
                }
            },
            parameters[position].sqlValue().storage());
        if (result != SQLITE_OK) throw SQLiteError::bind(errorMessage());
    }
}

void SQLiteDatabase::execute(const std::string& sql, const SQLParameters& parameters) {
    std::lock_guard guard(lock_);
    // Checked before the statement runs, so when this throws, the new statement has not been
    // applied.
    throwIfSyncFailed();
    forEachRow(sql, parameters, [](const SQLRow&) {});
}

void SQLiteDatabase::forEachRow(const std::string& sql, const SQLParameters& parameters,
                                const std::function<void(const SQLRow&)>& onRow) {
    // Held until the last row, so other threads wait while onRow runs; onRow itself may use this
    // connection again on the same thread.
    std::lock_guard guard(lock_);
    const Statement statement = prepare(sql);
    bind(parameters, statement.get());
    // One view serves all rows: each step changes what it reads, so onRow must copy what it wants
    // to keep.
    const SQLRow row(statement.get());
    for (;;) {
        const int result = sqlite3_step(statement.get());
        if (result == SQLITE_DONE) return;
        if (result != SQLITE_ROW) throw SQLiteError::step(errorMessage(), sql);
        onRow(row);
    }
}

std::optional<std::int64_t> SQLiteDatabase::scalarInt(const std::string& sql, const SQLParameters& parameters) {
    // Every row is read before the first is taken, so this suits queries that give one row, such
    // as a count.
    const auto values = query(sql, parameters, [](const SQLRow& row) -> std::optional<std::int64_t> {
        if (row.isNull(0)) return std::nullopt;
        return row.int64(0);
    });
    if (values.empty()) return std::nullopt;
    return values.front();
}

void SQLiteDatabase::executeScript(const std::string& sql) {
    std::lock_guard guard(lock_);
    throwIfSyncFailed();
    char* error = nullptr;
    const int result = sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, &error);
    if (result == SQLITE_OK) return;
    // Copied before the buffer is freed. The connection's own message stands in when SQLite
    // supplied none.
    const std::string message = error != nullptr ? error : errorMessage();
    sqlite3_free(error);
    throw SQLiteError::step(message, sql);
}

void SQLiteDatabase::commit() {
    try {
        execute("COMMIT");
    } catch (...) {
        // A COMMIT that fails, for instance because the database is busy, can leave the
        // transaction open, and the next BEGIN would then fail.
        rollBack();
        throw;
    }
}

void SQLiteDatabase::rollBack() noexcept {
    try {
        // Fails harmlessly when SQLite has already rolled back by itself, as it may on a full
        // disk.
        execute("ROLLBACK");
    } catch (...) {
        // The error that led here is the one worth reporting.
    }
}

void SQLiteDatabase::reset() {
    std::lock_guard guard(lock_);
    // While this flag is on, VACUUM rebuilds the database as an empty one instead of compacting
    // it. It must be cleared on success and on failure alike, or a later VACUUM would erase
    // everything. The lock keeps other threads off the connection in between.
    sqlite3_db_config(handle_, SQLITE_DBCONFIG_RESET_DATABASE, 1, nullptr);
    try {
        execute("VACUUM");
    } catch (...) {
        sqlite3_db_config(handle_, SQLITE_DBCONFIG_RESET_DATABASE, 0, nullptr);
        throw;
    }
    sqlite3_db_config(handle_, SQLITE_DBCONFIG_RESET_DATABASE, 0, nullptr);
}

std::int64_t SQLiteDatabase::lastInsertRowID() {
    // The value belongs to the connection, and another thread may insert between two calls. Read
    // it in the same transaction as the insert to get that row's identifier.
    std::lock_guard guard(lock_);
    return sqlite3_last_insert_rowid(handle_);
}

}  // namespace quorvel
