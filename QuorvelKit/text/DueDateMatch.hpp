#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "QuorvelKit/library/Date.hpp"
#include "QuorvelKit/library/Hashing.hpp"

namespace quorvel {

// A due-date phrase found in a text and the day it stands for.
struct DueDateMatch {
    // Half-open range of user-perceived character positions in the searched text.
    struct Range {
        std::size_t lowerBound{};
        std::size_t upperBound{};

        bool operator==(const Range&) const = default;
    };

    Date date;           // midnight, in the parser's calendar's time zone
    std::string phrase;  // the match trimmed of spaces and tabs, keyword included
    Range range;         // the whole match, untrimmed

    bool operator==(const DueDateMatch&) const = default;
};

}  // namespace quorvel

template <>
struct std::hash<quorvel::DueDateMatch> {
    std::size_t operator()(const quorvel::DueDateMatch& match) const noexcept {
        return quorvel::hashFields(match.date, match.phrase, match.range.lowerBound, match.range.upperBound);
    }
};
