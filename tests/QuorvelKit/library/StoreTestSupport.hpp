#pragma once

#include <gtest/gtest.h>

#include <filesystem>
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
