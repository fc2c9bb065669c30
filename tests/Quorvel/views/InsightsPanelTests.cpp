#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QQuickItem>
#include <QTest>

#include <unicode/timezone.h>

#include <gtest/gtest.h>

#include "../app/AppModelFixture.hpp"
#include "QmlScene.hpp"
#include "Quorvel/views/ActionItemListModel.hpp"
#include "Quorvel/views/InsightsModel.hpp"

namespace quorvel {
namespace {

using testing::QmlScene;

// 2026-03-03, a Tuesday, at 00:00 UTC.
constexpr double march3 = 1772496000;
constexpr double hour = 3600;

// The stored meeting is the written one, apart from the time of the write.
bool isStored(const std::optional<Meeting>& stored, Meeting written) {
    if (!stored) return false;
    written.updatedAt = stored->updatedAt;
    return *stored == written;
}

std::unique_ptr<icu::TimeZone> zone(const char* name) {
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(name));
}

TEST(ActionItemDueDate, OverdueBeforeTheStartOfTodayInTheUsersZoneUnlessDone) {
    struct Case {
        const char* name;
        const char* zone;
        std::optional<double> due;
        bool done;
        double now;
        bool overdue;
    };
    const Case cases[] = {
        {"earlier today", "UTC", march3 + 1, false, march3 + 10 * hour, false},
        {"the second before today", "UTC", march3 - 1, false, march3 + 10 * hour, true},
        {"done", "UTC", march3 - 1, true, march3 + 10 * hour, false},
        {"no due date", "UTC", std::nullopt, false, march3 + 10 * hour, false},
        // 22:30 UTC is 23:30 in Berlin, after midnight there the day before
        {"yesterday in Berlin", "Europe/Berlin", march3 + 22.5 * hour, false, march3 + 23.5 * hour, true},
        {"today in UTC", "UTC", march3 + 22.5 * hour, false, march3 + 23.5 * hour, false},
    };
    for (const Case& c : cases) {
        ActionItem item;
        item.dueDate = c.due ? std::optional<Date>(Date{*c.due}) : std::nullopt;
        item.isDone = c.done;
        EXPECT_EQ(ActionItemListModel::isOverdue(item, Date{c.now}, *zone(c.zone)), c.overdue) << c.name;
    }
}

TEST(ActionItemDueDate, WeekdayMonthAndDayWithoutYear) {
    EXPECT_EQ(ActionItemListModel::dueDateText(Date{march3 + 10 * hour}, icu::Locale("en_US"), *zone("UTC")),
              "Tue, Mar 3");
    EXPECT_EQ(ActionItemListModel::dueDateText(Date{march3 - hour}, icu::Locale("en_US"), *zone("UTC")), "Mon, Mar 2");
}

// A meeting with insights, shown by the insights panel in a test window; "now" is 2026-03-03 10:00 UTC.
class InsightsPanelTest : public testing::AppModelTest {
protected:
    InsightsPanelTest() {
        auto settings = services();
        settings.now = [] { return Date{march3 + 10 * hour}; };
        make(std::move(settings)).start();
        shown = addMeeting("Shown", Date{1000}, MeetingSource::recorded, true);
        detail.setApp(model.get());
        detail.setMeetingIDText(QString::fromStdString(shown.id.string()));
        insights.setDetail(&detail);
    }

    // Stores the meeting's fields and waits until the panel's data shows them.
    void store(const Meeting& meeting) {
        model->store().update(meeting);
        ASSERT_TRUE(waitFor([&] { return isStored(detail.meeting(), meeting); }));
    }

    void storeInsights(const std::vector<ActionItemDraft>& items, const std::vector<DecisionDraft>& decisions = {}) {
        MeetingInsights written;
        written.summary = "We agreed to ship the beta.";
        written.actionItems = items;
        written.decisions = decisions;
        model->store().saveInsights(shown.id, written, std::nullopt);
        ASSERT_TRUE(waitFor([&] { return detail.actionItems().size() == items.size(); }));
        shown = *detail.meeting();
    }

    QByteArray source(int width = 380) const {
        return "import QtQuick\nimport Quorvel\nWindow { width: " + QByteArray::number(width) +
               "; height: 760\n"
               "    MeetingDetailData { id: shownData; app: App; meetingID: \"" +
               QByteArray::fromStdString(shown.id.string()) +
               "\" }\n"
               "    InsightsPanel { anchors.fill: parent; detail: shownData }\n}\n";
    }

    Meeting shown;
    MeetingDetailData detail;
    InsightsModel insights;
};

TEST_F(InsightsPanelTest, PlaceholdersFollowTheStatus) {
    struct Case {
        ProcessingStatus status;
        std::optional<std::string> summary;
        const char* summaryPlaceholder;
        const char* listPlaceholder;
        const char* decisionsPlaceholder;
    };
    const Case cases[] = {
        {ProcessingStatus::ready, std::nullopt, InsightsModel::noSummary, InsightsModel::noActionItems,
         InsightsModel::noDecisions},
        {ProcessingStatus::ready, "", InsightsModel::noSummary, InsightsModel::noActionItems,
         InsightsModel::noDecisions},
        {ProcessingStatus::summarizing, "", InsightsModel::summaryLater, InsightsModel::waitingForTranscript,
         InsightsModel::waitingForTranscript},
        {ProcessingStatus::transcribing, std::nullopt, InsightsModel::summaryLater, InsightsModel::waitingForTranscript,
         InsightsModel::waitingForTranscript},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(caseName(c.status)) + (c.summary ? " empty summary" : " no summary"));
        Meeting meeting = shown;
        meeting.status = c.status;
        meeting.summary = c.summary;
        store(meeting);
        EXPECT_EQ(insights.summary(), "");
        EXPECT_EQ(insights.summaryPlaceholder(), QString::fromUtf8(c.summaryPlaceholder));
        EXPECT_EQ(insights.decisionsPlaceholder(), QString::fromUtf8(c.decisionsPlaceholder));
        EXPECT_EQ(insights.actionItemsPlaceholder(), QString::fromUtf8(c.listPlaceholder));
    }

    QmlScene scene(source(), model.get());
    EXPECT_FALSE(scene.find("summaryText")->isVisible());
    ASSERT_NE(scene.findText(InsightsModel::summaryLater), nullptr);
    EXPECT_TRUE(scene.findText(InsightsModel::summaryLater)->isVisible());
    EXPECT_TRUE(scene.findText(InsightsModel::waitingForTranscript)->isVisible());
    EXPECT_EQ(scene.find("addToReminders")->isVisible(), false);
    EXPECT_TRUE(scene.find("exportMarkdown")->isVisible());
    EXPECT_EQ(scene.findText("Key Points")->isVisible(), false);
}

TEST_F(InsightsPanelTest, TheOriginIndicatorGivesWayToProgressWhileSummarizing) {
    using Indicator = InsightsModel::OriginIndicator;
    struct Case {
        ProcessingStatus status;
        std::optional<InsightsOrigin> origin;
        Indicator indicator;
    };
    for (const Case c : {Case{ProcessingStatus::summarizing, InsightsOrigin::claude, Indicator::Progress},
                         {ProcessingStatus::summarizing, std::nullopt, Indicator::Progress},
                         {ProcessingStatus::ready, InsightsOrigin::claude, Indicator::Claude},
                         {ProcessingStatus::ready, InsightsOrigin::onDevice, Indicator::OnDevice},
                         {ProcessingStatus::failed, std::nullopt, Indicator::None}}) {
        Meeting meeting = shown;
        meeting.status = c.status;
        meeting.insightsOrigin = c.origin;
        store(meeting);
        EXPECT_EQ(insights.originIndicator(), c.indicator) << caseName(c.status);
    }
}

TEST_F(InsightsPanelTest, TickingAnItemWritesTheStoreAndTheRowShowsWhatItHolds) {
    storeInsights({{"Send the deck", "Anna", std::nullopt, std::nullopt, "by Friday", 30}});
    QmlScene scene(source(), model.get());
    QQuickItem* row = scene.find("actionItem");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->property("dueText").toString(), "by Friday");
    scene.clickAt(row, QPointF(8, 8));
    ASSERT_TRUE(waitFor([&] { return model->store().actionItems(shown.id)[0].isDone; }));
    ASSERT_TRUE(waitFor([&] { return scene.find("actionItem")->property("isDone").toBool(); }));
    // Everything done: the Reminders button depends on the number of items only.
    EXPECT_TRUE(scene.find("addToReminders")->isVisible());
}

// The meeting's items are one Tab stop below the card's title: the arrows move among them, scrolling the
// panel so that the item moved to is in view, Return plays from it and Space marks it done.
TEST_F(InsightsPanelTest, TheKeyboardReachesEveryItemAndScrollsItIntoView) {
    std::vector<ActionItemDraft> items;
    for (int i = 0; i < 16; ++i)
        items.push_back(
            {"Item " + std::to_string(i), std::nullopt, std::nullopt, std::nullopt, std::nullopt, 10.0 + i});
    storeInsights(items);
    QmlScene scene(source(), model.get());
    QQuickItem* list = scene.find("meetingActionItems");
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(scene.tabTo(list));
    const auto current = [&]() -> QQuickItem* { return list->property("currentItem").value<QQuickItem*>(); };
    const auto inWindow = [&](QQuickItem* item) {
        const QRectF area = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        return area.top() >= 0 && area.bottom() <= scene.window().height();
    };
    ASSERT_NE(current(), nullptr);
    EXPECT_EQ(current()->property("text").toString(), "Item 0");
    EXPECT_TRUE(inWindow(current()));
    EXPECT_TRUE(scene.showsFocusRing(current()));
    scene.pressKey(Qt::Key_End);
    ASSERT_EQ(current()->property("text").toString(), "Item 15");
    EXPECT_TRUE(inWindow(current()));
    EXPECT_TRUE(scene.showsFocusRing(current()));
    scene.saveScreenshot("insights-action-items-keyboard");

    scene.pressKey(Qt::Key_Return);
    EXPECT_EQ(model->player()->meetingID(), shown.id);
    EXPECT_TRUE(model->player()->isPlaying());
    EXPECT_EQ(model->player()->currentTime(), 25);
    scene.pressKey(Qt::Key_Up);
    scene.pressKey(Qt::Key_Space);
    ASSERT_TRUE(waitFor([&] {
        for (const ActionItem& item : model->store().actionItems(shown.id))
            if (item.text == "Item 14") return item.isDone;
        return false;
    }));
    EXPECT_TRUE(list->hasActiveFocus());
    // The next Tab leaves the items for the export link below them.
    scene.pressKey(Qt::Key_Tab);
    EXPECT_EQ(scene.focused(), scene.find("exportMarkdown"));
}

TEST_F(InsightsPanelTest, ADueDateBeforeTodayIsRedUnlessDone) {
    storeInsights({{"Overdue", std::nullopt, std::nullopt, Date{march3 - hour}, "yesterday", 10},
                   {"Due today", std::nullopt, std::nullopt, Date{march3 + hour}, std::nullopt, 20}});
    QmlScene scene(source(), model.get());
    const auto rows = scene.findAll("actionItem");
    ASSERT_EQ(rows.size(), 2u);
    // A date wins over the phrase.
    EXPECT_EQ(rows[0]->property("dueText").toString(), "Mon, Mar 2");
    const QImage image = scene.grab();
    const auto redPixels = [&](QQuickItem* row) {
        const QRect area = row->mapRectToScene(QRectF(0, 0, row->width(), row->height())).toRect();
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                count += pixel.red() > 150 && pixel.green() < 90 && pixel.blue() < 90;
            }
        }
        return count;
    };
    EXPECT_GT(redPixels(rows[0]), 10);
    EXPECT_EQ(redPixels(rows[1]), 0);

    model->store().setActionItemDone(detail.actionItems()[0].id, shown.id, true);
    ASSERT_TRUE(waitFor([&] { return scene.findAll("actionItem")[0]->property("isDone").toBool(); }));
    EXPECT_FALSE(scene.findAll("actionItem")[0]->property("isOverdue").toBool());
}

TEST_F(InsightsPanelTest, RemindersAndExportReportThroughTheModelsAlerts) {
    storeInsights({{"Send the deck", "Anna", std::nullopt, std::nullopt, std::nullopt, 30},
                   {"Book the room", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 40}});
    QmlScene scene(source(), model.get());
    scene.click(scene.find("addToReminders"));
    ASSERT_TRUE(waitFor([&] { return model->alertTitle() == AppModel::remindersAddedTitle; }));
    EXPECT_EQ(model->alertMessage(), "2 action items added to your default Reminders list.");
    std::size_t reminders = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root.path() / "calendars" / "personal"))
        reminders += entry.path().extension() == ".ics";
    EXPECT_EQ(reminders, 2u);
    ASSERT_TRUE(waitFor([&] { return scene.findAll("actionItem")[1]->property("inReminders").toBool(); }));

    model->dismissAlert();
    scene.click(scene.find("addToReminders"));
    ASSERT_TRUE(waitFor([&] { return model->alertTitle() == AppModel::alreadyInRemindersTitle; }));

    desktop->saveLocation = root.path() / "files" / "note.md";
    scene.click(scene.find("exportMarkdown"));
    ASSERT_EQ(desktop->saveRequests.size(), 1u);
    EXPECT_EQ(desktop->saveRequests[0].substr(0, desktop->saveRequests[0].find('|')), AppModel::exportNoteTitle);
    EXPECT_TRUE(std::filesystem::exists(root.path() / "files" / "note.md"));
}

TEST_F(InsightsPanelTest, Screenshot) {
    storeInsights(
        {{"Send the beta build to the pilot customers", "Anna", std::nullopt, Date{march3 - 26 * hour}, std::nullopt,
          95},
         {"Book the launch room", "Ben", std::nullopt, std::nullopt, "next week", 140},
         {"Write the release notes", std::nullopt, std::nullopt, Date{march3 + 50 * hour}, std::nullopt, 200}},
        {{"Ship the beta on Friday", 60}});
    Meeting meeting = shown;
    meeting.summary = "The team agreed to ship the beta on Friday and to invite the pilot customers first.";
    meeting.keyPoints = {{"Beta is feature complete", 20}, {"Pilot customers get it first", 80}};
    meeting.topics = {"Beta launch", "Pilot customers", "Release notes", "Room booking"};
    meeting.insightsOrigin = InsightsOrigin::claude;
    meeting.insightsNote = "Written from the transcript text only.";
    store(meeting);
    Meeting onDevice = addMeeting("On the device", Date{3000});
    onDevice.summary = "A short check-in.";
    onDevice.insightsOrigin = InsightsOrigin::onDevice;
    model->store().update(onDevice);
    ASSERT_TRUE(waitFor([&] { return isStored(model->meeting(onDevice.id), onDevice); }));

    QmlScene scene(
        "import QtQuick\nimport Quorvel\nWindow { width: 760; height: 760; color: \"#ffffff\"\n"
        "  MeetingDetailData { id: first; app: App; meetingID: \"" +
            QByteArray::fromStdString(shown.id.string()) +
            "\" }\n"
            "  MeetingDetailData { id: second; app: App; meetingID: \"" +
            QByteArray::fromStdString(onDevice.id.string()) +
            "\" }\n"
            "  Row { anchors.fill: parent; spacing: 0\n"
            "    InsightsPanel { width: 380; height: parent.height; detail: first }\n"
            "    InsightsPanel { width: 380; height: parent.height; detail: second } }\n}\n",
        model.get());
    EXPECT_NE(scene.findText("Claude"), nullptr);
    EXPECT_NE(scene.findText("On-device"), nullptr);
    EXPECT_NE(scene.findText("Pilot customers"), nullptr);
    scene.saveScreenshot("insights-badges-topics-overdue");
}

}  // namespace
}  // namespace quorvel
