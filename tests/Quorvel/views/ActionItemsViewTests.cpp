/*
 * Checks how action items are grouped by meeting, then drives the QML list of them by mouse,
 * keyboard and accessibility state. The fixture stores two meetings with three open items between
 * them, and the view tests load the same small window over that model. Input goes in through the
 * scene, and results are read back from the visible rows, the store or the player. Changes that
 * arrive after the input returns are polled with waitFor, so a check placed before such a wait
 * could see the old state.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <QAccessible>
#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

#include "../app/AppModelFixture.hpp"
#include "QmlScene.hpp"
#include "Quorvel/views/ActionItemsModel.hpp"

namespace quorvel {
namespace {

using testing::QmlScene;

// The groups follow the visible items, not the list of meetings: b comes first in meetings, yet a1
// comes first in visible, so a's group leads. The items a1, b1, x, a2, b2 come out as a1, a2, b1,
// b2, and x drops out because its meeting is not in the list.
TEST(ActionItemsGrouping, GroupsInTheOrderOfTheirFirstItemAndLeavesOutUnknownMeetings) {
    const Uuid a = Uuid::random(), b = Uuid::random(), gone = Uuid::random();
    std::vector<Meeting> meetings(2);
    meetings[0].id = b;
    meetings[1].id = a;
    const auto item = [](const Uuid& meeting, const char* text) {
        ActionItem made;
        made.id = Uuid::random();
        made.meetingID = meeting;
        made.text = text;
        return made;
    };
    // Two meetings of the same date may come interleaved.
    const std::vector<ActionItem> visible = {item(a, "a1"), item(b, "b1"), item(gone, "x"), item(a, "a2"),
                                             item(b, "b2")};
    std::vector<std::string> texts;
    for (const ActionItem& row : ActionItemsModel::grouped(visible, meetings)) texts.push_back(row.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"a1", "a2", "b1", "b2"}));
    // With no meetings at all, the meeting of each item is unknown, so nothing is left to show.
    EXPECT_TRUE(ActionItemsModel::grouped(visible, {}).empty());
}

class ActionItemsViewTest : public testing::AppModelTest {
protected:
    // The model is started before anything is stored, and the wait at the end holds each test back
    // until the model has counted open items for both meetings. The counts are kept per meeting,
    // so three items in two meetings give a size of 2.
    ActionItemsViewTest() {
        make().start();
        // The dates settle the order on screen: Retro at 2000 is listed above Planning at 1000,
        // and the expected rows below depend on it.
        older = addMeeting("Planning", Date{1000}, MeetingSource::recorded, true);
        newer = addMeeting("Retro", Date{2000}, MeetingSource::recorded, true);
        saveItems(older, {"Draft the plan", "Share the plan"});
        saveItems(newer, {"Fix the build"});
        waitFor([&] { return model->openActionCounts().size() == 2; });
    }

    // The item at index i gets the moment 30 + i seconds. "Share the plan" is the second item of
    // its meeting, so playing from it must put the player at 31, a value the tests below expect.
    void saveItems(const Meeting& meeting, const std::vector<std::string>& texts) {
        MeetingInsights insights;
        insights.summary = "Summary";
        for (std::size_t i = 0; i < texts.size(); ++i)
            insights.actionItems.push_back({texts[i], {}, {}, {}, {}, 30.0 + i});
        model->store().saveInsights(meeting.id, insights, std::nullopt);
    }

    static constexpr const char* source = R"(
import QtQuick
import Quorvel
Window {
    width: 640; height: 420; color: "#ffffff"
    ActionItemsView { anchors.fill: parent }
}
)";

    // Hidden rows are skipped, so the result is what a user would see, in the order in which the
    // scene finds the rows.
    static std::vector<std::string> rows(QmlScene& scene) {
        std::vector<std::string> texts;
        for (QQuickItem* row : scene.findAll("actionItem")) {
            if (row->isVisible()) texts.push_back(row->property("text").toString().toStdString());
        }
        return texts;
    }

    // Presses Tab until the list of items holds the focus, not a meeting's header inside it.
    static bool tabToTheItems(QmlScene& scene, QQuickItem* list) {
        // The limit of twenty presses makes a list that never takes the focus end in false instead
        // of an endless loop.
        for (int press = 0; press < 20 && !list->property("holdsFocus").toBool(); ++press) scene.pressKey(Qt::Key_Tab);
        return list->property("holdsFocus").toBool();
    }

    // Gives null when no visible row has the text, which the keyboard test uses to see that a
    // ticked item has left the list.
    static QQuickItem* row(QmlScene& scene, const QString& text) {
        for (QQuickItem* item : scene.findAll("actionItem")) {
            if (item->isVisible() && item->property("text").toString() == text) return item;
        }
        return nullptr;
    }

    Meeting older;
    Meeting newer;
};

TEST_F(ActionItemsViewTest, ATickedItemLeavesTheListUnlessDoneOnesAreShown) {
    QmlScene scene(source, model.get());
    EXPECT_EQ(rows(scene), (std::vector<std::string>{"Fix the build", "Draft the plan", "Share the plan"}));
    EXPECT_NE(scene.findText("Retro"), nullptr);

    // A point 8 pixels in from the row's top left corner lands on its check box. A click near the
    // trailing edge would play the item instead, as a later test does.
    scene.clickAt(row(scene, "Fix the build"), QPointF(8, 8));
    ASSERT_TRUE(waitFor([&] { return rows(scene).size() == 2; }));
    // Its meeting's group went with its last open item (its header may stay behind, hidden, for reuse).
    EXPECT_EQ(rows(scene), (std::vector<std::string>{"Draft the plan", "Share the plan"}));
    EXPECT_FALSE(scene.visibleTexts().contains("Retro"));

    // Show Done brings the ticked item back beside the two open ones, which makes three rows, and
    // it must come back marked as done.
    scene.click(scene.findText("Show Done"));
    EXPECT_EQ(rows(scene).size(), 3u);
    EXPECT_TRUE(row(scene, "Fix the build")->property("isDone").toBool());
    scene.saveScreenshot("action-items");
}

TEST_F(ActionItemsViewTest, ThePlaceholderTitleFollowsShowDone) {
    // The items are ticked straight in the store before the scene exists, so the view has to find
    // the right placeholder from its first load. A meeting without open items has no entry in the
    // counts, so an empty result means that both meetings are finished.
    for (const ActionItem& item : model->store().allActionItems())
        model->store().setActionItemDone(item.id, item.meetingID, true);
    ASSERT_TRUE(waitFor([&] { return model->openActionCounts().empty(); }));
    QmlScene scene(source, model.get());
    EXPECT_TRUE(rows(scene).empty());
    ASSERT_NE(scene.findText(ActionItemsModel::allCaughtUp), nullptr);
    EXPECT_TRUE(scene.findText(ActionItemsModel::allCaughtUp)->isVisible());
    EXPECT_TRUE(scene.findText(ActionItemsModel::placeholderDescription)->isVisible());
    scene.saveScreenshot("action-items-all-caught-up");

    // Deleting both meetings takes away the done items too. With Show Done on there is then
    // nothing of either kind, and the title has to change from the one for finished work to the
    // one for no items.
    model->deleteMeeting(older.id);
    model->deleteMeeting(newer.id);
    ASSERT_TRUE(waitFor([&] { return model->meetings().empty(); }));
    scene.click(scene.findText("Show Done"));
    ASSERT_NE(scene.findText(ActionItemsModel::noActionItems), nullptr);
    EXPECT_TRUE(scene.findText(ActionItemsModel::noActionItems)->isVisible());
}

TEST_F(ActionItemsViewTest, TheHeaderOpensItsMeetingWithoutPlayingAndARowPlaysFromItsMoment) {
    QmlScene scene(source, model.get());
    // Opening from the header selects the meeting and loads it into the player, but leaves it
    // paused at 0 and asks for no focus. This sets it apart from a click on a row's moment, which
    // starts playback.
    scene.click(scene.findText("Planning"));
    EXPECT_EQ(model->selectedMeetingID(), older.id);
    EXPECT_EQ(model->player()->meetingID(), older.id);
    EXPECT_FALSE(model->player()->isPlaying());
    EXPECT_EQ(model->player()->currentTime(), 0);
    EXPECT_FALSE(model->focusRequest().has_value());

    QQuickItem* shared = row(scene, "Share the plan");
    ASSERT_NE(shared, nullptr);
    // The row's moment sits at its trailing edge, on the detail line.
    scene.clickAt(shared, QPointF(shared->width() - 12, shared->height() - 6));
    EXPECT_EQ(model->player()->meetingID(), older.id);
    EXPECT_TRUE(model->player()->isPlaying());
    EXPECT_EQ(model->player()->currentTime(), 31);

    // The header's button sends the meeting's open items, whatever the list shows.
    QQuickItem* header = scene.findText("Retro")->parentItem();
    QQuickItem* add = nullptr;
    // The button is looked for among the siblings of the title text, so it is the one for Retro
    // and not the button of the same name in Planning's header.
    for (QQuickItem* child : header->childItems()) {
        if (child->property("text").toString() == "Add to Reminders") add = child;
    }
    ASSERT_NE(add, nullptr);
    scene.click(add);
    ASSERT_TRUE(waitFor([&] { return model->alertTitle() == AppModel::remindersAddedTitle; }));
    // Three items are on screen, but Retro has one open item, so a count of 1 shows that just this
    // meeting was sent.
    EXPECT_EQ(model->alertMessage(), "1 action item added to your default Reminders list.");
}

// By the keyboard the items are one Tab stop after Show Done, with no stop of their own for a checkbox or
// a moment: the arrows move among them, keeping the one moved to in view, Return plays from it and Space
// marks it done.
TEST_F(ActionItemsViewTest, TheKeyboardWalksTheItemsPlaysAndTicksThem) {
    // Fifteen items in the newer meeting put a long way between the first row and the last, so
    // that the End key has to bring a distant row into view.
    std::vector<std::string> many = {"Fix the build"};
    for (int i = 1; i <= 14; ++i) many.push_back("Item " + std::to_string(i));
    saveItems(newer, many);
    QmlScene scene(source, model.get());
    QQuickItem* list = scene.find("actionItemList");
    QQuickItem* showDone = scene.find("showDoneButton");
    ASSERT_TRUE(list && showDone);
    ASSERT_TRUE(scene.tabTo(showDone));
    EXPECT_TRUE(scene.showsFocusRing(showDone));

    // The meetings' headers keep their buttons; the rest of the list is one stop.
    std::vector<QQuickItem*> stops;
    int listStops = 0;
    do {
        scene.pressKey(Qt::Key_Tab);
        stops.push_back(scene.focused());
        // A focus scope reports active focus while something inside it has the focus, so the
        // header buttons in the list would count too. Leaving out buttons counts just the stop
        // that belongs to the items.
        listStops += list->hasActiveFocus() && !scene.focused()->inherits("QQuickAbstractButton");
    } while (!showDone->hasActiveFocus() && stops.size() < 30);
    EXPECT_EQ(listStops, 1);
    for (QQuickItem* stop : stops)
        for (QQuickItem* item : scene.findAll("actionItem"))
            EXPECT_FALSE(stop && item->isAncestorOf(stop)) << stop->metaObject()->className();

    ASSERT_TRUE(tabToTheItems(scene, list));
    const auto current = [&]() -> QQuickItem* {
        // The list's current entry may hold more than the row, such as a group's header, so the
        // row is found as the action item that lies inside that entry.
        auto* entry = list->property("currentItem").value<QQuickItem*>();
        for (QQuickItem* item : scene.findAll("actionItem"))
            if (entry && entry->isAncestorOf(item)) return item;
        return nullptr;
    };
    // The row's rectangle is mapped into the list's own coordinates, and both its top and bottom
    // edges must fall within the list's height. A partly cut off row fails.
    const auto inView = [&](QQuickItem* item) {
        const QRectF area = item->mapRectToItem(list, QRectF(0, 0, item->width(), item->height()));
        return area.top() >= 0 && area.bottom() <= list->height();
    };
    ASSERT_NE(current(), nullptr);
    EXPECT_EQ(current()->property("text").toString(), "Fix the build");
    EXPECT_TRUE(scene.showsFocusRing(current()));
    scene.pressKey(Qt::Key_End);
    ASSERT_EQ(current()->property("text").toString(), "Share the plan");
    EXPECT_TRUE(inView(current()));
    EXPECT_TRUE(scene.showsFocusRing(current()));
    scene.saveScreenshot("action-items-keyboard");

    scene.pressKey(Qt::Key_Return);
    EXPECT_EQ(model->player()->meetingID(), older.id);
    EXPECT_TRUE(model->player()->isPlaying());
    EXPECT_EQ(model->player()->currentTime(), 31);

    // The row above the last one is the first item of the Planning meeting, so it is also at the
    // front of that meeting's stored items when the store is read below.
    scene.pressKey(Qt::Key_Up);
    ASSERT_EQ(current()->property("text").toString(), "Draft the plan");
    scene.pressKey(Qt::Key_Space);
    ASSERT_TRUE(waitFor([&] {
        const auto items = model->store().actionItems(older.id);
        return !items.empty() && items.front().text == "Draft the plan" && items.front().isDone;
    }));
    EXPECT_TRUE(waitFor([&] { return row(scene, "Draft the plan") == nullptr; }));
    // Ticking removes the current row while Show Done is off. The focus must stay with the list,
    // or the next arrow key would have nothing to act on.
    EXPECT_TRUE(list->hasActiveFocus());
}

// Tab goes down the screen as it shows: Show Done, each meeting's header with its ring (the item the
// keyboard is on shows none meanwhile), and the items, one stop after the header of their first group.
// Shift+Tab goes back up the same way.
TEST_F(ActionItemsViewTest, TheHeadersAreStopsInTheOrderOfTheScreen) {
    QmlScene scene(source, model.get());
    QQuickItem* list = scene.find("actionItemList");
    QQuickItem* showDone = scene.find("showDoneButton");
    ASSERT_TRUE(scene.tabTo(showDone));
    // Both headers have a button named "Add to Reminders", so the meeting's title is needed as
    // well as the button's text to tell them apart.
    const auto header = [&](const QString& meeting, const QString& button) -> QQuickItem* {
        for (QQuickItem* item : scene.findAll("actionItemsGroupButton"))
            if (item->isVisible() && item->property("meetingTitle").toString() == meeting &&
                item->property("text").toString() == button)
                return item;
        return nullptr;
    };
    // The list stands third because its items are one stop, reached after the two buttons of the
    // first group, even though Planning's header lies further down inside the same list.
    const std::vector<QQuickItem*> order{header("Retro", "Retro"), header("Retro", "Add to Reminders"), list,
                                         header("Planning", "Planning"), header("Planning", "Add to Reminders")};
    for (QQuickItem* stop : order) ASSERT_NE(stop, nullptr);
    const auto ringOnAnItem = [&] {
        const auto rows = scene.findAll("actionItem");
        return std::any_of(rows.begin(), rows.end(), [&](QQuickItem* row) { return scene.showsFocusRing(row); });
    };
    // The list is checked by active focus and a ring on one of its rows, since the focus may sit
    // on something inside it. A header button must be the focused item itself, with the ring on it
    // and on no row.
    const auto check = [&](QQuickItem* stop, const char* step) {
        if (stop == list) {
            EXPECT_TRUE(list->hasActiveFocus()) << step;
            EXPECT_TRUE(ringOnAnItem()) << step;
            return;
        }
        EXPECT_EQ(scene.focused(), stop) << step << " " << scene.focused()->property("text").toString().toStdString();
        EXPECT_TRUE(scene.showsFocusRing(stop)) << step;
        EXPECT_FALSE(ringOnAnItem()) << step;
    };
    for (QQuickItem* stop : order) {
        scene.pressKey(Qt::Key_Tab);
        check(stop, "Tab");
    }
    scene.saveScreenshot("action-items-keyboard-header");
    // The walk forward ended on the last stop, so the way back starts one before it. Five stops
    // give four presses here, and the fifth press, after the loop, reaches Show Done.
    for (auto stop = order.rbegin() + 1; stop != order.rend(); ++stop) {
        scene.pressKey(Qt::Key_Backtab, Qt::ShiftModifier);
        check(*stop, "Shift+Tab");
    }
    scene.pressKey(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(scene.focused(), showDone);

    // Return on a header does what its button does.
    ASSERT_TRUE(scene.tabTo(header("Planning", "Planning")));
    scene.pressKey(Qt::Key_Return);
    EXPECT_EQ(model->selectedMeetingID(), older.id);
    EXPECT_FALSE(model->player()->isPlaying());
}

// An open item's check box shows its edge against the row: a control's edge needs 3:1.
TEST_F(ActionItemsViewTest, AnOpenItemsCheckBoxShowsItsEdge) {
    QmlScene scene(source, model.get());
    QQuickItem* open = row(scene, "Fix the build");
    ASSERT_NE(open, nullptr);
    QQuickItem* box = nullptr;
    // The contrast is measured on the check box's indicator, the part that draws the square, and
    // not on the whole control.
    for (QQuickItem* item : open->findChildren<QQuickItem*>())
        if (item->objectName() == "actionItemCheckBox") box = item->property("indicator").value<QQuickItem*>();
    ASSERT_NE(box, nullptr);
    EXPECT_GE(scene.edgeContrast(box), 3.0);
    scene.saveScreenshot("action-items-check-boxes");
}

// The item the keyboard is on tells a screen reader whether it is done.
TEST_F(ActionItemsViewTest, TheFocusedItemSaysWhetherItIsDone) {
    // Accessibility is switched on for this test by hand, as no screen reader is there to do it,
    // and switched off again at the end because the setting is shared by the whole process.
    QAccessible::setActive(true);
    QmlScene scene(source, model.get());
    // Done items have to be shown, or the ticked row would leave the list before its checked state
    // could be read.
    scene.click(scene.findText("Show Done"));
    QQuickItem* list = scene.find("actionItemList");
    ASSERT_TRUE(tabToTheItems(scene, list));
    // A missing row or interface gives a default state with its flags unset. The check for
    // checkable comes before the one for not checked, because the latter alone would also hold for
    // a row that was not found.
    const auto current = [&]() -> QAccessible::State {
        auto* entry = list->property("currentItem").value<QQuickItem*>();
        for (QQuickItem* item : scene.findAll("actionItem"))
            if (entry && entry->isAncestorOf(item)) {
                QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(item);
                return accessible ? accessible->state() : QAccessible::State();
            }
        return {};
    };
    EXPECT_TRUE(current().checkable);
    EXPECT_FALSE(current().checked);
    scene.pressKey(Qt::Key_Space);
    EXPECT_TRUE(waitFor([&] { return current().checked; }));
    EXPECT_TRUE(current().focused);
    QAccessible::setActive(false);
}

}  // namespace
}  // namespace quorvel
