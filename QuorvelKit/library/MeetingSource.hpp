/*
 * Declares the meeting sources, the list used to look them up by name, and their texts and JSON
 * conversion.
 */
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace quorvel {

// How a meeting entered the library; stored by case name.
enum class MeetingSource { recorded, imported, iphone, sample };

// Must name every enumerator, or caseNamed cannot find it. Raising the size without adding the
// value would fill the last slot with recorded, the zero value.
inline constexpr std::array<MeetingSource, 4> allMeetingSources{MeetingSource::recorded, MeetingSource::imported,
                                                                MeetingSource::iphone, MeetingSource::sample};

std::string_view caseName(MeetingSource source);
std::optional<MeetingSource> fromMeetingSourceCaseName(std::string_view name);
std::string_view displayName(MeetingSource source);
std::string_view symbolName(MeetingSource source);

void to_json(nlohmann::json& json, MeetingSource source);
void from_json(const nlohmann::json& json, MeetingSource& source);

}  // namespace quorvel
