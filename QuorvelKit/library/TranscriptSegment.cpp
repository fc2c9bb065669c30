/*
 * Turns a transcript segment into a JSON object and back, and hashes it over the same eight fields
 * that its equality compares.
 */
#include "QuorvelKit/library/TranscriptSegment.hpp"

#include "QuorvelKit/library/Hashing.hpp"
#include "QuorvelKit/library/JsonFields.hpp"

namespace quorvel {

void to_json(nlohmann::json& json, const TranscriptSegment& segment) {
    json = {
        {"id", segment.id},   {"meetingID", segment.meetingID},   {"index", segment.index}, {"start", segment.start},
        {"end", segment.end}, {"speakerKey", segment.speakerKey}, {"text", segment.text},   {"words", segment.words}};
}

void from_json(const nlohmann::json& json, TranscriptSegment& segment) {
    using namespace json_fields;
    // The values are matched to members by position, so they must follow the struct's declaration
    // order: start and end are both doubles, and swapping them would still compile.
    segment = TranscriptSegment{
        field<std::int64_t>(json, "id"),  field<Uuid>(json, "meetingID"),
        field<int>(json, "index"),        field<double>(json, "start"),
        field<double>(json, "end"),       field<std::string>(json, "speakerKey"),
        field<std::string>(json, "text"), field<std::vector<Word>>(json, "words"),
    };
}

}  // namespace quorvel

std::size_t std::hash<quorvel::TranscriptSegment>::operator()(
    const quorvel::TranscriptSegment& segment) const noexcept {
    // A field left out of operator== must be left out here too, or equal segments could hash
    // differently.
    return quorvel::hashFields(segment.id, segment.meetingID, segment.index, segment.start, segment.end,
                               segment.speakerKey, segment.text, segment.words);
}
