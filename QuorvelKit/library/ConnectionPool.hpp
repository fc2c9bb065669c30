#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "QuorvelKit/library/SQLiteDatabase.hpp"

namespace quorvel {

// Connections for reading a database file beside the one that writes it, so that several threads
// read at once, each while the others and the writer go on. A database in memory has no file to
// open again: its readers all share the writing connection.
class ConnectionPool {
public:
    // `setUp` runs on every new connection; connections handed back beyond `idleLimit` are closed.
    ConnectionPool(SQLiteDatabase& writer, std::size_t idleLimit, std::function<void(SQLiteDatabase&)> setUp);
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // A connection held until the lease goes; the pool must outlive it.
    class Lease {
    public:
        Lease(Lease&& other) noexcept : pool_(other.pool_), connection_(std::move(other.connection_)) {}
        Lease& operator=(Lease&&) = delete;
        ~Lease();

        SQLiteDatabase& database() const { return connection_ ? *connection_ : pool_->writer_; }

    private:
        friend class ConnectionPool;
        Lease(ConnectionPool& pool, std::unique_ptr<SQLiteDatabase> connection)
            : pool_(&pool), connection_(std::move(connection)) {}

        ConnectionPool* pool_;
        std::unique_ptr<SQLiteDatabase> connection_;  // none for a database in memory
    };

    Lease take();

private:
    SQLiteDatabase& writer_;
    std::size_t idleLimit_;
    std::function<void(SQLiteDatabase&)> setUp_;
    std::mutex lock_;
    std::vector<std::unique_ptr<SQLiteDatabase>> idle_;
};

}  // namespace quorvel
