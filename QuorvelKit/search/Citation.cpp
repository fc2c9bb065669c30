/*
 * Gives a citation its list identity, its JSON form in both directions and its hash.
 */
#include "QuorvelKit/search/Citation.hpp"

#include <cmath>

#include "QuorvelKit/library/Hashing.hpp"
#include "QuorvelKit/library/JsonFields.hpp"

namespace quorvel {

std::string Citation::id() const {
    // Cuts toward zero instead of rounding: 12.39 s becomes 123.9 and then 123, so moments of one
    // meeting within the same tenth share an id.
    const double tenths = std::trunc(timestamp * 10);
    // Outside this range (or not finite) the value has no 64-bit integer form.
    const bool fits = std::isfinite(tenths) && tenths >= -9.2e18 && tenths <= 9.2e18;
    // The check comes before the cast because converting a double that does not fit is undefined
    // behaviour; such a timestamp gets 0, like the start of the meeting.
    return meetingID.string() + "-" + std::to_string(fits ? static_cast<std::int64_t>(tenths) : 0);
}

void to_json(nlohmann::json& json, const Citation& citation) {
    using namespace json_fields;
    json = {{"meetingID", citation.meetingID},
            {"meetingTitle", citation.meetingTitle},
            {"meetingDate", citation.meetingDate},
            {"timestamp", citation.timestamp}};
    putOptional(json, "segmentID", citation.segmentID);
}

void from_json(const nlohmann::json& json, Citation& citation) {
    using namespace json_fields;
    // The values follow the declaration order of the struct's fields. The new object is complete
    // before it is assigned, so a throw while reading leaves the target as it was.
    citation = Citation{
        field<Uuid>(json, "meetingID"),
        field<std::string>(json, "meetingTitle"),
        field<Date>(json, "meetingDate"),
        field<double>(json, "timestamp"),
        optionalField<std::int64_t>(json, "segmentID"),
    };
}

}  // namespace quorvel

std::size_t std::hash<quorvel::Citation>::operator()(const quorvel::Citation& citation) const noexcept {
    // Takes in the same five fields that operator== compares.
    return quorvel::hashFields(citation.meetingID, citation.meetingTitle, citation.meetingDate, citation.timestamp,
                               citation.segmentID);
}
