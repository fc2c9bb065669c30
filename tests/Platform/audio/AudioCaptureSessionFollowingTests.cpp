// The computer's audio while its output changes under a recording: another output chosen or plugged
// in, the one in use unplugged, a moment without any output, a device that starts late. Sound plays
// through every change, and the two sides are compared after it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../media/MediaFiles.hpp"
#include "Platform/audio/AudioCaptureSession.hpp"
#include "RecordedAudio.hpp"
#include "Platform/media/CafReader.hpp"
#include "support/PrivateSoundServer.hpp"
#include "support/TemporaryFolder.hpp"
#include "support/TestServices.hpp"

namespace quorvel::platform {
namespace {

using namespace std::chrono_literals;
using namespace testing::RecordedAudio;
using testing::PrivateSoundServer;
using testing::TemporaryFolder;
using testing::waitFor;

// Two outputs, and a microphone that hears the second (a remap of its monitor), so that a click played
// into the second reaches both sides of the recording at one instant.
std::vector<std::string> twoOutputs() {
    return {"module-null-sink sink_name=vsink rate=48000 channels=2",
            "module-null-sink sink_name=headset",
            "module-remap-source master=headset.monitor source_name=vmic"};
}

class AudioCaptureSessionFollowingTest : public ::testing::Test {
protected:
    AudioCaptureSessionFollowingTest() {
        // Quiet enough that the two together never reach half scale, where the click is found.
        testing::MediaFiles::sox("-n -r 48000 -c 2 " + quoted(low) + " synth 40 sine 440 vol 0.15");
        testing::MediaFiles::sox("-n -r 48000 -c 2 " + quoted(high) + " synth 40 sine 660 vol 0.15");
        testing::MediaFiles::sox("-n -r 48000 -c 2 " + quoted(click) + " synth 0.01 sine 1000 vol 0.9 pad 0.1 0.3");
    }

    // Waits until the session's recorded time reaches `seconds`.
    static bool reach(const AudioCaptureSession& session, double seconds) {
        return waitFor([&] { return session.elapsed() >= seconds; }, 60s);
    }

    // Waits until the computer's audio holds `seconds` (16-bit samples at its rate).
    bool systemHolds(double seconds) const {
        const auto file = sessionFolder / AudioCaptureSession::systemFileName;
        return waitFor([&] {
            std::error_code absent;
            const auto bytes = std::filesystem::file_size(file, absent);
            return !absent && double(bytes) > seconds * 2 * AudioCaptureSession::systemRate;
        }, 30s);
    }

    // Where a click played at `playedAt` recorded seconds lands on each side, microphone less system.
    static double clickOffset(const AudioCaptureSession::Files& files, double playedAt) {
        const double microphone = onsetIn(files.microphone, playedAt - 0.3);
        const double system = onsetIn(*files.system, playedAt - 0.3);
        EXPECT_GT(microphone, 0) << "no click from the microphone";
        EXPECT_GT(system, 0) << "no click from the computer's audio";
        return microphone - system;
    }

    TemporaryFolder folder;
    std::filesystem::path sessionFolder = folder.path() / "session";
    std::filesystem::path low = folder.path() / "low.wav", high = folder.path() / "high.wav",
                          click = folder.path() / "click.wav";
};

// The user picks another output during the call (a headset), the output in use goes (unplugged) and the
// server falls back to the other, or the new output's device needs a second to start (a suspended sound
// card, a Bluetooth headset): a tone plays in each output throughout. The computer's audio misses no
// more of it than a moment at the change (beyond the device's own start), and a click after the change
// lands at one place on both sides.
TEST_F(AudioCaptureSessionFollowingTest, AChangedOutputLosesAMomentAtMostAndKeepsBothSidesTogether) {
    REQUIRE_SOUND_SERVER();
    struct Case {
        const char* name;
        bool unplugged;          // the first output goes, rather than the user choosing the second
        double startsAfter;      // seconds the second output's device takes to start
    };
    const Case cases[] = {{"another output chosen", false, 0},
                          {"the output unplugged", true, 0},
                          {"the new output's device starts late", false, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PrivateSoundServer server(twoOutputs());
        PrivateSoundServer::Player lowTone(server, low.string(), "vsink");
        PrivateSoundServer::Player highTone(server, high.string(), "headset");
        std::filesystem::remove_all(sessionFolder);
        AudioCaptureSession session(sessionFolder, {server.address(), {}});
        std::atomic<bool> stopped = false;
        session.onSystemAudioStopped = [&](const std::string&) { stopped = true; };
        ASSERT_EQ(session.start(true), std::nullopt);
        lowTone.start();
        highTone.start();
        ASSERT_TRUE(systemHolds(9));
        const std::size_t listeners = server.recordingsFrom("headset.monitor");
        if (c.startsAfter > 0) {
            ASSERT_TRUE(server.pactl("suspend-sink headset 1"));
        }
        const double changedAt = session.elapsed();
        ASSERT_TRUE(c.unplugged ? server.remove("vsink") : server.pactl("set-default-sink headset"));
        if (c.startsAfter > 0) {
            ASSERT_TRUE(reach(session, changedAt + c.startsAfter));
            ASSERT_TRUE(server.pactl("suspend-sink headset 0"));
        }
        ASSERT_TRUE(waitFor([&] { return server.recordingsFrom("headset.monitor") > listeners; }, 30s));
        ASSERT_TRUE(reach(session, session.elapsed() + 1.5));
        // Connected once the output is awake: PipeWire's service holds up a stream suspended with it.
        PrivateSoundServer::Player clickPlayer(server, click.string(), "headset");
        const double clickAt = session.elapsed();
        clickPlayer.start();
        ASSERT_TRUE(reach(session, clickAt + 1));
        const auto files = session.stop();

        EXPECT_FALSE(stopped);
        ASSERT_TRUE(files.system);
        const double gap = longestQuietIn(*files.system, changedAt - 0.5, clickAt - 0.1);
        EXPECT_LE(gap, c.startsAfter + 0.2) << "the tones went missing at the change";
        const double offset = clickOffset(files, clickAt);
        EXPECT_NEAR(offset, 0, 0.02) << "the sides parted at the change";
        EXPECT_NEAR(secondsIn(*files.system), session.elapsed(), 0.05);
        RecordProperty(std::string(c.name) + ": gap (ms)", int(std::lround(gap * 1000)));
        RecordProperty(std::string(c.name) + ": offset (ms)", int(std::lround(offset * 1000)));
    }
}

// A Bluetooth headset that drops for a moment, or a call program that switches it to its headset
// profile, takes the only output away (the server's silent stand-in is left) and brings it back: the
// computer's audio holds silence meanwhile and records the output again once it is back, at its time.
// When no output comes back before the recording ends, the user is told, once, as it ends.
TEST_F(AudioCaptureSessionFollowingTest, AMomentWithoutAnOutputIsSilenceAndTheComputerAudioGoesOn) {
    REQUIRE_SOUND_SERVER();
    const auto marker = folder.path() / "marker.wav";
    // Three short beeps: a shape of its own, found for itself.
    testing::MediaFiles::sox("-n -r 48000 -c 2 " + quoted(marker) + " synth 0.15 sine 880 vol 0.5 pad 0 0.15 repeat 2");
    for (const bool comesBack : {true, false}) {
        SCOPED_TRACE(comesBack ? "the output comes back" : "no output comes back");
        const std::string speakers = "module-null-sink sink_name=vsink rate=48000 channels=2";
        PrivateSoundServer server(
            {"module-null-source source_name=quietmic rate=48000 max_latency_msec=20", "module-always-sink", speakers});
        ASSERT_TRUE(waitFor([&] { return server.pactl("set-default-source quietmic"); }, 30s));
        PrivateSoundServer::Player tone(server, low.string(), "vsink");
        std::filesystem::remove_all(sessionFolder);
        AudioCaptureSession session(sessionFolder, {server.address(), {}});
        std::mutex mutex;
        std::vector<std::pair<std::string, bool>> stops;  // reason, and whether the recording still ran
        std::atomic<bool> recording = true;
        session.onSystemAudioStopped = [&](const std::string& reason) {
            std::lock_guard guard(mutex);
            stops.emplace_back(reason, recording.load());
        };
        ASSERT_EQ(session.start(true), std::nullopt);
        ASSERT_TRUE(session.isCapturingSystemAudio());
        tone.start();
        ASSERT_TRUE(systemHolds(1));
        const double removedAt = session.elapsed();
        ASSERT_TRUE(server.remove("vsink"));
        ASSERT_TRUE(reach(session, removedAt + 0.5));
        std::optional<double> markerAt;
        double returnedAt = 0;
        if (comesBack) {
            ASSERT_TRUE(server.add(speakers));
            ASSERT_TRUE(server.pactl("set-default-sink vsink"));
            // Its own listener, and the recording's.
            ASSERT_TRUE(waitFor([&] { return server.recordingsFrom("vsink.monitor") > 1; }, 30s));
            returnedAt = session.elapsed();
            PrivateSoundServer::Player markerPlayer(server, marker.string(), "vsink");
            markerAt = session.elapsed();
            markerPlayer.start();
            ASSERT_TRUE(systemHolds(*markerAt + 1.5));
        } else {
            ASSERT_TRUE(reach(session, removedAt + 1.5));
        }
        EXPECT_TRUE(session.isCapturingSystemAudio());
        recording = false;
        const auto files = session.stop();

        ASSERT_TRUE(files.system);
        EXPECT_GT(rmsIn(*files.system, removedAt - 0.6, removedAt - 0.1), 0.05) << "nothing before the removal";
        // Silence in the output's place, up to the end: the two sides end together.
        EXPECT_NEAR(secondsIn(*files.system), session.elapsed(), 0.05);
        EXPECT_NEAR(secondsIn(files.microphone), session.elapsed(), 0.05);
        std::lock_guard guard(mutex);
        if (comesBack) {
            // A loaded server can take longer than a headset's reconnect to bring the output back, which
            // is then rightly told.
            if (returnedAt - removedAt < 1.5) EXPECT_TRUE(stops.empty()) << "told of an output gone a moment";
            RecordProperty("output gone for (ms)", int(std::lround((returnedAt - removedAt) * 1000)));
            const double found = findIn(*files.system, marker);
            EXPECT_NEAR(found, *markerAt, 0.05) << "the output's sound after its return";
            EXPECT_GT(rmsIn(*files.system, *markerAt + 0.05, *markerAt + 0.2), 0.1) << "nothing after the return";
            RecordProperty("marker after the return, found less played (ms)", int(std::lround((found - *markerAt) * 1000)));
        } else {
            ASSERT_EQ(stops.size(), 1u);
            EXPECT_EQ(stops.front().first, AudioCaptureSession::speakersRemovedReason);
            EXPECT_FALSE(stops.front().second) << "told while an output could still come back";
        }
    }
}

// The user picks another output while the recording starts, between the start's look-ups and its
// computer audio flowing: here, the moment the start first reads the session's clock. The recording
// follows it, as it follows every later change.
TEST_F(AudioCaptureSessionFollowingTest, AnOutputChosenWhileTheRecordingStartsIsFollowed) {
    REQUIRE_SOUND_SERVER();
    PrivateSoundServer server(twoOutputs());
    PrivateSoundServer::Player tone(server, low.string(), "vsink");
    PrivateSoundServer::Player clickPlayer(server, click.string(), "headset");
    const auto starter = std::this_thread::get_id();
    std::atomic<bool> changed = false;
    AudioCaptureSession session(sessionFolder, {server.address(), [&] {
                                                    if (std::this_thread::get_id() == starter && !changed.exchange(true))
                                                        server.pactl("set-default-sink headset");
                                                    return AudioCaptureSession::monotonicNow();
                                                }});
    // Playing before the start, it moves with the change (both servers move what plays to the new default).
    tone.start();
    ASSERT_EQ(session.start(true), std::nullopt);
    ASSERT_TRUE(changed);
    ASSERT_TRUE(reach(session, 2));
    const double clickAt = session.elapsed();
    clickPlayer.start();
    ASSERT_TRUE(reach(session, clickAt + 1));
    const auto files = session.stop();

    ASSERT_TRUE(files.system);
    EXPECT_GT(rmsIn(*files.system, 0.6, clickAt - 0.1), 0.05) << "the new output was not recorded";
    const double offset = clickOffset(files, clickAt);
    EXPECT_NEAR(offset, 0, 0.02);
    RecordProperty("offset (ms)", int(std::lround(offset * 1000)));
}

}  // namespace
}  // namespace quorvel::platform
