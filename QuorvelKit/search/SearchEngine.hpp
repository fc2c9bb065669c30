#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "QuorvelKit/library/MeetingStore.hpp"
#include "QuorvelKit/library/TranscriptSegment.hpp"
#include "QuorvelKit/library/Uuid.hpp"
#include "QuorvelKit/search/PackCache.hpp"
#include "QuorvelKit/search/SearchFilter.hpp"
#include "QuorvelKit/search/SearchHit.hpp"
#include "QuorvelKit/search/TextEmbedder.hpp"
#include "QuorvelKit/search/VectorRanking.hpp"

namespace quorvel {

// Keyword and meaning search over the library, and the index of segment vectors behind it: the
// vectors in the library, and each meeting's in a compact pack beside it that a search reads instead,
// from memory for as many meetings as the packs' budget holds.
// One per process; every operation may be called from any thread and throws the store's errors.
class SearchEngine {
public:
    SearchEngine(MeetingStore& store, std::shared_ptr<const TextEmbedder> embedder);
    SearchEngine(const SearchEngine&) = delete;
    SearchEngine& operator=(const SearchEngine&) = delete;

    const TextEmbedder& embedder() const { return *embedder_; }

    // Embeds and stores every segment of the meeting, with its pack; searches from then on find them.
    void index(const Uuid& meetingID);
    // Re-embeds every ready meeting when the stored vectors come from another embedder, else only
    // the meetings that lack vectors; then packs the vectors of meetings without a current pack (those
    // of a library from before packs, or written by another program) and drops packs of meetings gone.
    void reindexIfNeeded();

    // What is embedded for segment `position`: its text twice, with the end of the previous and the
    // start of the next segment around it.
    static std::string embeddingText(const std::vector<TranscriptSegment>& segments, std::size_t position);

    // At most `limit` hits, best first. The caps on keyword and vector candidates count only the
    // segments the filter admits.
    std::vector<SearchHit> search(std::string_view query, const SearchFilter& filter, std::size_t limit);
    // The query's words of two or more characters, and single digits.
    static std::vector<std::string> queryTokens(std::string_view query);
    // The full-text passes for the keyword tokens: every term quoted, the last one a prefix when
    // long enough; all terms, then (for two or more) any term.
    static std::vector<std::string> fullTextQueries(const std::vector<std::string>& keywordTokens);

    static constexpr const char* embedderKey = "embedder";
    // Memory for the packs kept between searches: those of some 6,000 forty-minute meetings with the
    // hashing embedder's vectors, of some 2,500 with dense ones. Packs beyond it are read from their file
    // at every search.
    static constexpr std::size_t packMemory = std::size_t{512} << 20;
    // How much of it the packs kept take now.
    std::size_t keptPackBytes() const { return packs_.keptBytes(); }

    double rrfK = 60;
    double keywordWeight = 1.0;
    double semanticWeight = 0.8;
    float minimumSimilarity = 0.3f;

private:
    void packMeetingsWithoutPacks();
    // Packs the vectors read, when they were read with a stamp.
    void pack(const Uuid& meetingID, MeetingStore::MeetingVectors read);
    // Stores a meeting's pack in the packs file and offers it to those kept in memory: how indexing, the
    // start-up check and a search that read a meeting whole each make one.
    void keepPack(const Uuid& meetingID, std::int64_t version, const Bytes& pack);
    // The vector candidates among the admitted meetings (all when absent), ranked.
    std::vector<VectorRanking::Ranked> rankedByMeaning(const std::vector<float>& query,
                                                       const std::optional<std::unordered_set<Uuid>>& admitted);

    MeetingStore& store_;
    std::shared_ptr<const TextEmbedder> embedder_;
    PackCache packs_{packMemory};
};

}  // namespace quorvel
