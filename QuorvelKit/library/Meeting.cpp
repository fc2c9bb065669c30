/*
 * Converts meetings to and from JSON and hashes them. Writing puts the required fields in first
 * and then adds the optionals that have a value; reading builds a complete meeting before
 * assigning it, so a read that throws leaves the target unchanged. Nested key points, dates and
 * enums go through their own conversions.
 */
#include "QuorvelKit/library/Meeting.hpp"

#include "QuorvelKit/library/Hashing.hpp"
#include "QuorvelKit/library/JsonFields.hpp"

namespace quorvel {

void to_json(nlohmann::json& json, const Meeting& meeting) {
    using namespace json_fields;
    // Empty keyPoints and topics are written as empty arrays, which matters because from_json
    // requires both keys.
    json = {{"id", meeting.id},
            {"title", meeting.title},
            {"date", meeting.date},
            {"duration", meeting.duration},
            {"source", meeting.source},
            {"audioFile", meeting.audioFile},
            {"status", meeting.status},
            {"progress", meeting.progress},
            {"keyPoints", meeting.keyPoints},
            {"topics", meeting.topics},
            {"createdAt", meeting.createdAt},
            {"updatedAt", meeting.updatedAt}};
    putOptional(json, "originalFileName", meeting.originalFileName);
    putOptional(json, "errorMessage", meeting.errorMessage);
    putOptional(json, "summary", meeting.summary);
    putOptional(json, "insightsOrigin", meeting.insightsOrigin);
    putOptional(json, "insightsNote", meeting.insightsNote);
    putOptional(json, "language", meeting.language);
}

void from_json(const nlohmann::json& json, Meeting& meeting) {
    using namespace json_fields;
    // The order is that of the struct's members, not that of to_json. Errors name the innermost
    // member: a key point whose timestamp is a string fails as member "timestamp", and the outer
    // read of keyPoints passes that message on without adding its own name.
    meeting = Meeting{
        field<Uuid>(json, "id"),
        field<std::string>(json, "title"),
        field<Date>(json, "date"),
        field<double>(json, "duration"),
        field<MeetingSource>(json, "source"),
        field<std::string>(json, "audioFile"),
        optionalField<std::string>(json, "originalFileName"),
        field<ProcessingStatus>(json, "status"),
        field<double>(json, "progress"),
        optionalField<std::string>(json, "errorMessage"),
        optionalField<std::string>(json, "summary"),
        field<std::vector<KeyPoint>>(json, "keyPoints"),
        field<std::vector<std::string>>(json, "topics"),
        optionalField<InsightsOrigin>(json, "insightsOrigin"),
        optionalField<std::string>(json, "insightsNote"),
        optionalField<std::string>(json, "language"),
        field<Date>(json, "createdAt"),
        field<Date>(json, "updatedAt"),
    };
}

}  // namespace quorvel

std::size_t std::hash<quorvel::Meeting>::operator()(const quorvel::Meeting& meeting) const noexcept {
    // Covers the fields that equality compares, so equal meetings hash alike; any edit, even to
    // updatedAt alone, can change the hash.
    return quorvel::hashFields(meeting.id, meeting.title, meeting.date, meeting.duration, meeting.source,
                               meeting.audioFile, meeting.originalFileName, meeting.status, meeting.progress,
                               meeting.errorMessage, meeting.summary, meeting.keyPoints, meeting.topics,
                               meeting.insightsOrigin, meeting.insightsNote, meeting.language, meeting.createdAt,
                               meeting.updatedAt);
}
