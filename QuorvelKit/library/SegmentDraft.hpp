#pragma once

#include <functional>
#include <string>
#include <vector>

#include "QuorvelKit/library/Hashing.hpp"
#include "QuorvelKit/library/Word.hpp"

namespace quorvel {

// One transcript segment as the parser assembles it, before the store gives it a row.
struct SegmentDraft {
    double start{};
    double end{};
    std::string speakerKey;
    std::string text;
    std::vector<Word> words;

    bool operator==(const SegmentDraft&) const = default;
};

}  // namespace quorvel

template <>
struct std::hash<quorvel::SegmentDraft> {
    std::size_t operator()(const quorvel::SegmentDraft& draft) const noexcept {
        return quorvel::hashFields(draft.start, draft.end, draft.speakerKey, draft.text, draft.words);
    }
};
