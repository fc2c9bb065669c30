#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "QuorvelKit/library/Date.hpp"
#include "QuorvelKit/library/Uuid.hpp"
#include "QuorvelKit/search/Citation.hpp"

namespace quorvel {

// One transcript passage offered to an answer generator.
struct Evidence {
    std::string id;  // "E1"…, or a following passage's "E3+1"
    Uuid meetingID;
    std::string meetingTitle;
    Date meetingDate;
    double timestamp{};
    std::int64_t segmentID{};
    std::string speakerName;
    std::string text;
    std::string context;  // what a remote generator reads: the segment with its neighbours

    Citation citation() const { return {meetingID, meetingTitle, meetingDate, timestamp, segmentID}; }

    bool operator==(const Evidence&) const = default;
};

}  // namespace quorvel

template <>
struct std::hash<quorvel::Evidence> {
    std::size_t operator()(const quorvel::Evidence& evidence) const noexcept;
};
