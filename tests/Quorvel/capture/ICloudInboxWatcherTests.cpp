/*
 * Drives the inbox watcher over a real folder tree, with a clock and an importer under the test's
 * control. A scan records the size of a recording; a later scan that finds the same size on a file
 * old enough hands it to the importer, and the answer given to `done` decides whether the file
 * goes to the archive or is tried again. The scan after start(), the timer and folder changes come
 * through the Qt event loop, so tests that depend on them must process events, while scan() works
 * directly.
 */
#include "Quorvel/capture/ICloudInboxWatcher.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "support/TemporaryFolder.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::TemporaryFolder;

// Polls the condition while running the event loop, which lets timers and folder events fire. The
// condition is checked before the time, so one that already holds returns true without processing
// an event. A time-out returns false and fails nothing by itself, so callers wrap the call in an
// EXPECT.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!condition()) {
        if (elapsed.elapsed() > limit.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

// Runs the event loop for the whole duration with no early way out, for showing that something
// does not happen.
void processEventsFor(std::chrono::milliseconds duration) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < duration.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
}

// One request to the importer. Keeping `done` lets a test answer later, answer twice or not answer
// at all.
struct ImportCall {
    fs::path file;
    std::optional<Date> date;
    std::function<void(bool)> done;
};

// A home folder with iCloud Drive in it, a clock the test sets, and an importer that answers at
// once (`answer`) or leaves the import waiting until the test calls `done`.
class InboxTest : public ::testing::Test {
protected:
    InboxTest() { fs::create_directories(inbox()); }

    ICloudInboxWatcher::Environment environment() {
        ICloudInboxWatcher::Environment environment;
        environment.homeFolder = home.path();
        // Reads the fixture's member at each call, so a test that changes `now` also moves the
        // watcher's clock.
        environment.now = [this] { return now; };
        environment.scanInterval = 1h;  // scans only when the test asks, unless it says otherwise
        environment.eventDelay = 50ms;
        return environment;
    }

    ICloudInboxWatcher::Importer importer() {
        return [this](const fs::path& file, std::optional<Date> date, std::function<void(bool)> done) {
            // Recorded before it is answered, because the answer can make the watcher go on to its
            // next file and call the importer again.
            calls.push_back({file, date, done});
            if (answer) done(*answer);
        };
    }

    fs::path inbox() const { return home.path() / "Library/Mobile Documents/com~apple~CloudDocs/Quorvel"; }
    fs::path archive() const { return inbox() / "Imported on Mac"; }

    // A file in the inbox last modified `age` seconds before the test's clock.
    fs::path write(const std::string& name, std::size_t bytes, double age = 60) {
        const fs::path path = inbox() / name;
        std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
        // Comes after the write, which stamps the file with the real time. The default age of 60 s
        // is well past the three seconds a changed file has to wait.
        touch(path, age);
        return path;
    }
    // Sets access and modification time to `age` seconds before the test's clock, split into whole
    // seconds and nanoseconds. With the clock at 1750000000.25 and an age of 1.0, `when` is
    // 1749999999.25, which gives tv_sec 1749999999 and tv_nsec 250000000. A failed ASSERT returns
    // from this function only, so the calling test goes on.
    void touch(const fs::path& path, double age) {
        const double when = now.secondsSince1970() - age;
        timespec times[2];
        times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(std::floor(when));
        times[0].tv_nsec = times[1].tv_nsec = static_cast<long>((when - std::floor(when)) * 1e9);
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }

    std::vector<fs::path> importedFiles() const {
        std::vector<fs::path> files;
        for (const auto& call : calls) files.push_back(call.file);
        return files;
    }

    // A watcher that runs, with the scan that start() queues already done.
    void startWatching() {
        watcher.start();
        QCoreApplication::processEvents();
        ASSERT_TRUE(watcher.isRunning());
    }
    // A and B ready in the inbox, and a scan that waits for A's import.
    void awaitTheFirstOfTwoImports() {
        // Without an answer the scan stays at its first ready file, which is why one call is
        // expected below although both files are ready.
        answer.reset();
        write("A.m4a", 10);
        write("B.m4a", 10);
        startWatching();
        watcher.scan();
        ASSERT_EQ(calls.size(), 1u);
    }
    void scans(int count) {
        for (int i = 0; i < count; ++i) watcher.scan();
    }

    TemporaryFolder home;
    // A quarter of a second is exact in binary, so file times made with whole-second ages lose
    // nothing to rounding.
    Date now{1'750'000'000.25};
    std::optional<bool> answer = true;
    std::vector<ImportCall> calls;
    // Stays last: environment() reads home.path() while the watcher is built, and the watcher is
    // destroyed first, while the members its callbacks use still exist.
    ICloudInboxWatcher watcher{importer(), environment()};
};

TEST_F(InboxTest, AStableFileIsImportedByTheSecondScanAndArchived) {
    write("Standup.m4a", 100);
    startWatching();
    EXPECT_TRUE(calls.empty()) << "one scan only records the size";
    // The second sighting of the same 100 bytes. The importer answers at once, so the import and
    // the move to the archive are both finished when this call returns.
    watcher.scan();
    ASSERT_EQ(importedFiles(), std::vector<fs::path>{inbox() / "Standup.m4a"});
    // The name holds no date, and the file's modification time is not handed over in its place.
    EXPECT_EQ(calls[0].date, std::nullopt);
    EXPECT_FALSE(fs::exists(inbox() / "Standup.m4a"));
    EXPECT_TRUE(fs::exists(archive() / "Standup.m4a"));
    EXPECT_EQ(watcher.lastImport(), now);
    EXPECT_EQ(watcher.status(), (ICloudInboxWatcher::Status{ICloudInboxWatcher::StatusCase::watching, {}}));
    scans(2);
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(InboxTest, EntriesThatAreNotStableRecordingsAreNeverImported) {
    const TemporaryFolder outside;
    std::ofstream(outside.path() / "elsewhere.m4a") << "outside the inbox";
    write(".Team sync.m4a.icloud", 10);  // the placeholder of a file not yet downloaded
    write(".icloud", 10);
    write(".DS_Store", 10);
    write("notes.txt", 10);
    write("no extension", 10);
    write("empty.m4a", 0);
    // The two links and the folder below carry a recording's extension, so the extension alone
    // must not make an entry a recording.
    fs::create_symlink(outside.path() / "elsewhere.m4a", inbox() / "link.m4a");
    fs::create_symlink(outside.path(), inbox() / "folder link.m4a");
    fs::create_directories(inbox() / "folder.m4a");
    fs::create_directories(archive());
    // Lies one level down, in the archive itself. A scan that went into subfolders would import
    // finished recordings again.
    write("Imported on Mac/old.m4a", 10);
    startWatching();
    scans(3);
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(fs::exists(inbox() / "Team sync.m4a"));
    EXPECT_TRUE(fs::exists(outside.path() / "elsewhere.m4a"));
    EXPECT_TRUE(fs::is_symlink(inbox() / "link.m4a"));
}

TEST_F(InboxTest, UpperCaseExtensionsAndVideosAreRecordings) {
    write("Call.MP4", 10);
    write("Memo.wav", 10);
    startWatching();
    watcher.scan();
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(InboxTest, AFileIsImportedOnlyOnceTwoScansInARowSeeTheSameSize) {
    const fs::path file = write("Growing.m4a", 10);
    startWatching();
    // The scan from start() recorded 10 bytes. The next one finds 20 and records that instead, and
    // only the one after it sees the same size twice.
    write("Growing.m4a", 20);
    watcher.scan();
    EXPECT_TRUE(calls.empty());
    watcher.scan();
    EXPECT_EQ(importedFiles(), std::vector<fs::path>{file});
}

TEST_F(InboxTest, AFileChangedLessThanThreeSecondsAgoWaits) {
    write("Fresh.m4a", 10, 1.0);
    startWatching();
    watcher.scan();
    EXPECT_TRUE(calls.empty());
    // The file starts 1.0 s old. Adding 1.9 makes it 2.9 s, still too fresh, and the last 0.1
    // brings it to the three seconds that are enough.
    now = now.addingSeconds(1.9);
    watcher.scan();
    EXPECT_TRUE(calls.empty()) << "2.9 s old";
    now = now.addingSeconds(0.1);
    watcher.scan();
    EXPECT_EQ(calls.size(), 1u) << "the size record was kept while it waited";
}

TEST_F(InboxTest, APhoneRecordingIsDatedByItsName) {
    write("iPhone Recording 2024-05-02 at 09.15.00.m4a", 10);
    startWatching();
    watcher.scan();
    ASSERT_EQ(calls.size(), 1u);
    std::tm written{};
    // A tm counts years from 1900 and months from 0, so 124 and 4 stand for May 2024, as in the
    // file's name. timegm then takes the fields as UTC.
    written.tm_year = 124;
    written.tm_mon = 4;
    written.tm_mday = 2;
    written.tm_hour = 9;
    written.tm_min = 15;
    EXPECT_EQ(calls[0].date, Date(static_cast<double>(timegm(&written)))) << "read in the zone of the run, UTC";
}

TEST_F(InboxTest, ANameAlreadyInTheArchiveGetsTheTimeAdded) {
    fs::create_directories(archive());
    std::ofstream(archive() / "Standup.m4a") << "earlier";
    write("Standup.m4a", 10);
    startWatching();
    watcher.scan();
    // The clock's 1750000000.25, cut to whole seconds, goes between the name and the extension.
    // The earlier file must keep both its name and its bytes.
    EXPECT_TRUE(fs::exists(archive() / "Standup 1750000000.m4a"));
    std::ifstream earlier(archive() / "Standup.m4a");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(earlier), {}), "earlier");
}

TEST_F(InboxTest, AFailedImportIsTriedAgainEverySecondScan) {
    answer = false;
    write("Broken.m4a", 10);
    startWatching();
    scans(4);  // imports at the second and fourth of the five scans
    // A failure costs the file its size record, so the next scan only records it again and the one
    // after that imports. With the record kept, the five scans would bring four imports.
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_TRUE(fs::exists(inbox() / "Broken.m4a"));
    EXPECT_EQ(watcher.lastImport(), std::nullopt);
}

TEST_F(InboxTest, AFileWhoseMoveFailedIsOnlyMovedAgainLater) {
    // A plain file at this path keeps the archive folder from being created, so the import
    // succeeds and only the move fails.
    std::ofstream(archive()) << "a file where the archive folder should be";
    write("Standup.m4a", 10);
    startWatching();
    // One of these five scans imports the file. The later ones must remember that it was imported,
    // or every failed move would add the same recording again.
    scans(5);
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_TRUE(fs::exists(inbox() / "Standup.m4a"));

    fs::remove(archive());
    watcher.scan();
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_TRUE(fs::exists(archive() / "Standup.m4a")) << "moved without a second import";
}

TEST_F(InboxTest, ANewFileUnderTheNameOfOneThatCouldNotBeMovedIsImported) {
    std::ofstream(archive()) << "blocks the archive";
    write("Standup.m4a", 10);
    startWatching();
    scans(2);
    // Same name and same modification time, 60 s before the clock, but 25 bytes instead of 10. The
    // size has to tell this recording from the imported one, or it would never reach the importer.
    write("Standup.m4a", 25);
    scans(3);
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(InboxTest, AFileInFlightIsNotImportedTwiceWhileOthersGoOn) {
    answer.reset();
    write("A.m4a", 10);
    startWatching();
    watcher.scan();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(watcher.status(), (ICloudInboxWatcher::Status{ICloudInboxWatcher::StatusCase::importing, "A.m4a"}));
    write("B.m4a", 10);
    // A's import is still open. The first of these scans records B and the second offers it, while
    // A is passed over in both.
    scans(2);
    ASSERT_EQ(calls.size(), 2u) << "only B joins";
    EXPECT_EQ(calls[1].file, inbox() / "B.m4a");
    calls[0].done(true);
    // A's answer brings the status back to watching although B's import is still open.
    EXPECT_EQ(watcher.status().state, ICloudInboxWatcher::StatusCase::watching);
    calls[0].done(true);  // a second answer changes nothing
    EXPECT_TRUE(fs::exists(archive() / "A.m4a"));
    calls[1].done(true);
    EXPECT_TRUE(fs::exists(archive() / "B.m4a"));
}

TEST_F(InboxTest, AScanWaitingForAnImportGoesOnWithTheRestOfItsListing) {
    awaitTheFirstOfTwoImports();
    calls[0].done(true);
    // No scan() is called in between: the answer to the first import makes the waiting scan go on
    // to the second file.
    ASSERT_EQ(calls.size(), 2u);
    calls[1].done(false);
    EXPECT_EQ(watcher.status().state, ICloudInboxWatcher::StatusCase::watching);
}

TEST_F(InboxTest, AStopDuringAnImportLeavesTheWatcherOffAndEndsTheScan) {
    awaitTheFirstOfTwoImports();
    // Comes while the first import is open. Its answer below still archives the file and sets
    // lastImport, but neither offers the second file nor turns the status back to watching.
    watcher.stop();
    calls[0].done(true);
    EXPECT_EQ(watcher.status().state, ICloudInboxWatcher::StatusCase::off);
    EXPECT_EQ(calls.size(), 1u);
    // Takes the name from the call, so the check does not depend on which of the two files was
    // offered first.
    EXPECT_TRUE(fs::exists(archive() / calls[0].file.filename())) << "the finished import is archived";
    EXPECT_EQ(watcher.lastImport(), now);
}

TEST_F(InboxTest, WithoutICloudDriveTheWatcherIsUnavailableUntilItAppears) {
    fs::remove_all(home.path() / "Library");
    watcher.start();
    EXPECT_EQ(watcher.status().state, ICloudInboxWatcher::StatusCase::iCloudDriveUnavailable);
    EXPECT_FALSE(watcher.isRunning());
    EXPECT_FALSE(fs::exists(inbox()));
    watcher.scan();
    EXPECT_TRUE(calls.empty());

    // Creates only the iCloud Drive folder. start() adds the inbox inside it, but does not create
    // the path when that parent is absent, as the checks above show.
    fs::create_directories(inbox().parent_path());
    watcher.start();
    EXPECT_EQ(watcher.status().state, ICloudInboxWatcher::StatusCase::watching);
    EXPECT_TRUE(fs::is_directory(inbox()));
    EXPECT_TRUE(watcher.isMonitoringFolder());
}

TEST_F(InboxTest, StartWhileRunningChangesNothingAndStopThenStartRunsAfresh) {
    startWatching();
    watcher.start();
    EXPECT_TRUE(watcher.isRunning());
    watcher.stop();
    EXPECT_FALSE(watcher.isRunning());
    EXPECT_FALSE(watcher.isMonitoringFolder());
    EXPECT_EQ(watcher.status().state, ICloudInboxWatcher::StatusCase::off);
    write("A.m4a", 10);
    // Two scans would be enough to import A if an off watcher scanned.
    watcher.scan();
    watcher.scan();
    EXPECT_TRUE(calls.empty()) << "an off watcher does not scan";
    startWatching();
    EXPECT_TRUE(watcher.isMonitoringFolder());
    watcher.scan();
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(InboxTest, SizeRecordsOutliveAStopAndAStart) {
    write("A.m4a", 10);
    startWatching();  // records A
    watcher.stop();
    startWatching();
    EXPECT_EQ(calls.size(), 1u) << "the first scan after the start imports it";
}

TEST_F(InboxTest, AChangeInTheFolderBringsAScanShortlyAfter) {
    write("A.m4a", 10);
    startWatching();  // records A's size
    // B only has to stir the folder. The timer is an hour away, so the scan that sees A for the
    // second time must come from the folder event.
    write("B.m4a", 10);
    EXPECT_TRUE(waitUntil([&] { return calls.size() == 1; })) << "the event's scan imports A";
}

TEST_F(InboxTest, AChangeJustBeforeAStopBringsNoScan) {
    auto slow = environment();
    // Leaves a gap between a change and its scan: 100 ms of events read the change, stop() falls
    // inside the 400 ms, and the 600 ms afterwards outlast them. A scan left pending would import
    // A, whose size is already recorded.
    slow.eventDelay = 400ms;
    // The fixture's own watcher is never started in this test, so any entry in `calls` would come
    // from this one.
    ICloudInboxWatcher delayed(importer(), slow);
    write("A.m4a", 10);
    delayed.start();
    QCoreApplication::processEvents();  // the first scan records A
    write("B.m4a", 10);
    processEventsFor(100ms);  // the change has been read; its scan is due later
    delayed.stop();
    processEventsFor(600ms);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(delayed.status().state, ICloudInboxWatcher::StatusCase::off);
}

TEST(InboxTimer, ScansRepeatOnTheTimer) {
    TemporaryFolder home;
    const fs::path inbox = home.path() / "Library/Mobile Documents/com~apple~CloudDocs/Quorvel";
    fs::create_directories(inbox);
    std::ofstream(inbox / "A.m4a") << "recorded long ago";
    int imports = 0;
    ICloudInboxWatcher::Environment environment;
    environment.homeFolder = home.path();
    environment.scanInterval = 30ms;
    // Keeps folder events from bringing a scan while the test runs, so the second sighting of the
    // file has to come from the 30 ms timer.
    environment.eventDelay = 1h;
    // The file has just been written in real time. A clock running 60 s ahead makes it old enough
    // at once, without a real wait.
    environment.now = [] { return Date::now().addingSeconds(60); };
    ICloudInboxWatcher watcher(
        [&](const fs::path&, std::optional<Date>, std::function<void(bool)> done) {
            ++imports;
            done(true);
        },
        environment);
    watcher.start();
    EXPECT_TRUE(waitUntil([&] { return imports == 1; }));
    // Needs no wait of its own, because done(true) runs inside the importer, right after the count
    // goes up.
    EXPECT_TRUE(fs::exists(inbox / "Imported on Mac/A.m4a"));
}

}  // namespace
}  // namespace quorvel
