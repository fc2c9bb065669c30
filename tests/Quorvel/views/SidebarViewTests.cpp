/*
 * Checks the sidebar at two levels: the functions behind its rows, counts and status texts are
 * called directly with hand-made input, then the whole view runs over an app model and is clicked.
 * The fixture builds that model around a fake hub and a gate that can stop the loading of speech
 * models midway, so a test can look at unfinished work for as long as it needs. Tests change the
 * store or a service, reload the library when meetings changed, let an open scene settle, and then
 * read items by object name.
 */
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "../app/AppModelFixture.hpp"
#include "QmlScene.hpp"
#include "Quorvel/views/SidebarModel.hpp"
#include "Quorvel/views/SidebarStatusModel.hpp"
#include "tests/Quorvel/speech/SpeechFakes.hpp"

namespace quorvel {
namespace {

using testing::QmlScene;

// Sets the fields that the counts and status texts are tested on and leaves the rest at their
// defaults. The random id keeps meetings apart in the map of open items.
Meeting meetingFrom(MeetingSource source, ProcessingStatus status = ProcessingStatus::ready) {
    Meeting meeting;
    meeting.id = Uuid::random();
    meeting.source = source;
    meeting.status = status;
    return meeting;
}

// The table is compared with rows() index by index, so the order of the rows is checked along with
// their content.
TEST(SidebarModelRows, LibraryThenToolsWithTheirSymbolsAndTheAskIdentifier) {
    const auto& rows = SidebarModel::rows();
    // Has to stop the test on a mismatch, because a seventh row would make the loop read past the
    // end of the table.
    ASSERT_EQ(rows.size(), 6u);
    const char* expected[][4] = {
        {"Library", "All Meetings", "rectangle.stack", "allMeetings"},
        {"Library", "Recorded on This Computer", "record.circle", "source.recorded"},
        {"Library", "From iPhone", "iphone", "source.iphone"},
        {"Library", "Imported", "square.and.arrow.down", "source.imported"},
        {"Tools", "Ask", "bubble.left.and.text.bubble.right", "ask"},
        {"Tools", "Action Items", "checklist", "actionItems"},
    };
    for (std::size_t index = 0; index < rows.size(); ++index) {
        EXPECT_EQ(rows[index].section, expected[index][0]);
        EXPECT_EQ(rows[index].title, expected[index][1]);
        EXPECT_EQ(rows[index].symbol, expected[index][2]);
        EXPECT_EQ(rows[index].item.name(), expected[index][3]);
        // Index 4 is Ask, the one row with an identifier of its own. The fixture finds the others
        // by sidebarRow. and the item's name.
        EXPECT_EQ(rows[index].identifier, index == 4 ? "sidebarAsk" : "");
    }
}

// Two imported meetings and one sample make 3 for both Imported and All Meetings. The action items
// row adds up the map's values instead of counting meetings: 2 + 3 = 5.
TEST(SidebarModelCounts, SampleMeetingsCountAsImportedAndOpenItemsAreSummed) {
    const std::vector<Meeting> meetings{meetingFrom(MeetingSource::imported), meetingFrom(MeetingSource::sample),
                                        meetingFrom(MeetingSource::imported)};
    // Leaving out the second argument stands for a library without open items.
    const auto count = [&](const SidebarItem& item, const std::unordered_map<Uuid, int>& open = {}) {
        return SidebarModel::count(item, meetings, open);
    };
    EXPECT_EQ(count(SidebarItem::forSource(MeetingSource::imported)), 3);
    EXPECT_EQ(count(SidebarItem::allMeetings()), 3);
    EXPECT_EQ(count(SidebarItem::forSource(MeetingSource::recorded)), 0);
    EXPECT_EQ(count(SidebarItem::forSource(MeetingSource::iphone)), 0);
    EXPECT_EQ(count(SidebarItem::actionItems()), 0);
    EXPECT_EQ(count(SidebarItem::actionItems(), {{meetings[0].id, 2}, {meetings[2].id, 3}}), 5);
    // Ask stays at zero even when there are open items to count.
    EXPECT_EQ(count(SidebarItem::ask(), {{meetings[0].id, 2}}), 0);
    EXPECT_EQ(SidebarModel::count(SidebarItem::allMeetings(), {}, {}), 0);
}

// Progress below 0 shows as 0% and above 1 as 100%, and 0.925 is cut to 92% where rounding would
// give 93%. NaN and positive infinity both show 0%, so a broken value doesn't look like finished
// work.
TEST(SidebarStatusTexts, PercentageIsTruncatedAndBounded) {
    struct Case {
        double progress;
        const char* text;
    };
    for (const Case c : {Case{0, "0% · stays on this computer"},
                         {1, "100% · stays on this computer"},
                         {0.925, "92% · stays on this computer"},
                         {-0.5, "0% · stays on this computer"},
                         {3, "100% · stays on this computer"},
                         {std::numeric_limits<double>::quiet_NaN(), "0% · stays on this computer"},
                         {std::numeric_limits<double>::infinity(), "0% · stays on this computer"}}) {
        EXPECT_EQ(SidebarStatusModel::percentText(c.progress).toStdString(), c.text) << c.progress;
    }
}

// Queued, ready and failed meetings are passed over, so a queued one at the front doesn't hide the
// transcribing one behind it. Of two at work the first in the list wins, which gives summarizing
// over indexing in the second case.
TEST(SidebarStatusTexts, ProcessingShowsTheFirstMeetingAtWorkNotTheQueue) {
    using S = ProcessingStatus;
    // Makes one meeting per status in the given order, since that order decides the result.
    const auto of = [](std::initializer_list<S> statuses) {
        std::vector<Meeting> meetings;
        for (const S status : statuses) meetings.push_back(meetingFrom(MeetingSource::recorded, status));
        return SidebarStatusModel::processingText(meetings).toStdString();
    };
    EXPECT_EQ(of({S::queued, S::transcribing}), "Transcribing…");
    EXPECT_EQ(of({S::ready, S::summarizing, S::indexing}), "Writing summary…");
    EXPECT_EQ(of({S::waitingForModels}), "Waiting for speech models…");
    EXPECT_EQ(of({S::identifyingSpeakers}), "Identifying speakers…");
    EXPECT_EQ(of({S::failed, S::indexing}), "Indexing for search…");
    EXPECT_EQ(of({S::queued, S::ready, S::failed}), "");
    EXPECT_EQ(of({}), "");
}

// Whole labels are compared, so a wrong symbol fails as surely as a wrong title. An off watcher
// gives an empty label, and the watching one carries the inbox path as its last text.
TEST(SidebarStatusTexts, InboxLabelByWatcherStatus) {
    using Case = ICloudInboxWatcher::StatusCase;
    using Label = SidebarStatusModel::InboxLabel;
    const std::filesystem::path inbox = "/home/dana/Library/Mobile Documents/com~apple~CloudDocs/Quorvel";
    EXPECT_EQ(SidebarStatusModel::inboxLabel({Case::off, {}}, inbox), Label{});
    // The extra parentheses around the label keep the macro from splitting the braced list at its
    // commas.
    EXPECT_EQ(SidebarStatusModel::inboxLabel({Case::iCloudDriveUnavailable, {}}, inbox),
              (Label{"iCloud Drive is off", "icloud.slash",
                     "Set up iCloud Drive on this computer to receive recordings from the iPhone app."}));
    EXPECT_EQ(SidebarStatusModel::inboxLabel({Case::watching, {}}, inbox),
              (Label{"Watching iPhone uploads", "icloud", QString::fromStdString(inbox.string())}));
    // The file name contains markup, and the label must carry it through unchanged.
    EXPECT_EQ(SidebarStatusModel::inboxLabel({Case::importing, "Standup <b>.m4a"}, inbox),
              (Label{"Importing Standup <b>.m4a", "icloud.and.arrow.down", {}}));
}

// The fixed height of 560 matters to the stacking test, which checks that the lowest status block
// ends inside the window.
constexpr const char* sidebarScene = R"(
import QtQuick
import Quorvel
Window {
    width: 215; height: 560
    SidebarView { anchors.fill: parent }
})";

// The sidebar over a model whose speech models come from a fake hub and load fake components.
class SidebarViewTest : public testing::AppModelTest {
protected:
    // The hub gets its models before the app model is made. The usual services are kept except for
    // the speech backends, which use the hub's address and follow the script.
    SidebarViewTest() {
        testing::hostFixtureModels(hub);
        auto withHub = services();
        withHub.speech = testing::scriptedBackends(script, hub.server.baseUrl());
        make(std::move(withHub));
    }
    // A destructor's body runs before the members and the base class are destroyed, so the gate
    // opens while the model still exists.
    ~SidebarViewTest() override {
        // A preparation still held would keep the engine from stopping.
        gate->open();
    }

    // A missing item reads as an empty string, so a failed lookup ends in a text mismatch and not
    // a crash. A check against an empty text can't tell the two apart.
    static QString text(QQuickItem* item) { return item ? item->property("text").toString() : QString(); }
    // False covers a missing item as well as a hidden one.
    static bool shows(QQuickItem* item) { return item != nullptr && item->isVisible(); }
    // The badge of the row for `selection`, or null when the row is missing.
    QQuickItem* badge(QmlScene& scene, const QString& selection) const {
        // Ask has its own object name; the others are built from the selection, as in
        // sidebarRow.source.imported.
        QQuickItem* row = scene.find(selection == "ask" ? QStringLiteral("sidebarAsk") : "sidebarRow." + selection);
        if (row == nullptr) return nullptr;
        // Badges share one object name across the rows, so the search stays among this row's
        // direct children.
        for (QQuickItem* child : row->childItems())
            if (child->objectName() == "sidebarBadge") return child;
        return nullptr;
    }
    // No row, no badge and a hidden badge all give an empty string. A test that has to tell them
    // apart also asks badge().
    QString badgeText(QmlScene& scene, const QString& selection) const {
        QQuickItem* found = badge(scene, selection);
        if (found == nullptr || !found->isVisible()) return {};
        // The number is in the badge's first child. value(0) gives null when there is none, and
        // text() accepts that.
        return text(found->childItems().value(0));
    }
    // Goes through all the rows and doesn't stop at the first match, so comparing the result with
    // a single name also proves that no second row is lit.
    std::vector<QString> highlightedRows(QmlScene& scene) const {
        std::vector<QString> rows;
        for (const auto& row : SidebarModel::rows()) {
            const QString selection = QString::fromStdString(row.item.name());
            QQuickItem* item =
                scene.find(row.identifier.empty() ? "sidebarRow." + selection : QString::fromStdString(row.identifier));
            // The empty list stands in for a row that isn't in the scene, which then adds nothing.
            for (QQuickItem* child : item ? item->childItems() : QList<QQuickItem*>{})
                if (child->objectName() == "sidebarRowHighlight" && child->isVisible()) rows.push_back(selection);
        }
        return rows;
    }
    // Writes to the store alone; the tests call reloadLibrary() afterwards so that the sidebar
    // takes up the change.
    void setStatus(const Meeting& meeting, ProcessingStatus status) {
        model->store().updateStatus(meeting.id, status, 0, std::nullopt);
    }
    // The items are identical because the badge depends on their number and not on their content.
    void addOpenItems(const Meeting& meeting, int count) {
        MeetingInsights insights;
        for (int index = 0; index < count; ++index) insights.actionItems.push_back({"Item", "Dana", "A", {}, {}, 0});
        model->store().saveInsights(meeting.id, insights, std::nullopt);
    }
    void watchInbox() {
        // The folder must exist before start(): a watcher started without it reports that the
        // drive is unavailable.
        std::filesystem::create_directories(root.path() / "home" / "Library" / "Mobile Documents" /
                                            "com~apple~CloudDocs");
        model->inbox()->start();
    }
    // Holds the models' preparation at the loading step, where it reports its progress.
    bool holdPreparation() {
        // Set before the preparation begins, or the load could run past the point where it should
        // be held.
        script->loadGate = gate;
        model->settings()->setSpeechModel(SpeechModelChoice::compact);  // the variant the hub serves
        model->speech()->prepareInBackground();
        // Reaching the gate and publishing the step are separate events, so both are awaited. A
        // false result means that the hold failed, and the tests assert on it.
        return gate->waitUntilReached() &&
               waitFor([&] { return model->speech()->state().text.starts_with("Preparing"); });
    }

    testing::FakeHub hub;
    // Shared with the fake backends, so holdPreparation() can still change how they load after the
    // model has been made.
    std::shared_ptr<testing::SpeechScript> script = std::make_shared<testing::SpeechScript>();
    // Takes effect once holdPreparation() has put it into the script.
    std::shared_ptr<testing::Gate> gate = std::make_shared<testing::Gate>();
};

TEST_F(SidebarViewTest, BadgesCountAllLoadedMeetingsAndHideZero) {
    const auto first = addMeeting("Imported one", Date{100}, MeetingSource::imported);
    const auto second = addMeeting("Imported two", Date{200}, MeetingSource::imported);
    addMeeting("Sample", Date{300}, MeetingSource::sample);
    model->reloadLibrary();
    // The list's scope and search do not change the numbers.
    model->setSidebarSelection(SidebarItem::forSource(MeetingSource::iphone));
    model->setSearchText("nothing like this");
    QmlScene scene(sidebarScene, model.get());

    // Two imported meetings and the sample make 3.
    EXPECT_EQ(badgeText(scene, "source.imported"), "3");
    EXPECT_EQ(badgeText(scene, "allMeetings"), "3");
    EXPECT_EQ(badgeText(scene, "source.recorded"), "");
    EXPECT_EQ(badgeText(scene, "source.iphone"), "");
    EXPECT_EQ(badgeText(scene, "actionItems"), "");
    // The badge item is there, so the empty text above means a hidden badge and not a missing row.
    EXPECT_NE(badge(scene, "source.recorded"), nullptr);

    // 2 and 3 open items on two meetings make the 5 expected below, and the scene that is already
    // open must pick them up after the reload.
    addOpenItems(first, 2);
    addOpenItems(second, 3);
    model->reloadLibrary();
    scene.settle();
    EXPECT_EQ(badgeText(scene, "actionItems"), "5");
    EXPECT_EQ(badgeText(scene, "ask"), "");
}

// The model's selection and the lit row are checked side by side after the clicks, so one can't
// move without the other.
TEST_F(SidebarViewTest, OneOptionalSelectionFollowsClicks) {
    QmlScene scene(sidebarScene, model.get());
    EXPECT_EQ(highlightedRows(scene), std::vector<QString>{"allMeetings"});

    scene.click(scene.find("sidebarAsk"));
    EXPECT_EQ(model->sidebarSelection(), SidebarItem::ask());
    EXPECT_EQ(highlightedRows(scene), std::vector<QString>{"ask"});

    scene.click(scene.find("sidebarRow.source.imported"));
    EXPECT_EQ(model->sidebarSelection(), SidebarItem::forSource(MeetingSource::imported));
    EXPECT_EQ(highlightedRows(scene), std::vector<QString>{"source.imported"});

    // Ctrl-clicking the selected row clears the selection.
    scene.click(scene.find("sidebarRow.source.imported"), Qt::ControlModifier);
    EXPECT_EQ(model->sidebarSelection(), std::nullopt);
    EXPECT_TRUE(highlightedRows(scene).empty());

    // With nothing selected, the same modifier picks a row instead of clearing it.
    scene.click(scene.find("sidebarRow.actionItems"), Qt::ControlModifier);
    EXPECT_EQ(model->sidebarSelection(), SidebarItem::actionItems());
}

TEST_F(SidebarViewTest, ModelsBlockShowsProgressThenGoesOnceReady) {
    QmlScene scene(sidebarScene, model.get());
    // Nothing is shown before a preparation has been asked for.
    EXPECT_FALSE(shows(scene.find("modelDownloadStatus")));
    EXPECT_FALSE(shows(scene.find("modelFailure")));

    ASSERT_TRUE(holdPreparation());
    scene.settle();
    EXPECT_TRUE(shows(scene.find("modelDownloadStatus")));
    EXPECT_EQ(text(scene.find("modelStepText")), "Preparing models for this computer");
    // The held step stands at 0.92: the label shows it as a whole percentage, while the bar keeps
    // the fraction.
    EXPECT_EQ(text(scene.find("modelPercentText")), "92% · stays on this computer");
    EXPECT_NEAR(scene.find("modelProgressBar")->property("value").toDouble(), 0.92, 1e-9);
    EXPECT_FALSE(shows(scene.find("modelFailure")));

    // Lets the held load run on to its end.
    gate->open();
    ASSERT_TRUE(waitFor([&] { return model->speech()->state() == SpeechModels::State::ready(); }));
    scene.settle();
    EXPECT_FALSE(shows(scene.find("modelDownloadStatus")));
    EXPECT_FALSE(shows(scene.find("modelFailure")));
}

TEST_F(SidebarViewTest, FailedModelsOfferTryAgain) {
    // Builds the model again with the default services in place of the fake hub, so the download
    // fails.
    auto unreachable = services();
    make(std::move(unreachable));
    model->speech()->prepareInBackground();
    ASSERT_TRUE(waitFor([&] { return model->speech()->state().kind == SpeechModels::State::Case::failed; }));
    // Made after the failure, so the view has to show a state that it didn't see arrive.
    QmlScene scene(sidebarScene, model.get());

    EXPECT_TRUE(shows(scene.find("modelFailure")));
    EXPECT_FALSE(shows(scene.find("modelDownloadStatus")));
    EXPECT_EQ(text(scene.find("modelFailureTitle")), "Speech model unavailable");
    EXPECT_EQ(text(scene.find("modelFailureMessage")), QString::fromStdString(model->speech()->state().text));
    EXPECT_EQ(text(scene.find("tryAgainButton")), "Try Again");

    // While the retry runs the progress block stands in for the failure, with the step it is at.
    std::vector<bool> progressShown;
    std::vector<QString> steps;
    // The status area hears of each state first, so the scene already shows it here.
    QObject::connect(model->speech(), &SpeechModels::stateChanged, [&] {
        // Counts as progress only while the failure block is hidden, so both blocks on screen at
        // once would record false.
        progressShown.push_back(shows(scene.find("modelDownloadStatus")) && !shows(scene.find("modelFailure")));
        if (progressShown.back()) {
            // Steps are recorded just for changes that the view shows as progress, which makes the
            // first entry the step seen first.
            steps.push_back(text(scene.find("modelStepText")));
            scene.saveScreenshot("sidebar-trying-again");
        }
    });
    // The clock starts before the click, so the span covers the whole attempt.
    const auto clicked = std::chrono::steady_clock::now();
    scene.click(scene.find("tryAgainButton"));
    // The hub is still unreachable: the retry fails again and the failure comes back, but only
    // after the attempt has been seen.
    ASSERT_TRUE(waitFor([&] { return !model->speech()->isPreparing(); }));
    EXPECT_GE(std::chrono::steady_clock::now() - clicked,
              SpeechModels::shortestFailedAttempt - std::chrono::milliseconds(10));
    scene.settle();
    EXPECT_TRUE(shows(scene.find("modelFailure")));
    // One true entry is enough, because the last change brings the failure back and records false.
    EXPECT_NE(std::find(progressShown.begin(), progressShown.end(), true), progressShown.end());
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.front(), "Downloading speech model");
}

// The newer meeting waits in the queue while the older one is transcribing, and the row must name
// the older one's step.
TEST_F(SidebarViewTest, ProcessingRowNamesTheMeetingAtWork) {
    const auto older = addMeeting("Older", Date{100});
    const auto newer = addMeeting("Newer", Date{200});
    setStatus(newer, ProcessingStatus::queued);
    setStatus(older, ProcessingStatus::transcribing);
    model->reloadLibrary();
    QmlScene scene(sidebarScene, model.get());
    EXPECT_TRUE(shows(scene.find("processingRow")));
    EXPECT_EQ(text(scene.find("processingText")), "Transcribing…");

    // This leaves one failed and one queued meeting. Neither is at work, so the row goes away.
    setStatus(older, ProcessingStatus::failed);
    model->reloadLibrary();
    scene.settle();
    EXPECT_FALSE(shows(scene.find("processingRow")));
}

TEST_F(SidebarViewTest, InboxRowByWatcherStatus) {
    QmlScene scene(sidebarScene, model.get());
    EXPECT_FALSE(shows(scene.find("inboxRow")));

    // No drive folder exists yet, so the start ends in the unavailable status, and the row shows
    // that as a notice.
    model->inbox()->start();
    scene.settle();
    EXPECT_TRUE(shows(scene.find("inboxRow")));
    EXPECT_EQ(text(scene.find("inboxText")), "iCloud Drive is off");
    // Stopped first, so that watchInbox() starts the watcher again with the folder in place.
    model->inbox()->stop();

    watchInbox();
    scene.settle();
    EXPECT_EQ(text(scene.find("inboxText")), "Watching iPhone uploads");

    model->inbox()->stop();
    scene.settle();
    EXPECT_FALSE(shows(scene.find("inboxRow")));
}

// Every block at once, in order: models, processing, inbox.
TEST_F(SidebarViewTest, StatusBlocksStackInOrder) {
    // Each block has its own cause: the held preparation, the waiting meeting and the watched
    // inbox. They are in place before the scene is built, so its first layout has to fit them
    // together.
    const auto waiting = addMeeting("Waiting", Date{100});
    setStatus(waiting, ProcessingStatus::waitingForModels);
    addMeeting("Imported", Date{50}, MeetingSource::imported);
    model->reloadLibrary();
    watchInbox();
    ASSERT_TRUE(holdPreparation());
    QmlScene scene(sidebarScene, model.get());

    QQuickItem* models = scene.find("modelDownloadStatus");
    QQuickItem* processing = scene.find("processingRow");
    QQuickItem* inbox = scene.find("inboxRow");
    // The positions below are read through these pointers, so a missing or hidden block has to end
    // the test here.
    ASSERT_TRUE(shows(models) && shows(processing) && shows(inbox));
    EXPECT_EQ(text(scene.find("processingText")), "Waiting for speech models…");
    // A block's bottom edge must lie strictly above the next one's top, so blocks that merely
    // touch fail as well.
    EXPECT_LT(models->y() + models->height(), processing->y());
    EXPECT_LT(processing->y() + processing->height(), inbox->y());
    // y() is relative to the parent, so the bottom edge is mapped to the scene before it is
    // compared with the window's height.
    EXPECT_LE(inbox->mapToScene({0, inbox->height()}).y(), scene.window().height());
    scene.saveScreenshot("sidebar-working");
}

TEST_F(SidebarViewTest, FailedModelsWithProcessingAndInbox) {
    // The default services make the preparation fail. The meeting, the inbox and the preparation
    // come after make(), so they are set up on the model that the scene is given.
    auto unreachable = services();
    make(std::move(unreachable));
    const auto meeting = addMeeting("Weekly sync", Date{100});
    setStatus(meeting, ProcessingStatus::summarizing);
    model->reloadLibrary();
    watchInbox();
    model->speech()->prepareInBackground();
    ASSERT_TRUE(waitFor([&] { return model->speech()->state().kind == SpeechModels::State::Case::failed; }));
    QmlScene scene(sidebarScene, model.get());
    // The contrast check can pass without a block that isn't shown, so the presence of the three
    // is asserted first.
    ASSERT_TRUE(shows(scene.find("modelFailure")) && shows(scene.find("processingRow")) &&
                shows(scene.find("inboxRow")));
    const QStringList low = scene.lowContrastTexts();
    EXPECT_TRUE(low.isEmpty()) << low.join(" | ").toStdString();
    scene.saveScreenshot("sidebar-failed");
}

// The status area's texts, the small grey ones included, read against the sidebar's tint: the section
// titles and counts, the models' progress, the meeting at work and the inbox's notice.
TEST_F(SidebarViewTest, StatusTextsStandOutFromTheSidebar) {
    const auto waiting = addMeeting("Waiting", Date{100});
    setStatus(waiting, ProcessingStatus::waitingForModels);
    model->reloadLibrary();
    // Started without the drive folder, unlike watchInbox(), to bring up the notice that the drive
    // is off.
    model->inbox()->start();
    // The held preparation keeps the progress texts on screen while their contrast is measured.
    ASSERT_TRUE(holdPreparation());
    QmlScene scene(sidebarScene, model.get());
    ASSERT_TRUE(shows(scene.find("modelDownloadStatus")) && shows(scene.find("inboxRow")));
    EXPECT_EQ(text(scene.find("inboxText")), "iCloud Drive is off");
    const QStringList low = scene.lowContrastTexts();
    // The joined list names the texts that fail, so one run reports them together.
    EXPECT_TRUE(low.isEmpty()) << low.join(" | ").toStdString();
    scene.saveScreenshot("sidebar-status-contrast");
}

}  // namespace
}  // namespace quorvel
