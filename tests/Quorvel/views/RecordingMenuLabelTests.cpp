/*
 * Checks the symbol, colour and clock text of the recording label as a real recorder on a private
 * sound server starts, pauses and stops, and then the label without a recorder. The label is made
 * on an idle recorder and read again after each call, with the event loop run just to let a second
 * pass.
 */
#include "Quorvel/views/RecordingMenuLabel.hpp"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "support/PrivateSoundServer.hpp"
#include "support/TemporaryFolder.hpp"
#include "support/TestServices.hpp"

namespace quorvel {
namespace {

using testing::PrivateSoundServer;

// The symbol's colour where it is drawn most: the middle of the icon is inside both symbols' discs.
QColor centreColour(const RecordingMenuLabel& label) {
    // Samples half way across and a quarter of the way down, (16, 8) in a 32-pixel image. The
    // position comes from the image's own size, so it holds when the pixmap has more pixels than
    // asked for.
    const QImage image = label.icon(32).pixmap(32, 32).toImage();
    return image.pixelColor(image.width() / 2, image.height() / 4);
}

TEST(RecordingMenuLabel, ShowsTheStateSymbolAndTheClock) {
    REQUIRE_SOUND_SERVER();
    testing::TemporaryFolder library;
    std::filesystem::create_directories(library.path() / "progress");
    std::filesystem::create_directories(library.path() / "audio");
    PrivateSoundServer server;
    RecordingController recorder(library.path() / "progress", library.path() / "audio",
                                 std::make_shared<SoundServerMicrophonePermission>(),
                                 platform::AudioCaptureSession::Options{server.address(), {}});

    RecordingMenuLabel label(&recorder);
    EXPECT_EQ(label.symbolName(), "record.circle.fill");
    EXPECT_EQ(label.text(), "0:00");

    QSignalSpy changes(&label, &RecordingMenuLabel::changed);
    recorder.start(false);
    ASSERT_EQ(recorder.state(), RecordingController::State::recording);
    // The text must be exactly 0:01, so it is read as soon as the first second has passed and
    // before the second one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.elapsed() >= 1.0; }, 3000));
    EXPECT_EQ(label.text(), "0:01");
    EXPECT_EQ(label.symbolName(), "record.circle.fill");
    const QColor recording = centreColour(label);
    EXPECT_GT(recording.red(), 200);
    EXPECT_LT(recording.green(), 100);

    recorder.pause();
    EXPECT_EQ(label.symbolName(), "pause.circle.fill");
    const QColor paused = centreColour(label);
    EXPECT_EQ(paused.red(), paused.green());  // grey
    EXPECT_GT(changes.count(), 4);

    recorder.stop();
    EXPECT_EQ(label.symbolName(), "record.circle.fill");
    EXPECT_EQ(label.text(), "0:00");
}

// A label without a recorder must still give a symbol, a text and a drawable icon.
TEST(RecordingMenuLabel, WithoutARecorderItShowsAnIdleClock) {
    RecordingMenuLabel label;
    EXPECT_EQ(label.symbolName(), "record.circle.fill");
    EXPECT_EQ(label.text(), "0:00");
    EXPECT_FALSE(label.icon().isNull());
}

}  // namespace
}  // namespace quorvel
