// Insights, action items, decisions and the transcript that insights are made from.
#include <unicode/uchar.h>

#include "QuorvelKit/library/MeetingStore.hpp"
#include "QuorvelKit/library/MeetingStoreSQL.hpp"
#include "QuorvelKit/library/Unicode.hpp"

namespace quorvel {

using store_sql::actionItemColumns;

namespace {

// `actionItemColumns` with every name qualified by the table alias "a.".
std::string qualifiedActionItemColumns() {
    // Both joined tables have an id column, so a bare "id" would be ambiguous. The prefix goes in
    // at the start and after each space, so "id, meeting_id" becomes "a.id, a.meeting_id"; this
    // holds only while the list has exactly one space after each comma and none elsewhere.
    std::string qualified = "a.";
    for (const char c : actionItemColumns) {
        qualified += c;
        if (c == ' ') qualified += "a.";
    }
    return qualified;
}

// Equal under Unicode case folding ("STRASSE" matches "Straße").
bool equalIgnoringCase(const std::string& a, const std::string& b) {
    // Full case folding can change the length, as ß folds to ss, which a comparison character by
    // character would miss. Spacing and punctuation still have to agree.
    return Unicode::toUnicode(a).caseCompare(Unicode::toUnicode(b), U_FOLD_CASE_DEFAULT) == 0;
}

// The first old item, in position order, whose text matches the draft's and that no earlier
// draft has taken. Each old item passes its id and state on at most once: two matching drafts
// would otherwise share one id and the whole save would fail on the primary key.
const ActionItem* takeMatchingItem(const std::vector<ActionItem>& oldItems, std::vector<bool>& taken,
                                   const std::string& text) {
    // `taken` runs parallel to `oldItems` and must have its size. With old items "Call Ann" and
    // "call ann", three drafts "CALL ANN" get the first, the second and then null. The pointer
    // returned points into `oldItems`, so it is valid only while that vector is unchanged.
    for (std::size_t i = 0; i < oldItems.size(); ++i) {
        if (taken[i] || !equalIgnoringCase(oldItems[i].text, text)) continue;
        taken[i] = true;
        return &oldItems[i];
    }
    return nullptr;
}

}  // namespace

void MeetingStore::saveInsights(const Uuid& meetingID, const MeetingInsights& insights,
                                const std::optional<std::string>& note) {
    const std::string_view origin = caseName(insights.origin);
    // The summary, action items and decisions are replaced together or not at all; an exception
    // also skips the notification below.
    database_->transaction([&] {
        database_->execute(
            "UPDATE meetings SET summary = ?, key_points = ?, topics = ?, insights_origin = ?, insights_note = ?, "
            "updated_at = ?\nWHERE id = ?",
            {insights.summary, encodeKeyPoints(insights.keyPoints), encodeTopics(insights.topics), origin, note,
             Date::now(), meetingID});
        // Read before the DELETE, since the ids, done flags and reminders to carry over are stored
        // only in these rows.
        const std::vector<ActionItem> oldItems = actionItems(meetingID);
        std::vector<bool> taken(oldItems.size(), false);
        database_->execute("DELETE FROM action_items WHERE meeting_id = ?", {meetingID});
        for (std::size_t i = 0; i < insights.actionItems.size(); ++i) {
            const ActionItemDraft& draft = insights.actionItems[i];
            // A match hands on only its id, done flag and reminder; text, owner and due date come
            // from the draft. Without a match the item starts with a new id, open and without a
            // reminder. An old item that no draft matches is gone after the save.
            const ActionItem* old = takeMatchingItem(oldItems, taken, draft.text);
            database_->execute(
                "INSERT INTO action_items (id, meeting_id, position, text, owner, owner_speaker, due_date, "
                "due_phrase, timestamp, done, reminder_id, origin)\nVALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                {old ? old->id : Uuid::random(), meetingID, static_cast<std::int64_t>(i), draft.text, draft.owner,
                 draft.ownerSpeakerKey, draft.dueDate, draft.duePhrase, draft.timestamp, old ? old->isDone : false,
                 old ? old->reminderID : std::nullopt, origin});
        }
        // Decisions hold no state to carry over, so each save gives them new ids, even where the
        // text is the same.
        database_->execute("DELETE FROM decisions WHERE meeting_id = ?", {meetingID});
        for (std::size_t i = 0; i < insights.decisions.size(); ++i) {
            const DecisionDraft& draft = insights.decisions[i];
            database_->execute(
                "INSERT INTO decisions (id, meeting_id, position, text, timestamp, origin) VALUES (?, ?, ?, ?, ?, ?)",
                {Uuid::random(), meetingID, static_cast<std::int64_t>(i), draft.text, draft.timestamp, origin});
        }
    });
    // Sent after the transaction has returned, so an observer that reads the meeting back finds
    // the new insights.
    notify(Change::meeting(meetingID));
}

std::vector<ActionItem> MeetingStore::actionItems(const Uuid& meetingID) {
    return read("SELECT " + actionItemColumns + " FROM action_items WHERE meeting_id = ? ORDER BY position",
                {meetingID}, readActionItem);
}

std::vector<ActionItem> MeetingStore::allActionItems() {
    return read("SELECT " + qualifiedActionItemColumns() +
                    " FROM action_items a JOIN meetings m ON m.id = a.meeting_id ORDER BY m.date DESC, "
                    "a.position",
                {}, readActionItem);
}

std::unordered_map<Uuid, int> MeetingStore::openActionItemCounts() {
    // A meeting whose items are all done yields no group and is absent from the map, so a missing
    // id means zero.
    const auto counts = read("SELECT meeting_id, COUNT(*) FROM action_items WHERE done = 0 GROUP BY meeting_id", {},
                             [](const SQLRow& row) { return std::pair(row.uuid(0), row.intValue(1)); });
    // Inserting keeps the first count of a repeated id.
    return std::unordered_map<Uuid, int>(counts.begin(), counts.end());
}

void MeetingStore::setActionItemDone(const Uuid& itemID, const Uuid& meetingID, bool done) {
    // The item is found by its own id alone; `meetingID` serves only the notification and must be
    // the meeting that holds the item.
    database_->execute("UPDATE action_items SET done = ? WHERE id = ?", {done, itemID});
    notify(Change::meeting(meetingID));
}

void MeetingStore::setReminderIDs(const std::unordered_map<Uuid, std::string>& reminderIDsByItem,
                                  const Uuid& meetingID) {
    // One transaction stores all the ids or none, and the batch posts a single change. Items not
    // in the map keep their reminder.
    database_->transaction([&] {
        for (const auto& [itemID, reminderID] : reminderIDsByItem) {
            database_->execute("UPDATE action_items SET reminder_id = ? WHERE id = ?", {reminderID, itemID});
        }
    });
    notify(Change::meeting(meetingID));
}

std::vector<Decision> MeetingStore::decisions(const Uuid& meetingID) {
    return read("SELECT id, meeting_id, text, timestamp, origin FROM decisions WHERE meeting_id = ? ORDER BY position",
                {meetingID}, readDecision);
}

MeetingTranscript MeetingStore::transcript(const Meeting& meeting) {
    std::unordered_map<std::string, std::string> names;
    for (const Speaker& speaker : speakers(meeting.id)) names.try_emplace(speaker.key, speaker.name);
    MeetingTranscript result{meeting.title, meeting.date, meeting.duration, {}};
    for (TranscriptSegment& segment : segments(meeting.id)) {
        const auto name = names.find(segment.speakerKey);
        // The name is looked up before the next statement moves the key out of the segment. A key
        // without a speaker row gets the default label. A found name is copied, as later lines of
        // the same speaker need it too.
        std::string speakerName = name != names.end() ? name->second : Speaker::defaultName(segment.speakerKey);
        result.lines.push_back(TranscriptLine{segment.start, segment.end, std::move(segment.speakerKey),
                                              std::move(speakerName), std::move(segment.text),
                                              std::move(segment.words)});
    }
    return result;
}

}  // namespace quorvel
