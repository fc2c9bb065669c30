// Queries for keyword search, asking and the search index.
#include <algorithm>
#include <tuple>

#include <nlohmann/json.hpp>

#include "QuorvelKit/library/MeetingStore.hpp"
#include "QuorvelKit/library/MeetingStoreSQL.hpp"
#include "QuorvelKit/library/VectorCoding.hpp"

namespace quorvel {

using store_sql::markers;
using store_sql::meetingColumns;
using store_sql::segmentColumns;
using store_sql::segmentSliceSize;

namespace {

MeetingStore::KeywordHit readKeywordHit(const SQLRow& row) { return {row.int64(0), row.doubleValue(1)}; }

}  // namespace

std::vector<MeetingStore::KeywordHit> MeetingStore::keywordSearch(const std::string& query, int limit) {
    if (query.empty()) return {};
    return readers_->take().database().query(
        "SELECT rowid, bm25(segments_fts) FROM segments_fts WHERE segments_fts MATCH ? ORDER BY bm25(segments_fts) "
        "LIMIT ?",
        {query, limit}, readKeywordHit);
}

std::vector<MeetingStore::KeywordHit> MeetingStore::keywordSearch(const std::string& query, int limit,
                                                                  const std::vector<Uuid>& meetingIDs) {
    if (query.empty() || meetingIDs.empty()) return {};
    const auto reader = readers_->take();
    // The matches are told apart by where the meetings' segments lie among the ids, which the meeting
    // index alone gives: no segment row is read. Rows are large (each holds a vector and word timings),
    // and a filter's meetings lie all over the file where they were not stored in date order. A meeting's
    // segments are saved together and take neighbouring ids; those of one that doesn't have them are
    // taken one by one. The meetings travel as one JSON array, so their number is not bound by the limit
    // on parameters.
    struct Span {
        std::string meetingID;
        std::int64_t first;
        std::int64_t last;
        std::int64_t count;
    };
    const auto spans = reader.database().query(
        "SELECT meeting_id, min(id), max(id), count(*) FROM segments WHERE meeting_id IN (SELECT value FROM "
        "json_each(?)) GROUP BY meeting_id",
        {nlohmann::json(meetingIDs).dump()},
        [](const SQLRow& row) { return Span{row.string(0), row.int64(1), row.int64(2), row.int64(3)}; });
    SQLiteDatabase::Ranges ranges;
    for (const Span& span : spans) {
        if (span.last - span.first + 1 == span.count) {
            ranges.emplace_back(span.first, span.last);
            continue;
        }
        for (const std::int64_t id : reader.database().query("SELECT id FROM segments WHERE meeting_id = ?",
                                                             {span.meetingID},
                                                             [](const SQLRow& row) { return row.int64(0); })) {
            ranges.emplace_back(id, id);
        }
    }
    if (ranges.empty()) return {};
    std::sort(ranges.begin(), ranges.end());
    SQLiteDatabase::Ranges joined{ranges.front()};
    for (const auto& range : ranges) {
        if (range.first <= joined.back().second + 1) {
            joined.back().second = std::max(joined.back().second, range.second);
        } else {
            joined.push_back(range);
        }
    }
    // The bounds let the full-text index skip what lies outside them, as for meetings stored in date order.
    return reader.database().query(
        "SELECT rowid, bm25(segments_fts) FROM segments_fts WHERE segments_fts MATCH ? AND rowid BETWEEN ? AND ? AND "
        "in_ranges(rowid, ?) ORDER BY bm25(segments_fts) LIMIT ?",
        {query, joined.front().first, joined.back().second, SQLiteDatabase::encodeRanges(joined), limit},
        readKeywordHit);
}

std::unordered_map<std::int64_t, TranscriptSegment> MeetingStore::segmentsByID(const std::vector<std::int64_t>& ids) {
    std::unordered_map<std::int64_t, TranscriptSegment> found;
    for (std::size_t first = 0; first < ids.size(); first += segmentSliceSize) {
        const std::size_t count = std::min(segmentSliceSize, ids.size() - first);
        const auto slice =
            database_->query("SELECT " + segmentColumns + " FROM segments WHERE id IN (" + markers(count) + ")",
                             SQLParameters(ids.begin() + first, ids.begin() + first + count), readSegment);
        for (const TranscriptSegment& segment : slice) found.insert_or_assign(segment.id, segment);
    }
    return found;
}

std::vector<TranscriptSegment> MeetingStore::segmentsAround(const TranscriptSegment& segment, int radius) {
    return database_->query(
        "SELECT " + segmentColumns + " FROM segments WHERE meeting_id = ? AND idx BETWEEN ? AND ? ORDER BY idx",
        {segment.meetingID, static_cast<std::int64_t>(segment.index) - radius,
         static_cast<std::int64_t>(segment.index) + radius},
        readSegment);
}

MeetingStore::SpeakerNames MeetingStore::speakerNames(const std::vector<Uuid>& meetingIDs) {
    SpeakerNames names;
    if (meetingIDs.empty()) return names;
    auto rows = database_->query(
        "SELECT meeting_id, key, name FROM speakers WHERE meeting_id IN (" + markers(meetingIDs.size()) + ")",
        SQLParameters(meetingIDs.begin(), meetingIDs.end()),
        [](const SQLRow& row) { return std::tuple(row.uuid(0), row.string(1), row.string(2)); });
    for (auto& [meetingID, key, name] : rows) names[meetingID].insert_or_assign(std::move(key), std::move(name));
    return names;
}

std::unordered_map<Uuid, Meeting> MeetingStore::meetingsByID(const std::vector<Uuid>& meetingIDs) {
    std::unordered_map<Uuid, Meeting> found;
    if (meetingIDs.empty()) return found;
    const auto meetings =
        database_->query("SELECT " + meetingColumns + " FROM meetings WHERE id IN (" + markers(meetingIDs.size()) + ")",
                         SQLParameters(meetingIDs.begin(), meetingIDs.end()), readMeeting);
    for (const Meeting& meeting : meetings) found.try_emplace(meeting.id, meeting);
    return found;
}

std::vector<Meeting> MeetingStore::allMeetings() {
    return database_->query("SELECT " + meetingColumns + " FROM meetings ORDER BY date DESC", {}, readMeeting);
}

std::vector<MeetingStore::StoredVector> MeetingStore::allEmbeddings() {
    return database_->query("SELECT id, meeting_id, embedding FROM segments WHERE embedding IS NOT NULL", {},
                            readStoredVector);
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
    return database_->query("SELECT DISTINCT meeting_id FROM segments WHERE embedding IS NULL", {},
                            [](const SQLRow& row) { return row.uuid(0); });
}

std::optional<std::string> MeetingStore::metadataValue(const std::string& key) {
    const auto values = database_->query("SELECT value FROM metadata WHERE key = ?", {key},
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
