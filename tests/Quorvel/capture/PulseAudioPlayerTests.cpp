#include "Quorvel/capture/PulseAudioPlayer.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/audio/PlaybackError.hpp"
#include "Quorvel/capture/PlaybackController.hpp"
#include "support/MediaSamples.hpp"
#include "support/PrivateSoundServer.hpp"
#include "support/TemporaryFolder.hpp"
#include "support/TestServices.hpp"

namespace quorvel {
namespace {

using testing::TemporaryFolder;

constexpr int monitorRate = 48000;

// The test sound server's speakers: a null sink whose monitor hears what is played.
bool testSinkExists() {
    QProcess pactl;
    pactl.start("pactl", {"list", "short", "sinks"});
    if (!pactl.waitForFinished(5000) || pactl.exitCode() != 0) return false;
    return pactl.readAllStandardOutput().contains("vsink");
}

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

// The meeting goes on as the scenario asks, with the player's own events running.
void letTimePass(int milliseconds) { waitUntil([] { return false; }, milliseconds); }

std::vector<std::int16_t> samplesOf(const QByteArray& pcm) {
    std::vector<std::int16_t> samples(static_cast<std::size_t>(pcm.size()) / 2);
    if (!samples.empty()) std::memcpy(samples.data(), pcm.constData(), samples.size() * 2);
    return samples;
}

double rms(const QByteArray& pcm) {
    double sum = 0;
    const auto samples = samplesOf(pcm);
    for (const std::int16_t sample : samples) sum += (sample / 32768.0) * (sample / 32768.0);
    return samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

// The tone's pitch, from its rising zero crossings.
double frequency(const QByteArray& pcm) {
    const auto samples = samplesOf(pcm);
    int rises = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) rises += samples[i - 1] < 0 && samples[i] >= 0;
    return samples.empty() ? 0 : rises * monitorRate / static_cast<double>(samples.size());
}

// What the speakers play, as recorded from the sink's monitor.
class SpeakerMonitor {
public:
    // On `server`; empty: the one the environment names.
    explicit SpeakerMonitor(const std::string& server = {}) {
        QStringList arguments{"--device=vsink.monitor", "--raw",
                              "--format=s16le",         "--rate=" + QString::number(monitorRate),
                              "--channels=1",           "--latency-msec=10"};
        if (!server.empty()) arguments.push_back("--server=" + QString::fromStdString(server));
        parec_.start("parec", arguments);
        // The recorder takes a while to connect on a loaded machine; nothing counts before it hears.
        started_ = parec_.waitForStarted(5000) &&
                   waitUntil([this] { return !parec_.readAllStandardOutput().isEmpty(); }, 15000);
    }
    ~SpeakerMonitor() {
        parec_.kill();
        parec_.waitForFinished(5000);
    }

    bool started() const { return started_; }

    // Forgets what was heard; the next sound counts from now.
    void listen() {
        parec_.readAllStandardOutput();
        since_.start();
    }

    // Milliseconds from `listen` to the first sound heard, or -1 when none came within the time-out.
    qint64 millisecondsToSound(int timeout = 15000) {
        qint64 heardAt = -1;
        waitUntil(
            [&] {
                for (const std::int16_t sample : samplesOf(parec_.readAllStandardOutput()))
                    if (std::abs(sample) > 1000) return (heardAt = since_.elapsed()), true;
                return false;
            },
            timeout);
        return heardAt;
    }

    // What plays over the next `milliseconds`.
    QByteArray record(int milliseconds) {
        parec_.readAllStandardOutput();
        letTimePass(milliseconds);
        return parec_.readAllStandardOutput();
    }

private:
    QProcess parec_;
    bool started_ = false;
    QElapsedTimer since_;
};

constexpr qint64 soundWithin = 150;

// A tone that falls silent from 5 s to 45 s after `idle`, so the start of any sound can be heard.
std::filesystem::path meetingWithPause(const TemporaryFolder& folder, double idle) {
    const auto file = folder.path() / "meeting.m4a";
    if (!testing::MediaSamples::write(
            file, {.seconds = idle + 60, .sampleRate = 48000, .channels = 1, .silences = {{5.0, idle + 45}}}))
        return {};
    return file;
}

// Whether a sound was heard at all, and soon enough.
bool heardAtOnce(qint64 milliseconds) { return milliseconds >= 0 && milliseconds <= soundWithin; }

TEST(PulseAudioPlayer, PlaysAnM4aThatTheSoundServerHears) {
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
    waitUntil([] { return false; }, 1000);
    const QByteArray heard = monitor.readAllStandardOutput();
    EXPECT_TRUE(waitUntil([&] { return !controller.isPlaying(); }, 15000)) << "the end never came";
    EXPECT_GE(controller.currentTime(), 2.75) << "the position stays at the end";
    controller.play();
    EXPECT_TRUE(waitUntil([&] { return controller.currentTime() > 0.2 && controller.currentTime() < 2.0; }, 15000))
        << "a play at the end starts again from the beginning";
    monitor.kill();
    monitor.waitForFinished(5000);

    // A 440 Hz tone at half scale has an RMS of about 0.35; silence has none.
    EXPECT_GT(heard.size(), 48000);
    EXPECT_GT(rms(heard), 0.1);
}

TEST(PulseAudioPlayer, AFileThatCannotBePlayedGivesAPlayerThatNeverMoves) {
    TemporaryFolder folder;
    PlaybackController controller;
    controller.load(Uuid::random(), folder.path() / "missing.m4a", 12);
    controller.play();
    EXPECT_TRUE(waitUntil([&] { return controller.notice() == PulseAudioPlayer::unplayableNotice; }, 15000));
    EXPECT_FALSE(controller.isPlaying());
    letTimePass(300);
    EXPECT_EQ(controller.currentTime(), 0);
    EXPECT_EQ(controller.duration(), 12) << "the stored length stays";
}

// Whatever FFmpeg decodes plays; what can't be played is told, and the program goes on.
TEST(PulseAudioPlayer, PlaysWhatItCanAndTellsWhatItCant) {
    QUORVEL_REQUIRE_SERVICE(testSinkExists(), "the test sound server");
    using testing::MediaSamples::Stretch;
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> write;
        double playsUntil;  // where playback stops; 0: it never starts
        QString notice;
    };
    const std::vector<Case> cases{
        {"ten-channels.wav",
         [](const auto& file) {
             ASSERT_EQ(std::system(("sox -n -r 8000 -c 10 -b 16 '" + file.string() + "' synth 1 sine 440").c_str()), 0);
         },
         1.0,
         {}},
        {"changes-rate.flac",
         [](const auto& file) {
             testing::MediaSamples::writeFlac(file, {Stretch{16000, 0.5}, Stretch{8000, 0.5}});
         },
         1.0,
         {}},
        {"drops-to-500-hz.flac",
         [](const auto& file) {
             testing::MediaSamples::writeFlac(file, {Stretch{16000, 1.0}, Stretch{500, 1.0}});
         },
         1.0, PulseAudioPlayer::changedNotice},
        {"drops-at-once.flac",
         [](const auto& file) {
             testing::MediaSamples::writeFlac(file, {Stretch{16000, 0.02}, Stretch{500, 1.0}});
         },
         0, PulseAudioPlayer::unplayableNotice},
    };
    for (const Case& c : cases) {
        TemporaryFolder folder;
        const auto file = folder.path() / c.name;
        c.write(file);
        PlaybackController controller;
        controller.load(Uuid::random(), file, 0);
        controller.play();
        EXPECT_TRUE(waitUntil([&] { return !controller.notice().isEmpty() || controller.currentTime() > 0; }, 15000))
            << c.name;
        EXPECT_TRUE(waitUntil([&] { return !controller.isPlaying(); }, 15000)) << c.name;
        EXPECT_EQ(controller.notice(), c.notice) << c.name;
        EXPECT_NEAR(controller.currentTime(), c.playsUntil, 0.3) << c.name;
    }
}

// The meeting's audio rewritten, or cut short, while it plays: playback stops where it was and says
// why; once the file can be read again, Play goes on from there.
TEST(PulseAudioPlayer, StopsWithANoticeWhenItsFileChanges) {
    QUORVEL_REQUIRE_SERVICE(testSinkExists(), "the test sound server");
    const std::vector<std::pair<const char*, std::function<void(const std::filesystem::path&)>>> changes{
        {"rewritten",
         [](const auto& file) {
             TemporaryFolder elsewhere;
             const auto other = elsewhere.path() / "other.m4a";
             ASSERT_TRUE(testing::MediaSamples::write(other, {.seconds = 2, .sampleRate = 22050, .channels = 2}));
             std::ifstream in(other, std::ios::binary);
             std::ofstream out(file, std::ios::binary | std::ios::trunc);
             out << in.rdbuf();
         }},
        {"cut short",
         [](const auto& file) { std::filesystem::resize_file(file, std::filesystem::file_size(file) / 3); }},
    };
    for (const auto& [name, change] : changes) {
        TemporaryFolder folder;
        const auto file = folder.path() / "meeting.m4a";
        const testing::MediaSamples::Spec meeting{.seconds = 6, .sampleRate = 48000};
        ASSERT_TRUE(testing::MediaSamples::write(file, meeting));
        PlaybackController controller;
        controller.load(Uuid::random(), file, 6);
        controller.play();
        ASSERT_TRUE(waitUntil([&] { return controller.currentTime() >= 1.0; }, 15000)) << name;
        change(file);
        EXPECT_TRUE(waitUntil([&] { return !controller.isPlaying(); }, 15000)) << name;
        EXPECT_EQ(controller.notice(), PulseAudioPlayer::changedNotice) << name;
        const double stoppedAt = controller.currentTime();
        EXPECT_GE(stoppedAt, 1.0) << name;
        EXPECT_LT(stoppedAt, 2.5) << name << ": the position reached, not the end";

        ASSERT_TRUE(testing::MediaSamples::write(file, meeting));
        controller.play();
        EXPECT_TRUE(controller.notice().isEmpty()) << name;
        EXPECT_TRUE(waitUntil([&] { return controller.currentTime() > stoppedAt + 0.5; }, 15000)) << name;
        EXPECT_TRUE(controller.isPlaying()) << name;
        EXPECT_TRUE(controller.notice().isEmpty()) << name;
    }
}

// The sound server dies during playback: the bar shows paused where playback was, with a notice,
// and once a server is back, Play goes on from there.
TEST(PulseAudioPlayer, TheSoundServerGoneAndBack) {
    QUORVEL_REQUIRE_SERVICE(testing::PrivateSoundServer::sharedServerAvailable(), "the test sound server");
    TemporaryFolder folder;
    const auto file = folder.path() / "meeting.m4a";
    ASSERT_TRUE(testing::MediaSamples::write(file, {.seconds = 20, .sampleRate = 48000}));
    testing::PrivateSoundServer server;
    PlaybackController controller([&](const std::filesystem::path& audio) {
        return std::make_unique<PulseAudioPlayer>(audio, server.address());
    });
    controller.load(Uuid::random(), file, 20);
    controller.seek(2.0, true);
    ASSERT_TRUE(waitUntil([&] { return controller.currentTime() >= 3.0; }, 15000));

    server.kill();
    EXPECT_TRUE(waitUntil([&] { return !controller.isPlaying(); }, 15000));
    const double reached = controller.currentTime();
    EXPECT_GE(reached, 3.0) << "not back at the last seek";
    const QString lost = platform::PlaybackError(platform::PlaybackError::Kind::soundOutputLost).what();
    EXPECT_EQ(controller.notice(), lost);

    controller.play();
    const QString none = platform::PlaybackError(platform::PlaybackError::Kind::noSoundOutput).what();
    EXPECT_TRUE(waitUntil([&] { return controller.notice() == none; }, 15000)) << "a play without a server is told";
    EXPECT_FALSE(controller.isPlaying());
    EXPECT_EQ(controller.currentTime(), reached);

    server.restart();
    controller.play();
    EXPECT_TRUE(waitUntil([&] { return controller.currentTime() > reached + 0.5; }, 15000));
    EXPECT_TRUE(controller.isPlaying());
    EXPECT_TRUE(controller.notice().isEmpty());
    EXPECT_LT(controller.currentTime(), reached + 5) << "on from where it stopped";
}

// However long the meeting has been open, paused, or playing silence, what the user asks for is heard
// at once: Play, a seek while playing, and a click on a moment (a citation or a transcript line) after
// a search hit has positioned the player.
class QuickSound : public ::testing::TestWithParam<int> {};

TEST_P(QuickSound, AfterTheMeetingHasBeenOpenSoLong) {
    QUORVEL_REQUIRE_SERVICE(testSinkExists(), "the test sound server");
    const int idle = GetParam() * 1000;
    const double tone = GetParam() + 50.0;  // a moment in the tone after the long silence
    TemporaryFolder folder;
    const auto file = meetingWithPause(folder, GetParam());
    ASSERT_FALSE(file.empty());
    SpeakerMonitor speakers;
    ASSERT_TRUE(speakers.started());
    PlaybackController controller;
    controller.load(Uuid::random(), file, tone + 10);

    letTimePass(idle);
    speakers.listen();
    controller.play();
    qint64 heard = speakers.millisecondsToSound();
    EXPECT_TRUE(heardAtOnce(heard)) << "Play after " << GetParam() << " s open: " << heard << " ms";
    EXPECT_LT(controller.currentTime(), 0.3) << "the clock waits for the sound";
    letTimePass(1000);
    EXPECT_NEAR(controller.currentTime(), 1.0, 0.3) << "the clock moves with the sound";

    controller.seek(10);  // into the silence, still playing
    letTimePass(idle);
    speakers.listen();
    controller.seek(tone);
    heard = speakers.millisecondsToSound();
    EXPECT_TRUE(heardAtOnce(heard)) << "a seek after " << GetParam() << " s of playing: " << heard << " ms";
    EXPECT_TRUE(controller.isPlaying());

    controller.pause();
    controller.seek(20);  // a search hit positions the player without playing
    letTimePass(idle);
    speakers.listen();
    controller.seek(tone, true);
    heard = speakers.millisecondsToSound();
    EXPECT_TRUE(heardAtOnce(heard)) << "a click on a moment after " << GetParam() << " s: " << heard << " ms";
    letTimePass(1000);
    EXPECT_NEAR(controller.currentTime(), tone + 1, 0.3);
}

// A camcorder's transport stream starts its timestamps late; a position is a time from the start of
// the audio all the same, for what is heard and for the clock. On a server of its own, so that no
// other test's sound is heard.
TEST(PulseAudioPlayer, PlaysTheMomentAskedForWhenTimestampsStartLate) {
    QUORVEL_REQUIRE_SERVICE(testing::PrivateSoundServer::sharedServerAvailable(), "the test sound server");
    TemporaryFolder folder;
    const auto file = folder.path() / "camcorder.ts";
    ASSERT_TRUE(testing::MediaSamples::write(
        file, {.seconds = 9, .sampleRate = 48000, .channels = 1, .silences = {{0.0, 5.0}}, .start = 1.3}));
    testing::PrivateSoundServer server;
    SpeakerMonitor speakers(server.address());
    ASSERT_TRUE(speakers.started());
    PlaybackController controller([&](const std::filesystem::path& audio) {
        return std::make_unique<PulseAudioPlayer>(audio, server.address());
    });
    controller.load(Uuid::random(), file, 9);

    speakers.listen();
    controller.seek(5.0, true);
    const qint64 heard = speakers.millisecondsToSound();
    EXPECT_TRUE(heardAtOnce(heard)) << "the tone at 5.0 s came after " << heard << " ms";
    letTimePass(1000);
    EXPECT_NEAR(controller.currentTime(), 6.0, 0.3);

    controller.pause();
    controller.seek(3.5);
    letTimePass(500);  // a while paused, so the tone played before has left the speakers
    speakers.listen();
    controller.play();
    EXPECT_NEAR(static_cast<double>(speakers.millisecondsToSound()), 1500, 200) << "from 3.5 s, the tone is 1.5 s on";
    EXPECT_NEAR(controller.currentTime(), 5.0, 0.3);
}

// A sound server that hangs (stopped, or stuck on a device): loading the meeting, Play and a seek
// come back at once, the player shows it is not ready, and once the server answers, playback goes on
// from where it was asked to.
TEST(PulseAudioPlayer, WaitsForAHungServerWithoutHoldingTheWindow) {
    QUORVEL_REQUIRE_SERVICE(testing::PrivateSoundServer::sharedServerAvailable(), "the test sound server");
    TemporaryFolder folder;
    const auto file = folder.path() / "meeting.m4a";
    ASSERT_TRUE(testing::MediaSamples::write(file, {.seconds = 8, .sampleRate = 48000}));
    testing::PrivateSoundServer server;
    PlaybackController controller([&](const std::filesystem::path& audio) {
        return std::make_unique<PulseAudioPlayer>(audio, server.address());
    });
    const auto quick = [](const char* call, const std::function<void()>& work) {
        QElapsedTimer took;
        took.start();
        work();
        EXPECT_LT(took.elapsed(), 500) << call;
    };
    server.freeze();
    quick("load", [&] { controller.load(Uuid::random(), file, 8); });
    EXPECT_FALSE(controller.isReady());
    quick("play from a moment", [&] { controller.seek(3.0, true); });
    EXPECT_TRUE(controller.isPlaying());
    letTimePass(500);
    EXPECT_FALSE(controller.isReady()) << "ready while the server hangs";
    EXPECT_EQ(controller.currentTime(), 3.0);

    server.thaw();
    EXPECT_TRUE(waitUntil([&] { return controller.isReady(); }, 15000));
    EXPECT_TRUE(waitUntil([&] { return controller.currentTime() > 3.3; }, 15000));
    EXPECT_LT(controller.currentTime(), 6.0);
    EXPECT_TRUE(controller.notice().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(PulseAudioPlayer, QuickSound, ::testing::Values(1, 30),
                         [](const auto& info) { return std::to_string(info.param) + "s"; });

// Speeds keep the pitch, and the clock follows the speed, also when it changes while playing.
TEST(PulseAudioPlayer, PlaysFasterAtItsOwnPitchWithTheClockAlong) {
    QUORVEL_REQUIRE_SERVICE(testSinkExists(), "the test sound server");
    TemporaryFolder folder;
    const auto file = folder.path() / "meeting.m4a";
    ASSERT_TRUE(testing::MediaSamples::write(file, {.seconds = 20.0, .sampleRate = 48000, .channels = 1}));
    SpeakerMonitor speakers;
    ASSERT_TRUE(speakers.started());
    PlaybackController controller;
    controller.load(Uuid::random(), file, 20);
    controller.setRate(2.0f);
    speakers.listen();
    controller.play();
    ASSERT_TRUE(heardAtOnce(speakers.millisecondsToSound()));

    const double before = controller.currentTime();
    const QByteArray heard = speakers.record(1000);
    EXPECT_NEAR(controller.currentTime() - before, 2.0, 0.4) << "two seconds of audio a second";
    EXPECT_NEAR(frequency(heard), 440, 20) << "the tone keeps its pitch";

    controller.setRate(0.75f);
    letTimePass(300);
    const double slower = controller.currentTime();
    letTimePass(1000);
    EXPECT_NEAR(controller.currentTime() - slower, 0.75, 0.25);
}

}  // namespace
}  // namespace quorvel
