// The user's actions on a disk whose every sync takes a second: the GUI thread makes none, its event
// loop answers within 300 ms (well above a loaded machine's scheduling, well below one sync), and the
// window has the new state at once.
#include <QSignalSpy>

#include "AppModelFixture.hpp"
#include "EventLoopWatch.hpp"
#include "support/SlowDisk.hpp"

namespace quorvel {
namespace {

using testing::AppModelTest;
using testing::EventLoopWatch;
using testing::SlowDisk;
using namespace std::chrono_literals;

constexpr qint64 longestSilence = 300;

class AppModelSlowDiskTest : public AppModelTest {};

TEST_F(AppModelSlowDiskTest, TheFirstStartOnANewLibraryWaitsForNoSync) {
    SlowDisk disk;
    QElapsedTimer starting;
    starting.start();
    make().start();
    EXPECT_EQ(disk.mainThreadSyncs(), 0);
    EXPECT_LT(starting.elapsed(), 1000);
    EXPECT_TRUE(model->meetings().empty());
    EXPECT_FALSE(model->startupError().has_value());
}

TEST_F(AppModelSlowDiskTest, EditsWaitForNoSyncAndShowAtOnce) {
    make().start();
    const Meeting meeting = addMeeting("Roadmap review", Date(1743422400), MeetingSource::recorded, true);
    addTranscript(meeting, {"Dana will send the launch plan by Friday."});
    MeetingInsights insights;
    insights.summary = "Plans.";
    insights.origin = InsightsOrigin::claude;  // so that no rewrite of the insights follows the rename
    insights.actionItems.push_back({"Send the launch plan", "Dana", "A", {}, {}, 0});
    model->store().saveInsights(meeting.id, insights, std::nullopt);
    model->reloadLibrary();
    const Uuid itemID = model->store().actionItems(meeting.id).front().id;

    SlowDisk disk;
    EventLoopWatch watch;
    const struct {
        const char* name;
        std::function<void()> action;
        std::function<bool()> shown;
    } actions[] = {
        {"a title", [&] { model->rename(meeting.id, "Launch review"); },
         [&] { return model->meeting(meeting.id)->title == "Launch review"; }},
        {"Reminders", [&] { model->addToReminders(meeting.id); },
         [&] { return model->alert() && model->alert()->title == AppModel::remindersAddedTitle; }},
        {"an action item", [&] { model->setActionItemDone(itemID, meeting.id, true); },
         [&] { return model->store().actionItems(meeting.id).front().isDone; }},
        {"a speaker", [&] { model->renameSpeaker(meeting.id, "A", "Dana"); },
         [&] { return model->store().speakers(meeting.id).front().name == "Dana"; }},
        {"a setting", [&] { model->settings()->setRecordSystemAudio(false); },
         [&] { return !model->settings()->recordSystemAudio(); }},
        {"a delete", [&] { model->deleteMeeting(meeting.id); }, [&] { return model->meetings().empty(); }},
    };
    for (const auto& action : actions) {
        bool shownAtOnce = false;
        const qint64 longest = watch.during([&] {
            action.action();
            // The views hear of the change from the event loop's next turn.
            QCoreApplication::processEvents();
            shownAtOnce = action.shown();
        });
        EXPECT_EQ(disk.mainThreadSyncs(), 0) << action.name;
        EXPECT_LT(longest, longestSilence) << action.name;
        // Reminders are told once they are on the disk, each with syncs of its own.
        if (std::string(action.name) == "Reminders") {
            EXPECT_TRUE(QTest::qWaitFor(action.shown, 30000))
                << (model->alert() ? model->alert()->title + ": " + model->alert()->message : "no alert");
        } else {
            EXPECT_TRUE(shownAtOnce) << action.name;
        }
        RecordProperty(std::string("longest silence after ") + action.name + " (ms)", int(longest));
    }
    EXPECT_FALSE(std::filesystem::exists(library() / meeting.audioFile));

    // What the window showed is what the next start finds.
    model->finishWrites();
    make();
    EXPECT_TRUE(model->meetings().empty());
    EXPECT_FALSE(model->settings()->recordSystemAudio());
}

}  // namespace
}  // namespace quorvel
