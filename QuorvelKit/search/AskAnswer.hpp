/*
 * Holds a question with its cited claims and where they came from, as a plain value that can be
 * compared, hashed and stored as JSON.
 */
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "QuorvelKit/library/Date.hpp"
#include "QuorvelKit/library/InsightsOrigin.hpp"
#include "QuorvelKit/library/Uuid.hpp"
#include "QuorvelKit/search/AnswerClaim.hpp"

namespace quorvel {

// The answer to one question, its claims best first.
struct AskAnswer {
    static constexpr const char* notFoundMessage = "I couldn't find that in your meetings.";

    Uuid id;
    std::string question;
    std::vector<AnswerClaim> claims;
    InsightsOrigin origin{};
    // Says what went wrong: the search failed, or the remote generator did and the claims were
    // found on the device.
    std::optional<std::string> note;
    Date createdAt;

    // Also true after a failed search, which `note` tells apart.
    bool isEmpty() const { return claims.empty(); }

    bool operator==(const AskAnswer&) const = default;
};

void to_json(nlohmann::json& json, const AskAnswer& answer);
void from_json(const nlohmann::json& json, AskAnswer& answer);

}  // namespace quorvel

template <>
struct std::hash<quorvel::AskAnswer> {
    std::size_t operator()(const quorvel::AskAnswer& answer) const noexcept;
};
