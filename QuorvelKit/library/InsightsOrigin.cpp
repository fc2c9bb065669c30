/*
 * Turns origins into stored names and display labels, and stored names back into origins by
 * comparing them with what caseName returns.
 */
#include "QuorvelKit/library/InsightsOrigin.hpp"

#include "QuorvelKit/library/CaseNames.hpp"

namespace quorvel {

namespace {

// Lookups by name search only this list: an enumerator left out could still be written but not
// read back.
constexpr std::array cases{InsightsOrigin::onDevice, InsightsOrigin::claude};

}  // namespace

std::string_view caseName(InsightsOrigin origin) {
    switch (origin) {
        case InsightsOrigin::onDevice:
            return "onDevice";
        case InsightsOrigin::claude:
            return "claude";
    }
    // Reached only by a value that is none of the enumerators.
    return {};
}

std::optional<InsightsOrigin> fromInsightsOriginCaseName(std::string_view name) { return caseNamed(cases, name); }

std::string_view displayName(InsightsOrigin origin) {
    switch (origin) {
        case InsightsOrigin::onDevice:
            return "On-device";
        case InsightsOrigin::claude:
            return "Claude";
    }
    return {};
}

void to_json(nlohmann::json& json, InsightsOrigin origin) { json = caseName(origin); }

void from_json(const nlohmann::json& json, InsightsOrigin& origin) { origin = caseFromJson(json, cases); }

}  // namespace quorvel
