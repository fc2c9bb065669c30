#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "QuorvelKit/library/MeetingStore.hpp"

namespace quorvel {

// Every stored segment vector, packed into one array so a scan reads memory in order and the
// cache costs little more than the vectors' own bytes.
class VectorCache {
public:
    struct Entry {
        std::int64_t segmentID{};
        Uuid meetingID;
        std::size_t offset{};
        std::uint32_t length{};
        float squaredLength{};  // sum of squares in index order, as the cosine takes it
    };

    explicit VectorCache(const std::vector<MeetingStore::StoredVector>& stored);

    const std::vector<Entry>& entries() const { return entries_; }
    std::span<const float> vector(const Entry& entry) const { return {values_.data() + entry.offset, entry.length}; }
    std::size_t size() const { return entries_.size(); }
    std::size_t memoryBytes() const;

    // The cosine of the query with every entry, in entry order, by the rule of VectorMath::cosine.
    std::vector<float> similarities(std::span<const float> query) const;

private:
    void scan(std::span<const float> query, float queryNorm, std::size_t begin, std::size_t end,
              std::vector<float>& result) const;

    std::vector<Entry> entries_;
    std::vector<float> values_;
};

}  // namespace quorvel
