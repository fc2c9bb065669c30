#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "QuorvelKit/library/Bytes.hpp"
#include "QuorvelKit/library/SQLBindable.hpp"
#include "QuorvelKit/library/SQLRow.hpp"
#include "QuorvelKit/library/SQLiteError.hpp"
#include "QuorvelKit/library/WalCheckpointer.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace quorvel {

// One connection to an SQLite database, usable from any thread. Every statement is prepared,
// bound, stepped and finalized within one call while the connection's recursive lock is held.
//
// A file is kept in WAL mode, and no thread that writes waits for the disk: a writer runs at
// `synchronous = OFF`, so its commits go to the WAL, and with it to the system's cache, and return; they
// survive a kill of the program at once. Every sync is made by the writer's WalCheckpointer, on its own
// thread: the WAL's within a second of a commit, so a power cut takes at most the commits of that last
// second and leaves the file whole, and the checkpoints' (its connection runs at NORMAL, which syncs the
// WAL before copying it into the database file and that file after). The WAL's header after a restart
// is therefore on the disk before any later frame reaches the database file, which is what SQLite's own
// sync of that header (at NORMAL, on the committing thread) ensures. Closing, the writer takes its
// commits to the disk (SQLite's checkpoint at close, at NORMAL), which the closing thread waits for.
// Its statements have the function in_ranges(x, ranges): 1 when the integer x lies within one of the
// ranges of a blob made by `encodeRanges`, else 0. A long IN list is built into a table at every
// statement; ranges are only searched.
class SQLiteDatabase {
public:
    // Ranges in ascending order that do not overlap, both ends included.
    using Ranges = std::vector<std::pair<std::int64_t, std::int64_t>>;
    static Bytes encodeRanges(const Ranges& ranges);

    enum class Role {
        writer,  // reads and writes, with a checkpointer of its own
        reader,  // reads only (a write fails), beside a writer of the same file
    };

    // Opens or creates the file (":memory:" for a private in-memory database); throws SQLiteError, also
    // when the file can only be read.
    explicit SQLiteDatabase(std::string path, Role role = Role::writer);
    static std::unique_ptr<SQLiteDatabase> inMemory();
    ~SQLiteDatabase();

    SQLiteDatabase(const SQLiteDatabase&) = delete;
    SQLiteDatabase& operator=(const SQLiteDatabase&) = delete;

    const std::string& path() const { return path_; }

    // Takes the commits made so far to the disk now, on this thread; nothing to do in memory.
    void syncNow();

    // Runs one statement to completion, discarding any rows. This and executeScript fail, once, when
    // the checkpointer could not take the commits before to the disk.
    void execute(const std::string& sql, const SQLParameters& parameters = {});

    // Runs one statement and maps every row, in row order. An exception of `map` stops the query
    // and leaves unchanged.
    template <class Map>
    auto query(const std::string& sql, const SQLParameters& parameters, Map&& map)
        -> std::vector<std::invoke_result_t<Map&, const SQLRow&>> {
        std::vector<std::invoke_result_t<Map&, const SQLRow&>> rows;
        forEachRow(sql, parameters, [&](const SQLRow& row) { rows.push_back(map(row)); });
        return rows;
    }

    // Column 0 of the first row; absent when there is no row or the value is NULL.
    std::optional<std::int64_t> scalarInt(const std::string& sql, const SQLParameters& parameters = {});

    // Runs several statements; those before a failing one stay applied.
    void executeScript(const std::string& sql);

    // Runs `body` inside BEGIN IMMEDIATE ... COMMIT with the lock held throughout; any exception
    // rolls back and is rethrown. Transactions do not nest.
    template <class Body>
    auto transaction(Body&& body) -> std::invoke_result_t<Body&> {
        std::lock_guard guard(lock_);
        execute("BEGIN IMMEDIATE");
        using Result = std::invoke_result_t<Body&>;
        if constexpr (std::is_void_v<Result>) {
            runOrRollBack(body);
            commit();
        } else {
            std::optional<Result> result;
            runOrRollBack([&] { result.emplace(body()); });
            commit();
            return std::move(*result);
        }
    }

    std::int64_t lastInsertRowID();

    // Empties the database, schema and all, also when its file is damaged; other connections find it
    // empty from their next transaction. Throws where even that fails.
    void reset();

private:
    struct StatementFinalizer {
        void operator()(sqlite3_stmt* statement) const;
    };
    using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

    // Both need the lock held by the caller.
    Statement prepare(const std::string& sql);
    void bind(const SQLParameters& parameters, sqlite3_stmt* statement);

    void forEachRow(const std::string& sql, const SQLParameters& parameters,
                    const std::function<void(const SQLRow&)>& onRow);
    std::string errorMessage() const;

    template <class Body>
    void runOrRollBack(Body&& body) {
        try {
            body();
        } catch (...) {
            rollBack();
            throw;
        }
    }
    void commit();
    void rollBack() noexcept;

    // A sync the checkpointer could not make fails the next write, as a commit that waited for it would
    // have failed; needs the lock held.
    void throwIfSyncFailed();

    sqlite3* handle_ = nullptr;
    std::recursive_mutex lock_;
    std::string path_;
    std::unique_ptr<WalCheckpointer> checkpointer_;  // a writer of a file only
};

}  // namespace quorvel
