#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "QuorvelKit/library/Date.hpp"
#include "QuorvelKit/library/InsightsOrigin.hpp"
#include "QuorvelKit/library/KeyPoint.hpp"
#include "QuorvelKit/library/MeetingSource.hpp"
#include "QuorvelKit/library/ProcessingStatus.hpp"
#include "QuorvelKit/library/Uuid.hpp"

namespace quorvel {

// A meeting of the library: identity, audio, processing state and stored insights.
struct Meeting {
    Uuid id;
    std::string title;
    Date date;
    double duration{};
    MeetingSource source{};
    std::string audioFile;  // relative to the library folder: "Audio/" and the file name
    std::optional<std::string> originalFileName;
    ProcessingStatus status{};
    double progress{};
    std::optional<std::string> errorMessage;
    std::optional<std::string> summary;
    std::vector<KeyPoint> keyPoints;
    std::vector<std::string> topics;
    std::optional<InsightsOrigin> insightsOrigin;
    std::optional<std::string> insightsNote;
    std::optional<std::string> language;
    Date createdAt;
    Date updatedAt;

    bool operator==(const Meeting&) const = default;
};

// JSON form: field names as keys, absent optionals left out, points in time as seconds since 1970.
void to_json(nlohmann::json& json, const Meeting& meeting);
void from_json(const nlohmann::json& json, Meeting& meeting);

}  // namespace quorvel

template <>
struct std::hash<quorvel::Meeting> {
    std::size_t operator()(const quorvel::Meeting& meeting) const noexcept;
};
