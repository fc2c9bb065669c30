// The vector half of a search: each meeting's pack read in one pass on several threads, from memory or
// from the packs file, and exact cosines for the few segments whose estimates reach the ranking. A
// meeting without a pack that reads well is read whole, and packed for the next search.
#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <thread>
#include <unordered_map>

#include "QuorvelKit/library/OnThreads.hpp"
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

// A meeting whose vectors a search reads: its stamp, and its pack in the file while that is current.
struct Reading {
    Uuid meetingID;
    std::int64_t version{};
    std::optional<VectorPackFile::Entry> stored;
};

// What the threads found: estimates, and exact similarities of the vectors read whole.
struct Found {
    std::vector<Estimate> estimates;
    std::unordered_map<std::int64_t, float> exact;
};

// Packs a meeting's vectors read whole.
using Packer = std::function<void(const Uuid& meetingID, MeetingStore::MeetingVectors read)>;

// The admitted meetings that hold vectors; with their current packs only where the search estimates.
std::vector<Reading> readings(VectorPackFile& file, const std::unordered_map<Uuid, std::int64_t>& versions,
                              const std::optional<std::unordered_set<Uuid>>& admitted, bool estimating) {
    std::unordered_map<Uuid, VectorPackFile::Entry> current;
    if (estimating) {
        for (const auto& pack : file.entries()) {
            const auto version = versions.find(pack.meetingID);
            if (version != versions.end() && version->second == pack.version) current.emplace(pack.meetingID, pack);
        }
    }
    std::vector<Reading> readings;
    for (const auto& [meetingID, version] : versions) {
        if (admitted && !admitted->contains(meetingID)) continue;
        const auto pack = current.find(meetingID);
        readings.push_back({meetingID, version, pack != current.end() ? std::optional(pack->second) : std::nullopt});
    }
    // In the packs' order in their file, which a disk that has yet to read them reads fastest; those
    // without one last.
    std::sort(readings.begin(), readings.end(), [](const Reading& a, const Reading& b) {
        const auto place = [](const Reading& r) {
            return r.stored ? r.stored->rowID : std::numeric_limits<std::int64_t>::max();
        };
        return place(a) < place(b);
    });
    return readings;
}

// The estimates of the meeting's pack, kept in memory or read from the file; false, with none added,
// where it has no pack that reads well. A pack of the first format is kept in memory in today's smaller
// form, and left as it is in the file: rewriting the packs of a large library would hold up a search for
// seconds.
bool estimateFromPack(const Reading& reading, const VectorPack::Query& query, double floor, PackCache& cache,
                      VectorPackFile& file, std::optional<VectorPackFile::Reader>& reader,
                      std::vector<Estimate>& estimates) {
    if (const auto kept = cache.find(reading.meetingID, reading.version))
        return query.estimate(*kept, floor, estimates);
    if (!reading.stored) return false;
    if (!reader) reader.emplace(file.reader());
    bool wellFormed = false;
    reader->read(*reading.stored, [&](std::span<const std::uint8_t> bytes) {
        wellFormed = query.estimate(bytes, floor, estimates);
        if (!wellFormed) return;
        const auto remade = VectorPack::remade(bytes);
        cache.offer(reading.meetingID, reading.version, remade ? std::span<const std::uint8_t>(*remade) : bytes);
    });
    return wellFormed;
}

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

// Every meeting's estimates from its pack (with `coded`, the query on the packs' scale), else its exact
// similarities; then, where the search estimates, its vectors are packed at once, so that they are not
// all held until the end.
Found readAll(MeetingStore& store, PackCache& cache, const std::vector<Reading>& readings, std::span<const float> query,
              const std::optional<VectorPack::Query>& coded, double floor, const Packer& pack) {
    const std::size_t threadCount = std::clamp<std::size_t>(
        readings.size() / meetingsPerThread, 1, std::clamp(std::thread::hardware_concurrency(), 1u, maximumThreads));
    std::vector<Found> found(threadCount);
    std::atomic<std::size_t> next{0};
    onThreads(threadCount, [&](std::size_t thread) {
        Found& mine = found[thread];
        std::optional<VectorPackFile::Reader> reader;
        for (std::size_t item; (item = next++) < readings.size();) {
            const Reading& reading = readings[item];
            if (coded && estimateFromPack(reading, *coded, floor, cache, store.vectorPacks(), reader, mine.estimates)) {
                continue;
            }
            auto read = store.meetingEmbeddings(reading.meetingID);
            addExact(mine, query, read.vectors, floor);
            if (coded) pack(reading.meetingID, std::move(read));
        }
    });
    Found all;
    for (Found& part : found) {
        all.estimates.insert(all.estimates.end(), part.estimates.begin(), part.estimates.end());
        all.exact.merge(part.exact);
    }
    return all;
}

// The vector candidates, ranked by exact similarities: read where the estimates leave a segment in the
// running, and first for vectors whose estimate has no bounds, so that they do not hold the others' in the
// running too.
std::vector<VectorRanking::Ranked> rankExactly(MeetingStore& store, std::span<const float> query, Found& found,
                                               float minimumSimilarity) {
    const auto readExact = [&](const std::vector<std::int64_t>& ids) {
        std::vector<std::int64_t> missing;
        for (const std::int64_t id : ids) {
            if (!found.exact.contains(id)) missing.push_back(id);
        }
        for (const auto& vector : store.embeddingsByID(missing)) {
            found.exact.insert_or_assign(vector.segmentID, VectorMath::cosine(query, vector.vector));
        }
    };
    std::vector<std::int64_t> unbounded;
    for (const Estimate& e : found.estimates) {
        if (e.upper == std::numeric_limits<double>::infinity()) unbounded.push_back(e.segmentID);
    }
    if (!unbounded.empty()) {
        readExact(unbounded);
        std::erase_if(found.estimates, [&](Estimate& e) {
            if (e.upper != std::numeric_limits<double>::infinity()) return false;
            const auto similarity = found.exact.find(e.segmentID);
            if (similarity == found.exact.end()) return true;
            e.lower = e.upper = similarity->second;
            return false;
        });
    }
    const std::vector<std::int64_t> contenders = VectorRanking::contenders(found.estimates, minimumSimilarity);
    readExact(contenders);
    std::vector<VectorRanking::Ranked> similarities;
    std::unordered_set<std::int64_t> seen;
    for (const std::int64_t id : contenders) {
        const auto similarity = found.exact.find(id);
        if (similarity != found.exact.end() && seen.insert(id).second) similarities.push_back({id, similarity->second});
    }
    return VectorRanking::rank(std::move(similarities), minimumSimilarity);
}

}  // namespace

std::vector<VectorRanking::Ranked> SearchEngine::rankedByMeaning(
    const std::vector<float>& query, const std::optional<std::unordered_set<Uuid>>& admitted) {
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
    const std::optional<VectorPack::Query> coded =
        estimating ? std::optional<VectorPack::Query>(std::in_place, query) : std::nullopt;
    Found found =
        readAll(store_, packs_, readings(store_.vectorPacks(), versions, admitted, estimating), query, coded, floor,
                [this](const Uuid& meetingID, MeetingStore::MeetingVectors read) { pack(meetingID, std::move(read)); });
    return rankExactly(store_, query, found, minimumSimilarity);
}

}  // namespace quorvel
