// Queries for keyword search, asking and the search index.
#include <algorithm>
#include <limits>
#include <tuple>

#include <nlohmann/json.hpp>

#include "Platform/language/DottedI.hpp"
#include "QuorvelKit/library/MeetingStore.hpp"
#include "QuorvelKit/library/MeetingStoreSQL.hpp"
#include "QuorvelKit/library/VectorCoding.hpp"

namespace quorvel {

using store_sql::markers;
using store_sql::meetingColumns;
using store_sql::segmentColumns;
using store_sql::segmentSliceSize;

namespace {

// Meetings few enough for a keyword search among them to find where their segments lie first.
constexpr std::size_t fewMeetings = 64;

MeetingStore::KeywordHit readKeywordHit(const SQLRow& row) { return {row.int64(0), row.doubleValue(1)}; }

// The index holds the texts with plain i's (see the schema); a query finds them written the same way.
std::string asIndexed(const std::string& query) { return platform::DottedI::plain(query); }

}  // namespace

std::vector<MeetingStore::KeywordHit> MeetingStore::keywordSearch(const std::string& query, int limit) {
    if (query.empty()) return {};
    return readers_->take().database().query(
        "SELECT rowid, bm25(segments_fts) FROM segments_fts WHERE segments_fts MATCH ? ORDER BY bm25(segments_fts) "
        "LIMIT ?",
        {asIndexed(query), limit}, readKeywordHit);
}

std::vector<MeetingStore::KeywordHit> MeetingStore::keywordSearch(const std::string& query, int limit,
                                                                  const std::vector<Uuid>& meetingIDs) {
    if (query.empty() || meetingIDs.empty()) return {};
    // The meetings travel as one JSON array, so their number is not bound by the limit on parameters.
    const std::string meetings = nlohmann::json(meetingIDs).dump();
    const auto reader = readers_->take();
    std::int64_t first = std::numeric_limits<std::int64_t>::min();
    std::int64_t last = std::numeric_limits<std::int64_t>::max();
    // A meeting's segments are saved together and take neighbouring ids, so for a few meetings the
    // full-text index is read only from their first to their last segment; finding those ends costs a
    // read of every segment's entry in the meeting index, more than it saves for many meetings.
    if (meetingIDs.size() <= fewMeetings) {
        const auto range = reader.database().query(
            "SELECT min(id), max(id) FROM segments WHERE meeting_id IN (SELECT value FROM json_each(?))", {meetings},
            [](const SQLRow& row) -> std::optional<std::pair<std::int64_t, std::int64_t>> {
                if (row.isNull(0)) return std::nullopt;
                return std::pair(row.int64(0), row.int64(1));
            });
        if (range.empty() || !range.front()) return {};
        std::tie(first, last) = *range.front();
    }
    return reader.database().query(
        "SELECT segments_fts.rowid, bm25(segments_fts) FROM segments_fts JOIN segments ON segments.id = "
        "segments_fts.rowid WHERE segments_fts MATCH ? AND segments_fts.rowid BETWEEN ? AND ? AND "
        "segments.meeting_id IN (SELECT value FROM json_each(?)) ORDER BY bm25(segments_fts) LIMIT ?",
        {asIndexed(query), first, last, meetings, limit}, readKeywordHit);
}

std::unordered_map<std::int64_t, TranscriptSegment> MeetingStore::segmentsByID(const std::vector<std::int64_t>& ids) {
    std::unordered_map<std::int64_t, TranscriptSegment> found;
    for (std::size_t first = 0; first < ids.size(); first += segmentSliceSize) {
        const std::size_t count = std::min(segmentSliceSize, ids.size() - first);
        const auto slice = read("SELECT " + segmentColumns + " FROM segments WHERE id IN (" + markers(count) + ")",
                                SQLParameters(ids.begin() + first, ids.begin() + first + count), readSegment);
        for (const TranscriptSegment& segment : slice) found.insert_or_assign(segment.id, segment);
    }
    return found;
}

std::vector<TranscriptSegment> MeetingStore::segmentsAround(const TranscriptSegment& segment, int radius) {
    return read("SELECT " + segmentColumns + " FROM segments WHERE meeting_id = ? AND idx BETWEEN ? AND ? ORDER BY idx",
                {segment.meetingID, static_cast<std::int64_t>(segment.index) - radius,
                 static_cast<std::int64_t>(segment.index) + radius},
                readSegment);
}

MeetingStore::SpeakerNames MeetingStore::speakerNames(const std::vector<Uuid>& meetingIDs) {
    SpeakerNames names;
    if (meetingIDs.empty()) return names;
    auto rows =
        read("SELECT meeting_id, key, name FROM speakers WHERE meeting_id IN (" + markers(meetingIDs.size()) + ")",
             SQLParameters(meetingIDs.begin(), meetingIDs.end()),
             [](const SQLRow& row) { return std::tuple(row.uuid(0), row.string(1), row.string(2)); });
    for (auto& [meetingID, key, name] : rows) names[meetingID].insert_or_assign(std::move(key), std::move(name));
    return names;
}

std::unordered_map<Uuid, Meeting> MeetingStore::meetingsByID(const std::vector<Uuid>& meetingIDs) {
    std::unordered_map<Uuid, Meeting> found;
    if (meetingIDs.empty()) return found;
    const auto meetings =
        read("SELECT " + meetingColumns + " FROM meetings WHERE id IN (" + markers(meetingIDs.size()) + ")",
             SQLParameters(meetingIDs.begin(), meetingIDs.end()), readMeeting);
    for (const Meeting& meeting : meetings) found.try_emplace(meeting.id, meeting);
    return found;
}

std::vector<Meeting> MeetingStore::allMeetings() {
    return read("SELECT " + meetingColumns + " FROM meetings ORDER BY date DESC", {}, readMeeting);
}

std::vector<MeetingStore::StoredVector> MeetingStore::allEmbeddings() {
    return read("SELECT id, meeting_id, embedding FROM segments WHERE embedding IS NOT NULL", {}, readStoredVector);
}

void MeetingStore::writeEmbeddings(const std::vector<VectorToStore>& vectors) {
    for (const VectorToStore& vector : vectors) {
        database_->execute("UPDATE segments SET embedding = ? WHERE id = ?",
                           {VectorCoding::encode(vector.vector), vector.segmentID});
    }
}

void MeetingStore::saveEmbeddings(const std::vector<VectorToStore>& vectors) {
    database_->transaction([&] { writeEmbeddings(vectors); });
}

std::vector<Uuid> MeetingStore::meetingIDsMissingEmbeddings() {
    return read("SELECT DISTINCT meeting_id FROM segments WHERE embedding IS NULL", {},
                [](const SQLRow& row) { return row.uuid(0); });
}

std::optional<std::string> MeetingStore::metadataValue(const std::string& key) {
    const auto values = read("SELECT value FROM metadata WHERE key = ?", {key},
                             [](const SQLRow& row) { return row.optionalString(0); });
    if (values.empty()) return std::nullopt;
    return values.front();
}

void MeetingStore::setMetadataValue(const std::string& key, const std::optional<std::string>& value) {
    database_->execute(
        "INSERT INTO metadata(key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
        {key, value});
}

}  // namespace quorvel
