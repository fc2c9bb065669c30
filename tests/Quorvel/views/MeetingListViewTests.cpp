/*
 * Checks how a list of meetings is grouped into day sections, worded row by row and handled on
 * screen. The first tests call the grouping and the search switch directly; the next write
 * meetings to a store, reload the model and read the rows through a list model; the last load the
 * QML view in a window and drive it by mouse and keyboard. The fixtures build on each other, and a
 * clock held at one instant keeps the day titles the same whenever the tests run. A meeting
 * written to the store has to be followed by a reload, or by a wait on a started model, before its
 * row is checked.
 */
#include <cmath>
#include <functional>
#include <limits>

#include <QAbstractItemModel>
#include <QFont>
#include <QQuickWindow>
#include <QTextLayout>

#include <gtest/gtest.h>

#include "../app/AppModelFixture.hpp"
#include "QmlScene.hpp"
#include "support/IcuDefaults.hpp"
#include "Quorvel/views/DaySection.hpp"
#include "Quorvel/views/MeetingListModel.hpp"

namespace quorvel {
namespace {

using testing::QmlScene;

// Ages are written in seconds because Date::addingSeconds takes them, so three days is 3 * day, or
// 259,200.
constexpr double hour = 3600;
constexpr double day = 24 * hour;
// Saturday 19 December 2026, 15:00 UTC.
const Date now{1'797'692'400};

// ICU hands over a zone that the caller must delete, hence the unique_ptr. A name ICU does not
// know gives a zone that behaves like GMT instead of null, so a misspelt name would not fail here
// but would quietly test UTC.
std::unique_ptr<icu::TimeZone> zone(const char* name) {
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(name));
}

// Today and Yesterday follow the calendar day in the given zone, while the past week is measured
// back from the exact time of now. The two rules meet different edges, so each edge is tried a
// second apart or right on it.
TEST(DaySections, TitlesByDaySeenFromNow) {
    const auto utc = zone("UTC");
    const DaySections days(now, *utc);
    struct Case {
        const char* name;
        // Counts backwards from now; a negative value is a time still to come.
        double secondsAgo;
        const char* title;
    };
    // With now at 15:00, 15 hours less a second ago is 00:00:01 today, and 39 hours ago is
    // 00:00:00 yesterday. Seven days less a second is still in the past week, but exactly seven
    // days, 12 December at 15:00, already takes its month's title. A date tomorrow is neither
    // today nor yesterday and less than a week old, so it falls under Past 7 Days.
    for (const Case c : {Case{"a minute ago", 60, "Today"},
                         {"just after midnight", 15 * hour - 1, "Today"},
                         {"yesterday evening", 18 * hour, "Yesterday"},
                         {"yesterday's first second", 39 * hour, "Yesterday"},
                         {"three days ago", 3 * day, "Past 7 Days"},
                         {"just under a week", 7 * day - 1, "Past 7 Days"},
                         {"exactly a week ago", 7 * day, "December 2026"},
                         {"ten days ago, this month", 10 * day, "December 2026"},
                         {"last month", 30 * day, "November 2026"},
                         {"later today", -hour, "Today"},
                         {"tomorrow", -day, "Past 7 Days"}}) {
        EXPECT_EQ(days.title(now.addingSeconds(-c.secondsAgo)), c.title) << c.name;
    }
    // Four in the morning in UTC is still yesterday evening in New York.
    const auto newYork = zone("America/New_York");
    // Eleven hours before now is 04:00 UTC on the 19th, which is 23:00 on the 18th in New York.
    // The same instant therefore changes section with the zone alone.
    EXPECT_EQ(DaySections(now, *newYork).title(now.addingSeconds(-11 * hour)), "Yesterday");
    EXPECT_EQ(DaySections(now, *utc).title(now.addingSeconds(-11 * hour)), "Today");
}

// A section stands where its first meeting stands, and later meetings with the same title join it
// there. The meeting planned in two days opens Past 7 Days, so that section comes before Today
// although the rest of its meetings are older than this morning's.
TEST(DaySections, AFutureMeetingPutsThePastWeekAboveToday) {
    const auto utc = zone("UTC");
    const auto meetingAt = [](const char* title, double secondsAgo) {
        Meeting meeting;
        meeting.title = title;
        meeting.date = now.addingSeconds(-secondsAgo);
        return meeting;
    };
    // Newest first, as the library keeps them.
    const std::vector<Meeting> meetings{meetingAt("planned", -2 * day), meetingAt("this morning", 5 * hour),
                                        meetingAt("Wednesday", 3 * day), meetingAt("early December", 12 * day),
                                        meetingAt("Tuesday", 4 * day)};
    // Tuesday's meeting comes after the one from early December, yet it has to land in the Past 7
    // Days section opened by the first meeting. Starting a new section at each change of title
    // would give five sections here instead of three.
    const auto sections = DaySections(now, *utc).group(meetings);
    // Reduces the sections to titles, so that one comparison covers the order of the sections, the
    // order of the meetings inside them and which meeting went where.
    std::vector<std::pair<std::string, std::vector<std::string>>> shape;
    for (const auto& section : sections) {
        shape.push_back({section.title, {}});
        for (const auto& meeting : section.meetings) shape.back().second.push_back(meeting.title);
    }
    EXPECT_EQ(shape, (decltype(shape){{"Past 7 Days", {"planned", "Wednesday", "Tuesday"}},
                                      {"Today", {"this morning"}},
                                      {"December 2026", {"early December"}}}));
}

// A line feed is not trimmed like a space or a tab, so it switches to the results. Spaces around a
// word do not hide the word.
TEST(MeetingListSwitch, OnlySpacesAndTabsCountAsNoSearch) {
    for (const auto& [text, results] : std::initializer_list<std::pair<const char*, bool>>{
             {"", false}, {"   ", false}, {" \t ", false}, {"a", true}, {"\n", true}, {"  plan ", true}}) {
        EXPECT_EQ(MeetingListModel::showsResults(QString::fromUtf8(text)), results) << '"' << text << '"';
    }
}

class MeetingListTest : public testing::AppModelTest {
protected:
    // The clock is replaced before make builds the model, so that ages and section titles are
    // counted from the fixed now. The list gets its model last, since there is none to give it
    // before make has run.
    MeetingListTest() {
        // The local variable hides the method of the same name, so the call needs this->.
        auto services = this->services();
        services.now = [] { return now; };
        make(std::move(services));
        list.setApp(model.get());
    }

    // Stores a recorded meeting of the given age. The status, progress, error and summary are set
    // on the returned copy and written back with a second store call. The row does not follow from
    // this alone: the tests reload the library before they read it. Callers that change the copy
    // further have to update the store again.
    Meeting add(const std::string& title, double secondsAgo, ProcessingStatus status = ProcessingStatus::ready,
                double progress = 1, std::optional<std::string> error = std::nullopt,
                std::optional<std::string> summary = std::nullopt) {
        Meeting meeting = addMeeting(title, now.addingSeconds(-secondsAgo), MeetingSource::recorded, true);
        meeting.status = status;
        meeting.progress = progress;
        meeting.errorMessage = std::move(error);
        meeting.summary = std::move(summary);
        model->store().update(meeting);
        return meeting;
    }

    // Saves insights holding the given number of action items, none of them done, which is what
    // the badge and the open actions filter count.
    void giveOpenActions(const Meeting& meeting, int count) {
        MeetingInsights insights;
        for (int i = 0; i < count; ++i)
            insights.actionItems.push_back({"Task " + std::to_string(i), {}, {}, {}, {}, 0});
        model->store().saveInsights(meeting.id, insights, std::nullopt);
    }

    // Looks rows up by id, because several tests store meetings with equal titles or equal dates,
    // where neither the title nor the position would tell them apart. A meeting that is filtered
    // out or not yet loaded gives -1.
    int rowOf(const Meeting& meeting) const {
        for (int row = 0; row < list.rowCount(); ++row)
            if (list.meetingAt(row).id == meeting.id) return row;
        return -1;
    }

    QVariant role(const Meeting& meeting, MeetingListModel::Role role) const {
        return list.data(list.index(rowOf(meeting)), role);
    }

    // Read directly by the tests that need no window. As a member of this class it is destroyed
    // before the base class's model, to which it was pointed in the constructor.
    MeetingListModel list;
};

// A sample meeting's source shares the title of imported ones. A selection that is not a source,
// or no selection at all, falls back to the title for all meetings.
TEST_F(MeetingListTest, TitleFollowsTheSidebarScope) {
    struct Case {
        std::optional<SidebarItem> selection;
        const char* title;
    };
    for (const Case& c : {Case{SidebarItem::forSource(MeetingSource::recorded), "Recorded on This Computer"},
                          {SidebarItem::forSource(MeetingSource::iphone), "From iPhone"},
                          {SidebarItem::forSource(MeetingSource::imported), "Imported"},
                          {SidebarItem::forSource(MeetingSource::sample), "Imported"},
                          {SidebarItem::allMeetings(), "All Meetings"},
                          {SidebarItem::actionItems(), "All Meetings"},
                          {SidebarItem::ask(), "All Meetings"},
                          {std::nullopt, "All Meetings"}}) {
        model->setSidebarSelection(c.selection);
        EXPECT_EQ(list.title().toStdString(), c.title) << (c.selection ? c.selection->name() : "none");
    }
}

// Either filter is enough to fill the symbol: the date filter with any value but anyTime, or the
// open actions switch by itself.
TEST_F(MeetingListTest, FilterSymbolIsFilledWhileAnyFilterIsOn) {
    struct Case {
        DateFilter date;
        bool onlyOpen;
        const char* symbol;
    };
    for (const Case c : {Case{DateFilter::anyTime, false, MeetingListModel::filterSymbolOff},
                         {DateFilter::pastWeek, false, MeetingListModel::filterSymbolOn},
                         {DateFilter::pastYear, false, MeetingListModel::filterSymbolOn},
                         {DateFilter::anyTime, true, MeetingListModel::filterSymbolOn}}) {
        model->setDateFilter(c.date);
        model->setOnlyWithOpenActions(c.onlyOpen);
        EXPECT_EQ(list.filterSymbol().toStdString(), c.symbol) << caseName(c.date) << " " << c.onlyOpen;
    }
    // The order matters as well as the wording, since the lists are compared entry by entry.
    QStringList texts;
    for (const QVariant& option : MeetingListModel::dateFilterOptions()) texts << option.toMap()["text"].toString();
    EXPECT_EQ(texts, (QStringList{"Any Time", "Past Week", "Past Month", "Past Year"}));
}

// The library is empty only when it holds no meeting at all. The one added here is 40 days old and
// has no action items, so each of the two filters hides it in turn, and each time the text must
// say that nothing matches.
TEST_F(MeetingListTest, PlaceholderTellsAnEmptyLibraryFromHiddenMeetings) {
    EXPECT_EQ(list.content(), "empty");
    add("Old planning", 40 * day);
    model->reloadLibrary();
    EXPECT_EQ(list.content(), "list");
    model->setDateFilter(DateFilter::pastWeek);
    EXPECT_EQ(list.content(), "nothingMatches");
    model->setDateFilter(DateFilter::anyTime);
    model->setOnlyWithOpenActions(true);
    EXPECT_EQ(list.content(), "nothingMatches");

    // The open actions filter is still on. Blank text does not count as a search, so the
    // placeholder stays, whereas a line feed does count and the results take over from it.
    model->setSearchText("  \t");
    EXPECT_EQ(list.content(), "nothingMatches");
    model->setSearchText("\n");
    EXPECT_EQ(list.content(), "results");
}

// Each row has one status line: progress while it is being worked on, the summary or nothing once
// it is ready, and the reason once it has failed. An empty summary counts as none, and a failure
// without a message gets a general text.
TEST_F(MeetingListTest, RowsInEveryStatus) {
    struct Case {
        ProcessingStatus status;
        double progress;
        std::optional<std::string> error;
        std::optional<std::string> summary;
        const char* line;
        const char* statusText;
        bool determinate;
        int percent;
        const char* failure;
        bool canTranscribeAgain;
    };
    // The percentage is cut, not rounded, so 0.999 shows 99 and the bar does not claim to be
    // finished. Progress counts as determinate when it is above zero: 0 and -0.5 are not, and
    // infinity is, but infinity has no usable percentage and shows 0.
    const Case cases[] = {
        {ProcessingStatus::queued, 0, {}, {}, "progress", "Waiting to start", false, 0, "", false},
        {ProcessingStatus::waitingForModels, 0, {}, {}, "progress", "Waiting for speech models", false, 0, "", false},
        {ProcessingStatus::transcribing, 0.4, {}, {}, "progress", "Transcribing", true, 40, "", false},
        {ProcessingStatus::identifyingSpeakers, 0.999, {}, {}, "progress", "Identifying speakers", true, 99, "", false},
        {ProcessingStatus::indexing, -0.5, {}, {}, "progress", "Indexing for search", false, 0, "", false},
        {ProcessingStatus::summarizing, INFINITY, {}, {}, "progress", "Writing summary", true, 0, "", false},
        {ProcessingStatus::ready, 1, {}, "We agreed.", "summary", "Ready", true, 100, "", true},
        {ProcessingStatus::ready, 1, {}, "", "none", "Ready", true, 100, "", true},
        {ProcessingStatus::failed, 0, {}, {}, "failed", "Needs attention", false, 0, "Couldn't transcribe", true},
        {ProcessingStatus::failed, 0, "Disk full", {}, "failed", "Needs attention", false, 0, "Disk full", true},
    };
    // Keeps the stored meetings in the order of the cases, so that index i joins a case to its
    // row. The rows share one date and some share a title, so their position in the list says
    // nothing about the case.
    std::vector<Meeting> meetings;
    for (const Case& c : cases)
        meetings.push_back(add(std::string(caseName(c.status)), hour, c.status, c.progress, c.error, c.summary));
    model->reloadLibrary();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const Meeting& m = meetings[i];
        SCOPED_TRACE(m.title + " " + std::to_string(c.progress));
        EXPECT_EQ(role(m, MeetingListModel::statusLineRole).toString().toStdString(), c.line);
        EXPECT_EQ(role(m, MeetingListModel::statusTextRole).toString().toStdString(), c.statusText);
        // The progress and failure roles are compared only on rows that show them. The determinate
        // and percent columns of the ready and failed cases are therefore not read.
        if (std::string(c.line) == "progress") {
            EXPECT_EQ(role(m, MeetingListModel::isDeterminateRole).toBool(), c.determinate);
            EXPECT_EQ(role(m, MeetingListModel::progressPercentRole).toInt(), c.percent);
        }
        if (std::string(c.line) == "failed") {
            EXPECT_EQ(role(m, MeetingListModel::failureTextRole).toString().toStdString(), c.failure);
        }
        EXPECT_EQ(role(m, MeetingListModel::canTranscribeAgainRole).toBool(), c.canTranscribeAgain);
    }
}

TEST_F(MeetingListTest, RowTextsForSourceLengthAndOpenActions) {
    const Meeting none = add("none", hour);
    const Meeting one = add("one", 2 * hour);
    const Meeting twelve = add("twelve", 3 * hour);
    giveOpenActions(one, 1);
    giveOpenActions(twelve, 12);
    // The source and the length are not parameters of add, so they are changed on the copy and
    // stored again before the reload. A length of zero makes the row leave it out.
    Meeting silent = add("silent", 4 * hour);
    silent.duration = 0;
    silent.source = MeetingSource::iphone;
    model->store().update(silent);
    model->reloadLibrary();

    EXPECT_EQ(role(none, MeetingListModel::openActionsRole).toInt(), 0);
    EXPECT_EQ(role(one, MeetingListModel::openActionsRole).toInt(), 1);
    EXPECT_EQ(role(one, MeetingListModel::openActionsHelpRole).toString(), "1 open action item");
    EXPECT_EQ(role(twelve, MeetingListModel::openActionsRole).toInt(), 12);
    EXPECT_EQ(role(twelve, MeetingListModel::openActionsHelpRole).toString(), "12 open action items");

    // The date, then the length when there is one.
    const QString lineWithLength = role(none, MeetingListModel::dateLineRole).toString();
    EXPECT_TRUE(lineWithLength.endsWith(QStringLiteral("  ·  1 min"))) << lineWithLength.toStdString();
    // A line longer than the separator and the length has something in front of them, which is the
    // date. The date's own wording is left open here.
    EXPECT_GT(lineWithLength.size(), QStringLiteral("  ·  1 min").size());
    const QString lineWithoutLength = role(silent, MeetingListModel::dateLineRole).toString();
    EXPECT_FALSE(lineWithoutLength.isEmpty());
    // Without a length the separator has to go too, or the line would end in a dangling dot.
    EXPECT_FALSE(lineWithoutLength.contains(u'·')) << lineWithoutLength.toStdString();
    EXPECT_EQ(role(none, MeetingListModel::sourceSymbolRole).toString(), "record.circle");
    EXPECT_EQ(role(none, MeetingListModel::sourceHelpRole).toString(), "Recorded on This Computer");
    EXPECT_EQ(role(silent, MeetingListModel::sourceSymbolRole).toString(), "iphone");
    EXPECT_EQ(role(silent, MeetingListModel::sourceHelpRole).toString(), "From iPhone");
    EXPECT_EQ(role(none, MeetingListModel::sectionRole).toString(), "Today");
}

// A request only remembers which meeting is meant and gives the dialog its title; nothing is
// deleted until it is confirmed. Cancelling forgets the request.
TEST_F(MeetingListTest, DeleteAsksFirstAndDeletesExactlyTheMeetingShown) {
    const Meeting kept = add("Kept", hour);
    const Meeting doomed = add("Doomed", 2 * hour);
    model->reloadLibrary();

    list.requestDelete(QString::fromStdString(doomed.id.string()));
    ASSERT_TRUE(list.isDeletePending());
    EXPECT_EQ(list.deleteTitle(), "Delete “Doomed”?");
    list.cancelDelete();
    EXPECT_FALSE(list.isDeletePending());
    EXPECT_EQ(model->meetings().size(), 2u);

    list.requestDelete(QString::fromStdString(doomed.id.string()));
    // The list changing under the dialog does not change what it deletes.
    add("Newer", 0);
    // The new meeting goes in at the top and moves Doomed from row 1 to row 2, which puts Kept in
    // row 1. A request remembered by row number would now delete Kept. Two meetings and one more,
    // less the deleted one, leave two.
    model->reloadLibrary();
    list.confirmDelete();
    EXPECT_FALSE(list.isDeletePending());
    EXPECT_FALSE(model->meeting(doomed.id));
    EXPECT_TRUE(model->meeting(kept.id));
    EXPECT_EQ(model->meetings().size(), 2u);

    // An id that matches no meeting opens no request, so there is no dialog without a meeting
    // behind it.
    list.requestDelete("not a meeting");
    EXPECT_FALSE(list.isDeletePending());
}

// A meeting still in work keeps its status when asked again, while a failed one goes back into
// processing and loses its old error.
TEST_F(MeetingListTest, TranscribeAgainQueuesOnlyMeetingsThatAreDone) {
    const Meeting failed = add("Failed", hour, ProcessingStatus::failed, 0, "Disk full");
    const Meeting busy = add("Busy", 2 * hour, ProcessingStatus::summarizing, 0.5);
    model->reloadLibrary();

    list.transcribeAgain(QString::fromStdString(busy.id.string()));
    list.transcribeAgain(QString::fromStdString(failed.id.string()));
    EXPECT_EQ(model->store().meeting(busy.id)->status, ProcessingStatus::summarizing);
    // Read from the store, where the change is written, so no reload is needed. The check accepts
    // what enteredThePipeline accepts, not one fixed status.
    const auto requeued = model->store().meeting(failed.id);
    EXPECT_TRUE(enteredThePipeline(*requeued)) << caseName(requeued->status);
    EXPECT_NE(requeued->errorMessage, "Disk full");
}

// The screen itself, in a window, driven by clicks.
class MeetingListScreenTest : public MeetingListTest {
protected:
    // The view fills the window, so these two numbers set its size. The size also limits how many
    // rows exist, because a list view creates items for the visible part and a little around it.
    static QByteArray source(int width = 380, int height = 640) {
        return QStringLiteral(R"(
            import QtQuick
            import Quorvel
            Window { width: %1; height: %2; MeetingListView { anchors.fill: parent } }
        )")
            .arg(width)
            .arg(height)
            .toUtf8();
    }

    // The menu's entries from top to bottom: their texts, "-" for a divider, and whether each is enabled.
    static std::vector<std::pair<std::string, bool>> entries(QObject* menu) {
        // The menu is read through its properties and by calling itemAt by name, as its C++ type
        // is not used here. The result is in display order, so comparing it also checks where the
        // dividers stand.
        std::vector<std::pair<std::string, bool>> found;
        const int count = menu->property("count").toInt();
        for (int i = 0; i < count; ++i) {
            QQuickItem* item = nullptr;
            QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, i));
            // QML adds a suffix of its own to the class names of types written in QML, so the name
            // is searched for the word and not compared whole.
            const bool divider = QString(item->metaObject()->className()).contains("MenuSeparator");
            found.emplace_back(divider ? "-" : item->property("text").toString().toStdString(), item->isEnabled());
        }
        return found;
    }

    // Finds a row among the items that exist at the moment, so a row scrolled far away gives null
    // just like an unknown title. With equal titles the first one found wins.
    QQuickItem* rowTitled(QmlScene& scene, const QString& title) {
        for (QQuickItem* row : scene.findAll("meetingRow"))
            if (row->property("title").toString() == title) return row;
        return nullptr;
    }
};

TEST_F(MeetingListScreenTest, ContextMenuOrderAndDisabledTranscribeAgain) {
    add("Still transcribing", hour, ProcessingStatus::transcribing, 0.4);
    const Meeting ready = add("Ready one", 2 * hour);
    model->reloadLibrary();
    QmlScene scene(source(), model.get());
    // One menu serves both rows, so its entries have to be read again after each right click:
    // Transcribe Again depends on the row it was opened for.
    QObject* menu = scene.window().findChild<QObject*>("meetingMenu");
    ASSERT_NE(menu, nullptr);

    const auto expected = [](bool transcribeAgain) {
        return std::vector<std::pair<std::string, bool>>{{"Export Meeting Note…", true},
                                                         {"Add Action Items to Reminders", true},
                                                         {"Show Audio in File Manager", true},
                                                         {"-", true},
                                                         {"Transcribe Again", transcribeAgain},
                                                         {"-", true},
                                                         {"Delete…", true}};
    };
    scene.rightClick(rowTitled(scene, "Still transcribing"));
    ASSERT_TRUE(menu->property("opened").toBool());
    EXPECT_EQ(entries(menu), expected(false));
    QMetaObject::invokeMethod(menu, "close");
    // Lets the menu finish closing, so that the next right click opens it afresh for the other
    // row.
    scene.settle();

    scene.rightClick(rowTitled(scene, "Ready one"));
    EXPECT_EQ(entries(menu), expected(true));
    // Revealing the audio uses the meeting whose row was right-clicked, though that row is not
    // selected. The file is named by the meeting's id, and the selection stays empty throughout.
    scene.click(scene.find("revealItem"));
    ASSERT_EQ(desktop->revealed.size(), 1u);
    EXPECT_EQ(desktop->revealed[0].filename(), ready.id.string() + ".m4a");
    EXPECT_FALSE(model->selectedMeetingID());
}

TEST_F(MeetingListScreenTest, DeleteDialogCancelsOrDeletes) {
    add("Kept <b>x</b>", hour);
    const Meeting doomed = add("Doomed", 2 * hour);
    model->reloadLibrary();
    QmlScene scene(source(), model.get());
    QObject* dialog = scene.window().findChild<QObject*>("deleteDialog");
    ASSERT_NE(dialog, nullptr);

    // The order matters: cancelling has to leave the row in place, because the second round
    // right-clicks it again before confirming.
    for (const char* button : {"deleteCancel", "deleteConfirm"}) {
        scene.rightClick(rowTitled(scene, "Doomed"));
        scene.click(scene.find("deleteItem"));
        ASSERT_TRUE(dialog->property("visible").toBool()) << button;
        EXPECT_EQ(scene.find("deleteDialogTitle")->property("text").toString(), "Delete “Doomed”?");
        if (std::string(button) == "deleteConfirm") scene.saveScreenshot("meeting-list-delete");
        scene.click(scene.find(button));
        EXPECT_FALSE(dialog->property("visible").toBool()) << button;
        EXPECT_FALSE(list.isDeletePending());
    }
    EXPECT_FALSE(model->meeting(doomed.id));
    EXPECT_EQ(model->meetings().size(), 1u);
    // The deleted row's delegate may stay behind, culled, for reuse; the list holds one row.
    EXPECT_EQ(scene.find("meetingList")->property("count").toInt(), 1);
}

// Delete by the keyboard: the confirmation opens on Cancel, so Return keeps the meeting, and Tab reaches the
// destructive button. After a deletion the keyboard goes on from the next row, and in the list left empty
// from its placeholder's action.
TEST_F(MeetingListScreenTest, DeleteByTheKeyboardStartsOnCancelAndTheFocusGoesOn) {
    // The services are built again with a sample recording, because the placeholder at the end has
    // an action to focus only when there is one. From here the test goes through the model and the
    // window, not through the fixture's list.
    auto services = this->services();
    services.now = [] { return now; };
    services.bundledSample = [] { return std::filesystem::path(QUORVEL_FIXTURES) / "SampleMeeting.m4a"; };
    make(std::move(services));
    const Meeting newest = add("Newest", hour);
    const Meeting older = add("Older", 2 * hour);
    model->reloadLibrary();
    QmlScene scene(source(), model.get());
    QQuickItem* meetingList = scene.find("meetingList");
    QObject* dialog = scene.window().findChild<QObject*>("deleteDialog");
    ASSERT_TRUE(meetingList && dialog);
    // Home selects the newest meeting, so the Delete key has a known row to act on.
    ASSERT_TRUE(scene.tabTo(meetingList));
    scene.pressKey(Qt::Key_Home);
    ASSERT_EQ(model->selectedMeetingID(), newest.id);

    scene.pressKey(Qt::Key_Delete);
    ASSERT_TRUE(dialog->property("visible").toBool());
    ASSERT_EQ(scene.focused(), scene.find("deleteCancel"));
    EXPECT_TRUE(scene.showsFocusRing(scene.find("deleteCancel")));
    scene.saveScreenshot("meeting-list-delete-focus-cancel");
    scene.pressKey(Qt::Key_Return);
    EXPECT_FALSE(dialog->property("visible").toBool());
    EXPECT_TRUE(model->meeting(newest.id));
    // After Cancel the focus returns to the list with the same row selected, which lets the next
    // Delete key act without a click.
    EXPECT_TRUE(meetingList->hasActiveFocus());
    EXPECT_EQ(model->selectedMeetingID(), newest.id);

    scene.pressKey(Qt::Key_Delete);
    scene.pressKey(Qt::Key_Tab);
    ASSERT_EQ(scene.focused(), scene.find("deleteConfirm"));
    EXPECT_TRUE(scene.showsFocusRing(scene.find("deleteConfirm")));
    EXPECT_FALSE(scene.showsFocusRing(scene.find("deleteCancel")));
    scene.saveScreenshot("meeting-list-delete-focus-confirm");
    scene.pressKey(Qt::Key_Return);
    EXPECT_FALSE(model->meeting(newest.id));
    EXPECT_TRUE(meetingList->hasActiveFocus());
    // The row below takes over the selection, so the next Delete key is already aimed at Older.
    EXPECT_EQ(model->selectedMeetingID(), older.id);

    // This removes the last meeting. The list is no longer there to take the focus back, so it
    // goes to the button for importing the sample.
    scene.pressKey(Qt::Key_Delete);
    scene.pressKey(Qt::Key_Tab);
    scene.pressKey(Qt::Key_Return);
    EXPECT_TRUE(model->meetings().empty());
    QQuickItem* sample = scene.find("importSampleButtonList");
    EXPECT_EQ(scene.focused(), sample);
    EXPECT_TRUE(scene.showsFocusRing(sample));
}

TEST_F(MeetingListScreenTest, ClickingARowOpensItsMeeting) {
    add("First", hour);
    const Meeting second = add("Second", 2 * hour);
    model->reloadLibrary();
    QmlScene scene(source(), model.get());
    scene.click(rowTitled(scene, "Second"));
    EXPECT_EQ(model->selectedMeetingID(), second.id);
    // The older meeting comes second, so its index is 1. The selection in the model and the list's
    // current row have to agree.
    EXPECT_EQ(scene.find("meetingList")->property("currentIndex").toInt(), 1);
}

// Writes to other meetings change their rows in place: the list neither reloads nor moves.
TEST_F(MeetingListScreenTest, WritesToOtherMeetingsKeepTheScrollPositionAndTheCurrentRow) {
    std::vector<Meeting> meetings;
    // The meetings are an hour apart, newest first, so Meeting i is row i. Eighty rows are far
    // more than the window shows, which leaves room to scroll.
    for (int i = 0; i < 80; ++i) meetings.push_back(add("Meeting " + std::to_string(i), (i + 1) * hour));
    // The writes further down are not followed by a reload. Each is waited for until the model
    // shows it by itself.
    model->start();
    model->reloadLibrary();
    QmlScene scene(source(), model.get());
    QQuickItem* view = scene.find("meetingList");
    ASSERT_NE(view, nullptr);
    // Clicked before scrolling, while the row is still near the top and has an item to click.
    scene.click(rowTitled(scene, "Meeting 2"));
    view->setProperty("contentY", 1500);
    scene.settle();
    // Taken from the view, so the resets counted are those of the model it displays. A reset would
    // make the view build its rows anew and could lose the scroll position.
    auto* rows = qvariant_cast<QAbstractItemModel*>(view->property("model"));
    ASSERT_NE(rows, nullptr);
    int resets = 0;
    QObject::connect(rows, &QAbstractItemModel::modelReset, [&] { ++resets; });

    struct Write {
        const char* name;
        std::function<void()> write;
        // Has to be false before the write, or the wait would end at once and prove nothing. The
        // meetings start with progress 1, an unchanged title and no action items, so each
        // condition turns true only with its own write.
        std::function<bool()> arrived;
    };
    // These are references into the vector, which does not grow after this point. The copies keep
    // their old titles, and the rows are still found because role goes by id.
    const Meeting& other = meetings[40];
    const Meeting& selected = meetings[2];
    for (const Write& w : std::initializer_list<Write>{
             {"progress of another meeting", [&] { model->store().updateStatus(other.id, ProcessingStatus::transcribing, 0.5, {}); },
              [&] { return model->meeting(other.id)->progress == 0.5; }},
             {"progress of the selected meeting",
              [&] { model->store().updateStatus(selected.id, ProcessingStatus::transcribing, 0.7, {}); },
              [&] { return model->meeting(selected.id)->progress == 0.7; }},
             {"another meeting renamed", [&] { model->store().rename(other.id, "Renamed"); },
              [&] { return model->meeting(other.id)->title == "Renamed"; }},
             {"an action item for another meeting", [&] { giveOpenActions(other, 2); },
              [&] { return model->openActionCounts().contains(other.id); }},
         }) {
        w.write();
        ASSERT_TRUE(waitFor(w.arrived)) << w.name;
        // The model has the change by now; the view gets time to react before its position is
        // read.
        scene.settle();
        EXPECT_EQ(resets, 0) << w.name;
        EXPECT_EQ(view->property("contentY").toDouble(), 1500) << w.name;
        EXPECT_EQ(view->property("currentIndex").toInt(), 2) << w.name;
        EXPECT_EQ(model->selectedMeetingID(), selected.id) << w.name;
    }
    EXPECT_EQ(role(other, MeetingListModel::titleRole).toString(), "Renamed");
    EXPECT_EQ(role(other, MeetingListModel::progressPercentRole).toInt(), 50);
    EXPECT_EQ(role(selected, MeetingListModel::progressPercentRole).toInt(), 70);
}

// With Ctrl a click toggles: the first selects the row, the second clears it in the model and sets
// the list's current row to -1.
TEST_F(MeetingListScreenTest, CtrlClickOnTheSelectedRowClearsTheSelection) {
    add("First", hour);
    const Meeting second = add("Second", 2 * hour);
    model->reloadLibrary();
    QmlScene scene(source(), model.get());
    scene.click(rowTitled(scene, "Second"), Qt::ControlModifier);
    EXPECT_EQ(model->selectedMeetingID(), second.id) << "a row not selected yet is selected";
    scene.click(rowTitled(scene, "Second"), Qt::ControlModifier);
    EXPECT_EQ(model->selectedMeetingID(), std::nullopt);
    EXPECT_EQ(scene.find("meetingList")->property("currentIndex").toInt(), -1);
}

TEST_F(MeetingListScreenTest, TheFilterMenuIsAsWideAsItsWidestEntry) {
    add("Planning", hour);
    model->reloadLibrary();
    QmlScene scene(source(), model.get());
    scene.click(scene.find("filterButton"));
    QQuickItem* toggle = scene.find("openActionsToggle");
    ASSERT_NE(toggle, nullptr);
    // The implicit width is what the entry needs for its text, so a smaller actual width would
    // mean the text is cut off.
    EXPECT_GE(toggle->width(), toggle->implicitWidth()) << "\"" << MeetingListModel::openActionsToggle << "\" is cut";
    scene.saveScreenshot("meeting-list-filter-menu");
}

TEST_F(MeetingListScreenTest, FilterMenuAndSearchFieldWriteTheModel) {
    add("Old planning", 40 * day);
    model->reloadLibrary();
    QmlScene scene(source(), model.get());
    QQuickItem* filter = scene.find("filterButton");
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->property("symbol").toString(), MeetingListModel::filterSymbolOff);

    scene.click(filter);
    scene.click(scene.find("dateFilter.pastWeek"));
    EXPECT_EQ(model->dateFilter(), DateFilter::pastWeek);
    EXPECT_EQ(filter->property("symbol").toString(), MeetingListModel::filterSymbolOn);
    EXPECT_TRUE(scene.find("nothingMatches")->isVisible());
    EXPECT_FALSE(scene.find("noMeetingsYet")->isVisible());

    // The date filter goes back to Any Time first, so that the filled symbol checked at the end
    // comes from the open actions switch alone.
    scene.click(filter);
    scene.click(scene.find("dateFilter.anyTime"));
    scene.click(filter);
    scene.click(scene.find("openActionsToggle"));
    EXPECT_EQ(model->dateFilter(), DateFilter::anyTime);
    EXPECT_TRUE(model->onlyWithOpenActions());
    EXPECT_EQ(filter->property("symbol").toString(), MeetingListModel::filterSymbolOn);

    // Two spaces reach the model but open no results. The next text is added to them, which gives
    // "  plan", and the results item then exists.
    scene.typeText(scene.find("searchField"), "  ");
    EXPECT_EQ(model->searchText(), "  ");
    EXPECT_EQ(scene.find("searchResults"), nullptr);
    scene.typeText(scene.find("searchField"), "plan");
    EXPECT_EQ(model->searchText(), "  plan");
    EXPECT_NE(scene.find("searchResults"), nullptr);
}

// A row's count of open action items reads on its badge, on the selected row too.
TEST_F(MeetingListScreenTest, TheOpenActionsBadgeStandsOutOnEveryRow) {
    const Meeting selected = add("Selected", hour);
    giveOpenActions(selected, 3);
    giveOpenActions(add("Not selected", 2 * hour), 12);
    model->reloadLibrary();
    // One row is selected and the other is not, because the badge lies on a different background
    // in each case and the contrast has to hold on both.
    model->setSelectedMeetingID(selected.id);
    QmlScene scene(source(), model.get());
    ASSERT_EQ(scene.findAll("openActionsBadge").size(), 2);
    const QStringList low = scene.lowContrastTexts();
    EXPECT_TRUE(low.isEmpty()) << low.join(" | ").toStdString();
    scene.saveScreenshot("meeting-list-open-actions");
}

TEST_F(MeetingListScreenTest, EmptyLibraryOffersTheSampleOnlyWhenThereIsOne) {
    const auto sampleFile = root.path() / "files" / "sample.m4a";
    // The stream is a temporary, so the file is written and closed by the end of this line. A few
    // bytes are enough, since nothing here imports it.
    std::ofstream(sampleFile) << "audio";
    for (const bool withSample : {false, true}) {
        auto services = this->services();
        if (withSample) services.bundledSample = [sampleFile] { return std::optional(sampleFile); };
        make(std::move(services));
        // The window belongs to one round of the loop, so it is gone before the next round
        // replaces the model it displays.
        QmlScene scene(source(), model.get());
        ASSERT_TRUE(scene.find("noMeetingsYet")->isVisible());
        EXPECT_EQ(scene.find("importSampleButtonList")->isVisible(), withSample);
        EXPECT_FALSE(scene.find("meetingList")->isVisible());
    }
}

TEST_F(MeetingListScreenTest, EveryRowKindAndDataTextsStayPlain) {
    // A title and a summary with angle brackets would lose text if either were read as markup.
    const Meeting bracketed = add("<b>x</b> & <i>y</i>", 60, ProcessingStatus::ready, 1, {},
                                  "Agreed to move the <launch> to March; Maya drafts the press kit and the onboarding "
                                  "checklist before Friday.");
    giveOpenActions(bracketed, 3);
    model->store().update(bracketed);  // the insights written above replaced its summary
    const Meeting selected = add("Design review", 2 * hour, ProcessingStatus::transcribing, 0.4);
    add("Queued upload", 3 * hour, ProcessingStatus::queued, 0);
    add("Broken file", 18 * hour, ProcessingStatus::failed, 0, "The audio file could not be decoded.");
    Meeting silent = add("Phone call", 3 * day, ProcessingStatus::ready, 1, {}, "");
    silent.duration = 0;
    silent.source = MeetingSource::iphone;
    model->store().update(silent);
    add("Budget planning", 12 * day, ProcessingStatus::failed, 0);
    model->reloadLibrary();

    // Tall enough for the six rows and their four headings to have items at once, as the counts
    // below need. The meetings' ages of 60 seconds to 3 hours, 18 hours, 3 days and 12 days give
    // one section each.
    QmlScene scene(source(400, 720), model.get());
    // Hides the fixture's list of the same name for the rest of this test.
    QQuickItem* list = scene.find("meetingList");
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->isVisible());
    EXPECT_EQ(scene.findAll("meetingRow").size(), 6);
    QStringList sections;
    for (QQuickItem* section : scene.findAll("daySection")) sections << section->property("text").toString();
    EXPECT_EQ(sections, (QStringList{"Today", "Yesterday", "Past 7 Days", "December 2026"}));

    QQuickItem* row = rowTitled(scene, "<b>x</b> & <i>y</i>");
    ASSERT_NE(row, nullptr);
    QQuickItem* shownTitle = nullptr;
    // Searches inside this row, since each row has a title item with the same object name.
    for (QQuickItem* item : row->findChildren<QQuickItem*>())
        if (item->objectName() == "meetingRowTitle") shownTitle = item;
    ASSERT_NE(shownTitle, nullptr);
    EXPECT_EQ(shownTitle->property("textFormat").toInt(), 0);  // Text.PlainText
    EXPECT_EQ(shownTitle->property("text").toString(), "<b>x</b> & <i>y</i>");
    // Plain text measures every bracket: the title is far wider than "x & y" would be.
    EXPECT_GT(shownTitle->implicitWidth(), 100);

    model->setSelectedMeetingID(selected.id);
    scene.saveScreenshot("meeting-list-rows");
}

// Under an Arabic locale the date is Arabic and the length English: the row shows the date, then the length
// in its own order, as the meeting's header does, and the isolates that keep them apart take no room.
TEST_F(MeetingListScreenTest, TheDateLineKeepsTheLengthInItsOwnOrderInAnArabicLocale) {
    // A named object, so that it lasts until the end of the test; a bare temporary would be gone
    // after this line, before the dates are formatted.
    const testing::IcuDefaults arabic("ar_EG", "UTC");
    Meeting meeting = add("اجتماع الميزانية", hour);
    // 76 minutes is 4,560 seconds and reads as 1 hr 16 min, which has two numbers and two words
    // whose order could be mixed up.
    meeting.duration = 76 * 60;
    model->store().update(meeting);
    add("Weekly sync", 2 * hour);
    model->reloadLibrary();

    QmlScene scene(source(400, 240), model.get());
    QQuickItem* row = rowTitled(scene, QString::fromStdString(meeting.title));
    ASSERT_NE(row, nullptr);
    QQuickItem* dateLine = nullptr;
    for (QQuickItem* item : row->findChildren<QQuickItem*>())
        if (item->objectName() == "meetingRowDate") dateLine = item;
    ASSERT_NE(dateLine, nullptr);
    const QString text = dateLine->property("text").toString();
    // U+2068 opens an isolate that takes its direction from its first strong letter, and U+2069
    // closes it. The date and the length each get one, with the separator between them outside
    // both, so the Arabic date cannot reorder the digits of the length.
    EXPECT_TRUE(text.startsWith(u'\u2068')) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("\u2069  ·  \u20681 hr 16 min\u2069"))) << text.toStdString();

    // Laid out as the label lays it out: the length reads from left to right, after the date.
    const auto laidOut = [&](const QString& shown) {
        // Held by pointer because a QTextLayout cannot be copied, and its lines refer back to it.
        // The layout has to outlive the line taken from it below.
        auto layout = std::make_unique<QTextLayout>(shown, dateLine->property("font").value<QFont>());
        layout->beginLayout();
        layout->createLine().setLineWidth(10'000);
        layout->endLayout();
        return layout;
    };
    const auto layout = laidOut(text);
    const QTextLine line = layout->lineAt(0);
    // Gives the horizontal place of a part's first character. A smaller value is further left, so
    // the comparisons check what the eye sees and not the order in memory.
    const auto x = [&](const QString& part) { return line.cursorToX(text.indexOf(part)); };
    EXPECT_LT(x(QStringLiteral("·")), x(QStringLiteral("1 hr")));
    EXPECT_LT(x(QStringLiteral("1 hr")), x(QStringLiteral("16")));
    EXPECT_LT(x(QStringLiteral("16")), x(QStringLiteral("min")));
    QString withoutIsolates = text;
    withoutIsolates.remove(u'\u2068').remove(u'\u2069');
    // Equal widths show that the isolates add no visible gap or box in the label's font.
    EXPECT_EQ(line.naturalTextWidth(), laidOut(withoutIsolates)->lineAt(0).naturalTextWidth());
    scene.saveScreenshot("meeting-list-arabic-locale");
}

}  // namespace
}  // namespace quorvel
