#include "QuorvelKit/library/VectorPackFile.hpp"

#include <bit>
#include <filesystem>

#include <xxhash.h>
#include <nlohmann/json.hpp>

namespace quorvel {

namespace {

constexpr const char* inMemoryPath = ":memory:";
// Columns and indexes added since keep the version, so that a build of an earlier one goes on reading and
// writing the file: the packs it writes carry no checksum or an old one, and are made again here.
constexpr std::int64_t packFileVersion = 1;
// Pages as large as SQLite has them: a pack then lies in a few long runs of the file, read at the speed
// of the disk cache, where small pages cost a read each.
constexpr std::int64_t packPageSize = 65536;
// A pack reader's page cache, in KiB: packs bypass it, being read straight from their overflow pages.
constexpr int packReaderCache = 512;

// The checksum before the pack, so that it is read without walking the pack's pages; the listing reads
// the index alone.
const std::string packSchema = R"sql(CREATE TABLE IF NOT EXISTS packs (
    id INTEGER PRIMARY KEY,
    meeting_id TEXT NOT NULL UNIQUE,
    version INTEGER NOT NULL,
    checksum INTEGER,
    pack BLOB NOT NULL
);
CREATE INDEX IF NOT EXISTS packs_listing ON packs(meeting_id, version, checksum);
)sql";

// What a file of the first build gains.
const std::string checksumScript = R"sql(ALTER TABLE packs ADD COLUMN checksum INTEGER;
DROP INDEX IF EXISTS packs_versions;
CREATE INDEX IF NOT EXISTS packs_listing ON packs(meeting_id, version, checksum);
)sql";

// Of the bytes as stored, so that bytes changed on the disk under a whole file are told apart.
std::int64_t checksum(std::span<const std::uint8_t> bytes) {
    return std::bit_cast<std::int64_t>(static_cast<std::uint64_t>(XXH3_64bits(bytes.data(), bytes.size())));
}

// Brings a pack file to this build's form; throws where it can't.
void preparePackFile(SQLiteDatabase& database) {
    if (database.scalarInt("PRAGMA user_version").value_or(0) < packFileVersion) {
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
    if (database.scalarInt("SELECT count(*) FROM pragma_table_info('packs') WHERE name = 'checksum'") == 0) {
        database.transaction([&] { database.executeScript(checksumScript); });
    }
}

// A pack replaced or removed leaves no trace of the vectors in the file.
void setUpPackConnection(SQLiteDatabase& database) { database.execute("PRAGMA secure_delete = ON"); }

std::unique_ptr<SQLiteDatabase> packsInMemory() {
    auto packs = SQLiteDatabase::inMemory();
    preparePackFile(*packs);
    return packs;
}

// The file ready for use; none for a file of a newer format. Throws where it cannot be opened.
std::unique_ptr<SQLiteDatabase> openPackFile(const std::string& path) {
    auto database = std::make_unique<SQLiteDatabase>(path);
    if (database->scalarInt("PRAGMA user_version").value_or(0) > packFileVersion) return nullptr;
    try {
        preparePackFile(*database);
    } catch (const SQLiteError&) {
        // Damaged past its first page. It is emptied in place rather than replaced, so that a second
        // program with the file open sees the change instead of writing to a file no longer there.
        database->reset();
        preparePackFile(*database);
    }
    setUpPackConnection(*database);
    return database;
}

std::unique_ptr<SQLiteDatabase> openPacks(const std::string& path) {
    if (path == inMemoryPath) return packsInMemory();
    try {
        auto packs = openPackFile(path);
        return packs ? std::move(packs) : packsInMemory();
    } catch (const SQLiteError&) {
        // Not a database, or damaged where it cannot be emptied: the packs are made again in a new file.
    }
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix, ignored);
    try {
        if (auto packs = openPackFile(path)) return packs;
    } catch (const SQLiteError&) {
        // Where no file can be made, the packs live in memory for this session.
    }
    return packsInMemory();
}

}  // namespace

VectorPackFile::VectorPackFile(const std::string& path, std::size_t idleReaderLimit) : writer_(openPacks(path)) {
    readers_ = std::make_unique<ConnectionPool>(*writer_, idleReaderLimit, [](SQLiteDatabase& reader) {
        reader.execute("PRAGMA cache_size = -" + std::to_string(packReaderCache));
    });
}

std::string VectorPackFile::besideLibrary(const std::string& libraryPath) {
    if (libraryPath.empty() || libraryPath == inMemoryPath) return inMemoryPath;
    return std::filesystem::path(libraryPath).replace_extension(".vectors.sqlite").string();
}

std::vector<VectorPackFile::Entry> VectorPackFile::entries() {
    std::lock_guard guard(writeLock_);
    if (!usable_) return {};
    try {
        return writer_->query("SELECT id, meeting_id, version FROM packs WHERE checksum IS NOT NULL", {},
                              [](const SQLRow& row) {
                                  return Entry{row.int64(0), row.uuid(1), row.int64(2)};
                              });
    } catch (const SQLiteError&) {
        makeAnew();
        return {};
    }
}

void VectorPackFile::save(const Uuid& meetingID, std::int64_t version, const Bytes& pack) {
    write(
        [&](SQLiteDatabase& database) {
            database.execute(
                "INSERT INTO packs(meeting_id, version, checksum, pack) VALUES (?, ?, ?, ?) ON CONFLICT(meeting_id) "
                "DO UPDATE SET version = excluded.version, checksum = excluded.checksum, pack = excluded.pack",
                {meetingID, version, checksum(pack), pack});
        },
        true);
}

void VectorPackFile::remove(const std::vector<Uuid>& meetingIDs) {
    if (meetingIDs.empty()) return;
    // A file made anew holds none of them.
    write(
        [&](SQLiteDatabase& database) {
            database.execute("DELETE FROM packs WHERE meeting_id IN (SELECT value FROM json_each(?))",
                             {nlohmann::json(meetingIDs).dump()});
        },
        false);
}

VectorPackFile::Reader VectorPackFile::reader() { return Reader(*this); }

void VectorPackFile::write(const std::function<void(SQLiteDatabase&)>& body, bool retry) {
    std::lock_guard guard(writeLock_);
    if (!usable_) return;
    try {
        body(*writer_);
        return;
    } catch (const SQLiteError&) {
        makeAnew();
    }
    if (!retry || !usable_) return;
    try {
        body(*writer_);
    } catch (const SQLiteError&) {
        // Dropped: the next search reads the meeting's vectors whole.
    }
}

void VectorPackFile::makeAnew() {
    try {
        writer_->reset();
        preparePackFile(*writer_);
    } catch (const SQLiteError&) {
        usable_ = false;
    }
}

void VectorPackFile::readFailed() {
    std::lock_guard guard(writeLock_);
    if (usable_) makeAnew();
}

bool VectorPackFile::Reader::read(const Entry& pack, const std::function<void(std::span<const std::uint8_t>)>& use) {
    if (!file_.usable_) return false;
    try {
        if (!lease_) lease_.emplace(file_.readers_->take());
        const auto found =
            lease_->database().query("SELECT pack, checksum FROM packs WHERE id = ? AND meeting_id = ? AND version = ?",
                                     {pack.rowID, pack.meetingID, pack.version}, [&](const SQLRow& row) {
                                         const auto bytes = row.blob(0);
                                         if (row.isNull(1) || row.int64(1) != checksum(bytes)) return false;
                                         use(bytes);
                                         return true;
                                     });
        return !found.empty() && found.front();
    } catch (const SQLiteError&) {
        file_.readFailed();
        return false;
    }
}

}  // namespace quorvel
