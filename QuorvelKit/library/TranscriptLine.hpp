#pragma once

#include <functional>
#include <string>
#include <vector>

#include "QuorvelKit/library/Hashing.hpp"
#include "QuorvelKit/library/Word.hpp"

namespace quorvel {

// One stored segment as the insights components see it, with its speaker's display name.
struct TranscriptLine {
    double start{};
    double end{};
    std::string speakerKey;
    std::string speakerName;
    std::string text;
    std::vector<Word> words;

    bool operator==(const TranscriptLine&) const = default;
};

}  // namespace quorvel

template <>
struct std::hash<quorvel::TranscriptLine> {
    std::size_t operator()(const quorvel::TranscriptLine& line) const noexcept {
        return quorvel::hashFields(line.start, line.end, line.speakerKey, line.speakerName, line.text, line.words);
    }
};
