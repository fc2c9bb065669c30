#include "Platform/audio/PulsePlayback.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sonic.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "../media/MediaFiles.hpp"
#include "Platform/audio/PlaybackError.hpp"
#include "Platform/media/AudioLoadError.hpp"
#include "support/MediaSamples.hpp"
#include "support/PrivateSoundServer.hpp"
#include "support/TemporaryFolder.hpp"
#include "support/TestServices.hpp"

namespace {

// Makes the next stretcher fail to be made, as it would without memory, so that a restart of decoding
// fails part-way; every other one is the library's own.
std::atomic<bool> failNextStretcher = false;

}  // namespace

extern "C" sonicStream sonicCreateStream(int sampleRate, int numChannels) {
    using Create = sonicStream (*)(int, int);
    static const auto library = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "sonicCreateStream"));
    return failNextStretcher.exchange(false) ? nullptr : library(sampleRate, numChannels);
}

namespace quorvel::platform {
namespace {

using testing::PrivateSoundServer;
using testing::TemporaryFolder;
using testing::MediaSamples::Stretch;

bool waitUntil(const std::function<bool()>& condition, std::chrono::seconds bound = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// What a playback told, from the sound server's thread.
class Told {
public:
    PulsePlayback::Events events() {
        return {.ready = [this] { ready = true; },
                .playedToEnd = [this] { ++ends; },
                .failed =
                    [this](std::exception_ptr error) {
                        std::lock_guard lock(mutex_);
                        failure_ = error;
                    }};
    }

    std::exception_ptr failure() {
        std::lock_guard lock(mutex_);
        return failure_;
    }
    // The text of the failure told, empty while none was.
    std::string failureText() {
        const auto error = failure();
        if (!error) return {};
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& exception) {
            return exception.what();
        }
    }

    std::atomic<bool> ready = false;
    std::atomic<int> ends = 0;

private:
    std::mutex mutex_;
    std::exception_ptr failure_;
};

class PulsePlaybackTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_SOUND_SERVER();
        server = std::make_unique<PrivateSoundServer>();
    }

    std::unique_ptr<PulsePlayback> open(const std::filesystem::path& file) {
        return PulsePlayback::open(file, server->address(), told.events());
    }

    TemporaryFolder folder;
    std::unique_ptr<PrivateSoundServer> server;
    Told told;
};

// Channels whose places FFmpeg doesn't know, and a rate that changes part-way, play to the end.
TEST_F(PulsePlaybackTest, PlaysAnyChannelCountAndFollowsARateChange) {
    const auto wav = folder.path() / "field-recorder.wav";
    testing::MediaFiles::sox("-n -r 8000 -c 10 -b 16 '" + wav.string() + "' synth 0.6 sine 440");
    const auto flac = folder.path() / "changing.flac";
    testing::MediaSamples::writeFlac(flac, {Stretch{16000, 0.4}, Stretch{8000, 0.4}});
    for (const auto& file : {wav, flac}) {
        told.ends = 0;
        std::unique_ptr<PulsePlayback> playback;
        ASSERT_NO_THROW(playback = open(file)) << file.filename();
        playback->play(1.0f);
        EXPECT_TRUE(waitUntil([&] { return told.ends > 0 || told.failure(); })) << file.filename();
        EXPECT_EQ(told.ends, 1) << file.filename() << " " << told.failureText();
        EXPECT_NEAR(playback->position(), 0.7, 0.15) << file.filename();
    }
}

// What goes wrong while decoding for the server ends playback where it was, and is handed over.
TEST_F(PulsePlaybackTest, AFailureInTheWriteCallbackIsHandedOver) {
    const auto file = folder.path() / "drops.flac";
    testing::MediaSamples::writeFlac(file, {Stretch{16000, 1.0}, Stretch{500, 1.0}});
    auto playback = open(file);
    playback->play(1.0f);
    ASSERT_TRUE(waitUntil([&] { return told.failure() != nullptr; }));
    EXPECT_EQ(told.failureText(), AudioLoadError(AudioLoadError::Kind::unsupported).what());
    const double stoppedAt = playback->position();
    EXPECT_GT(stoppedAt, 0.7);
    EXPECT_LE(stoppedAt, 1.0);
    playback->play(1.0f);
    playback->seek(0);
    EXPECT_EQ(playback->position(), stoppedAt) << "a failed playback stays where it stopped";
}

TEST_F(PulsePlaybackTest, AFailureInTheDrainsCompletionIsHandedOver) {
    const auto file = folder.path() / "short.m4a";
    ASSERT_TRUE(testing::MediaSamples::write(file, {.seconds = 0.3, .sampleRate = 48000}));
    auto events = told.events();
    events.playedToEnd = [] { throw std::runtime_error("the end's listener failed"); };
    auto playback = PulsePlayback::open(file, server->address(), std::move(events));
    playback->play(1.0f);
    ASSERT_TRUE(waitUntil([&] { return told.failure() != nullptr; }));
    EXPECT_EQ(told.failureText(), "the end's listener failed");
}

TEST_F(PulsePlaybackTest, AFailureInTheStateCallbackStaysInside) {
    const auto file = folder.path() / "meeting.m4a";
    ASSERT_TRUE(testing::MediaSamples::write(file, {.seconds = 5, .sampleRate = 48000}));
    std::atomic<bool> lost = false;
    auto events = told.events();
    events.failed = [&](std::exception_ptr) {
        lost = true;
        throw std::runtime_error("the failure's listener failed");
    };
    auto playback = PulsePlayback::open(file, server->address(), std::move(events));
    playback->play(1.0f);
    ASSERT_TRUE(waitUntil([&] { return playback->position() > 0.5; }));
    server->kill();
    ASSERT_TRUE(waitUntil([&] { return lost.load(); }));
    EXPECT_GT(playback->position(), 0.5) << "the position reached stays";
}

// The first stretch is decoded while the file opens, paused.
TEST_F(PulsePlaybackTest, AFailureWhileOpeningIsThrownToTheCaller) {
    const auto file = folder.path() / "drops-at-once.flac";
    testing::MediaSamples::writeFlac(file, {Stretch{16000, 0.02}, Stretch{500, 1.0}});
    EXPECT_THROW(open(file), AudioLoadError);
    EXPECT_THROW(PulsePlayback::open(file.parent_path() / "missing.m4a", server->address(), told.events()),
                 AudioLoadError);
    server->kill();
    const auto playable = folder.path() / "meeting.m4a";
    ASSERT_TRUE(testing::MediaSamples::write(playable, {.seconds = 1, .sampleRate = 48000}));
    EXPECT_THROW(open(playable), PlaybackError);
}

// A short file is written whole before it plays, so the drain is asked for at once and is still
// pending when the playback goes; nothing of it may be left behind or complete afterwards.
TEST_F(PulsePlaybackTest, ClosingAtTheDrainLeavesNothingPending) {
    const auto file = folder.path() / "blip.wav";
    testing::MediaFiles::writeFloatWav(file, 48000, 1, testing::MediaFiles::sine(440, 0.5, 0.06, 48000));
    for (int round = 0; round < 30; ++round) {
        auto playback = open(file);
        playback->play(1.0f);
        if (round % 3 == 1) waitUntil([&] { return playback->position() > 0.02; });
        if (round % 3 == 2) playback->seek(0.03);
    }
    auto last = open(file);
    last->play(1.0f);
    EXPECT_TRUE(waitUntil([&] { return told.ends > 0; })) << "a drain left alone still ends playback";
    EXPECT_EQ(told.failure(), nullptr);
}

// A seek whose restart of decoding fails ends playback where it was; none of the calls that come
// after it touches what the failed restart left behind.
TEST_F(PulsePlaybackTest, AfterAFailedRestartEveryCallLeavesPlaybackAlone) {
    const auto file = folder.path() / "meeting.m4a";
    ASSERT_TRUE(testing::MediaSamples::write(file, {.seconds = 5, .sampleRate = 48000}));
    auto playback = open(file);
    playback->play(1.0f);
    ASSERT_TRUE(waitUntil([&] { return playback->position() > 0.3; }));
    failNextStretcher = true;
    playback->seek(2.0);
    ASSERT_TRUE(told.failure() != nullptr);
    const double stoppedAt = playback->position();
    playback->setRate(2.0f);
    playback->play(1.5f);
    playback->seek(3.0);
    playback->pause();
    EXPECT_EQ(playback->position(), stoppedAt);
}

// A server that hangs (stopped, or stuck on a device) takes the connection and answers nothing: no
// call waits for it. What is asked meanwhile (play, a seek, a speed) takes effect once it answers;
// one that answers nothing within the reply time-out is told as no sound output.
TEST_F(PulsePlaybackTest, AHungServerHoldsNoCallUp) {
    const auto file = folder.path() / "meeting.m4a";
    ASSERT_TRUE(testing::MediaSamples::write(file, {.seconds = 8, .sampleRate = 48000}));
    // Each call comes back within a fraction of a second, however long the server hangs.
    const auto quick = [](const char* call, const std::function<void()>& work) {
        const auto began = std::chrono::steady_clock::now();
        work();
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(500)) << call;
    };
    server->freeze();
    std::unique_ptr<PulsePlayback> playback;
    quick("open", [&] { playback = open(file); });
    ASSERT_TRUE(playback);
    quick("play", [&] { playback->play(1.0f); });
    quick("seek", [&] { playback->seek(2.0); });
    quick("speed", [&] { playback->setRate(1.5f); });
    quick("position", [&] { EXPECT_EQ(playback->position(), 2.0); });
    EXPECT_FALSE(waitUntil([&] { return told.ready.load(); }, std::chrono::seconds(1))) << "ready while hung";
    server->thaw();
    ASSERT_TRUE(waitUntil([&] { return told.ready.load(); })) << told.failureText();
    EXPECT_TRUE(waitUntil([&] { return playback->position() > 2.5; })) << "the play and the seek asked for";
    EXPECT_LT(playback->position(), 6.0);
    quick("pause", [&] { playback->pause(); });

    // Hung for good: the player says so, and goes at once.
    server->freeze();
    Told second;
    quick("open", [&] { playback = PulsePlayback::open(file, server->address(), second.events()); });
    quick("play", [&] { playback->play(1.0f); });
    ASSERT_TRUE(waitUntil([&] { return second.failure() != nullptr; }, std::chrono::seconds(30)));
    EXPECT_EQ(second.failureText(), PlaybackError(PlaybackError::Kind::noSoundOutput).what());
    EXPECT_FALSE(second.ready);
    quick("close", [&] { playback.reset(); });
}

}  // namespace
}  // namespace quorvel::platform
