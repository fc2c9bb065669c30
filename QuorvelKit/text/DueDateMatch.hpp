#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "Platform/language/TextRange.hpp"
#include "QuorvelKit/library/Date.hpp"
#include "QuorvelKit/library/Hashing.hpp"

namespace quorvel {

// A due-date phrase found in a text and the day it stands for.
struct DueDateMatch {
    Date date;           // midnight, in the parser's calendar's time zone
    std::string phrase;  // the match trimmed of spaces and tabs, keyword included
    // The whole match, untrimmed, in bytes of the searched text (ill-formed bytes read as U+FFFD).
    platform::TextRange range;

    bool operator==(const DueDateMatch&) const = default;
};

}  // namespace quorvel

template <>
struct std::hash<quorvel::DueDateMatch> {
    std::size_t operator()(const quorvel::DueDateMatch& match) const noexcept {
        return quorvel::hashFields(match.date, match.phrase, match.range.begin, match.range.end);
    }
};
