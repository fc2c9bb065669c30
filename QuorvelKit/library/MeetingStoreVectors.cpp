// The search index's side of the library: the meetings' vector stamps, their vectors read by meeting
// and by segment, and the file of vector packs beside the library.
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "QuorvelKit/library/MeetingStore.hpp"
#include "QuorvelKit/library/MeetingStoreSQL.hpp"

namespace quorvel {

using store_sql::markers;
using store_sql::segmentSliceSize;

namespace {

// Connections kept for the next search; a search reads on at most this many threads.
constexpr std::size_t idleReaderLimit = 8;

}  // namespace

void MeetingStore::openVectorPacks() {
    readers_ = std::make_unique<ConnectionPool>(*database_, idleReaderLimit, [](SQLiteDatabase&) {});
    packs_ = std::make_unique<VectorPackFile>(VectorPackFile::besideLibrary(database_->path()), idleReaderLimit);
}

std::vector<Uuid> MeetingStore::meetingIDs(const std::optional<Date>& from, const std::optional<Date>& to,
                                           const std::optional<std::set<MeetingSource>>& sources) {
    std::string sql = "SELECT id FROM meetings WHERE 1";
    SQLParameters parameters;
    if (from) {
        sql += " AND date >= ?";
        parameters.push_back(*from);
    }
    if (to) {
        sql += " AND date <= ?";
        parameters.push_back(*to);
    }
    if (sources) {
        sql += " AND source IN (" + markers(sources->size()) + ")";
        for (const MeetingSource source : *sources) parameters.push_back(std::string(caseName(source)));
    }
    return read(sql, parameters, [](const SQLRow& row) { return row.uuid(0); });
}

std::unordered_map<Uuid, std::int64_t> MeetingStore::vectorVersions() {
    const auto rows = readers_->take().database().query("SELECT meeting_id, version FROM vector_versions", {},
                                       [](const SQLRow& row) { return std::pair(row.uuid(0), row.int64(1)); });
    return {rows.begin(), rows.end()};
}

std::optional<std::int64_t> MeetingStore::saveMeetingEmbeddings(const Uuid& meetingID,
                                                                const std::vector<VectorToStore>& vectors) {
    std::unordered_set<std::int64_t> distinct;
    std::vector<std::int64_t> ids;
    for (const VectorToStore& vector : vectors) {
        if (distinct.insert(vector.segmentID).second) ids.push_back(vector.segmentID);
    }
    return database_->transaction([&]() -> std::optional<std::int64_t> {
        writeEmbeddings(vectors);
        // Segments saved again meanwhile, or left out, make these not all of the meeting's vectors.
        const auto segments = database_->scalarInt("SELECT count(*) FROM segments WHERE meeting_id = ?", {meetingID});
        const auto covered = database_->scalarInt(
            "SELECT count(*) FROM segments WHERE meeting_id = ? AND id IN (SELECT value FROM json_each(?))",
            {meetingID, nlohmann::json(ids).dump()});
        if (ids.size() != vectors.size() || segments != covered || covered != static_cast<std::int64_t>(ids.size())) {
            return std::nullopt;
        }
        return database_->scalarInt("SELECT version FROM vector_versions WHERE meeting_id = ?", {meetingID});
    });
}

MeetingStore::MeetingVectors MeetingStore::meetingEmbeddings(const Uuid& meetingID) {
    // The stamp first: a write that comes between the two reads changes it, so these vectors are then
    // never taken for the newer set.
    const auto reader = readers_->take();
    MeetingVectors read;
    read.version = reader.database().scalarInt("SELECT version FROM vector_versions WHERE meeting_id = ?", {meetingID});
    read.vectors = reader.database().query(
        "SELECT id, meeting_id, embedding FROM segments WHERE meeting_id = ? AND embedding IS NOT NULL ORDER BY id",
        {meetingID}, readStoredVector);
    return read;
}

std::vector<MeetingStore::StoredVector> MeetingStore::embeddingsByID(const std::vector<std::int64_t>& segmentIDs) {
    const auto reader = readers_->take();
    std::vector<StoredVector> found;
    for (std::size_t first = 0; first < segmentIDs.size(); first += segmentSliceSize) {
        const std::size_t count = std::min(segmentSliceSize, segmentIDs.size() - first);
        auto slice = reader.database().query("SELECT id, meeting_id, embedding FROM segments WHERE id IN (" + markers(count) +
                                          ") AND embedding IS NOT NULL",
                                      SQLParameters(segmentIDs.begin() + first, segmentIDs.begin() + first + count),
                                      readStoredVector);
        found.insert(found.end(), std::make_move_iterator(slice.begin()), std::make_move_iterator(slice.end()));
    }
    return found;
}

}  // namespace quorvel
