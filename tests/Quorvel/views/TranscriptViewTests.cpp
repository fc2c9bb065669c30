/*
 * Tests how the transcript follows the player. Two table tests cover the pure rules, which line is
 * current and which tint wins. The rest load a small QML window around the transcript view, act
 * through the app model, the player, the keyboard or the mouse, and read tints, scroll position
 * and focus from the built rows. The lines start ten seconds apart, so a time divided by ten gives
 * its line. Many tests wait, because store writes, scrolling and the flash take time to play out.
 * Looking up a row can scroll the list, so the scroll position has to be measured before such a
 * lookup.
 */
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractItemModel>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

#include "../app/AppModelFixture.hpp"
#include "QmlScene.hpp"
#include "Quorvel/views/TranscriptModel.hpp"
#include "Quorvel/views/kit/SpeakerPalette.hpp"

namespace quorvel {
namespace {

using testing::QmlScene;

// Ids run from 1 in the order given and the times are not sorted, so a test has to pass them in
// ascending order. End, speaker and text keep their defaults.
std::vector<TranscriptSegment> segmentsStartingAt(const std::vector<double>& starts) {
    std::vector<TranscriptSegment> segments;
    for (const double start : starts) {
        TranscriptSegment segment;
        segment.id = static_cast<std::int64_t>(segments.size()) + 1;
        segment.start = start;
        segments.push_back(segment);
    }
    return segments;
}

TEST(TranscriptCurrentIndex, TheLastSegmentStartingBy50MillisecondsAfterTheTime) {
    struct Case {
        const char* name;
        std::vector<double> starts;
        double time;
        std::optional<std::size_t> current;
    };
    // At 9.97 the comparison is with 10.02, which reaches the start at 10, so index 1 is current;
    // at 9.90 it is with 9.95, which does not, so index 0 stays. With two starts at 5 the later
    // one, index 2, wins. Before the first start, and with no segments, there is no index at all.
    const Case cases[] = {
        {"counts from 0.05 s before its start", {0, 10, 20}, 9.97, 1},
        {"not yet 0.05 s before", {0, 10, 20}, 9.90, 0},
        {"before the first start", {3, 10}, 1.0, std::nullopt},
        {"the later of equal starts", {0, 5, 5, 10}, 6, 2},
        {"past the last", {0, 10, 20}, 500, 2},
        {"no segments", {}, 4, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TranscriptModel::currentIndex(segmentsStartingAt(c.starts), c.time), c.current) << c.name;
}

TEST(TranscriptRowTint, FlashedWinsOverCurrentOverHovered) {
    using Tint = TranscriptModel::RowTint;
    struct Case {
        bool flashed, current, hovered;
        Tint tint;
    };
    // Each row switches off the strongest flag of the row before it, so the four results show the
    // whole order of precedence.
    for (const Case c : {Case{true, true, true, Tint::Flashed},
                         {false, true, true, Tint::Current},
                         {false, false, true, Tint::Hovered},
                         {false, false, false, Tint::None}}) {
        EXPECT_EQ(TranscriptModel::rowTint(c.flashed, c.current, c.hovered), c.tint)
            << c.flashed << c.current << c.hovered;
    }
}

// A meeting whose transcript lines start every 10 s, shown by the transcript view in a test window.
class TranscriptViewTest : public testing::AppModelTest {
protected:
    // Long enough that the list has to scroll and cannot have all its rows in view.
    static constexpr int lineCount = 60;

    // The model is started before anything is stored. Both meetings exist from the beginning, but
    // just the first gets a transcript here.
    TranscriptViewTest() {
        make().start();
        shown = addMeeting("Shown", Date{1000});
        other = addMeeting("Other", Date{2000});
        std::vector<SegmentDraft> drafts;
        for (int i = 0; i < lineCount; ++i)
            drafts.push_back({i * 10.0, i * 10.0 + 9, i == 3 ? "S3" : "A", "Line " + std::to_string(i), {}});
        model->store().saveTranscript(shown.id, drafts, {Speaker{shown.id, "A", "Anna", true, false, 2, {}}});
        shown.duration = lineCount * 10;
        model->store().update(shown);
        // The model learns of the write a little later than the store, so the fixture waits until
        // the new duration of 600 has arrived.
        waitFor([&] { return model->meeting(shown.id)->duration == shown.duration; });
    }

    // With a button above the transcript, where the keyboard starts.
    QByteArray source(bool shownAtFirst = true) const {
        // Glues the meeting's id and the loader's first state into the QML text. The alias on the
        // loader lets a test take the transcript off the screen and bring it back, and the button
        // gives the keyboard a place to start outside the list.
        return QByteArray(R"(
import QtQuick
import QtQuick.Controls
import Quorvel
Window {
    width: 520; height: 420
    property alias showsTranscript: loader.active
    MeetingDetailData { id: shownData; app: App; meetingID: ")") +
               QByteArray::fromStdString(shown.id.string()) + R"(" }
    Button { id: before; objectName: "before"; text: "Before"; focus: true; height: 20 }
    Loader {
        id: loader
        anchors.fill: parent
        anchors.topMargin: before.height
        active: )" +
               (shownAtFirst ? "true" : "false") +
               R"(
        sourceComponent: TranscriptView { detail: shownData }
    }
}
)";
    }

    // The built row of that line, after scrolling it into view if it is not in view yet.
    static QQuickItem* row(QmlScene& scene, int line) {
        auto* list = scene.find("transcript");
        if (list == nullptr) return nullptr;
        // The value of ListView.Contain, which moves the list only as far as needed to have the
        // whole row in view and not at all if it already is.
        constexpr int contain = 4;
        QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, line), Q_ARG(int, contain));
        // The list builds rows as they come near the view, so a row just scrolled to may not exist
        // until the scene has settled.
        scene.settle();
        for (QQuickItem* item : scene.findAll("transcriptLine")) {
            if (item->property("text").toString() == QString("Line %1").arg(line)) return item;
        }
        return nullptr;
    }

    // Gives -1 for a row that was not found, so callers can compare the result without checking
    // for null first.
    static int tint(QQuickItem* row) { return row ? row->property("tint").toInt() : -1; }

    // Null means absent or hidden alike; the tests do not tell the two apart.
    static QQuickItem* followToggle(QmlScene& scene) {
        QQuickItem* item = scene.findText("Follow");
        return item && item->isVisible() ? item : nullptr;
    }

    // The middle of the list's viewport, in the list's content coordinates, against where the row sits.
    static double offCentre(QmlScene& scene, QQuickItem* row) {
        auto* list = scene.find("transcript");
        // With contentY at 1000 and a list 400 high, the centre is 1200. A row 40 high whose
        // parent sits at 1180 has the same centre, which gives 0.
        const double centre = list->property("contentY").toDouble() + list->height() / 2;
        const double rowCentre = row->parentItem()->y() + row->height() / 2;
        return std::abs(centre - rowCentre);
    }

    Meeting shown;
    // Has no transcript until a test saves one. It serves mainly as the meeting that is in the
    // player in place of the shown one.
    Meeting other;
};

// The tint reaches the tests as an int property of a QML item, so the enum values are kept as ints
// for comparing.
constexpr int none = static_cast<int>(TranscriptModel::RowTint::None);
constexpr int current = static_cast<int>(TranscriptModel::RowTint::Current);
constexpr int flashed = static_cast<int>(TranscriptModel::RowTint::Flashed);

TEST_F(TranscriptViewTest, ALoadedMeetingShowsItsCurrentLineOncePlayedAndFollowOnlyWhilePlaying) {
    QmlScene scene(source(), model.get());
    model->open(shown.id);
    scene.settle();
    EXPECT_EQ(tint(row(scene, 0)), none);
    EXPECT_EQ(followToggle(scene), nullptr);

    model->player()->seek(42, true);
    scene.settle();
    EXPECT_NE(followToggle(scene), nullptr);
    model->player()->pause();
    scene.settle();
    EXPECT_EQ(tint(row(scene, 4)), current);
    EXPECT_EQ(tint(row(scene, 3)), none);
    EXPECT_EQ(followToggle(scene), nullptr);
}

TEST_F(TranscriptViewTest, AnotherMeetingInThePlayerLeavesNoCurrentLineAndAClickOpensThisOne) {
    QmlScene scene(source(), model.get());
    model->open(other.id, 25.0, true);
    scene.settle();
    EXPECT_EQ(tint(row(scene, 2)), none);
    EXPECT_EQ(followToggle(scene), nullptr);

    // Anywhere on the row: its clock time, its text, the empty space after the text.
    for (const auto& [line, point] : {std::pair{2, QPointF(30, 14)}, {4, QPointF(80, 30)}, {6, QPointF(400, 20)}}) {
        QQuickItem* shownLine = row(scene, line);
        ASSERT_NE(shownLine, nullptr);
        scene.clickAt(shownLine, point);
        EXPECT_EQ(model->selectedMeetingID(), shown.id);
        EXPECT_EQ(model->player()->meetingID(), shown.id);
        EXPECT_TRUE(model->player()->isPlaying());
        // Playback starts at the line's own start, 20, 40 and 60 seconds, wherever on the row the
        // click landed.
        EXPECT_DOUBLE_EQ(model->player()->currentTime(), line * 10.0) << line;
        // The clicked line is now also the current one, and the flash takes precedence.
        EXPECT_EQ(tint(row(scene, line)), flashed) << line;
    }
}

// One Tab stop: the arrows move among the lines, Return and Space play from the line the keyboard is on,
// and while playback is followed so is that line.
TEST_F(TranscriptViewTest, TheKeyboardWalksTheLinesAndPlaysFromThem) {
    QmlScene scene(source(), model.get());
    model->open(shown.id);
    scene.settle();
    QQuickItem* list = scene.find("transcript");
    ASSERT_EQ(scene.focused(), scene.find("before"));
    scene.pressKey(Qt::Key_Tab);
    ASSERT_TRUE(list->hasActiveFocus());
    const auto cursor = [&] { return list->property("currentIndex").toInt(); };
    // The ring is drawn on the row's parent, the item the list itself places, and not on the line
    // inside it. A line that cannot be found counts as having no ring.
    const auto ringOn = [&](int line) {
        QQuickItem* shownLine = row(scene, line);
        return shownLine != nullptr && scene.showsFocusRing(shownLine->parentItem());
    };
    EXPECT_EQ(cursor(), 0);
    EXPECT_TRUE(ringOn(0));
    for (const Qt::Key key : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Up}) scene.pressKey(key);
    EXPECT_EQ(cursor(), 2);
    EXPECT_TRUE(ringOn(2));
    EXPECT_FALSE(ringOn(0));
    scene.saveScreenshot("transcript-keyboard-line");

    scene.pressKey(Qt::Key_Return);
    EXPECT_TRUE(model->player()->isPlaying());
    EXPECT_NEAR(model->player()->currentTime(), 20, 1);
    scene.pressKey(Qt::Key_End);
    EXPECT_EQ(cursor(), lineCount - 1);
    scene.pressKey(Qt::Key_Space);
    EXPECT_NEAR(model->player()->currentTime(), (lineCount - 1) * 10.0, 1);
    EXPECT_TRUE(list->hasActiveFocus());

    // Played from elsewhere while followed, the keyboard's line moves with the line being played.
    model->player()->seek(42, true);
    EXPECT_TRUE(waitFor([&] { return cursor() == 4; })) << cursor();
    EXPECT_TRUE(ringOn(4));

    // The next Tab leaves the list: no line is a stop of its own.
    scene.pressKey(Qt::Key_Tab);
    EXPECT_FALSE(list->hasActiveFocus());
    // A negative index means that the item with the keyboard is none of the built lines.
    EXPECT_TRUE(scene.findAll("transcriptLine").indexOf(scene.focused()) < 0);
}

// Followed playback never takes the keyboard, even while nothing holds it; a moment the user asks for
// does, when the control that asked is gone.
TEST_F(TranscriptViewTest, OnlyARequestedMomentTakesTheFocus) {
    QmlScene scene(source(), model.get());
    QQuickItem* list = scene.find("transcript");
    ASSERT_EQ(scene.focused(), scene.find("before"));
    // Hiding the button that has the focus leaves the keyboard with no holder, which is when a
    // list moving its current line might be tempted to take it.
    scene.find("before")->setVisible(false);
    scene.settle();
    model->open(shown.id);
    model->player()->play();
    const auto cursor = [&] { return list->property("currentIndex").toInt(); };
    for (const double time : {52.0, 121.0, 305.0}) {
        model->player()->seek(time);
        const int line = static_cast<int>(time / 10);
        ASSERT_TRUE(waitFor([&] { return cursor() == line; })) << cursor();
        scene.settle();
        EXPECT_FALSE(list->hasActiveFocus()) << time;
        EXPECT_FALSE(scene.showsFocusRing(list)) << time;
    }

    model->open(shown.id, 200.0, false);
    ASSERT_TRUE(waitFor([&] { return list->hasActiveFocus(); }));
    EXPECT_EQ(cursor(), 20);
}

// Each speaker's name, in each of the eight colours, reads on the row as it is drawn: plain, the line being
// played, the flashed line; so does "Follow" while it is on.
TEST_F(TranscriptViewTest, EverySpeakerNameAndFollowStandOutFromTheirRow) {
    std::vector<SegmentDraft> drafts;
    std::vector<Speaker> speakers;
    // One speaker and one line for each palette colour, so line and colour share a number and a
    // failure names the colour.
    for (int colour = 0; colour < SpeakerPalette::count; ++colour) {
        const std::string key = "S" + std::to_string(colour);
        drafts.push_back({colour * 10.0, colour * 10.0 + 9, key, "Line " + std::to_string(colour), {}});
        speakers.push_back(Speaker{other.id, key, "Speaker " + std::to_string(colour + 1), false, false, colour, {}});
    }
    model->store().saveTranscript(other.id, drafts, speakers);
    other.duration = SpeakerPalette::count * 10;
    model->store().update(other);
    ASSERT_TRUE(waitFor([&] { return model->meeting(other.id)->duration == other.duration; }));
    // The same window is reused for the other meeting by swapping the id inside the QML text.
    QmlScene scene(QByteArray(source()).replace(QByteArray::fromStdString(shown.id.string()),
                                                 QByteArray::fromStdString(other.id.string())),
                   model.get());
    ASSERT_TRUE(waitFor([&] { return scene.findAll("transcriptLine").size() == SpeakerPalette::count; }));
    // First pass: nothing is open yet, so the rows are plain. The later passes add to this list,
    // and the check comes once at the end.
    QStringList low = scene.lowContrastTexts();
    model->open(other.id);
    for (int colour = 0; colour < SpeakerPalette::count; ++colour) {
        // Two seconds into the line and without playing, so the time cannot run on into the next
        // line while the contrast is measured.
        model->player()->seek(colour * 10.0 + 2, false);
        ASSERT_TRUE(waitFor([&] { return tint(row(scene, colour)) == current; })) << colour;
        low << scene.lowContrastTexts();
    }
    // Each request flashes its line and ends the flash of the one before.
    for (int colour = 0; colour < SpeakerPalette::count; ++colour) {
        model->open(other.id, colour * 10.0 + 1, false);
        ASSERT_TRUE(waitFor([&] { return tint(row(scene, colour)) == flashed; })) << colour;
        low << scene.lowContrastTexts();
    }
    model->player()->play();
    // The switch is visible only during playback, so its contrast can be measured only after play
    // has taken effect.
    ASSERT_TRUE(waitFor([&] { return followToggle(scene) != nullptr; }));
    EXPECT_TRUE(followToggle(scene)->property("checked").toBool());
    low << scene.lowContrastTexts();
    scene.saveScreenshot("transcript-speaker-colours");
    // The same text may be reported in several passes; one mention is enough in the failure
    // message.
    low.removeDuplicates();
    EXPECT_TRUE(low.isEmpty()) << low.join(" | ").toStdString();
}

TEST_F(TranscriptViewTest, ALineWithoutItsSpeakerShowsTheDefaultNameInTheFirstColour) {
    QmlScene scene(source(), model.get());
    QQuickItem* unknown = row(scene, 3);
    QQuickItem* known = row(scene, 2);
    ASSERT_TRUE(unknown && known);
    EXPECT_EQ(unknown->property("speakerName").toString(), "Speaker 3");
    EXPECT_EQ(unknown->property("speakerColor").value<QColor>(), SpeakerPalette::textColorAt(0));
    EXPECT_EQ(known->property("speakerName").toString(), "Anna");
    EXPECT_EQ(known->property("speakerColor").value<QColor>(), SpeakerPalette::textColorAt(2));
}

TEST_F(TranscriptViewTest, RowsAreBuiltOnlyNearTheScreen) {
    QmlScene scene(source(), model.get());
    EXPECT_EQ(scene.find("transcript")->property("count").toInt(), lineCount);
    // The list knows of 60 lines, yet fewer than 20 exist as items: rows are made for what is in
    // view and a little around it.
    EXPECT_LT(scene.findAll("transcriptLine").size(), 20u);
}

// A ticked action item or a renamed speaker changes what the rows show in place: the list neither
// reloads nor moves.
TEST_F(TranscriptViewTest, WritesToTheMeetingKeepTheScrollPosition) {
    MeetingInsights insights;
    insights.actionItems.push_back({"Send the notes", {}, {}, {}, {}, 0});
    model->store().saveInsights(shown.id, insights, std::nullopt);
    QmlScene scene(source(), model.get());
    QQuickItem* list = scene.find("transcript");
    ASSERT_NE(list, nullptr);
    scene.settle();
    // Halfway down, so a jump to either end would show up as a changed position.
    const double scrolled = list->property("contentHeight").toDouble() / 2;
    list->setProperty("contentY", scrolled);
    scene.settle();
    auto* rows = qvariant_cast<QAbstractItemModel*>(list->property("model"));
    ASSERT_NE(rows, nullptr);
    // A model reset makes the list rebuild its rows and can lose its place. Counting resets
    // catches a reload even if the position happens to come out the same.
    int resets = 0;
    QObject::connect(rows, &QAbstractItemModel::modelReset, [&] { ++resets; });

    const auto revision = [&] { return model->revision(shown.id); };
    // The revision is noted before the write. Once it has risen the model has seen the write, and
    // only then do an unmoved list and zero resets mean anything.
    std::int64_t before = revision();
    model->store().setActionItemDone(model->store().actionItems(shown.id).at(0).id, shown.id, true);
    ASSERT_TRUE(waitFor([&] { return revision() > before; }));
    scene.settle();
    EXPECT_EQ(resets, 0) << "an action item ticked";
    EXPECT_EQ(list->property("contentY").toDouble(), scrolled) << "an action item ticked";

    before = revision();
    model->store().renameSpeaker(shown.id, "A", "Annika");
    ASSERT_TRUE(waitFor([&] { return revision() > before; }));
    scene.settle();
    EXPECT_EQ(resets, 0) << "a speaker renamed";
    EXPECT_EQ(list->property("contentY").toDouble(), scrolled) << "a speaker renamed";
    EXPECT_EQ(rows->data(rows->index(0, 0), TranscriptModel::SpeakerNameRole).toString(), "Annika");
    EXPECT_EQ(rows->data(rows->index(3, 0), TranscriptModel::SpeakerNameRole).toString(), "Speaker 3");
}

// A later request for another line keeps its own flash for its whole 1.6 s; the earlier timer leaves it.
// The moments are measured, not assumed: a loaded machine may wake the test late, and a check whose
// moment fell outside its span says nothing.
TEST_F(TranscriptViewTest, TwoFocusRequestsHalfASecondApart) {
    struct Case {
        const char* name;
        double first, second;
        int flashedLine;
        bool flashedAfterFirstTimer;
    };
    constexpr qint64 flash = 1600;
    for (const Case c : {Case{"other lines", 52, 301, 30, true}, Case{"the same line", 301, 305, 30, false}}) {
        SCOPED_TRACE(c.name);
        QmlScene scene(source(), model.get());
        QElapsedTimer sinceFirst;
        model->open(shown.id, c.first, false);
        sinceFirst.start();
        QTest::qWait(500);
        QElapsedTimer sinceSecond;
        model->open(shown.id, c.second, false);
        sinceSecond.start();
        QTest::qWait(400);  // the scroll to the line has ended
        if (sinceSecond.elapsed() < flash) {
            EXPECT_EQ(tint(row(scene, c.flashedLine)), flashed);
            // Brought on screen, the line may lie under the pointer; it must not still be flashed.
            const int earlier = tint(row(scene, 5));
            EXPECT_TRUE(earlier == none || earlier == static_cast<int>(TranscriptModel::RowTint::Hovered)) << earlier;
        }
        // Waits until 1.8 s after the first request, which is about 1.3 s after the second. The
        // first flash is over by then, while the second span still has time left.
        ASSERT_TRUE(QTest::qWaitFor([&] { return sinceFirst.elapsed() >= flash + 200; }));
        // The 100 ms margin keeps the check clear of the moment when the second timer may fire.
        if (sinceSecond.elapsed() < flash - 100) {
            EXPECT_EQ(tint(row(scene, c.flashedLine)) == flashed, c.flashedAfterFirstTimer);
        }
        // By now both spans are over, whichever line was asked for.
        ASSERT_TRUE(QTest::qWaitFor([&] { return sinceSecond.elapsed() >= flash + 200; }));
        // Still the playing line, no longer flashed.
        EXPECT_EQ(tint(row(scene, c.flashedLine)), current);
    }
}

TEST_F(TranscriptViewTest, AFocusRequestCentresItsLineAndOneBeforeTheFirstLineTakesTheFirst) {
    QmlScene scene(source(), model.get());
    model->open(shown.id, 400.0, false);
    // Gives the animated scroll time to end while staying well inside the 1.6 s flash.
    QTest::qWait(450);
    QQuickItem* line = row(scene, 40);
    ASSERT_NE(line, nullptr);
    // The lookup above positions the list itself; centre again through a new request and measure.
    model->open(shown.id, 400.0, false);
    QTest::qWait(450);
    // Uses the row found earlier, since another lookup could move the list just before it is
    // measured.
    EXPECT_LT(offCentre(scene, line), 2.0);
    EXPECT_EQ(tint(line), flashed);

    // Moves the player to the other meeting first, so the request has to bring this one back as
    // well. No line is current at -1, but a request still gets a line, the first one.
    model->open(other.id);
    model->open(shown.id, -1.0, false);
    QTest::qWait(450);
    EXPECT_EQ(tint(row(scene, 0)), flashed);
}

TEST_F(TranscriptViewTest, TheLastRequestIsHonouredAgainWhenTheTranscriptComesOnScreen) {
    QmlScene scene(source(false), model.get());
    model->open(shown.id, 255.0, false);
    // Longer than a flash lasts, so the flash seen below can only have begun when the transcript
    // appeared, not when the request was made.
    QTest::qWait(1700);
    scene.window().setProperty("showsTranscript", true);
    scene.settle();
    EXPECT_EQ(tint(row(scene, 25)), flashed);

    QTest::qWait(1700);
    EXPECT_EQ(tint(row(scene, 25)), current);
    scene.window().setProperty("showsTranscript", false);
    scene.settle();
    // The loader destroys the view when switched off and builds a new one here, which takes up the
    // last request once more.
    scene.window().setProperty("showsTranscript", true);
    scene.settle();
    EXPECT_EQ(tint(row(scene, 25)), flashed);
}

TEST_F(TranscriptViewTest, PlaybackScrollsTheListOnlyWhileFollowIsOn) {
    QmlScene scene(source(), model.get());
    model->open(shown.id);
    model->player()->play();
    scene.settle();
    auto* list = scene.find("transcript");
    model->player()->seek(350);
    QTest::qWait(400);
    const double followed = list->property("contentY").toDouble();
    EXPECT_GT(followed, 1000);

    QQuickItem* toggle = followToggle(scene);
    ASSERT_NE(toggle, nullptr);
    scene.click(toggle);
    EXPECT_FALSE(toggle->property("checked").toBool());
    model->player()->seek(100);
    QTest::qWait(400);
    EXPECT_DOUBLE_EQ(list->property("contentY").toDouble(), followed);
    EXPECT_EQ(tint(row(scene, 10)), current);
}

TEST_F(TranscriptViewTest, TheCurrentAndTheFlashedLineAreTinted) {
    QmlScene scene(source(), model.get());
    model->open(shown.id, 31, false);  // flashes line 3
    model->player()->seek(51, true);   // line 5 is current
    QTest::qWait(450);
    // Brings the first lines into view together, so the three lookups that follow do not have to
    // scroll and the rows stay where they are for the picture.
    QMetaObject::invokeMethod(scene.find("transcript"), "positionViewAtBeginning");
    scene.settle();
    QQuickItem* flashedLine = row(scene, 3);
    QQuickItem* currentLine = row(scene, 5);
    QQuickItem* plainLine = row(scene, 6);
    ASSERT_TRUE(flashedLine && currentLine && plainLine);
    EXPECT_EQ(tint(flashedLine), flashed);
    EXPECT_EQ(tint(currentLine), current);
    const QImage image = scene.grab();
    const auto probe = [&](QQuickItem* item) {
        // Probes near the right edge at half height, in the row's background; the plain row has to
        // be pure white there.
        return image.pixelColor(item->mapToScene(QPointF(item->width() - 6, item->height() / 2)).toPoint());
    };
    const auto near = [](QColor actual, int r, int g, int b) {
        return std::abs(actual.red() - r) <= 3 && std::abs(actual.green() - g) <= 3 && std::abs(actual.blue() - b) <= 3;
    };
    // The highlight at 0.3 and the accent at 0.14 over white.
    EXPECT_TRUE(near(probe(flashedLine), 253, 233, 194)) << probe(flashedLine).name().toStdString();
    // With an accent of 61, 107, 242, red comes to 255 - 0.14 * 194, about 228, green to 255 -
    // 0.14 * 148, about 234, and blue to 255 - 0.14 * 13, about 253. Each channel may be off by 3.
    EXPECT_TRUE(near(probe(currentLine), 228, 234, 253)) << probe(currentLine).name().toStdString();
    EXPECT_TRUE(near(probe(plainLine), 255, 255, 255)) << probe(plainLine).name().toStdString();
    // The pointer moves only after the colours were read from the grabbed image, so a hover tint
    // it causes can show in the screenshot but not in the checks.
    QTest::mouseMove(&scene.window(), QPoint(scene.window().width() - 1, scene.window().height() / 2));
    scene.saveScreenshot("transcript-current-flashed-follow");
}

}  // namespace
}  // namespace quorvel
