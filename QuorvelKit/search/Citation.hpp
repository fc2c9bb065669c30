#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "QuorvelKit/library/Date.hpp"
#include "QuorvelKit/library/Uuid.hpp"

namespace quorvel {

// One cited moment of one meeting; playing the citation starts at `timestamp`.
struct Citation {
    Uuid meetingID;
    std::string meetingTitle;
    Date meetingDate;
    double timestamp{};
    std::optional<std::int64_t> segmentID;

    // Identity in lists: the meeting id, "-" and the timestamp in whole tenths of a second.
    std::string id() const;

    bool operator==(const Citation&) const = default;
};

void to_json(nlohmann::json& json, const Citation& citation);
void from_json(const nlohmann::json& json, Citation& citation);

}  // namespace quorvel

template <>
struct std::hash<quorvel::Citation> {
    std::size_t operator()(const quorvel::Citation& citation) const noexcept;
};
