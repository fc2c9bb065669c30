#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvelKit/library/MeetingStore.hpp"
#include "QuorvelKit/library/TranscriptSegment.hpp"
#include "QuorvelKit/library/Uuid.hpp"
#include "QuorvelKit/search/SearchFilter.hpp"
#include "QuorvelKit/search/SearchHit.hpp"
#include "QuorvelKit/search/TextEmbedder.hpp"
#include "QuorvelKit/search/VectorCache.hpp"

namespace quorvel {

// Keyword and meaning search over the library, and the index of segment vectors behind it.
// One per process; every operation may be called from any thread and throws the store's errors.
// Lock order: the cache lock is taken before the database's lock, never the other way round.
class SearchEngine {
public:
    SearchEngine(MeetingStore& store, std::shared_ptr<const TextEmbedder> embedder);
    SearchEngine(const SearchEngine&) = delete;
    SearchEngine& operator=(const SearchEngine&) = delete;

    const TextEmbedder& embedder() const { return *embedder_; }

    // Embeds and stores every segment of the meeting, then drops the vector cache.
    void index(const Uuid& meetingID);
    // Re-embeds every ready meeting when the stored vectors come from another embedder, else only
    // the meetings that lack vectors.
    void reindexIfNeeded();
    // Every stored vector, loaded on first use; the snapshot stays valid after the cache is dropped.
    std::shared_ptr<const VectorCache> cachedVectors();
    void invalidateCache();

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

    double rrfK = 60;
    double keywordWeight = 1.0;
    double semanticWeight = 0.8;
    float minimumSimilarity = 0.3f;

private:
    MeetingStore& store_;
    std::shared_ptr<const TextEmbedder> embedder_;
    std::mutex cacheLock_;
    std::shared_ptr<const VectorCache> vectorCache_;
};

}  // namespace quorvel
