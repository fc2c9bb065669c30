// Transcripts, speakers and remembered voices.
#include "QuorvelKit/library/MeetingStore.hpp"

#include <algorithm>

#include "QuorvelKit/library/MeetingStoreSQL.hpp"
#include "QuorvelKit/library/Unicode.hpp"
#include "QuorvelKit/library/VectorCoding.hpp"

namespace quorvel {

using store_sql::segmentColumns;

namespace {

// An absent embedding is stored as NULL, which the voice queries below filter out with IS NOT
// NULL.
std::optional<Bytes> embeddingBlob(const std::optional<std::vector<float>>& embedding) {
    if (!embedding) return std::nullopt;
    return VectorCoding::encode(*embedding);
}

// How voice memory groups names: trimmed, then case-folded.
std::string voiceKey(std::string_view name) { return Unicode::caseFolded(Unicode::trimmed(name)); }

}  // namespace

// Replaces the meeting's whole transcript: the old segments and speakers go and the new ones come
// in one transaction. Names given to speakers earlier last only if the caller passes them in
// `speakers`. The returned segments are built from the drafts and the ids worked out per batch,
// not read back.
std::vector<TranscriptSegment> MeetingStore::saveTranscript(const Uuid& meetingID,
                                                            const std::vector<SegmentDraft>& drafts,
                                                            const std::vector<Speaker>& speakers) {
    auto saved = database_->transaction([&] {
        database_->execute("DELETE FROM segments WHERE meeting_id = ?", {meetingID});
        database_->execute("DELETE FROM speakers WHERE meeting_id = ?", {meetingID});
        std::vector<TranscriptSegment> segments;
        segments.reserve(drafts.size());
        // Rows go in batches, one statement each: preparing a statement per segment was a good part of
        // saving a long transcript. One statement's rows take consecutive ids in the order given.
        constexpr std::size_t batchSize = 64;
        // 150 drafts go in as batches of 64, 64 and 22; with no drafts the loop doesn't run, and
        // the meeting is left without segments.
        for (std::size_t first = 0; first < drafts.size(); first += batchSize) {
            const std::size_t count = std::min(batchSize, drafts.size() - first);
            std::string sql = "INSERT INTO segments (meeting_id, idx, start, end, speaker_key, text, words) VALUES ";
            SQLParameters parameters;
            parameters.reserve(count * 7);
            for (std::size_t i = first; i < first + count; ++i) {
                const SegmentDraft& draft = drafts[i];
                sql += i == first ? "(?, ?, ?, ?, ?, ?, ?)" : ", (?, ?, ?, ?, ?, ?, ?)";
                // `i` counts over all drafts, not within the batch, so idx runs on across batches
                // and keeps the drafts' order. The values must follow the column list above, seven
                // to a row.
                parameters.insert(parameters.end(), {meetingID, static_cast<int>(i), draft.start, draft.end,
                                                     draft.speakerKey, draft.text, encodeWords(draft.words)});
            }
            database_->execute(sql, parameters);
            // The last insert id belongs to the batch's final row. With 22 rows ending at id 172,
            // the first is 172 - 21 = 151.
            const std::int64_t firstID = database_->lastInsertRowID() - static_cast<std::int64_t>(count - 1);
            for (std::size_t i = first; i < first + count; ++i) {
                const SegmentDraft& draft = drafts[i];
                segments.push_back(TranscriptSegment{firstID + static_cast<std::int64_t>(i - first), meetingID,
                                                     static_cast<int>(i), draft.start, draft.end, draft.speakerKey,
                                                     draft.text, draft.words});
            }
        }
        for (const Speaker& speaker : speakers) {
            database_->execute(
                "INSERT INTO speakers (meeting_id, key, name, user_named, recognized, color, embedding) VALUES (?, "
                "?, ?, ?, ?, ?, ?)",
                {meetingID, speaker.key, speaker.name, speaker.isUserNamed, speaker.isRecognized, speaker.colorIndex,
                 embeddingBlob(speaker.embedding)});
        }
        return segments;
    });
    // The new rows are inserted without embeddings and the old ones are gone, so vectors packed
    // for this meeting no longer match its segments. This and the notification come after the
    // transaction, so neither happens if it throws.
    packs_->remove({meetingID});
    notify(Change::meeting(meetingID));
    return saved;
}

std::vector<TranscriptSegment> MeetingStore::segments(const Uuid& meetingID) {
    return read("SELECT " + segmentColumns + " FROM segments WHERE meeting_id = ? ORDER BY idx", {meetingID},
                readSegment);
}

std::vector<Speaker> MeetingStore::speakers(const Uuid& meetingID) {
    return read(
        "SELECT meeting_id, key, name, user_named, recognized, color, embedding FROM speakers WHERE meeting_id = ? "
        "ORDER BY color, key",
        {meetingID}, readSpeaker);
}

// A name that is blank once trimmed changes nothing and notifies no one. Both updates bind the
// same three values, so their placeholders must stay in the order name, meeting, key.
void MeetingStore::renameSpeaker(const Uuid& meetingID, std::string_view key, std::string_view name) {
    const std::string trimmed(Unicode::trimmed(name));
    if (trimmed.empty()) return;
    const SQLParameters parameters = {trimmed, meetingID, key};
    database_->transaction([&] {
        // Setting user_named keeps applyRecognizedNames from overwriting this name later, and
        // makes the speaker's embedding, if there is one, a sample for namedVoiceSamples.
        database_->execute(
            "UPDATE speakers SET name = ?, user_named = 1, recognized = 0 WHERE meeting_id = ? AND key = ?",
            parameters);
        // The speaker's action items take the new name whatever owner they showed before, unlike
        // in applyRecognizedNames.
        database_->execute("UPDATE action_items SET owner = ? WHERE meeting_id = ? AND owner_speaker = ?", parameters);
    });
    notify(Change::meeting(meetingID));
}

std::vector<VoiceSample> MeetingStore::namedVoiceSamples() {
    auto samples =
        read("SELECT name, meeting_id, embedding FROM speakers WHERE user_named = 1 AND embedding IS NOT NULL", {},
             [](const SQLRow& row) {
                 // An embedding that can't be decoded becomes an empty vector, which the erase
                 // below drops, so one bad row doesn't fail the whole read.
                 return VoiceSample{row.string(0), row.uuid(1),
                                    VectorCoding::decode(row.data(2)).value_or(std::vector<float>{})};
             });
    std::erase_if(samples, [](const VoiceSample& sample) { return sample.embedding.empty(); });
    return samples;
}

void MeetingStore::applyRecognizedNames(const Uuid& meetingID,
                                        const std::unordered_map<std::string, std::string>& namesByKey) {
    if (namesByKey.empty()) return;
    database_->transaction([&] {
        for (const auto& [key, name] : namesByKey) {
            const SQLParameters parameters = {name, meetingID, key};
            // The user_named condition lets a name typed by the user win over a recognized one.
            database_->execute(
                "UPDATE speakers SET name = ?, recognized = 1 WHERE meeting_id = ? AND key = ? AND user_named = 0",
                parameters);
            // Only a missing owner or one like "Speaker 2" is replaced; an owner such as "Anna"
            // stays.
            database_->execute(
                "UPDATE action_items SET owner = ? WHERE meeting_id = ? AND owner_speaker = ? AND (owner IS NULL OR "
                "owner LIKE 'Speaker %')",
                parameters);
        }
    });
    notify(Change::meeting(meetingID));
}

// Speakers named neither by the user nor by recognition. Those cleared by forgetVoice turn up here
// again if they have an embedding.
std::vector<MeetingStore::UnnamedSpeakerEmbedding> MeetingStore::unnamedSpeakerEmbeddings() {
    auto found = read(
        "SELECT meeting_id, key, embedding FROM speakers WHERE user_named = 0 AND recognized = 0 AND embedding IS NOT "
        "NULL",
        {}, [](const SQLRow& row) {
            return UnnamedSpeakerEmbedding{row.uuid(0), row.string(1),
                                           VectorCoding::decode(row.data(2)).value_or(std::vector<float>{})};
        });
    std::erase_if(found, [](const UnnamedSpeakerEmbedding& speaker) { return speaker.embedding.empty(); });
    return found;
}

void MeetingStore::forgetVoice(std::string_view name) {
    // SQLite's lower() folds ASCII only, so the names are compared here, by the same rule voice
    // memory groups them by ("Élodie" and "ÉLODIE" are one voice).
    const std::string forgotten = voiceKey(name);
    database_->transaction([&] {
        const auto names =
            database_->query("SELECT DISTINCT name FROM speakers", {}, [](const SQLRow& row) { return row.string(0); });
        // Each stored spelling that folds to the same key is updated by its exact text. Only the
        // flags are cleared: the name stays on the speaker, but its embedding is no longer a named
        // sample.
        for (const std::string& stored : names) {
            if (voiceKey(stored) != forgotten) continue;
            database_->execute("UPDATE speakers SET user_named = 0, recognized = 0 WHERE name = ?", {stored});
        }
    });
    // One name can occur in many meetings, so the change is announced for the library rather than
    // for a single meeting.
    notify(Change::library());
}

}  // namespace quorvel
