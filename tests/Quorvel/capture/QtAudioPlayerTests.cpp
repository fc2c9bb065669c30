/*
 * Plays a three-second tone file through PlaybackController and checks it from two sides: the
 * position, length and playing state the controller reports, and the samples parec records from
 * the test sink's monitor. The recorder process runs before playback starts and is killed after
 * the replay. Waiting goes through one polling helper that keeps Qt's event loop turning.
 */
#include "Quorvel/capture/QtAudioPlayer.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Quorvel/capture/PlaybackController.hpp"
#include "support/MediaSamples.hpp"
#include "support/TemporaryFolder.hpp"
#include "support/TestServices.hpp"

namespace quorvel {
namespace {

using testing::TemporaryFolder;

// The test sound server's speakers: a null sink whose monitor hears what is played.
bool testSinkExists() {
    QProcess pactl;
    pactl.start("pactl", {"list", "short", "sinks"});
    if (!pactl.waitForFinished(5000) || pactl.exitCode() != 0) return false;
    return pactl.readAllStandardOutput().contains("vsink");
}

// The condition is tested before the clock, so one that already holds succeeds even with no time
// left. Events are processed between tests because the player's progress reaches this thread
// through them.
bool waitUntil(const std::function<bool()>& condition, int milliseconds) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!condition()) {
        if (elapsed.elapsed() > milliseconds) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// Halving the byte count drops an odd last byte, and no samples give 0 instead of a division by
// zero. A constant sample of 16384 gives 0.5.
double rms(const QByteArray& pcm) {
    std::vector<std::int16_t> samples(static_cast<std::size_t>(pcm.size()) / 2);
    std::memcpy(samples.data(), pcm.constData(), samples.size() * 2);
    double sum = 0;
    for (const std::int16_t sample : samples) sum += (sample / 32768.0) * (sample / 32768.0);
    return samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

TEST(QtAudioPlayer, PlaysAnM4aThatTheSoundServerHears) {
    QUORVEL_REQUIRE_SERVICE(testSinkExists(), "the test sound server");
    TemporaryFolder folder;
    const auto file = folder.path() / "meeting.m4a";
    ASSERT_TRUE(testing::MediaSamples::write(file, {.seconds = 3.0, .sampleRate = 48000, .channels = 2}));

    QProcess monitor;
    monitor.start("parec", {"--device=vsink.monitor", "--raw", "--format=s16le", "--rate=48000", "--channels=1",
                            "--latency-msec=50"});
    ASSERT_TRUE(monitor.waitForStarted(5000));
    PlaybackController controller;
    controller.load(Uuid::random(), file, 0);
    controller.play();

    EXPECT_TRUE(waitUntil([&] { return controller.currentTime() >= 1.0; }, 15000)) << "playback never moved";
    EXPECT_NEAR(controller.duration(), 3.0, 0.05) << "the player's own length";
    monitor.readAllStandardOutput();  // what came before playback
    // The condition never holds, so this is a one-second wait with events running. Mono 16-bit
    // sound at 48000 Hz fills 96000 bytes in that time; the size check below asks for half.
    waitUntil([] { return false; }, 1000);
    const QByteArray heard = monitor.readAllStandardOutput();
    EXPECT_TRUE(waitUntil([&] { return !controller.isPlaying(); }, 15000)) << "the end never came";
    EXPECT_GE(controller.currentTime(), 2.75) << "the position stays at the end";
    controller.play();
    // The upper bound rules out the old position, which was at least 2.75.
    EXPECT_TRUE(waitUntil([&] { return controller.currentTime() > 0.2 && controller.currentTime() < 2.0; }, 15000))
        << "a play at the end starts again from the beginning";
    monitor.kill();
    monitor.waitForFinished(5000);

    // A 440 Hz tone at half scale has an RMS of about 0.35; silence has none.
    EXPECT_GT(heard.size(), 48000);
    EXPECT_GT(rms(heard), 0.1);
}

}  // namespace
}  // namespace quorvel
