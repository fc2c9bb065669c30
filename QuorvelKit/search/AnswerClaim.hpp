#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "QuorvelKit/library/Uuid.hpp"
#include "QuorvelKit/search/Citation.hpp"

namespace quorvel {

// One sentence of an answer with the moments that support it.
struct AnswerClaim {
    Uuid id;
    std::string text;
    std::optional<std::string> speakerName;  // set for on-device claims only
    std::vector<Citation> citations;

    bool operator==(const AnswerClaim&) const = default;
};

void to_json(nlohmann::json& json, const AnswerClaim& claim);
void from_json(const nlohmann::json& json, AnswerClaim& claim);

}  // namespace quorvel

template <>
struct std::hash<quorvel::AnswerClaim> {
    std::size_t operator()(const quorvel::AnswerClaim& claim) const noexcept;
};
