#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace quorvel {

// Who wrote a meeting's insights, an action item, a decision or an answer; stored by case name.
enum class InsightsOrigin { onDevice, claude };

std::string_view caseName(InsightsOrigin origin);
std::optional<InsightsOrigin> fromInsightsOriginCaseName(std::string_view name);
std::string_view displayName(InsightsOrigin origin);

void to_json(nlohmann::json& json, InsightsOrigin origin);
void from_json(const nlohmann::json& json, InsightsOrigin& origin);

}  // namespace quorvel
