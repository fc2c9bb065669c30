// The vector half of a search: packs read in one pass on several threads, exact cosines for the few
// segments whose estimates reach the ranking.
#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <thread>
#include <unordered_map>

#include "QuorvelKit/search/SearchEngine.hpp"
#include "QuorvelKit/search/VectorMath.hpp"
#include "QuorvelKit/search/VectorPack.hpp"

namespace quorvel {

namespace {

// A thread for every so many meetings, up to a limit: the reading is bound by memory bandwidth, which
// one core cannot use up, and beyond a few threads it is used up.
constexpr std::size_t meetingsPerThread = 16;
constexpr unsigned maximumThreads = 8;

using VectorPack::Estimate;

// What the threads found: estimates, exact similarities of the vectors read whole, and the vectors of
// meetings whose pack could not be read, to pack again.
struct Found {
    std::vector<Estimate> estimates;
    std::unordered_map<std::int64_t, float> exact;
    std::vector<std::pair<Uuid, MeetingStore::MeetingVectors>> unreadable;
};

void addExact(Found& found, std::span<const float> query, const std::vector<MeetingStore::StoredVector>& vectors,
              double floor) {
    for (const auto& vector : vectors) {
        const float similarity = VectorMath::cosine(query, vector.vector);
        if (similarity >= floor) {
            found.estimates.push_back({vector.segmentID, similarity, similarity});
            found.exact.insert_or_assign(vector.segmentID, similarity);
        }
    }
}

}  // namespace

std::vector<VectorRanking::Ranked> SearchEngine::rankedByMeaning(const std::vector<float>& query,
                                                                 const std::optional<std::unordered_set<Uuid>>& admitted) {
    const float squaredLength = VectorMath::squaredLength(query);
    const bool positiveMinimum = minimumSimilarity > 0;
    // A query without a direction has no cosine above 0 with any vector.
    if (positiveMinimum && !(squaredLength > 0 && squaredLength < std::numeric_limits<float>::infinity())) return {};
    // Estimates' bounds rely on a positive minimum and a query of ordinary length; otherwise every
    // vector is read whole.
    const bool estimating = positiveMinimum && VectorPack::Query::isBounded(squaredLength);
    const double floor = positiveMinimum ? minimumSimilarity : -std::numeric_limits<double>::infinity();

    const auto versions = store_.vectorVersions();
    packs_.keepCurrent(versions);
    std::unordered_map<Uuid, MeetingStore::VectorPackEntry> currentPacks;
    if (estimating) {
        for (const auto& pack : store_.vectorPacks()) {
            const auto version = versions.find(pack.meetingID);
            if (version != versions.end() && version->second == pack.version) currentPacks.emplace(pack.meetingID, pack);
        }
    }
    std::vector<MeetingStore::VectorPackEntry> packed;
    std::vector<Uuid> whole;
    for (const auto& [meetingID, version] : versions) {
        if (admitted && !admitted->contains(meetingID)) continue;
        const auto pack = currentPacks.find(meetingID);
        if (pack != currentPacks.end()) {
            packed.push_back(pack->second);
        } else {
            whole.push_back(meetingID);
        }
    }

    const std::optional<VectorPack::Query> coded =
        estimating ? std::optional<VectorPack::Query>(std::in_place, query) : std::nullopt;
    const std::size_t items = packed.size() + whole.size();
    const std::size_t threadCount = std::clamp<std::size_t>(
        items / meetingsPerThread, 1, std::clamp(std::thread::hardware_concurrency(), 1u, maximumThreads));
    std::vector<Found> found(threadCount);
    std::vector<std::exception_ptr> failures(threadCount);
    std::atomic<std::size_t> next{0};
    const auto work = [&](std::size_t thread) {
        try {
            Found& mine = found[thread];
            std::optional<MeetingStore::VectorPackReader> reader;
            for (std::size_t item; (item = next++) < items;) {
                if (item < packed.size()) {
                    const MeetingStore::VectorPackEntry& pack = packed[item];
                    const std::size_t before = mine.estimates.size();
                    bool wellFormed = false;
                    if (const auto kept = packs_.find(pack.meetingID, pack.version)) {
                        wellFormed = coded->estimate(*kept, floor, mine.estimates);
                    } else {
                        if (!reader) reader.emplace(store_.vectorPackReader());
                        reader->read(pack, [&](std::span<const std::uint8_t> bytes) {
                            wellFormed = coded->estimate(bytes, floor, mine.estimates);
                            if (wellFormed) packs_.offer(pack.meetingID, pack.version, bytes);
                        });
                    }
                    if (wellFormed) continue;
                    mine.estimates.resize(before);
                    auto read = store_.meetingEmbeddings(pack.meetingID);
                    addExact(mine, query, read.vectors, floor);
                    mine.unreadable.emplace_back(pack.meetingID, std::move(read));
                } else {
                    addExact(mine, query, store_.meetingEmbeddings(whole[item - packed.size()]).vectors, floor);
                }
            }
        } catch (...) {
            failures[thread] = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> helpers;
        for (std::size_t t = 1; t < threadCount; ++t) helpers.emplace_back(work, t);
        work(0);
    }
    for (const auto& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }

    Found all;
    for (Found& part : found) {
        all.estimates.insert(all.estimates.end(), part.estimates.begin(), part.estimates.end());
        all.exact.merge(part.exact);
        for (auto& [meetingID, read] : part.unreadable) {
            // A damaged pack is made again from the vectors just read. Where that fails too, this search
            // has its exact cosines all the same, and the next one reads the meeting whole again.
            try {
                savePack(meetingID, std::move(read));
            } catch (const SQLiteError&) {
            }
        }
    }
    // Exact cosines where the estimates leave a segment in the running, and for vectors whose estimate
    // has no bounds first, so that they do not hold the others' in the running too.
    const auto readExact = [&](const std::vector<std::int64_t>& ids) {
        std::vector<std::int64_t> missing;
        for (const std::int64_t id : ids) {
            if (!all.exact.contains(id)) missing.push_back(id);
        }
        for (const auto& vector : store_.embeddingsByID(missing)) {
            all.exact.insert_or_assign(vector.segmentID, VectorMath::cosine(query, vector.vector));
        }
    };
    std::vector<std::int64_t> unbounded;
    for (const Estimate& e : all.estimates) {
        if (e.upper == std::numeric_limits<double>::infinity()) unbounded.push_back(e.segmentID);
    }
    if (!unbounded.empty()) {
        readExact(unbounded);
        std::erase_if(all.estimates, [&](Estimate& e) {
            if (e.upper != std::numeric_limits<double>::infinity()) return false;
            const auto similarity = all.exact.find(e.segmentID);
            if (similarity == all.exact.end()) return true;
            e.lower = e.upper = similarity->second;
            return false;
        });
    }
    const std::vector<std::int64_t> contenders = VectorRanking::contenders(all.estimates, minimumSimilarity);
    readExact(contenders);
    std::vector<VectorRanking::Ranked> similarities;
    std::unordered_set<std::int64_t> seen;
    for (const std::int64_t id : contenders) {
        const auto similarity = all.exact.find(id);
        if (similarity != all.exact.end() && seen.insert(id).second) similarities.push_back({id, similarity->second});
    }
    return VectorRanking::rank(std::move(similarities), minimumSimilarity);
}

}  // namespace quorvel
