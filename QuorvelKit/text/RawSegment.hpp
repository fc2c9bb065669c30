#pragma once

#include <functional>
#include <string>
#include <vector>

#include "QuorvelKit/library/Hashing.hpp"

namespace quorvel {

// One word as the recognizer emits it: usually with a leading space where a word starts, and
// possibly holding control tokens. Times in seconds from the start of the recording.
struct RawWord {
    std::string text;
    double start{};
    double end{};
    float probability{};  // carried along, not used for assembly

    bool operator==(const RawWord&) const = default;
};

// One recognized segment; `words` is empty when the recognizer gave no word timings.
struct RawSegment {
    std::string text;
    double start{};
    double end{};
    std::vector<RawWord> words;

    bool operator==(const RawSegment&) const = default;
};

}  // namespace quorvel

template <>
struct std::hash<quorvel::RawWord> {
    std::size_t operator()(const quorvel::RawWord& word) const noexcept {
        return quorvel::hashFields(word.text, word.start, word.end, word.probability);
    }
};

template <>
struct std::hash<quorvel::RawSegment> {
    std::size_t operator()(const quorvel::RawSegment& segment) const noexcept {
        return quorvel::hashFields(segment.text, segment.start, segment.end, segment.words);
    }
};
