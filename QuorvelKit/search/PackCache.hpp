#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>

#include "QuorvelKit/library/Bytes.hpp"
#include "QuorvelKit/library/Uuid.hpp"

namespace quorvel {

// The vector packs of as many meetings as fit a fixed budget, kept between searches so that most
// searches read them from memory; the others are read from the library each time. A pack stays only
// while it is of its meeting's current vectors. Safe to use from several threads; a pack handed out
// stays valid while it is held, also when it is dropped meanwhile.
class PackCache {
public:
    explicit PackCache(std::size_t budgetBytes) : budget_(budgetBytes) {}

    // The kept pack of the meeting's vectors at that version, or none.
    std::shared_ptr<const Bytes> find(const Uuid& meetingID, std::int64_t version) const;
    // Keeps a copy when it fits the budget, in place of one of an older version.
    void offer(const Uuid& meetingID, std::int64_t version, std::span<const std::uint8_t> pack);
    // Drops the packs of meetings without vectors now and of versions that are not current.
    void keepCurrent(const std::unordered_map<Uuid, std::int64_t>& versions);
    std::size_t keptBytes() const;

private:
    struct Entry {
        std::int64_t version{};
        std::shared_ptr<const Bytes> pack;
    };

    mutable std::mutex lock_;
    std::size_t budget_;
    std::size_t kept_ = 0;
    std::unordered_map<Uuid, Entry> entries_;
};

}  // namespace quorvel
