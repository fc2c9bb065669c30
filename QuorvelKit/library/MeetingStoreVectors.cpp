// The search index's side of the library: the meetings' vector stamps, their vectors read by meeting
// and by segment, and the file of vector packs beside the library.
#include <filesystem>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "QuorvelKit/library/MeetingStore.hpp"
#include "QuorvelKit/library/MeetingStoreSQL.hpp"

namespace quorvel {

using store_sql::markers;
using store_sql::segmentSliceSize;

namespace {

constexpr const char* inMemoryPath = ":memory:";
constexpr std::int64_t packFileVersion = 1;
// Pages as large as SQLite has them: a pack then lies in a few long runs of the file, read at the speed
// of the disk cache, where small pages cost a read each.
constexpr std::int64_t packPageSize = 65536;
// Connections kept for the next search; a search reads on at most this many threads.
constexpr std::size_t idleReaderLimit = 8;
// A pack reader's page cache, in KiB: packs bypass it, being read straight from their overflow pages.
constexpr int packReaderCache = 512;

const std::string packSchema = R"sql(CREATE TABLE IF NOT EXISTS packs (
    id INTEGER PRIMARY KEY,
    meeting_id TEXT NOT NULL UNIQUE,
    version INTEGER NOT NULL,
    pack BLOB NOT NULL
);
CREATE INDEX IF NOT EXISTS packs_versions ON packs(meeting_id, version);
)sql";

// Brings a pack file to its format; throws where it can't, and for a file of a newer format.
void preparePackFile(SQLiteDatabase& database) {
    const std::int64_t version = database.scalarInt("PRAGMA user_version").value_or(0);
    if (version > packFileVersion) throw SQLiteError::open("the vector packs are of a newer format");
    if (version < packFileVersion) {
        // The page size of a new file is fixed once it is in WAL mode, which the connection set up: it is
        // rebuilt empty with the large pages first.
        const bool empty = database.scalarInt("SELECT count(*) FROM sqlite_master").value_or(0) == 0;
        if (empty && database.path() != inMemoryPath && database.scalarInt("PRAGMA page_size") != packPageSize) {
            database.execute("PRAGMA journal_mode = DELETE");
            database.execute("PRAGMA page_size = " + std::to_string(packPageSize));
            database.execute("VACUUM");
            database.execute("PRAGMA journal_mode = WAL");
        }
        database.executeScript(packSchema);
        database.execute("PRAGMA user_version = " + std::to_string(packFileVersion));
    }
}

// A pack replaced or removed leaves no trace of the vectors in the file.
void setUpPackConnection(SQLiteDatabase& database) { database.execute("PRAGMA secure_delete = ON"); }

std::unique_ptr<SQLiteDatabase> openPackFile(const std::string& path) {
    auto database = std::make_unique<SQLiteDatabase>(path);
    preparePackFile(*database);
    setUpPackConnection(*database);
    return database;
}

std::unique_ptr<SQLiteDatabase> openPacks(const std::string& path) {
    if (path != inMemoryPath) {
        try {
            return openPackFile(path);
        } catch (const SQLiteError&) {
            // Not a database, damaged, or of a newer format: the packs are made again in a new file.
        }
        std::error_code ignored;
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix, ignored);
        try {
            return openPackFile(path);
        } catch (const SQLiteError&) {
            // Where no file can be made, the packs live in memory for this session.
        }
    }
    auto packs = SQLiteDatabase::inMemory();
    preparePackFile(*packs);
    return packs;
}

std::string uuidList(const std::vector<Uuid>& ids) { return nlohmann::json(ids).dump(); }

}  // namespace

std::string MeetingStore::vectorPackFile(const std::string& path) {
    if (path.empty() || path == inMemoryPath) return inMemoryPath;
    return std::filesystem::path(path).replace_extension(".vectors.sqlite").string();
}

void MeetingStore::openVectorPacks() {
    packs_ = openPacks(vectorPackFile(database_->path()));
    readers_ = std::make_unique<ConnectionPool>(*database_, idleReaderLimit, [](SQLiteDatabase&) {});
    packReaders_ = std::make_unique<ConnectionPool>(*packs_, idleReaderLimit, [](SQLiteDatabase& reader) {
        reader.execute("PRAGMA cache_size = -" + std::to_string(packReaderCache));
    });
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

std::vector<MeetingStore::VectorPackEntry> MeetingStore::vectorPacks() {
    return packs_->query("SELECT id, meeting_id, version FROM packs", {}, [](const SQLRow& row) {
        return VectorPackEntry{row.int64(0), row.uuid(1), row.int64(2)};
    });
}

void MeetingStore::saveVectorPack(const Uuid& meetingID, std::int64_t version, const Bytes& pack) {
    packs_->execute(
        "INSERT INTO packs(meeting_id, version, pack) VALUES (?, ?, ?) ON CONFLICT(meeting_id) DO UPDATE SET "
        "version = excluded.version, pack = excluded.pack",
        {meetingID, version, pack});
}

void MeetingStore::deleteVectorPacks(const std::vector<Uuid>& meetingIDs) {
    if (meetingIDs.empty()) return;
    packs_->execute("DELETE FROM packs WHERE meeting_id IN (SELECT value FROM json_each(?))", {uuidList(meetingIDs)});
}

void MeetingStore::deleteVectorPacks(const Uuid& meetingID) { deleteVectorPacks(std::vector<Uuid>{meetingID}); }

MeetingStore::VectorPackReader MeetingStore::vectorPackReader() { return VectorPackReader(packReaders_->take()); }

bool MeetingStore::VectorPackReader::read(const VectorPackEntry& pack,
                                          const std::function<void(std::span<const std::uint8_t>)>& use) {
    try {
        const auto found = lease_.database().query(
            "SELECT pack FROM packs WHERE id = ? AND meeting_id = ? AND version = ?",
            {pack.rowID, pack.meetingID, pack.version}, [&](const SQLRow& row) {
                use(row.blob(0));
                return true;
            });
        return !found.empty();
    } catch (const SQLiteError&) {
        // A pack file that cannot be read only makes the search read the library's own vectors.
        return false;
    }
}

}  // namespace quorvel
