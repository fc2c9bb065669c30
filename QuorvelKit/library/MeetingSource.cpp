/*
 * Gives each meeting source three texts: a stored name, a display label and a symbol name. Only
 * the stored name is read back, by searching allMeetingSources for the source whose caseName
 * matches.
 */
#include "QuorvelKit/library/MeetingSource.hpp"

#include "QuorvelKit/library/CaseNames.hpp"

namespace quorvel {

// These texts end up in stored data, so changing one makes values written earlier unreadable. The
// display labels carry no such tie.
std::string_view caseName(MeetingSource source) {
    switch (source) {
        case MeetingSource::recorded:
            return "recorded";
        case MeetingSource::imported:
            return "imported";
        case MeetingSource::iphone:
            return "iphone";
        case MeetingSource::sample:
            return "sample";
    }
    return {};
}

// The match is exact, including letter case: "iphone" gives MeetingSource::iphone, while "iPhone"
// or the label "From iPhone" gives nullopt.
std::optional<MeetingSource> fromMeetingSourceCaseName(std::string_view name) {
    return caseNamed(allMeetingSources, name);
}

std::string_view displayName(MeetingSource source) {
    switch (source) {
        case MeetingSource::recorded:
            return "Recorded on This Computer";
        case MeetingSource::imported:
            return "Imported";
        case MeetingSource::iphone:
            return "From iPhone";
        case MeetingSource::sample:
            return "Sample";
    }
    return {};
}

std::string_view symbolName(MeetingSource source) {
    switch (source) {
        case MeetingSource::recorded:
            return "record.circle";
        case MeetingSource::imported:
            return "square.and.arrow.down";
        case MeetingSource::iphone:
            return "iphone";
        case MeetingSource::sample:
            return "sparkles";
    }
    return {};
}

void to_json(nlohmann::json& json, MeetingSource source) { json = caseName(source); }

// Unlike the lookup above, an unknown name throws here, and the source keeps its value.
void from_json(const nlohmann::json& json, MeetingSource& source) { source = caseFromJson(json, allMeetingSources); }

}  // namespace quorvel
