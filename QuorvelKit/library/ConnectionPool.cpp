/*
 * Lends out reader connections: take() reuses an idle one or opens another, and the lease's
 * destructor hands it back under the same lock.
 */
#include "QuorvelKit/library/ConnectionPool.hpp"

namespace quorvel {

namespace {

constexpr const char* inMemoryPath = ":memory:";

}  // namespace

ConnectionPool::ConnectionPool(SQLiteDatabase& writer, std::size_t idleLimit,
                               std::function<void(SQLiteDatabase&)> setUp)
    : writer_(writer), idleLimit_(idleLimit), setUp_(std::move(setUp)) {}

ConnectionPool::Lease ConnectionPool::take() {
    if (writer_.path() == inMemoryPath) return Lease(*this, nullptr);
    {
        std::lock_guard guard(lock_);
        if (!idle_.empty()) {
            auto connection = std::move(idle_.back());
            idle_.pop_back();
            return Lease(*this, std::move(connection));
        }
    }
    // Opened and set up outside the lock, so a slow open does not hold up threads that take or
    // return connections.
    auto connection = std::make_unique<SQLiteDatabase>(writer_.path(), SQLiteDatabase::Role::reader);
    setUp_(*connection);
    return Lease(*this, std::move(connection));
}

ConnectionPool::Lease::~Lease() {
    // Null in a moved-from lease and for a database in memory, where there is nothing to hand
    // back.
    if (!connection_) return;
    std::lock_guard guard(pool_->lock_);
    if (pool_->idle_.size() < pool_->idleLimit_) pool_->idle_.push_back(std::move(connection_));
}

}  // namespace quorvel
