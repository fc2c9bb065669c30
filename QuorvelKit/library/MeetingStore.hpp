#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "QuorvelKit/library/ActionItem.hpp"
#include "QuorvelKit/library/ConnectionPool.hpp"
#include "QuorvelKit/library/Decision.hpp"
#include "QuorvelKit/library/KeyPoint.hpp"
#include "QuorvelKit/library/Meeting.hpp"
#include "QuorvelKit/library/MeetingInsights.hpp"
#include "QuorvelKit/library/MeetingTranscript.hpp"
#include "QuorvelKit/library/ProcessingStatus.hpp"
#include "QuorvelKit/library/SQLiteDatabase.hpp"
#include "QuorvelKit/library/SegmentDraft.hpp"
#include "QuorvelKit/library/Speaker.hpp"
#include "QuorvelKit/library/TranscriptSegment.hpp"
#include "QuorvelKit/library/Uuid.hpp"
#include "QuorvelKit/library/VectorPackFile.hpp"
#include "QuorvelKit/library/VoiceSample.hpp"
#include "QuorvelKit/library/Word.hpp"

namespace quorvel {

// The only gateway to the library database. Every operation may be called from any thread and
// throws SQLiteError. After each successful write, the observers are told which meeting changed,
// on the writing thread and with no lock of the store held, so they may call back into the store.
//
// No operation waits for the disk (see SQLiteDatabase): a write is in the file, for every reader and
// past a kill of the program, when it returns, and on the disk, past a power cut, within a second; a
// power cut before then takes the writes of that second, never the file's wholeness. Reads run on
// connections of their own, so a read never waits for a write under way on another thread; each sees
// every write that returned before it began.
class MeetingStore {
public:
    // What a write changed: one meeting's content, or the library as a whole (a meeting inserted
    // or deleted, a voice forgotten).
    class Change {
    public:
        static Change meeting(const Uuid& id) { return Change(id); }
        static Change library() { return Change(std::nullopt); }

        bool isLibrary() const { return !meetingID_; }
        // The meeting of a `meeting` change; absent for `library`.
        const std::optional<Uuid>& meetingID() const { return meetingID_; }

        bool operator==(const Change&) const = default;

    private:
        explicit Change(std::optional<Uuid> meetingID) : meetingID_(meetingID) {}
        std::optional<Uuid> meetingID_;
    };
    using Observer = std::function<void(const Change&)>;

    struct KeywordHit {
        std::int64_t segmentID{};
        double score{};  // bm25: lower is better
        bool operator==(const KeywordHit&) const = default;
    };
    struct StoredVector {
        std::int64_t segmentID{};
        Uuid meetingID;
        std::vector<float> vector;
        bool operator==(const StoredVector&) const = default;
    };
    struct VectorToStore {
        std::int64_t segmentID{};
        std::vector<float> vector;
        bool operator==(const VectorToStore&) const = default;
    };
    // A meeting's vectors together with the stamp their set had when they were read.
    struct MeetingVectors {
        std::optional<std::int64_t> version;  // absent for a meeting that never held vectors
        std::vector<StoredVector> vectors;    // in segment id order
    };
    struct UnnamedSpeakerEmbedding {
        Uuid meetingID;
        std::string key;
        std::vector<float> embedding;  // never empty
        bool operator==(const UnnamedSpeakerEmbedding&) const = default;
    };
    // Meeting id to speaker key to stored name.
    using SpeakerNames = std::unordered_map<Uuid, std::unordered_map<std::string, std::string>>;

    // Opens (or creates) the library file and brings its schema up to date, and the file of vector packs
    // beside it (VectorPackFile::besideLibrary).
    explicit MeetingStore(const std::string& path);
    explicit MeetingStore(std::unique_ptr<SQLiteDatabase> database);
    // A separate, empty library in memory.
    static std::unique_ptr<MeetingStore> inMemory();

    MeetingStore(const MeetingStore&) = delete;
    MeetingStore& operator=(const MeetingStore&) = delete;

    // Takes the writes made so far to the disk now, on this thread (at the program's end).
    void syncNow() { database_->syncNow(); }

    Uuid addObserver(Observer observer);
    // Returns once no other thread is still inside a call of that observer, so what it captured
    // may go away; an observer may remove itself from inside its own call. An observer's call
    // must therefore not wait for the thread that removes it.
    void removeObserver(const Uuid& token);
    void notify(const Change& change);

    // Meetings.
    void insert(const Meeting& meeting);
    // Rewrites every field but the id and the creation date; `updatedAt` becomes now.
    void update(const Meeting& meeting);
    void updateStatus(const Uuid& id, ProcessingStatus status, double progress,
                      const std::optional<std::string>& errorMessage);
    void updateDurationAndLanguage(const Uuid& id, double duration, const std::optional<std::string>& language);
    // Stores the trimmed title; a title that trims to nothing is ignored.
    void rename(const Uuid& id, std::string_view title);
    std::optional<Meeting> meeting(const Uuid& id);
    void deleteMeeting(const Uuid& id);
    // Meetings still being processed, oldest first.
    std::vector<Uuid> pendingMeetingIDs();

    // Transcripts, speakers and voices.
    // Replaces the meeting's segments and speakers; returns the stored segments in draft order.
    std::vector<TranscriptSegment> saveTranscript(const Uuid& meetingID, const std::vector<SegmentDraft>& drafts,
                                                  const std::vector<Speaker>& speakers);
    std::vector<TranscriptSegment> segments(const Uuid& meetingID);
    // Ordered by colour index, then key.
    std::vector<Speaker> speakers(const Uuid& meetingID);
    void renameSpeaker(const Uuid& meetingID, std::string_view key, std::string_view name);
    std::vector<VoiceSample> namedVoiceSamples();
    // Names speakers the user has not named, and the action items bound to them that have no
    // owner or a default label.
    void applyRecognizedNames(const Uuid& meetingID, const std::unordered_map<std::string, std::string>& namesByKey);
    std::vector<UnnamedSpeakerEmbedding> unnamedSpeakerEmbeddings();
    // Clears the naming flags of every speaker whose trimmed name lower-cases like the given one's.
    void forgetVoice(std::string_view name);

    // Insights, action items and decisions.
    // Action items whose text matches an old item (ignoring case) keep its id, done flag and reminder.
    void saveInsights(const Uuid& meetingID, const MeetingInsights& insights, const std::optional<std::string>& note);
    std::vector<ActionItem> actionItems(const Uuid& meetingID);
    // Newest meeting first, then by position.
    std::vector<ActionItem> allActionItems();
    // Meetings with at least one open item, and how many.
    std::unordered_map<Uuid, int> openActionItemCounts();
    void setActionItemDone(const Uuid& itemID, const Uuid& meetingID, bool done);
    void setReminderIDs(const std::unordered_map<Uuid, std::string>& reminderIDsByItem, const Uuid& meetingID);
    std::vector<Decision> decisions(const Uuid& meetingID);
    MeetingTranscript transcript(const Meeting& meeting);

    // Search and the search index; none of these posts a change.
    // Full-text query syntax, best match first, equal scores by segment id; the dotted and dotless i's
    // match one another.
    std::vector<KeywordHit> keywordSearch(const std::string& query, int limit);
    // The same among the segments of the given meetings only; none when the list is empty.
    std::vector<KeywordHit> keywordSearch(const std::string& query, int limit, const std::vector<Uuid>& meetingIDs);
    // These two give segments without their word timings, which searching and asking never show and
    // whose decoding cost more than the rest of reading the segments.
    std::unordered_map<std::int64_t, TranscriptSegment> segmentsByID(const std::vector<std::int64_t>& ids);
    // The segments of the same meeting within `radius` positions, the segment itself included.
    std::vector<TranscriptSegment> segmentsAround(const TranscriptSegment& segment, int radius);
    SpeakerNames speakerNames(const std::vector<Uuid>& meetingIDs);
    std::unordered_map<Uuid, Meeting> meetingsByID(const std::vector<Uuid>& meetingIDs);
    // Newest first.
    std::vector<Meeting> allMeetings();
    std::vector<StoredVector> allEmbeddings();
    void saveEmbeddings(const std::vector<VectorToStore>& vectors);
    std::vector<Uuid> meetingIDsMissingEmbeddings();
    std::optional<std::string> metadataValue(const std::string& key);
    void setMetadataValue(const std::string& key, const std::optional<std::string>& value);
    // The meetings dated within the window (both ends inclusive) and from those sources; an absent
    // bound or set restricts nothing.
    std::vector<Uuid> meetingIDs(const std::optional<Date>& from, const std::optional<Date>& to,
                                 const std::optional<std::set<MeetingSource>>& sources);

    // The search index's side. Every meeting that holds vectors has a stamp that changes with every write of
    // one of its vectors, every segment with a vector added to it, every segment moved to or from it and
    // every segment deleted from it, whoever writes the file (the schema says which writes leave it as it
    // is); a pack serves only while its version is the meeting's stamp.
    std::unordered_map<Uuid, std::int64_t> vectorVersions();
    // The vectors of one meeting, in one transaction with the check that they are now all of its
    // vectors; then the stamp that a pack of exactly these vectors is to carry, else none.
    std::optional<std::int64_t> saveMeetingEmbeddings(const Uuid& meetingID, const std::vector<VectorToStore>& vectors);
    MeetingVectors meetingEmbeddings(const Uuid& meetingID);
    // The stored vectors of these segments; segments without one are left out.
    std::vector<StoredVector> embeddingsByID(const std::vector<std::int64_t>& segmentIDs);
    // The packs of the meetings' vectors, in their file beside the library. A meeting deleted or transcribed
    // again loses its pack once the library's write is done; its stamp has kept the pack from use already.
    VectorPackFile& vectorPacks() { return *packs_; }

    // JSON text columns: compact, keys sorted; "[]" when a list cannot be encoded.
    static std::string encodeKeyPoints(const std::vector<KeyPoint>& keyPoints);
    static std::string encodeTopics(const std::vector<std::string>& topics);
    static std::string encodeWords(const std::vector<Word>& words);

private:
    // A query on a connection of the readers, so that it waits for no write under way.
    template <class Map>
    auto read(const std::string& sql, const SQLParameters& parameters, Map&& map) {
        return readers_->take().database().query(sql, parameters, std::forward<Map>(map));
    }
    void migrate();
    // Where the meetings' segments lie among the ids, as few ranges as hold them all.
    SQLiteDatabase::Ranges segmentRanges(const std::vector<Uuid>& meetingIDs);
    // The best `limit` matches of the full-text query among the ids from `first` to `last`, and within
    // the encoded ranges where given, which hold about `segments` segments.
    std::vector<KeywordHit> bestMatches(const std::string& query, int limit, std::int64_t first, std::int64_t last,
                                        std::uint64_t segments, const std::optional<Bytes>& ranges);
    void openVectorPacks();
    void writeEmbeddings(const std::vector<VectorToStore>& vectors);

    static Meeting readMeeting(const SQLRow& row);
    static TranscriptSegment readSegment(const SQLRow& row);
    static TranscriptSegment readSegmentText(const SQLRow& row);
    static ActionItem readActionItem(const SQLRow& row);
    static StoredVector readStoredVector(const SQLRow& row);
    static Speaker readSpeaker(const SQLRow& row);
    static Decision readDecision(const SQLRow& row);

    std::unique_ptr<SQLiteDatabase> database_;
    // Searches read on connections of their own, so that their parts and other readers go on at once.
    std::unique_ptr<ConnectionPool> readers_;
    // A cache beside the library, kept apart from it so that its large blobs are read fast.
    std::unique_ptr<VectorPackFile> packs_;
    struct ObserverEntry;
    std::mutex observersLock_;
    std::condition_variable observerCallEnded_;
    std::unordered_map<Uuid, std::shared_ptr<ObserverEntry>> observers_;
};

}  // namespace quorvel
