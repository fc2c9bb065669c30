#include "Platform/audio/AudioCaptureSession.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <thread>
#include <vector>

#include "../media/MediaFiles.hpp"
#include "RecordedAudio.hpp"
#include "Platform/audio/CaptureError.hpp"
#include "Platform/media/AudioLoader.hpp"
#include "Platform/media/CafReader.hpp"
#include "support/CaptureHelperProcess.hpp"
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

class AudioCaptureSessionTest : public ::testing::Test {
protected:
    TemporaryFolder folder;
    std::filesystem::path sessionFolder = folder.path() / "Recording In Progress" / "session";
};

TEST_F(AudioCaptureSessionTest, MicrophoneAndComputerAudioLandAtTheTimesTheyWerePlayed) {
    REQUIRE_SOUND_SERVER();
    PrivateSoundServer server;
    const auto tone = folder.path() / "tone.wav", speech = folder.path() / "speech.wav";
    testing::MediaFiles::sox("-n -r 44100 -c 2 " + quoted(tone) + " synth 0.4 sine 880 vol 0.5 pad 0.2 0.2");
    const auto spoken = folder.path() / "spoken.wav";
    ASSERT_EQ(
        std::system(("espeak-ng -v en-us -w " + quoted(spoken) + " 'Both sides of the call are recorded'").c_str()), 0);
    testing::MediaFiles::sox(quoted(spoken) + " -r 48000 -c 2 " + quoted(speech));

    PrivateSoundServer::Player tonePlayer(server, tone.string(), "micsink");
    PrivateSoundServer::Player speechPlayer(server, speech.string(), "vsink");

    AudioCaptureSession session(sessionFolder, {server.address(), {}});
    std::atomic<int> levels = 0;
    session.onLevels = [&](float, float) { ++levels; };
    ASSERT_EQ(session.start(true), std::nullopt);
    EXPECT_TRUE(session.isCapturingSystemAudio());
    std::this_thread::sleep_for(600ms);
    const double toneAt = session.elapsed();
    tonePlayer.start();
    std::this_thread::sleep_for(700ms);
    const double speechAt = session.elapsed();
    speechPlayer.start();
    std::this_thread::sleep_for(
        std::chrono::milliseconds(long(AudioLoader::loadMonoSamples(speech).size() / 16) + 400));
    const auto files = session.stop();

    ASSERT_TRUE(files.system);
    EXPECT_GT(levels, 10);
    EXPECT_NEAR(findIn(files.microphone, tone), toneAt, 0.05);
    EXPECT_NEAR(findIn(*files.system, speech), speechAt, 0.05);
    // Both files run to the moment of stop.
    EXPECT_NEAR(secondsIn(files.microphone), session.elapsed(), 0.03);
    EXPECT_NEAR(secondsIn(*files.system), session.elapsed(), 0.03);
}

// The microphone hears what the speakers play (it records their monitor), so one click reaches both
// sides at one instant: it lands at one place in both files, at either microphone rate, and the saved
// meeting holds it once. Each side's start is estimated from the server's timing, which a heavily
// loaded machine blurs by a few milliseconds: the offset is the median of three recordings.
TEST_F(AudioCaptureSessionTest, AClickHeardByBothSidesLandsAtOnePlaceInBoth) {
    REQUIRE_SOUND_SERVER();
    const auto click = folder.path() / "click.wav";
    testing::MediaFiles::sox("-n -r 48000 -c 2 " + quoted(click) + " synth 0.01 sine 1000 pad 0.3 0.3");
    for (const char* rate : {"44100", "48000"}) {
        SCOPED_TRACE(rate);
        PrivateSoundServer server({"module-null-sink sink_name=vsink rate=48000 channels=2",
                                   std::string("module-remap-source master=vsink.monitor source_name=vmic rate=") + rate});
        std::vector<double> offsets;
        for (int recording = 0; recording < 3; ++recording) {
            const auto name = std::string(rate) + "-" + std::to_string(recording);
            PrivateSoundServer::Player player(server, click.string(), "vsink");
            AudioCaptureSession session(sessionFolder / name, {server.address(), {}});
            ASSERT_EQ(session.start(true), std::nullopt);
            ASSERT_TRUE(session.isCapturingSystemAudio());
            std::this_thread::sleep_for(800ms);
            player.start();
            std::this_thread::sleep_for(1000ms);
            const auto files = session.stop();
            ASSERT_TRUE(files.system);
            const double microphone = onsetIn(files.microphone), system = onsetIn(*files.system);
            ASSERT_GT(microphone, 0);
            ASSERT_GT(system, 0);
            offsets.push_back(microphone - system);
            const auto meeting = folder.path() / (name + ".m4a");
            AudioCaptureSession::mixdown(files, meeting);
            EXPECT_EQ(soundsIn(meeting), 1);
        }
        std::sort(offsets.begin(), offsets.end());
        EXPECT_NEAR(offsets[1], 0, 0.01) << "offsets " << offsets[0] << ", " << offsets[1] << ", " << offsets[2];
        RecordProperty(std::string("offset between the sides at ") + rate + " Hz (ms)",
                       int(std::lround(offsets[1] * 1000)));
    }
}

// The user picks another output during the call (a headset), or the output in use goes (unplugged)
// and the server falls back to another: what plays before the change is recorded from the first
// output, what plays after it from the second, each at its time, and the computer's audio never stops.
TEST_F(AudioCaptureSessionTest, TheComputerAudioFollowsTheDefaultOutput) {
    REQUIRE_SOUND_SERVER();
    struct Case {
        const char* name;
        const char* first;   // the default output at the start
        const char* second;  // the one after the change
        bool unplugged;      // the first goes away, rather than the user choosing the second
    };
    const Case cases[] = {{"another output chosen", "vsink", "headset", false},
                          {"the output unplugged", "headset", "vsink", true}};
    const auto toneA = folder.path() / "a.wav", toneB = folder.path() / "b.wav";
    // Two beeps, then three shorter ones: each sound has a shape of its own, so that it is found for
    // itself (a steady tone matches anywhere along itself).
    testing::MediaFiles::sox("-n -r 48000 -c 2 " + quoted(toneA) + " synth 0.25 sine 440 vol 0.5 pad 0 0.1 repeat 1");
    testing::MediaFiles::sox("-n -r 48000 -c 2 " + quoted(toneB) + " synth 0.15 sine 880 vol 0.5 pad 0 0.15 repeat 2");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto modules = PrivateSoundServer::standardModules();
        modules.push_back("module-null-sink sink_name=headset rate=48000 channels=2");
        PrivateSoundServer server(modules);
        ASSERT_TRUE(server.pactl(std::string("set-default-sink ") + c.first));
        PrivateSoundServer::Player playerA(server, toneA.string(), c.first);
        PrivateSoundServer::Player playerB(server, toneB.string(), c.second);
        AudioCaptureSession session(sessionFolder / c.name, {server.address(), {}});
        std::atomic<bool> stopped = false;
        session.onSystemAudioStopped = [&](const std::string&) { stopped = true; };
        ASSERT_EQ(session.start(true), std::nullopt);
        ASSERT_TRUE(session.isCapturingSystemAudio());
        std::this_thread::sleep_for(500ms);
        const double aAt = session.elapsed();
        playerA.start();
        std::this_thread::sleep_for(900ms);
        const std::string secondMonitor = std::string(c.second) + ".monitor";
        const std::size_t listeners = server.recordingsFrom(secondMonitor);
        if (c.unplugged) {
            ASSERT_TRUE(server.remove(c.first));
        } else {
            ASSERT_TRUE(server.pactl(std::string("set-default-sink ") + c.second));
        }
        // The second output is played into once the recording reads from it.
        ASSERT_TRUE(waitFor([&] { return server.recordingsFrom(secondMonitor) > listeners; }, 30s));
        const double bAt = session.elapsed();
        playerB.start();
        std::this_thread::sleep_for(1000ms);
        const auto files = session.stop();

        EXPECT_FALSE(stopped);
        ASSERT_TRUE(files.system);
        EXPECT_NEAR(findIn(*files.system, toneA), aAt, 0.1);
        EXPECT_GT(rmsIn(*files.system, bAt + 0.1, bAt + 0.5), 0.05) << "nothing of the second output";
        EXPECT_NEAR(findIn(*files.system, toneB), bAt, 0.1);
        // One timeline: the change leaves no hole or overlap behind (the seam's jitter aside).
        EXPECT_NEAR(secondsIn(*files.system), session.elapsed(), 0.05);
    }
}

TEST_F(AudioCaptureSessionTest, APauseFromTenToTwentyFiveSecondsWithStopAtFortyLeavesTwentyFive) {
    REQUIRE_SOUND_SERVER();
    PrivateSoundServer server;
    // The session's clock runs in real time but jumps where the test says, so forty seconds of
    // recording take two.
    std::atomic<double> offset = 0;
    const double origin = AudioCaptureSession::monotonicNow();
    AudioCaptureSession session(
        sessionFolder, {server.address(), [&] { return AudioCaptureSession::monotonicNow() - origin + offset; }});
    EXPECT_EQ(session.elapsed(), 0);
    ASSERT_EQ(session.start(false), std::nullopt);
    std::this_thread::sleep_for(500ms);
    offset = offset + (10 - session.elapsed());
    session.pause();
    EXPECT_NEAR(session.elapsed(), 10, 0.01);
    offset = offset + 15;
    std::this_thread::sleep_for(300ms);
    EXPECT_NEAR(session.elapsed(), 10, 0.01);
    session.resume();
    std::this_thread::sleep_for(500ms);
    offset = offset + (25 - session.elapsed());
    std::this_thread::sleep_for(200ms);
    const auto files = session.stop();
    EXPECT_NEAR(session.elapsed(), 25.2, 0.1);
    EXPECT_NEAR(secondsIn(files.microphone), session.elapsed(), 0.03);
    EXPECT_EQ(files.system, std::nullopt);
}

struct NoMicrophoneCase {
    const char* name;
    std::vector<std::string> modules;
    const char* removed;  // the device removed before the start, if any
};

class AudioCaptureSessionNoMicrophone : public AudioCaptureSessionTest,
                                        public ::testing::WithParamInterface<NoMicrophoneCase> {};

TEST_P(AudioCaptureSessionNoMicrophone, StartThrowsNoMicrophone) {
    REQUIRE_SOUND_SERVER();
    PrivateSoundServer server(GetParam().modules);
    if (*GetParam().removed) {
        ASSERT_TRUE(server.remove(GetParam().removed));
    }
    AudioCaptureSession session(sessionFolder, {server.address(), {}});
    try {
        session.start(true);
        FAIL() << "started";
    } catch (const CaptureError& error) {
        EXPECT_EQ(error.kind(), CaptureError::Kind::noMicrophone);
        EXPECT_STREQ(error.what(), "No microphone is available.");
    }
    // Stop after a failed start still names the microphone file it would have written.
    const auto files = session.stop();
    EXPECT_EQ(files.microphone, sessionFolder / "microphone.caf");
    EXPECT_EQ(files.system, std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    , AudioCaptureSessionNoMicrophone,
    ::testing::Values(
        // The default source falls back to a sink's monitor: recording it would record the speakers twice.
        NoMicrophoneCase{"microphoneUnloaded", PrivateSoundServer::standardModules(), "vmic"},
        NoMicrophoneCase{"onlySpeakers", {"module-null-sink sink_name=vsink"}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AudioCaptureSessionTest, NoServerIsNoMicrophone) {
    AudioCaptureSession session(sessionFolder, {"unix:" + (folder.path() / "nobody").string(), {}});
    EXPECT_THROW(session.start(false), CaptureError);
}

// A machine without speakers: the server has no sink at all, or only its silent stand-in for one (the
// "Dummy Output" PipeWire's PulseAudio service always keeps, and PulseAudio's module-always-sink). There
// is nothing of the computer's to hear, so the microphone is recorded alone, without a silent
// "system.caf", as the recording shows.
TEST_F(AudioCaptureSessionTest, WithoutSpeakersTheMicrophoneIsRecordedAlone) {
    REQUIRE_SOUND_SERVER();
    for (const bool standIn : {false, true}) {
        SCOPED_TRACE(standIn ? "the stand-in output" : "no output");
        std::vector<std::string> modules{"module-null-source source_name=quietmic rate=48000 max_latency_msec=20"};
        if (standIn) modules.push_back("module-always-sink");
        PrivateSoundServer server(modules);
        // A session manager on a busy machine takes a new device as the default a moment late.
        ASSERT_TRUE(waitFor([&] { return server.pactl("set-default-source quietmic"); }, 30s));
        AudioCaptureSession session(sessionFolder / (standIn ? "stand-in" : "none"), {server.address(), {}});
        EXPECT_EQ(session.start(true), std::nullopt);
        EXPECT_FALSE(session.isCapturingSystemAudio());
        std::this_thread::sleep_for(500ms);
        const auto files = session.stop();
        EXPECT_EQ(files.system, std::nullopt);
        EXPECT_NEAR(secondsIn(files.microphone), session.elapsed(), 0.03);
    }
}

// The computer audio's file, and the thread that flushes it, are made by the start, as the microphone's
// are, not on the sound server's thread when the first audio comes, where the microphone's audio would
// wait for them: an output still asleep as the recording starts has its file there already, and the
// side runs on the recording's timeline once it wakes.
TEST_F(AudioCaptureSessionTest, TheComputerAudiosFileIsMadeByTheStart) {
    REQUIRE_SOUND_SERVER();
    PrivateSoundServer server;
    ASSERT_TRUE(server.pactl("suspend-sink vsink 1"));
    AudioCaptureSession session(sessionFolder, {server.address(), {}});
    ASSERT_EQ(session.start(true), std::nullopt);
    EXPECT_TRUE(std::filesystem::exists(sessionFolder / AudioCaptureSession::systemFileName));
    ASSERT_TRUE(server.pactl("suspend-sink vsink 0"));
    ASSERT_TRUE(waitFor([&] { return session.elapsed() >= 1.5; }, 30s));
    const auto files = session.stop();
    ASSERT_TRUE(files.system);
    EXPECT_NEAR(secondsIn(*files.system), session.elapsed(), 0.05);
    EXPECT_NEAR(secondsIn(files.microphone), session.elapsed(), 0.03);
}

// The speakers go and no output comes back: the microphone goes on, the computer's audio is silence from
// then on (its meter at zero) and still waits for an output, and the user hears of it once the output has
// been gone for longer than a headset's reconnect, without waiting for the end.
TEST_F(AudioCaptureSessionTest, SpeakersRemovedForGoodAreToldAndTheMicrophoneGoesOn) {
    REQUIRE_SOUND_SERVER();
    PrivateSoundServer server(
        {"module-null-source source_name=quietmic rate=48000 max_latency_msec=20", "module-null-sink sink_name=vsink"});
    ASSERT_TRUE(server.pactl("set-default-source quietmic"));
    AudioCaptureSession session(sessionFolder, {server.address(), {}});
    std::atomic<bool> stopped = false, removed = false;
    std::atomic<int> silentSystemLevels = 0;
    session.onSystemAudioStopped = [&](const std::string&) { stopped = true; };
    session.onLevels = [&](float, float system) { silentSystemLevels += removed && system == 0; };
    ASSERT_EQ(session.start(true), std::nullopt);
    ASSERT_TRUE(session.isCapturingSystemAudio());
    // The speakers go once the computer's audio holds half a second (16-bit samples).
    const auto system = sessionFolder / AudioCaptureSession::systemFileName;
    ASSERT_TRUE(waitFor([&] {
        std::error_code absent;
        return std::filesystem::file_size(system, absent) > AudioCaptureSession::systemRate && !absent;
    }, 10s));
    ASSERT_TRUE(server.remove("vsink"));
    removed = true;
    const double removedAt = session.elapsed();
    EXPECT_TRUE(waitFor([&] { return silentSystemLevels > 2; }));
    ASSERT_TRUE(waitFor([&] { return stopped.load(); }, 10s));
    EXPECT_GE(session.elapsed() - removedAt, 1.5) << "told before a headset could have come back";
    EXPECT_TRUE(session.isCapturingSystemAudio());
    const auto files = session.stop();
    ASSERT_TRUE(files.system);
    EXPECT_NEAR(secondsIn(*files.system), session.elapsed(), 0.05);
    EXPECT_NEAR(secondsIn(files.microphone), session.elapsed(), 0.03);
}

// The microphone goes away mid-recording and the server moves its stream to another source: to another
// microphone it is followed; to a sink's monitor (what the speakers play) the stream ends there, and the
// file keeps what the microphone gave.
TEST_F(AudioCaptureSessionTest, TheMicrophoneIsFollowedOnlyToAnotherMicrophone) {
    REQUIRE_SOUND_SERVER();
    struct Case {
        const char* name;
        std::vector<std::string> extraModules;
        bool ends;
    };
    const Case cases[] = {
        {"only speakers left", {}, true},
        {"another microphone left", {"module-null-source source_name=quietmic rate=48000 max_latency_msec=20"}, false}};
    const auto tone = folder.path() / "tone.wav";
    testing::MediaFiles::sox("-n -r 48000 -c 2 " + quoted(tone) + " synth 4 sine 660 vol 0.5");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto modules = PrivateSoundServer::standardModules();
        modules.insert(modules.end(), c.extraModules.begin(), c.extraModules.end());
        PrivateSoundServer server(modules);
        // Whichever monitor the stream would land on, the speakers' sound is there.
        PrivateSoundServer::Player speakers(server, tone.string(), "vsink");
        PrivateSoundServer::Player other(server, tone.string(), "micsink");
        const auto session = sessionFolder / c.name;
        AudioCaptureSession capture(session, {server.address(), {}});
        std::mutex mutex;
        std::string failure;
        capture.onCaptureFailed = [&](const std::string& detail) {
            std::lock_guard guard(mutex);
            failure = detail;
        };
        ASSERT_EQ(capture.start(false), std::nullopt);
        std::this_thread::sleep_for(600ms);
        const double removedAt = capture.elapsed();
        ASSERT_TRUE(server.remove("vmic"));
        speakers.start();
        other.start();
        const bool ended = waitFor([&] {
            std::lock_guard guard(mutex);
            return !failure.empty();
        });
        EXPECT_EQ(ended, c.ends);
        if (ended) {
            std::lock_guard guard(mutex);
            EXPECT_EQ(failure, AudioCaptureSession::microphoneRemovedReason);
        }
        std::this_thread::sleep_for(800ms);
        const auto files = capture.stop();
        const auto samples = AudioLoader::loadMonoSamples(files.microphone);
        float peak = 0;
        for (float sample : samples) peak = std::max(peak, std::abs(sample));
        EXPECT_LT(peak, 0.01f) << "the speakers were recorded as the microphone";
        EXPECT_NEAR(secondsIn(files.microphone), c.ends ? removedAt : capture.elapsed(), 0.3);
    }
}

TEST_F(AudioCaptureSessionTest, WhenTheServerDiesWhatWasCapturedIsKept) {
    REQUIRE_SOUND_SERVER();
    PrivateSoundServer server;
    AudioCaptureSession session(sessionFolder, {server.address(), {}});
    std::mutex mutex;
    std::string failure;
    std::atomic<bool> systemStopped = false;
    session.onCaptureFailed = [&](const std::string& detail) {
        std::lock_guard guard(mutex);
        failure = detail;
    };
    session.onSystemAudioStopped = [&](const std::string&) { systemStopped = true; };
    ASSERT_EQ(session.start(true), std::nullopt);
    std::this_thread::sleep_for(800ms);
    const double before = session.elapsed();
    server.kill();
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard guard(mutex);
        return !failure.empty();
    }));
    EXPECT_EQ(failure, AudioCaptureSession::serverStoppedReason);
    EXPECT_TRUE(systemStopped);
    const auto files = session.stop();
    ASSERT_TRUE(files.system);
    EXPECT_NEAR(secondsIn(files.microphone), before, 0.2);
    EXPECT_NEAR(AudioCaptureSession::mixdown(files, folder.path() / "saved.m4a"), before, 0.2);
}

// A server that hangs takes connections and answers nothing: a stop does not wait for it, and a start
// gives up within the client library's reply time-out (30 s) with noMicrophone.
TEST_F(AudioCaptureSessionTest, AServerThatHangsHoldsAStopUpNotAtAllAndAStartForAWhile) {
    REQUIRE_SOUND_SERVER();
    PrivateSoundServer server;
    AudioCaptureSession session(sessionFolder, {server.address(), {}});
    std::atomic<int> buffers = 0;
    session.onLevels = [&](float, float) { ++buffers; };
    ASSERT_EQ(session.start(false), std::nullopt);
    // The server hangs once the microphone is flowing, however slowly it began on a busy machine.
    ASSERT_TRUE(waitFor([&] { return buffers > 2 && session.elapsed() > 0.5; }, 10s));
    server.freeze();
    auto began = std::chrono::steady_clock::now();
    const auto files = session.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
    EXPECT_GT(secondsIn(files.microphone), 0.3);

    AudioCaptureSession next(folder.path() / "next", {server.address(), {}});
    began = std::chrono::steady_clock::now();
    try {
        next.start(false);
        ADD_FAILURE() << "started on a hung server";
    } catch (const CaptureError& error) {
        EXPECT_EQ(error.kind(), CaptureError::Kind::noMicrophone);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - began, 45s);
}

TEST_F(AudioCaptureSessionTest, AFileThatCannotGrowIsAClearErrorAndKeepsWhatWasWritten) {
    REQUIRE_SOUND_SERVER();
    PrivateSoundServer server;
    constexpr long limit = 100000;
    testing::CaptureHelperProcess helper(QUORVEL_CAPTURE_HELPER, server.address(), sessionFolder, 2, limit);
    ASSERT_EQ(helper.readLine(), "recording");
    EXPECT_EQ(helper.readLine(), "failed cannot write the audio file (File too large)");
    EXPECT_EQ(helper.readLine().rfind("stopped ", 0), 0u);
    EXPECT_EQ(helper.wait(), 0);
    // The full file holds whole samples up to the limit, and reads to its end.
    const auto microphone = sessionFolder / AudioCaptureSession::microphoneFileName;
    EXPECT_LE(std::filesystem::file_size(microphone), std::uintmax_t(limit));
    CafReader reader(microphone);
    EXPECT_GT(reader.frameCount(), 10000);
    std::vector<float> samples(std::size_t(reader.frameCount()));
    EXPECT_EQ(reader.read(samples.data(), samples.size()), samples.size());
}

}  // namespace
}  // namespace quorvel::platform
