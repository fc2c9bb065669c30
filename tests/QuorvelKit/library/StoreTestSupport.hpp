#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QuorvelKit/library/MeetingStore.hpp"
#include "support/TemporaryFolder.hpp"

namespace quorvel::testing {

inline Meeting makeMeeting(const std::string& title = "Weekly sync", Date date = Date(1'700'000'000.5)) {
    return Meeting{
        .id = Uuid::random(),
        .title = title,
        .date = date,
        .duration = 0,
        .source = MeetingSource::recorded,
        .audioFile = "Audio/" + Uuid::random().string() + ".m4a",
        .originalFileName = std::nullopt,
        .status = ProcessingStatus::queued,
        .progress = 0,
        .errorMessage = std::nullopt,
        .summary = std::nullopt,
        .keyPoints = {},
        .topics = {},
        .insightsOrigin = std::nullopt,
        .insightsNote = std::nullopt,
        .language = std::nullopt,
        .createdAt = date,
        .updatedAt = date,
    };
}

inline SegmentDraft makeDraft(const std::string& text, const std::string& speakerKey = "S1", double start = 0) {
    return SegmentDraft{start, start + 2, speakerKey, text, {Word{text.substr(0, text.find(' ')), start, start + 0.5}}};
}

inline Speaker makeSpeaker(const std::string& key, const std::string& name, int colorIndex = 0,
                           std::optional<std::vector<float>> embedding = std::nullopt) {
    return Speaker{Uuid(), key, name, false, false, colorIndex, std::move(embedding)};
}

// Every change a store posts, in order; safe to read while other threads write.
class ChangeRecorder {
public:
    explicit ChangeRecorder(MeetingStore& store) : store_(store) {
        token_ = store_.addObserver([this](const MeetingStore::Change& change) {
            std::lock_guard guard(lock_);
            changes_.push_back(change);
        });
    }
    ~ChangeRecorder() { store_.removeObserver(token_); }

    std::vector<MeetingStore::Change> changes() {
        std::lock_guard guard(lock_);
        return changes_;
    }
    std::vector<MeetingStore::Change> take() {
        std::lock_guard guard(lock_);
        return std::exchange(changes_, {});
    }

private:
    MeetingStore& store_;
    Uuid token_;
    std::mutex lock_;
    std::vector<MeetingStore::Change> changes_;
};

template <class Body>
SQLiteError sqliteErrorOf(Body&& body) {
    try {
        body();
    } catch (const SQLiteError& error) {
        return error;
    }
    ADD_FAILURE() << "no SQLiteError was thrown";
    return SQLiteError::open("none");
}

// Writes `bytes` over the file's own from `offset` on, as a bad sector or a sync tool might.
inline void overwrite(const std::string& file, std::streamoff offset, const Bytes& bytes) {
    std::fstream stream(file, std::ios::binary | std::ios::in | std::ios::out);
    stream.seekp(offset);
    stream.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(stream.good()) << file;
}

// 64 bytes of garbage over the page of the packs table in a closed pack file. Its first page stays whole,
// so the file still opens and lists its packs from their index.
inline void damagePacksTable(const std::string& packFile) {
    {
        SQLiteDatabase packs(packFile);
        ASSERT_EQ(packs.scalarInt("PRAGMA page_size"), 65536);
        ASSERT_EQ(packs.scalarInt("SELECT rootpage FROM sqlite_master WHERE name = 'packs'"), 2);
    }
    Bytes garbage(64);
    for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<std::uint8_t>(0x5A ^ (i * 37));
    overwrite(packFile, 65536, garbage);
}

// What SQLite's own check finds wrong with the file's structure: {"ok"} when nothing.
inline std::vector<std::string> integrityCheck(const std::string& file) {
    return SQLiteDatabase(file).query("PRAGMA integrity_check", {}, [](const SQLRow& row) { return row.string(0); });
}

// A store on a real file, with a second connection to plant rows the store would never write.
class FileStoreTest : public ::testing::Test {
protected:
    std::string path() const { return (folder.path() / "Library.sqlite").string(); }
    SQLiteDatabase& raw() {
        if (!raw_) raw_ = std::make_unique<SQLiteDatabase>(path());
        return *raw_;
    }

    TemporaryFolder folder;
    std::unique_ptr<MeetingStore> store = std::make_unique<MeetingStore>(path());

private:
    std::unique_ptr<SQLiteDatabase> raw_;
};

}  // namespace quorvel::testing
