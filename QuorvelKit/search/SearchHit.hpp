#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "QuorvelKit/library/Date.hpp"
#include "QuorvelKit/library/Hashing.hpp"
#include "QuorvelKit/library/Uuid.hpp"

namespace quorvel {

// One ranked transcript segment of a search.
struct SearchHit {
    std::int64_t segmentID{};
    Uuid meetingID;
    std::string meetingTitle;
    Date meetingDate;
    double start{};
    std::string speakerName;
    std::string text;
    double score{};
    bool isKeywordMatch{};
    bool isPhraseMatch{};
    float similarity{};                     // 0 unless the segment is a vector candidate
    std::vector<std::string> matchedWords;  // distinct case-folded words whose stem is a query stem

    bool operator==(const SearchHit&) const = default;
};

}  // namespace quorvel

template <>
struct std::hash<quorvel::SearchHit> {
    std::size_t operator()(const quorvel::SearchHit& hit) const noexcept {
        return quorvel::hashFields(hit.segmentID, hit.meetingID, hit.meetingTitle, hit.meetingDate, hit.start,
                                   hit.speakerName, hit.text, hit.score, hit.isKeywordMatch, hit.isPhraseMatch,
                                   hit.similarity, hit.matchedWords);
    }
};
