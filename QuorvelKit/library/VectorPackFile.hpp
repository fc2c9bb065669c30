#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "QuorvelKit/library/Bytes.hpp"
#include "QuorvelKit/library/ConnectionPool.hpp"
#include "QuorvelKit/library/SQLiteDatabase.hpp"
#include "QuorvelKit/library/Uuid.hpp"

namespace quorvel {

// The file of vector packs beside the library: each meeting's vectors in the compact form a search
// reads, a cache of what the library holds. It may fail without the user noticing, and nothing here
// throws: a pack that cannot be read, or whose bytes are not those stored, is no pack; a write that
// fails is dropped; a file that fails is made anew, empty, and where even that fails it is used no more
// this session. Whether a pack is still of its meeting's vectors is told by the library's stamps, not
// here. Every operation may be called from any thread.
class VectorPackFile {
public:
    // A stored pack, made when its meeting's vectors had `version`.
    struct Entry {
        std::int64_t rowID{};
        Uuid meetingID;
        std::int64_t version{};
        bool operator==(const Entry&) const = default;
    };
    class Reader;

    // Opens the file at `path`, or keeps the packs in memory for ":memory:". A file that cannot be opened
    // is made again; one of a newer format is left as it is for the build that wrote it, and the packs
    // then live in memory for this session, as they do where no file can be made. At most
    // `idleReaderLimit` reading connections are kept for the next search.
    VectorPackFile(const std::string& path, std::size_t idleReaderLimit);
    // Where the packs of the library file at `libraryPath` are kept.
    static std::string besideLibrary(const std::string& libraryPath);

    VectorPackFile(const VectorPackFile&) = delete;
    VectorPackFile& operator=(const VectorPackFile&) = delete;

    // The stored packs but those without a checksum, which an earlier build wrote: they are made again.
    std::vector<Entry> entries();
    // In place of the meeting's earlier pack.
    void save(const Uuid& meetingID, std::int64_t version, const Bytes& pack);
    void remove(const std::vector<Uuid>& meetingIDs);
    // A reader on a connection of its own, so that several threads read at once; the file must outlive it.
    Reader reader();

private:
    // Runs `body` on the writing connection. After a failure the file is made anew, and where `retry`
    // says so, `body` runs once more on the new file.
    void write(const std::function<void(SQLiteDatabase&)>& body, bool retry);
    // Empties the file after one of its failures, or gives it up; the caller holds `writeLock_`.
    void makeAnew();
    // The same for a reader, which holds no lock.
    void readFailed();

    std::unique_ptr<SQLiteDatabase> writer_;
    std::unique_ptr<ConnectionPool> readers_;
    // Writes, listings and renewals of the file, one at a time.
    std::mutex writeLock_;
    std::atomic<bool> usable_{true};
};

class VectorPackFile::Reader {
public:
    // Calls `use` with the bytes of the pack while it is stored with its version and they are the bytes that
    // were stored; false when not, and the meeting's vectors are to be read whole instead.
    bool read(const Entry& pack, const std::function<void(std::span<const std::uint8_t>)>& use);

private:
    friend class VectorPackFile;
    explicit Reader(VectorPackFile& file) : file_(file) {}

    VectorPackFile& file_;
    std::optional<ConnectionPool::Lease> lease_;
};

}  // namespace quorvel
