#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "QuorvelKit/library/Date.hpp"
#include "QuorvelKit/library/InsightsOrigin.hpp"
#include "QuorvelKit/library/Uuid.hpp"

namespace quorvel {

// A stored action item of a meeting.
struct ActionItem {
    Uuid id;
    Uuid meetingID;
    std::string text;
    std::optional<std::string> owner;
    std::optional<std::string> ownerSpeakerKey;
    std::optional<Date> dueDate;
    std::optional<std::string> duePhrase;
    double timestamp{};
    bool isDone{};
    std::optional<std::string> reminderID;
    InsightsOrigin origin{};

    bool operator==(const ActionItem&) const = default;
};

// JSON form: field names as keys, absent optionals left out; a due date is seconds since 1970.
void to_json(nlohmann::json& json, const ActionItem& item);
void from_json(const nlohmann::json& json, ActionItem& item);

}  // namespace quorvel

template <>
struct std::hash<quorvel::ActionItem> {
    std::size_t operator()(const quorvel::ActionItem& item) const noexcept;
};
