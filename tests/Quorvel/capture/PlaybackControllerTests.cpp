/*
 * Tests the playback controller with a player that makes no sound. The fixture's factory gives the
 * controller a FakePlayer, which writes the commands it gets into a shared log and lets the test
 * send the signals of a real player. Commands going down are checked in the log; time, end and
 * stop signals coming up are checked in the controller's state. loadAt clears the log, so a test
 * that uses it sees only what follows.
 */
#include "Quorvel/capture/PlaybackController.hpp"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// Records what the controller asks of it; the test moves time and reaches the end by hand.
class FakePlayer : public AudioPlayer {
public:
    explicit FakePlayer(std::vector<std::string>& log) : log_(log) {}

    // std::to_string writes six decimals, so a rate of 1 is logged as "play 1.000000" and the
    // expected entries must match that text exactly.
    void play(float rate) override { log_.push_back("play " + std::to_string(rate)); }
    void pause() override { log_.push_back("pause"); }
    void setRate(float rate) override { log_.push_back("rate " + std::to_string(rate)); }
    void seek(double seconds) override { log_.push_back("seek " + std::to_string(seconds)); }
    double duration() const override { return length; }

    // The tests run no event loop between these signals and their checks, so they rely on the
    // controller handling a signal during the emit.
    void tick(double seconds) { emit timeChanged(seconds); }
    void end() { emit playedToEnd(); }
    void stop(const QString& notice) { emit stopped(notice); }

    // Not a number stands for a length that is not known yet. A test sets a value to let the next
    // tick report the player's own duration.
    double length = std::numeric_limits<double>::quiet_NaN();

private:
    std::vector<std::string>& log_;
};

class PlaybackControllerTest : public ::testing::Test {
protected:
    // Clears the log last, so the seek made here does not show up in a test's expected commands.
    void loadAt(double duration, double position) {
        controller.load(meeting, "/library/Audio/a.m4a", duration);
        controller.seek(position);
        log.clear();
    }

    Uuid meeting = Uuid::random();
    std::vector<std::filesystem::path> files;
    std::vector<std::string> log;
    // The controller owns the player, so use this only while that player is loaded. The factory
    // points it at the new one on each load that makes a player.
    FakePlayer* player = nullptr;
    // Last, so it goes first: its player writes into the log while it stops.
    PlaybackController controller{[this](const std::filesystem::path& file) {
        files.push_back(file);
        auto made = std::make_unique<FakePlayer>(log);
        player = made.get();
        return made;
    }};
};

TEST_F(PlaybackControllerTest, LoadGivesAPausedPlayerWithTheStoredDuration) {
    controller.load(meeting, "/library/Audio/a.m4a", 42.5);
    EXPECT_EQ(controller.meetingID(), meeting);
    EXPECT_EQ(controller.duration(), 42.5);
    EXPECT_FALSE(controller.isPlaying());
    EXPECT_EQ(files, std::vector<std::filesystem::path>{"/library/Audio/a.m4a"});
    EXPECT_TRUE(log.empty());
}

TEST_F(PlaybackControllerTest, LoadingTheSameMeetingAgainKeepsEverything) {
    loadAt(600, 120);
    controller.play();
    const AudioPlayer* first = controller.player();
    // Another path and another length under the same meeting ID. The ID alone decides that nothing
    // is loaded, so the second path never reaches the factory.
    controller.load(meeting, "/elsewhere.m4a", 5);
    EXPECT_EQ(controller.player(), first);
    EXPECT_EQ(controller.currentTime(), 120);
    EXPECT_EQ(controller.duration(), 600);
    EXPECT_TRUE(controller.isPlaying());
    EXPECT_EQ(files.size(), 1u);
}

TEST_F(PlaybackControllerTest, LoadingAnotherMeetingStopsTheFirstAndStartsPausedAtZero) {
    loadAt(600, 120);
    controller.play();
    const Uuid other = Uuid::random();
    controller.load(other, "/library/Audio/b.m4a", 30);
    EXPECT_EQ(controller.meetingID(), other);
    EXPECT_EQ(controller.currentTime(), 0);
    EXPECT_EQ(controller.duration(), 30);
    EXPECT_FALSE(controller.isPlaying());
    EXPECT_EQ(files.size(), 2u);
}

TEST_F(PlaybackControllerTest, SeekIsClampedToTheAudio) {
    struct Case {
        double duration, target, expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A duration of 0 sets no upper limit, so 700 stays 700 in the last case, while 600 s of audio
    // cuts it to 600. A target that is not a number goes to 0, as -5 does.
    for (const Case& c :
         {Case{600, 700, 600}, Case{600, -5, 0}, Case{600, nan, 0}, Case{600, 12.5, 12.5}, Case{0, 700, 700}}) {
        controller.stop();
        controller.load(Uuid::random(), "/a.m4a", c.duration);
        controller.seek(c.target);
        EXPECT_EQ(controller.currentTime(), c.expected) << c.duration << " " << c.target;
        EXPECT_EQ(log.back(), "seek " + std::to_string(c.expected));
    }
}

TEST_F(PlaybackControllerTest, NothingLoadedIgnoresSeekAndPlayButPauseStillClears) {
    QSignalSpy timeChanges(&controller, &PlaybackController::currentTimeChanged);
    // The second argument asks to play as well. With no player loaded, neither the seek nor the
    // play has an effect.
    controller.seek(30, true);
    controller.play();
    EXPECT_EQ(controller.currentTime(), 0);
    EXPECT_FALSE(controller.isPlaying());
    EXPECT_EQ(timeChanges.count(), 0);
    controller.pause();
    EXPECT_FALSE(controller.isPlaying());
}

TEST_F(PlaybackControllerTest, SeekWithoutPlayKeepsPlayingOrPaused) {
    loadAt(600, 10);
    controller.play();
    controller.seek(50);
    EXPECT_TRUE(controller.isPlaying());
    controller.pause();
    controller.seek(70);
    EXPECT_FALSE(controller.isPlaying());
    controller.seek(80, true);
    EXPECT_TRUE(controller.isPlaying());
    // The play comes after the seek, so it is the last entry and the sound starts at the new
    // position.
    EXPECT_EQ(log.back(), "play 1.000000");
}

TEST_F(PlaybackControllerTest, PlayNearTheEndStartsAgain) {
    struct Case {
        double duration, position;
        bool restarts;
    };
    // With 600 s of audio, a play 0.2 s before the end starts again from 0 and one 0.3 s before it
    // goes on. A duration of 0 gives no end to be near, so 599.9 goes on too.
    for (const Case& c :
         {Case{600, 599.8, true}, Case{600, 599.7, false}, Case{600, 600, true}, Case{0, 599.9, false}}) {
        // loadAt uses the same meeting for each case, and loading a meeting that is already loaded
        // is ignored, so the controller has to be emptied first.
        controller.stop();
        loadAt(c.duration, c.position);
        controller.play();
        const std::vector<std::string> restart{"seek 0.000000", "play 1.000000"};
        const std::vector<std::string> onward{"play 1.000000"};
        EXPECT_EQ(log, c.restarts ? restart : onward) << c.duration << " " << c.position;
        EXPECT_EQ(controller.currentTime(), c.restarts ? 0 : c.position);
    }
}

TEST_F(PlaybackControllerTest, TheEndStopsPlayingAndTheNextPlayStartsOver) {
    loadAt(10, 0);
    controller.play();
    player->tick(9.95);
    player->end();
    EXPECT_FALSE(controller.isPlaying());
    // The end signal does not move the position to 10. It stays at the last tick, and because 9.95
    // is only 0.05 s from the end, the next play starts over.
    EXPECT_EQ(controller.currentTime(), 9.95);
    log.clear();
    controller.play();
    EXPECT_EQ(log, (std::vector<std::string>{"seek 0.000000", "play 1.000000"}));
}

// A player that stops on its own says why; the notice stays until the next play or another meeting.
TEST_F(PlaybackControllerTest, AStopPausesAndTellsWhyUntilTheNextPlay) {
    loadAt(600, 0);
    QSignalSpy notices(&controller, &PlaybackController::noticeChanged);
    controller.play();
    player->tick(42);
    player->stop("The sound output went away.");
    EXPECT_FALSE(controller.isPlaying());
    EXPECT_EQ(controller.currentTime(), 42);
    EXPECT_EQ(controller.notice(), "The sound output went away.");
    controller.play();
    EXPECT_TRUE(controller.notice().isEmpty());
    EXPECT_TRUE(controller.isPlaying());
    player->stop("Playback stopped.");
    controller.load(Uuid::random(), "/library/Audio/b.m4a", 30);
    EXPECT_TRUE(controller.notice().isEmpty());
    // The four changes are the first notice, its clearing by play, the second notice and its
    // clearing by the load of another meeting.
    EXPECT_EQ(notices.count(), 4);
}

TEST_F(PlaybackControllerTest, TicksSetThePositionAndThePlayersOwnDuration) {
    loadAt(600, 0);
    player->tick(1.5);
    EXPECT_EQ(controller.currentTime(), 1.5);
    EXPECT_EQ(controller.duration(), 600) << "an unknown length keeps the stored one";
    player->length = 0;
    player->tick(1.6);
    EXPECT_EQ(controller.duration(), 600);
    // Neither an unknown length nor 0 replaced the stored 600. This one does, but only once the
    // next tick makes the controller read it.
    player->length = 598.25;
    player->tick(1.7);
    EXPECT_EQ(controller.duration(), 598.25);
    // A time that is not finite counts as 0, so the position falls from 1.7 to 0 here and the tick
    // after it leaves it there.
    player->tick(std::numeric_limits<double>::infinity());
    EXPECT_EQ(controller.currentTime(), 0);
    player->tick(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(controller.currentTime(), 0);
}

TEST_F(PlaybackControllerTest, RateAppliesAtOnceOnlyWhilePlaying) {
    loadAt(600, 0);
    QSignalSpy rateChanges(&controller, &PlaybackController::rateChanged);
    controller.setRate(2.0f);
    EXPECT_TRUE(log.empty()) << "paused: nothing is played";
    EXPECT_FALSE(controller.isPlaying());
    controller.play();
    EXPECT_EQ(log, std::vector<std::string>{"play 2.000000"});
    controller.setRate(1.5f);
    // The same rate again still goes to the player but sends no signal. The two changes counted
    // below are 1 to 2 and 2 to 1.5.
    controller.setRate(1.5f);
    EXPECT_EQ(log, (std::vector<std::string>{"play 2.000000", "rate 1.500000", "rate 1.500000"}));
    EXPECT_EQ(rateChanges.count(), 2) << "notified on a change only";
}

TEST_F(PlaybackControllerTest, StopUnloadsButKeepsTheRate) {
    loadAt(600, 30);
    controller.setRate(0.5f);
    controller.play();
    controller.stop();
    EXPECT_EQ(controller.player(), nullptr);
    EXPECT_EQ(controller.meetingID(), std::nullopt);
    EXPECT_FALSE(controller.isPlaying());
    EXPECT_EQ(controller.currentTime(), 0);
    EXPECT_EQ(controller.duration(), 0);
    EXPECT_EQ(controller.rate(), 0.5f);
    // The player is paused before it is let go, and the log outlives it, so its last command can
    // still be read here.
    EXPECT_EQ(log.back(), "pause");
}

TEST_F(PlaybackControllerTest, NotifiesOnlyRealChanges) {
    loadAt(600, 0);
    // The spies are made after loadAt, so signals from the loading are not counted. Below, the
    // second play and the second tick of 1.0 repeat what already holds.
    QSignalSpy playing(&controller, &PlaybackController::isPlayingChanged);
    QSignalSpy times(&controller, &PlaybackController::currentTimeChanged);
    controller.play();
    controller.play();
    player->tick(1.0);
    player->tick(1.0);
    EXPECT_EQ(playing.count(), 1);
    EXPECT_EQ(times.count(), 1);
}

}  // namespace
}  // namespace quorvel
