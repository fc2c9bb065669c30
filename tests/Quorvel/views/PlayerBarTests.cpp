/*
 * Exercises the player bar at two levels: directly through its model, and through the detail
 * screen drawn in a real window. Both drive the one player that the app model owns, so a test acts
 * on the bar and then reads the player's state, the bar's texts, and the log of calls that reached
 * the audio player. That log is shared by the whole test and keeps growing, so tests clear it just
 * before the step whose calls they count. Changes written to the store are drained before the bar
 * is checked against them.
 */
#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

#include "DetailScreenFixture.hpp"
#include "Quorvel/views/PlayerBarModel.hpp"

namespace quorvel {
namespace {

using testing::DetailScreenTest;
using testing::QmlScene;
using Log = std::vector<std::string>;

// The labels drop trailing zeros, so 1.0 gives "1×" and 0.75 keeps both decimals. A speed outside
// the list, such as 1.1, is still formatted.
TEST(PlayerBarSpeeds, LabelsAndShortcut) {
    QStringList labels;
    for (float speed : PlayerBarModel::speeds) labels.push_back(PlayerBarModel::speedLabel(speed));
    EXPECT_EQ(labels, (QStringList{"0.75×", "1×", "1.25×", "1.5×", "2×"}));
    EXPECT_EQ(PlayerBarModel::speedLabel(1.1f), "1.1×");
    EXPECT_EQ(PlayerBarModel::playPauseShortcut().toString(QKeySequence::NativeText), "Ctrl+Alt+P");
}

// Two meetings of different lengths, 60 and 90 seconds, let a test tell from a time or a file name
// which one the bar or the player is using. The bar is tied to the first one, and nothing is
// loaded when a test starts.
class PlayerBarTest : public DetailScreenTest {
protected:
    PlayerBarTest() {
        shown = readyMeetingWithTranscript("Shown", 60);
        other = readyMeetingWithTranscript("Other", 90);
        detail.setApp(model.get());
        detail.setMeetingIDText(QString::fromStdString(shown.id.string()));
        bar.setDetail(&detail);
        // Comes last, so that the tests see only the calls they cause themselves.
        playerLog->clear();
    }

    // The name a "load" entry in the log carries for this meeting: its id followed by the
    // extension.
    std::string file(const Meeting& meeting) const { return meeting.id.string() + ".m4a"; }
    PlaybackController& player() { return *model->player(); }

    Meeting shown;
    Meeting other;
    MeetingDetailData detail;
    PlayerBarModel bar;
};

TEST_F(PlayerBarTest, NothingLoadedShowsTheStoredLength) {
    EXPECT_FALSE(bar.isLoaded());
    EXPECT_EQ(bar.positionText(), "0:00");
    // With nothing loaded, the length comes from the meeting's stored 60 seconds.
    EXPECT_EQ(bar.durationText(), "1:00");
    EXPECT_EQ(bar.playSymbol(), "play.circle.fill");
    EXPECT_EQ(bar.playHelp(), "Play (Ctrl+Alt+P)");
    // Skipping needs loaded audio; without it neither button reaches the player.
    bar.skipBack();
    bar.skipForward();
    EXPECT_TRUE(playerLog->empty());

    // The first press has to load the file before it can play, and it also makes this meeting the
    // selected one. The second press only pauses, as the file is already loaded.
    bar.togglePlay();
    EXPECT_EQ(*playerLog, (Log{"load " + file(shown), "play"}));
    EXPECT_TRUE(bar.isLoaded());
    EXPECT_EQ(bar.playSymbol(), "pause.circle.fill");
    EXPECT_EQ(bar.playHelp(), "Pause (Ctrl+Alt+P)");
    EXPECT_EQ(model->selectedMeetingID(), shown.id);
    bar.togglePlay();
    EXPECT_FALSE(player().isPlaying());
}

// The play button's look follows this meeting; its help text follows the player, whatever it holds.
TEST_F(PlayerBarTest, AnotherMeetingPlaying) {
    model->open(other.id, 30.0, true);
    // Drops the entries made by opening the other meeting, so the log below holds only what the
    // press did.
    playerLog->clear();
    EXPECT_EQ(bar.playSymbol(), "play.circle.fill");
    EXPECT_EQ(bar.playHelp(), "Pause (Ctrl+Alt+P)");
    // Position and length stay those of the meeting on screen, not the 30 of 90 seconds the player
    // is at.
    EXPECT_EQ(bar.positionText(), "0:00");
    EXPECT_EQ(bar.durationText(), "1:00");

    bar.togglePlay();
    // The order matters: the other meeting is paused before its file is replaced. The new one
    // starts at 0 and does not take over the old position of 30.
    EXPECT_EQ(*playerLog, (Log{"pause", "load " + file(shown), "play"}));
    EXPECT_EQ(player().meetingID(), shown.id);
    EXPECT_TRUE(player().isPlaying());
    EXPECT_EQ(player().currentTime(), 0);
}

// A stored audio path that leads out of the library is never played; the bar then leaves the player alone.
TEST_F(PlayerBarTest, AudioOutsideTheLibraryIsLeftUnplayed) {
    // The copy keeps the meeting's id, so the update replaces the stored record the bar is
    // showing.
    Meeting tampered = shown;
    tampered.audioFile = "../elsewhere.m4a";
    model->store().update(tampered);
    drainChanges();
    model->open(other.id, 20.0, true);
    playerLog->clear();

    // Pressing play and releasing the slider would each load this meeting's file if its path were
    // accepted. Here neither may disturb the other meeting, which plays on at 20 seconds.
    bar.togglePlay();
    bar.scrub(5);
    bar.endScrub();
    EXPECT_TRUE(playerLog->empty());
    EXPECT_EQ(player().meetingID(), other.id);
    EXPECT_TRUE(player().isPlaying());
    EXPECT_EQ(player().currentTime(), 20);
    EXPECT_EQ(bar.positionText(), "0:00");
}

TEST_F(PlayerBarTest, SkipsStayWithinTheAudio) {
    model->open(shown.id);
    struct Case {
        double from;
        bool forward;
        double to;
    };
    // A skip moves 15 seconds and is held within 0 and the length of 60: 9 − 15 would be −6 and
    // gives 0, while 50 + 15 would be 65 and gives 60.
    for (const Case c : {Case{9, false, 0}, {30, false, 15}, {30, true, 45}, {50, true, 60}}) {
        player().seek(c.from);
        c.forward ? bar.skipForward() : bar.skipBack();
        EXPECT_EQ(player().currentTime(), c.to) << c.from << (c.forward ? " forward" : " back");
    }
    // They act on whatever the player holds, and load nothing.
    model->open(other.id);
    // 10 + 15 = 25 in the other meeting, although the bar still shows the first one.
    player().seek(10);
    bar.skipForward();
    EXPECT_EQ(player().meetingID(), other.id);
    EXPECT_EQ(player().currentTime(), 25);
}

TEST_F(PlayerBarTest, LengthsAreNeverBelowATenthOfASecond) {
    Meeting silent = shown;
    silent.duration = 0;
    model->store().update(silent);
    drainChanges();
    model->open(shown.id);
    ASSERT_EQ(player().duration(), 0);
    // The floor keeps the length above zero even when the player itself reports 0. The text drops
    // the fraction, so 0.1 still reads "0:00".
    EXPECT_DOUBLE_EQ(bar.duration(), 0.1);
    EXPECT_EQ(bar.durationText(), "0:00");

    Meeting longer = shown;
    // 3725 seconds are 1 hour, 2 minutes and 5 seconds; from an hour on, the text gains a third
    // part.
    longer.duration = 3725;
    model->store().update(longer);
    drainChanges();
    // Stopping the player, which reported a length of 0, makes the bar show the stored length
    // again.
    player().stop();
    EXPECT_EQ(bar.durationText(), "1:02:05");
}

TEST_F(PlayerBarTest, ScrubbingSeeksOnlyOnRelease) {
    // A meeting that isn't loaded is loaded at the released position, paused.
    bar.scrub(42);
    EXPECT_EQ(bar.positionText(), "0:42");
    EXPECT_TRUE(playerLog->empty());
    bar.endScrub();
    // There is no "play" entry: the release loads the file and moves to 42, but does not start it.
    EXPECT_EQ(*playerLog, (Log{"load " + file(shown), "seek 42"}));
    EXPECT_EQ(player().currentTime(), 42);
    EXPECT_FALSE(player().isPlaying());
    EXPECT_FALSE(bar.isScrubbing());

    // While playing, the bar follows the drag and the player carries on until the release.
    player().seek(5, true);
    playerLog->clear();
    bar.scrub(30);
    bar.scrub(31.5);
    // Times are cut to whole seconds, not rounded, so 31.5 reads "0:31".
    EXPECT_EQ(bar.positionText(), "0:31");
    EXPECT_EQ(player().currentTime(), 5);
    EXPECT_TRUE(playerLog->empty());
    bar.endScrub();
    // The log entry also shows whole seconds. That the half second survives is checked on the
    // position below.
    EXPECT_EQ(*playerLog, (Log{"seek 31"}));
    EXPECT_TRUE(player().isPlaying());
    EXPECT_EQ(bar.position(), 31.5);

    // A release without a drag sends nothing.
    playerLog->clear();
    bar.endScrub();
    EXPECT_TRUE(playerLog->empty());
}

TEST_F(PlayerBarTest, SpeedIsThePlayersAndOutlivesTheMeeting) {
    EXPECT_EQ(bar.speedText(), "1×");
    EXPECT_EQ(bar.currentSpeedIndex(), 1);
    bar.chooseSpeed(2);
    EXPECT_EQ(player().rate(), 1.25f);
    EXPECT_EQ(bar.speedText(), "1.25×");
    EXPECT_EQ(bar.currentSpeedIndex(), 2);
    // Opening with no position and playing at once loads another file, and the chosen rate must
    // still hold afterwards.
    model->open(other.id, std::nullopt, true);
    EXPECT_EQ(player().rate(), 1.25f);

    // A rate that is not listed shows as it is, with no item checked.
    player().setRate(1.1f);
    EXPECT_EQ(bar.speedText(), "1.1×");
    EXPECT_EQ(bar.currentSpeedIndex(), -1);
    // The list has five speeds, so 7 names none of them and the rate stays as it was.
    bar.chooseSpeed(7);
    EXPECT_EQ(player().rate(), 1.1f);
}

class PlayerBarScreenTest : public DetailScreenTest {};

TEST_F(PlayerBarScreenTest, ControlsDriveTheSharedPlayer) {
    const Meeting meeting = readyMeetingWithTranscript("Bar", 600);
    QmlScene scene(detailScene(meeting, 900, 480), model.get());
    QQuickItem* play = scene.find("playButton");
    ASSERT_NE(play, nullptr);
    EXPECT_EQ(play->property("help").toString(), "Play (Ctrl+Alt+P)");

    scene.click(play);
    EXPECT_TRUE(model->player()->isPlaying());
    EXPECT_EQ(play->property("symbol").toString(), "pause.circle.fill");
    // 125 of 600 seconds, giving "2:05" of "10:00"; the drag below starts from this same position.
    model->player()->seek(125);
    scene.settle();
    EXPECT_EQ(scene.find("positionText")->property("text").toString(), "2:05");
    EXPECT_EQ(scene.find("totalText")->property("text").toString(), "10:00");

    // The play button in the accent colour.
    const QImage image = scene.grab();
    // The point sampled lies 8 units above the button's middle. It is in scene units while the
    // image is in device pixels, hence the scaling by the pixel ratio on the next line.
    const QPointF centre = play->mapToScene(QPointF(play->width() / 2, play->height() / 2 - 8));
    const QColor accent = image.pixelColor((centre * image.devicePixelRatio()).toPoint());
    EXPECT_NEAR(accent.blueF(), 0.95, 0.05);
    EXPECT_LT(accent.redF(), 0.4);
    scene.saveScreenshot("player-bar");

    // Dragging the knob seeks once, when it is let go, to where it was let go.
    QQuickItem* slider = scene.find("positionSlider");
    playerLog->clear();
    const int y = static_cast<int>(slider->height() / 2);
    // The press has to land on the knob, which stands at 125/600 of the width. The drag ends at
    // three quarters, which is 450 of 600 seconds.
    const QPoint start = slider->mapToScene(QPointF(slider->width() * 125 / 600, y)).toPoint();
    const QPoint end = slider->mapToScene(QPointF(slider->width() * 0.75, y)).toPoint();
    QTest::mousePress(&scene.window(), Qt::LeftButton, {}, start);
    // Ten small moves instead of one jump, as a real drag would send; the last one lands exactly
    // on the end point.
    for (int step = 1; step <= 10; ++step) QTest::mouseMove(&scene.window(), start + (end - start) * step / 10);
    scene.settle();
    // With the button still held, the player has not moved, but the bar's text already follows the
    // knob.
    EXPECT_EQ(model->player()->currentTime(), 125);
    EXPECT_NE(scene.find("positionText")->property("text").toString(), "2:05");
    QTest::mouseRelease(&scene.window(), Qt::LeftButton, {}, end);
    scene.settle();
    // One entry for ten moves and a release shows that the moves themselves sent no seek.
    ASSERT_EQ(playerLog->size(), 1u);
    // The 12 seconds of leeway are 2% of the length, for a pixel position that doesn't map exactly
    // to a time.
    EXPECT_NEAR(model->player()->currentTime(), 450, 12);
    EXPECT_TRUE(model->player()->isPlaying());

    // The speed menu sets the player's rate and moves its check mark.
    scene.click(scene.find("speedButton"));
    QList<QQuickItem*> items = scene.findAll("speedItem");
    ASSERT_EQ(items.size(), 5);
    // Returns the indexes of the check marks that can be seen. The marks are told apart by
    // opacity, since unchecked items have one too, and they are looked up anew on each call
    // because the menu is opened more than once.
    const auto checked = [&] {
        QList<int> marked;
        const QList<QQuickItem*> checks = scene.findAll("speedCheck");
        for (int i = 0; i < checks.size(); ++i)
            if (checks[i]->opacity() > 0) marked.push_back(i);
        return marked;
    };
    EXPECT_EQ(checked(), QList<int>{1});
    // Item 3 is the fourth speed, 1.5×. The menu is then opened again to see that the mark has
    // moved from 1 to 3.
    scene.click(items[3]);
    EXPECT_EQ(model->player()->rate(), 1.5f);
    EXPECT_EQ(scene.find("speedButton")->property("text").toString().toStdString(), "1.5×");
    scene.click(scene.find("speedButton"));
    EXPECT_EQ(checked(), QList<int>{3});
}

// Why this meeting's audio stopped shows under the controls, and only for this meeting.
TEST_F(PlayerBarScreenTest, ShowsWhyPlaybackStopped) {
    const Meeting meeting = readyMeetingWithTranscript("Bar", 600);
    QmlScene scene(detailScene(meeting, 900, 480), model.get());
    QQuickItem* notice = scene.find("noticeText");
    ASSERT_NE(notice, nullptr);
    EXPECT_FALSE(notice->isVisible());

    scene.click(scene.find("playButton"));
    model->player()->seek(125);
    const QString why = "Playback stopped because the sound output went away.";
    // Emits the player's own signal, so the test needs no real device to disappear. The cast is
    // needed because the controller hands out the player as const.
    emit const_cast<AudioPlayer*>(model->player()->player())->stopped(why);
    scene.settle();
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->property("text").toString(), why);
    EXPECT_EQ(scene.find("playButton")->property("symbol").toString(), "play.circle.fill");
    // The stop keeps the place, so the bar still shows 125 seconds and not the start.
    EXPECT_EQ(scene.find("positionText")->property("text").toString(), "2:05");
    scene.saveScreenshot("player-bar-notice");

    scene.click(scene.find("playButton"));
    scene.settle();
    EXPECT_FALSE(notice->isVisible());
}

// While the player waits for its sound output, the bar says so under the dimmed play button, which
// still takes the click; the line goes once the player is ready.
TEST_F(PlayerBarScreenTest, ShowsThePlayerWaitingForTheSoundOutput) {
    const Meeting meeting = readyMeetingWithTranscript("Bar", 600);
    *playerReady = false;
    // The player is already not ready when the scene is built, so the bar has to pick up that
    // state by itself, without a change signal.
    QmlScene scene(detailScene(meeting, 900, 480), model.get());
    QQuickItem* waiting = scene.find("soundWaitText");
    ASSERT_NE(waiting, nullptr);
    scene.click(scene.find("playButton"));
    // The controller counts as playing from the click on, even though the output isn't there yet.
    EXPECT_TRUE(model->player()->isPlaying());
    scene.settle();
    EXPECT_TRUE(waiting->isVisible());
    EXPECT_EQ(waiting->property("text").toString(), "Waiting for the sound output…");
    scene.saveScreenshot("player-bar-waiting-for-sound");

    *playerReady = true;
    // Setting the flag alone tells nobody; this signal is what makes the bar look at it again.
    emit const_cast<AudioPlayer*>(model->player()->player())->readyChanged();
    scene.settle();
    EXPECT_FALSE(waiting->isVisible());
}

}  // namespace
}  // namespace quorvel
