// Queries for keyword search, asking and the search index.
#include <algorithm>
#include <thread>
#include <tuple>

#include <nlohmann/json.hpp>

#include "Platform/language/DottedI.hpp"
#include "QuorvelKit/library/MeetingStore.hpp"
#include "QuorvelKit/library/MeetingStoreSQL.hpp"
#include "QuorvelKit/library/OnThreads.hpp"
#include "QuorvelKit/library/VectorCoding.hpp"

namespace quorvel {

using store_sql::markers;
using store_sql::meetingColumns;
using store_sql::segmentTextColumns;
using store_sql::segmentSliceSize;

namespace {

// Ranking every match of a few common words costs most of a search of a large library, so the ids are
// cut into slices, ranked on threads of their own, one for every so many segments searched, up to a
// limit. Each slice first counts the words' matches over the whole index, which is why fewer segments
// are searched in one.
constexpr std::uint64_t segmentsPerSlice = 200'000;
constexpr unsigned maximumSlices = 4;

MeetingStore::KeywordHit readKeywordHit(const SQLRow& row) { return {row.int64(0), row.doubleValue(1)}; }

bool ranksBefore(const MeetingStore::KeywordHit& a, const MeetingStore::KeywordHit& b) {
    return a.score != b.score ? a.score < b.score : a.segmentID < b.segmentID;
}

// The index holds the texts with plain i's (see the schema); a query finds them written the same way.
std::string asIndexed(const std::string& query) { return platform::DottedI::plain(query); }

}  // namespace

std::vector<MeetingStore::KeywordHit> MeetingStore::keywordSearch(const std::string& query, int limit) {
    if (query.empty()) return {};
    const auto ends = readers_->take().database().query(
        // Apart, so that each end is read from the table's own order rather than by a scan of it.
        "SELECT (SELECT min(id) FROM segments), (SELECT max(id) FROM segments)", {},
        [](const SQLRow& row) -> std::optional<std::pair<std::int64_t, std::int64_t>> {
            if (row.isNull(0)) return std::nullopt;
            return std::pair(row.int64(0), row.int64(1));
        });
    if (ends.empty() || !ends.front()) return {};
    const auto [first, last] = *ends.front();
    return bestMatches(query, limit, first, last, static_cast<std::uint64_t>(last) - static_cast<std::uint64_t>(first) + 1,
                       std::nullopt);
}

std::vector<MeetingStore::KeywordHit> MeetingStore::bestMatches(const std::string& query, int limit,
                                                               std::int64_t first, std::int64_t last,
                                                               std::uint64_t segments,
                                                               const std::optional<Bytes>& ranges) {
    // Each match's score counts the words over the whole index whatever the bounds, so the slices'
    // best matches merge into the same ranking as one pass would give; equal scores go by id.
    const std::uint64_t span = static_cast<std::uint64_t>(last) - static_cast<std::uint64_t>(first);
    // More than one slice only for more segments than one holds, so never more slices than ids.
    const auto slices = static_cast<std::size_t>(
        std::clamp<std::uint64_t>((segments + segmentsPerSlice - 1) / segmentsPerSlice, 1,
                                  std::clamp(std::thread::hardware_concurrency(), 1u, maximumSlices)));
    const std::uint64_t step = span / slices;
    // Slice i ends `step` ids after the end of the one before; the last one ends at `last`.
    const auto sliceEnd = [&](std::size_t slice) {
        return slice + 1 == slices ? last : static_cast<std::int64_t>(static_cast<std::uint64_t>(first) + (slice + 1) * step);
    };
    const std::string sql = std::string("SELECT rowid, bm25(segments_fts) FROM segments_fts WHERE segments_fts MATCH ? "
                                        "AND rowid BETWEEN ? AND ?") +
                            (ranges ? " AND in_ranges(rowid, ?)" : "") + " ORDER BY bm25(segments_fts), rowid LIMIT ?";
    const std::string indexed = asIndexed(query);
    std::vector<std::vector<KeywordHit>> found(slices);
    onThreads(slices, [&](std::size_t slice) {
        const std::int64_t low = slice == 0 ? first : sliceEnd(slice - 1) + 1;
        const std::int64_t high = sliceEnd(slice);
        SQLParameters parameters{indexed, low, high};
        if (ranges) parameters.emplace_back(*ranges);
        parameters.emplace_back(limit);
        found[slice] = readers_->take().database().query(sql, parameters, readKeywordHit);
    });
    std::vector<KeywordHit> best;
    for (const auto& part : found) best.insert(best.end(), part.begin(), part.end());
    std::sort(best.begin(), best.end(), ranksBefore);
    // A negative limit, as in SQL, is none.
    if (limit >= 0 && best.size() > static_cast<std::size_t>(limit)) best.resize(static_cast<std::size_t>(limit));
    return best;
}

std::vector<MeetingStore::KeywordHit> MeetingStore::keywordSearch(const std::string& query, int limit,
                                                                  const std::vector<Uuid>& meetingIDs) {
    if (query.empty() || meetingIDs.empty()) return {};
    const SQLiteDatabase::Ranges ranges = segmentRanges(meetingIDs);
    if (ranges.empty()) return {};
    // The bounds let the full-text index skip what lies outside them, as for meetings stored in date order.
    std::uint64_t segments = 0;
    for (const auto& [first, last] : ranges) {
        segments += static_cast<std::uint64_t>(last) - static_cast<std::uint64_t>(first) + 1;
    }
    return bestMatches(query, limit, ranges.front().first, ranges.back().second, segments,
                       SQLiteDatabase::encodeRanges(ranges));
}

SQLiteDatabase::Ranges MeetingStore::segmentRanges(const std::vector<Uuid>& meetingIDs) {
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
    if (ranges.empty()) return ranges;
    std::sort(ranges.begin(), ranges.end());
    SQLiteDatabase::Ranges joined{ranges.front()};
    for (const auto& range : ranges) {
        if (range.first <= joined.back().second + 1) {
            joined.back().second = std::max(joined.back().second, range.second);
        } else {
            joined.push_back(range);
        }
    }
    return joined;
}

std::unordered_map<std::int64_t, TranscriptSegment> MeetingStore::segmentsByID(const std::vector<std::int64_t>& ids) {
    std::unordered_map<std::int64_t, TranscriptSegment> found;
    for (std::size_t first = 0; first < ids.size(); first += segmentSliceSize) {
        const std::size_t count = std::min(segmentSliceSize, ids.size() - first);
        const auto slice = read("SELECT " + segmentTextColumns + " FROM segments WHERE id IN (" + markers(count) + ")",
                                SQLParameters(ids.begin() + first, ids.begin() + first + count), readSegmentText);
        for (const TranscriptSegment& segment : slice) found.insert_or_assign(segment.id, segment);
    }
    return found;
}

std::vector<TranscriptSegment> MeetingStore::segmentsAround(const TranscriptSegment& segment, int radius) {
    return read("SELECT " + segmentTextColumns + " FROM segments WHERE meeting_id = ? AND idx BETWEEN ? AND ? ORDER BY idx",
                {segment.meetingID, static_cast<std::int64_t>(segment.index) - radius,
                 static_cast<std::int64_t>(segment.index) + radius},
                readSegmentText);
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
