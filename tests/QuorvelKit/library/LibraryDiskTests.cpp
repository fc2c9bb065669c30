// How the library waits for the disk: never on the thread that writes or reads, with every sync
// taking a second as on a slow disk; and what reaches the disk, on a file system made to fail.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <future>
#include <thread>

#include "QuorvelKit/library/MeetingStore.hpp"
#include "QuorvelKit/library/SQLiteDatabase.hpp"
#include "StoreTestSupport.hpp"
#include "support/Ext4Image.hpp"
#include "support/SlowDisk.hpp"
#include "support/TemporaryFolder.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::SlowDisk;
using testing::TemporaryFolder;

Meeting meetingTitled(const std::string& title) {
    Meeting meeting;
    meeting.id = Uuid::random();
    meeting.title = title;
    meeting.audioFile = "Audio/" + meeting.id.string() + ".m4a";
    return meeting;
}

template <class Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The library made, opened again and written in the ways the window writes it: not one sync on the
// writing thread, the test's main thread (one for each commit before, and 48 to make a new library).
TEST(LibraryDisk, NoWriteWaitsForASyncOnItsThread) {
    TemporaryFolder folder;
    const auto path = (folder.path() / "Library.sqlite").string();
    SlowDisk disk(1s);
    const struct {
        const char* name;
        std::function<void(MeetingStore&, const Meeting&)> write;
    } writes[] = {
        {"title", [](MeetingStore& store, const Meeting& meeting) { store.rename(meeting.id, "Renamed"); }},
        {"speaker",
         [](MeetingStore& store, const Meeting& meeting) {
             store.saveTranscript(meeting.id, {SegmentDraft{0, 1, "A", "Hello there.", {}}},
                                  {Speaker{meeting.id, "A", "Speaker A", false, false, 0, {}}});
             store.renameSpeaker(meeting.id, "A", "Dana");
         }},
        {"status",
         [](MeetingStore& store, const Meeting& meeting) {
             store.updateStatus(meeting.id, ProcessingStatus::ready, 1, std::nullopt);
         }},
        {"delete", [](MeetingStore& store, const Meeting& meeting) { store.deleteMeeting(meeting.id); }},
    };
    for (int opening = 0; opening < 2; ++opening) {
        // Closing the library before takes its writes to the disk on the closing thread.
        disk.resetCounts();
        MeetingStore store(path);
        EXPECT_EQ(disk.mainThreadSyncs(), 0) << (opening == 0 ? "a new library" : "an existing library");
        for (const auto& write : writes) {
            const Meeting meeting = meetingTitled(write.name);
            store.insert(meeting);
            write.write(store, meeting);
            EXPECT_EQ(disk.mainThreadSyncs(), 0) << write.name << ", opening " << opening;
        }
    }
}

// A read goes on while another thread's write is under way; it sees the writes that returned before it.
TEST(LibraryDisk, AReadNeverWaitsForAWriteUnderWay) {
    TemporaryFolder folder;
    const auto path = (folder.path() / "Library.sqlite").string();
    auto database = std::make_unique<SQLiteDatabase>(path);
    SQLiteDatabase& connection = *database;
    MeetingStore store(std::move(database));
    const Meeting stored = meetingTitled("Stored");
    store.insert(stored);

    std::promise<void> begun, release;
    auto released = release.get_future().share();
    auto writer = std::async(std::launch::async, [&] {
        connection.transaction([&] {
            connection.execute("UPDATE meetings SET title = 'Uncommitted'");
            begun.set_value();
            released.wait();
        });
    });
    begun.get_future().wait();
    auto read = std::async(std::launch::async, [&] { return store.allMeetings(); });
    const bool answered = read.wait_for(5s) == std::future_status::ready;
    release.set_value();
    writer.get();
    ASSERT_TRUE(answered) << "the read waited for the write";
    ASSERT_EQ(read.get().size(), 1u);
    EXPECT_EQ(store.meeting(stored.id)->title, "Uncommitted") << "a read after the write sees it";
}

// What a commit promises: the file has it at once, past a kill; the disk within a second or so, past a
// power cut (a failed disk: what it did not have yet never gets there).
TEST(LibraryDisk, ACommitReachesTheDiskWithinAMoment) {
    testing::Ext4Image image(64 * 1024 * 1024);
    QUORVEL_REQUIRE_EXT4_IMAGE(image);
    const auto path = (image.path() / "Library.sqlite").string();
    const Meeting kept = meetingTitled("Kept");
    {
        MeetingStore store(path);
        store.insert(kept);
        SlowDisk counting(1ms);
        // The checkpointer's sync of what was committed.
        ASSERT_TRUE(waitUntil([&] { return counting.syncs() > 0; }));
        std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(image.fail());
    }
    ASSERT_TRUE(image.remount());
    MeetingStore reopened(path);
    ASSERT_TRUE(reopened.meeting(kept.id).has_value());
    EXPECT_EQ(reopened.meeting(kept.id)->title, "Kept");
}

// A sync that failed reaches the next writer, as the commit that waited for it would have failed.
TEST(LibraryDisk, ASyncThatFailedFailsAWriteAfterIt) {
    TemporaryFolder folder;
    MeetingStore store((folder.path() / "Library.sqlite").string());
    store.insert(meetingTitled("Before"));
    std::optional<std::string> failure;
    {
        SlowDisk failing(0ms, EIO);
        for (int attempt = 0; attempt < 100 && !failure; ++attempt) {
            try {
                store.insert(meetingTitled("During"));
                std::this_thread::sleep_for(50ms);
            } catch (const SQLiteError& error) {
                failure = error.description();
            }
        }
    }
    ASSERT_TRUE(failure.has_value()) << "every write was reported as saved";
    EXPECT_NE(failure->find("disk I/O error"), std::string::npos) << *failure;
}

}  // namespace
}  // namespace quorvel
