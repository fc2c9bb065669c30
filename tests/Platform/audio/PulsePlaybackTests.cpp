#include "Platform/audio/PulsePlayback.hpp"

#include <gtest/gtest.h>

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
        return {.playedToEnd = [this] { ++ends; },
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

    std::atomic<int> ends = 0;

private:
    std::mutex mutex_;
    std::exception_ptr failure_;
};

class PulsePlaybackTest : public ::testing::Test {
protected:
    void SetUp() override {
        QUORVEL_REQUIRE_SERVICE(PrivateSoundServer::sharedServerAvailable(), "The test sound server");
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

}  // namespace
}  // namespace quorvel::platform
