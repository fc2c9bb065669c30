#pragma once

#include <optional>
#include <set>
#include <unordered_set>

#include "QuorvelKit/library/Date.hpp"
#include "QuorvelKit/library/MeetingSource.hpp"
#include "QuorvelKit/library/Uuid.hpp"

namespace quorvel {

// Restricts a search; an absent field restricts nothing, an empty set excludes everything.
// Dates are compared with the meeting's date, both ends inclusive.
struct SearchFilter {
    std::optional<std::unordered_set<Uuid>> meetingIDs;
    std::optional<Date> from;
    std::optional<Date> to;
    std::optional<std::set<MeetingSource>> sources;

    bool operator==(const SearchFilter&) const = default;
};

}  // namespace quorvel
