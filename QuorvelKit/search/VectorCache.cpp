/*
 * Copies vectors into one float array, with an entry for each that holds its place, length and
 * squared length, and answers a query with its cosine to every entry. similarities turns away a
 * query without length, takes the norm once and divides the entries into slices, and scan fills
 * the results of one slice. The scans only read the entries and values, so they share them without
 * a lock.
 */
#include "QuorvelKit/search/VectorCache.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <thread>

#include "QuorvelKit/search/VectorMath.hpp"

namespace quorvel {

VectorCache::VectorCache(const std::vector<MeetingStore::StoredVector>& stored) {
    std::size_t total = 0;
    for (const auto& s : stored) {
        total += s.vector.size();
    }
    values_.reserve(total);
    entries_.reserve(stored.size());
    for (const auto& s : stored) {
        // The offset is the array's size before this vector is appended, so the entry must be
        // added first: lengths 3 and 2 give offsets 0 and 3.
        entries_.push_back({s.segmentID, s.meetingID, values_.size(), static_cast<std::uint32_t>(s.vector.size()),
                            VectorMath::squaredLength(s.vector)});
        values_.insert(values_.end(), s.vector.begin(), s.vector.end());
    }
}

std::size_t VectorCache::memoryBytes() const {
    return sizeof(*this) + entries_.capacity() * sizeof(Entry) + values_.capacity() * sizeof(float);
}

void VectorCache::scan(std::span<const float> query, float queryNorm, std::size_t begin, std::size_t end,
                       std::vector<float>& result) const {
    const std::size_t n = query.size();
    const auto finish = [&](std::size_t e, float dot) {
        const float nb = entries_[e].squaredLength;
        result[e] = nb > 0 ? dot / (queryNorm * std::sqrt(nb)) : 0.0f;
    };
    // An entry of another length never reaches finish and keeps the 0 that similarities put there.
    const auto matches = [&](std::size_t e) { return entries_[e].length == n; };
    // Eight entries at a time: each dot product still sums in index order, but eight independent
    // sums keep the floating-point units busy instead of waiting on one chain of additions.
    constexpr std::size_t lanes = 8;
    std::size_t e = begin;
    while (e < end) {
        // A block needs eight entries of the query's length within the slice; otherwise one entry
        // is handled alone and the next tried as a start. Of 11 entries with only entry 2 of
        // another length, 3 to 10 go together.
        bool allMatch = e + lanes <= end;
        for (std::size_t k = 0; allMatch && k < lanes; ++k) {
            allMatch = matches(e + k);
        }
        if (allMatch) {
            std::array<const float*, lanes> v{};
            for (std::size_t k = 0; k < lanes; ++k) {
                v[k] = values_.data() + entries_[e + k].offset;
            }
            std::array<float, lanes> dots{};
            for (std::size_t i = 0; i < n; ++i) {
                const float q = query[i];
                for (std::size_t k = 0; k < lanes; ++k) {
                    dots[k] += q * v[k][i];
                }
            }
            for (std::size_t k = 0; k < lanes; ++k) {
                finish(e + k, dots[k]);
            }
            e += lanes;
            continue;
        }
        if (matches(e)) {
            const float* v = values_.data() + entries_[e].offset;
            float dot = 0;
            for (std::size_t i = 0; i < n; ++i) {
                dot += query[i] * v[i];
            }
            finish(e, dot);
        }
        ++e;
    }
}

std::vector<float> VectorCache::similarities(std::span<const float> query) const {
    std::vector<float> result(entries_.size(), 0.0f);
    const float queryLength = VectorMath::squaredLength(query);
    if (query.empty() || !(queryLength > 0)) {
        return result;
    }
    const float queryNorm = std::sqrt(queryLength);
    // A large library is scanned in slices on several threads: the scan is bound by memory
    // bandwidth, which one core cannot use up. Each slice writes only its own results.
    constexpr std::size_t entriesPerThread = 25'000;
    constexpr unsigned maximumThreads = 8;
    // 60,000 entries on eight cores give 2 threads. hardware_concurrency may return 0, which the
    // inner clamp lifts to 1 so that the outer range stays valid.
    const std::size_t threads = std::clamp<std::size_t>(
        entries_.size() / entriesPerThread, 1, std::clamp(std::thread::hardware_concurrency(), 1u, maximumThreads));
    // Rounded up so that no entry is left over: 50,001 entries on 2 threads make slices of 25,001
    // and 25,000.
    const std::size_t slice = (entries_.size() + threads - 1) / threads;
    std::vector<std::jthread> workers;
    for (std::size_t t = 1; t < threads; ++t) {
        workers.emplace_back(
            [&, t] { scan(query, queryNorm, t * slice, std::min(entries_.size(), (t + 1) * slice), result); });
    }
    scan(query, queryNorm, 0, std::min(entries_.size(), slice), result);
    return result;
}

}  // namespace quorvel
