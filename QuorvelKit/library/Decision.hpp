/*
 * Declares the decision record together with its equality, JSON conversion and hash.
 */
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "QuorvelKit/library/InsightsOrigin.hpp"
#include "QuorvelKit/library/Uuid.hpp"

namespace quorvel {

// A stored decision of a meeting.
struct Decision {
    Uuid id;
    Uuid meetingID;
    std::string text;
    double timestamp{};
    InsightsOrigin origin{};

    // Compares the id too, so two decisions with the same text but different ids are not equal.
    bool operator==(const Decision&) const = default;
};

// Found by nlohmann through argument-dependent lookup, so both functions must stay in Decision's
// namespace.
void to_json(nlohmann::json& json, const Decision& decision);
void from_json(const nlohmann::json& json, Decision& decision);

}  // namespace quorvel

template <>
struct std::hash<quorvel::Decision> {
    std::size_t operator()(const quorvel::Decision& decision) const noexcept;
};
