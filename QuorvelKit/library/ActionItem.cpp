/*
 * Converts action items to and from JSON and hashes them. Both JSON functions and the hash list
 * the fields by hand, so a field added to the struct has to be added to each list, or it is lost
 * when an item is written and read back.
 */
#include "QuorvelKit/library/ActionItem.hpp"

#include "QuorvelKit/library/Hashing.hpp"
#include "QuorvelKit/library/JsonFields.hpp"

namespace quorvel {

void to_json(nlohmann::json& json, const ActionItem& item) {
    using namespace json_fields;
    json = {{"id", item.id},         {"meetingID", item.meetingID}, {"text", item.text}, {"timestamp", item.timestamp},
            {"isDone", item.isDone}, {"origin", item.origin}};
    // Leaving the key out loses nothing: optionalField reads a missing key and an explicit null
    // alike as absent.
    putOptional(json, "owner", item.owner);
    putOptional(json, "ownerSpeakerKey", item.ownerSpeakerKey);
    putOptional(json, "dueDate", item.dueDate);
    putOptional(json, "duePhrase", item.duePhrase);
    putOptional(json, "reminderID", item.reminderID);
}

void from_json(const nlohmann::json& json, ActionItem& item) {
    using namespace json_fields;
    // The values are matched to members by position, so they must follow the declaration order.
    // Swapping owner and ownerSpeakerKey would still compile, as both are optional strings.
    item = ActionItem{
        field<Uuid>(json, "id"),
        field<Uuid>(json, "meetingID"),
        field<std::string>(json, "text"),
        optionalField<std::string>(json, "owner"),
        optionalField<std::string>(json, "ownerSpeakerKey"),
        optionalField<Date>(json, "dueDate"),
        optionalField<std::string>(json, "duePhrase"),
        field<double>(json, "timestamp"),
        field<bool>(json, "isDone"),
        optionalField<std::string>(json, "reminderID"),
        field<InsightsOrigin>(json, "origin"),
    };
}

}  // namespace quorvel

std::size_t std::hash<quorvel::ActionItem>::operator()(const quorvel::ActionItem& item) const noexcept {
    return quorvel::hashFields(item.id, item.meetingID, item.text, item.owner, item.ownerSpeakerKey, item.dueDate,
                               item.duePhrase, item.timestamp, item.isDone, item.reminderID, item.origin);
}
