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

struct sqlite3;
struct sqlite3_stmt;

namespace quorvel {

// One connection to an SQLite database, usable from any thread. Every statement is prepared,
// bound, stepped and finalized within one call while the connection's recursive lock is held.
// Its statements have the function in_ranges(x, ranges): 1 when the integer x lies within one of the
// ranges of a blob made by `encodeRanges`, else 0. A long IN list is built into a table at every
// statement; ranges are only searched.
class SQLiteDatabase {
public:
    // Ranges in ascending order that do not overlap, both ends included.
    using Ranges = std::vector<std::pair<std::int64_t, std::int64_t>>;
    static Bytes encodeRanges(const Ranges& ranges);

    // Opens or creates the file (":memory:" for a private in-memory database); throws SQLiteError, also
    // when the file can only be read.
    explicit SQLiteDatabase(std::string path);
    static std::unique_ptr<SQLiteDatabase> inMemory();
    ~SQLiteDatabase();

    SQLiteDatabase(const SQLiteDatabase&) = delete;
    SQLiteDatabase& operator=(const SQLiteDatabase&) = delete;

    const std::string& path() const { return path_; }

    // Runs one statement to completion, discarding any rows.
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

    sqlite3* handle_ = nullptr;
    std::recursive_mutex lock_;
    std::string path_;
};

}  // namespace quorvel
