#include "Platform/audio/TimelineWriter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "Platform/media/CafReader.hpp"
#include "support/TemporaryFolder.hpp"

namespace quorvel::platform {
namespace {

using testing::TemporaryFolder;

constexpr double rate = 48000;

std::vector<float> samplesOf(const std::filesystem::path& path) {
    CafReader reader(path);
    std::vector<float> samples(std::size_t(reader.frameCount()));
    samples.resize(reader.read(samples.data(), samples.size()));
    return samples;
}

class TimelineWriterTest : public ::testing::Test {
protected:
    TemporaryFolder folder;
    TimelineWriter writer{folder.path() / "m.caf", rate, 1};
    std::vector<float> ones = std::vector<float>(48000, 0.5f);

    // A buffer captured at `host` seconds (the session started at host 100), appended at the
    // moment its last frame arrived.
    void append(std::size_t frames, double host, double pausedTotal = 0) {
        writer.append(ones.data(), frames, 100 + host, host + double(frames) / rate - pausedTotal, pausedTotal);
    }
};

// However soon after the start, the first buffer lands where it was captured: another source
// that began later than the gap threshold lands at its own time, and the two stay together.
TEST_F(TimelineWriterTest, FirstBufferShortlyAfterTheStartIsPlacedAtItsTime) {
    writer.append(ones.data(), 4096, 100.1 - 4096 / rate, 0.1, 0);
    // Anchor 0.1 - 0.0853 = 0.0147 s: 704 frames of silence, then the buffer.
    const auto samples = samplesOf(writer.path());
    ASSERT_EQ(samples.size(), 704u + 4096);
    EXPECT_EQ(samples[703], 0.0f);
    EXPECT_EQ(samples[704], 0.5f);
}

TEST_F(TimelineWriterTest, ASourceThatStartsLateBeginsWithSilence) {
    writer.append(ones.data(), 960, 101.48, 1.5, 0);
    // Anchor 1.48 s: 71040 frames of silence, then the buffer.
    const auto samples = samplesOf(writer.path());
    ASSERT_EQ(samples.size(), 71040u + 960);
    EXPECT_EQ(samples[71039], 0.0f);
    EXPECT_EQ(samples[71040], 0.5f);
}

struct StallCase {
    const char* name;
    std::vector<double> stalls;  // seconds lost before each following buffer
    std::int64_t silence;        // frames of silence the file gets in all
};

class TimelineWriterStalls : public TimelineWriterTest, public ::testing::WithParamInterface<StallCase> {};

TEST_P(TimelineWriterStalls, OnlyLagsBeyondEightyMillisecondsBecomeSilence) {
    double host = 0;
    append(960, host);
    host += 960 / rate;
    for (double stall : GetParam().stalls) {
        host += stall;
        append(960, host);
        host += 960 / rate;
    }
    EXPECT_EQ(writer.framesWritten() - 960 * std::int64_t(GetParam().stalls.size() + 1), GetParam().silence);
}

INSTANTIATE_TEST_SUITE_P(, TimelineWriterStalls,
                         ::testing::Values(StallCase{"twentyMilliseconds", {0.02}, 0},
                                           StallCase{"hundredMilliseconds", {0.1}, 4800},
                                           // Filled at the fifth, when together they pass 80 ms.
                                           StallCase{"fiveTimesTwenty", {0.02, 0.02, 0.02, 0.02, 0.02}, 4800},
                                           StallCase{"eightyExactly", {0.08}, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimelineWriterTest, APauseAddsNoSilence) {
    append(960, 0);
    // 10 s of pause between buffers: host time jumps, the paused total grows by the same.
    append(960, 10 + 960 / rate, 10);
    EXPECT_EQ(writer.framesWritten(), 1920);
}

TEST_F(TimelineWriterTest, ABufferBehindTheTimelineIsWrittenAtTheEnd) {
    append(4800, 0);
    append(960, 0.05);
    EXPECT_EQ(writer.framesWritten(), 5760);
}

TEST_F(TimelineWriterTest, ALongStallIsFilledSixHundredSecondsAtATime) {
    append(960, 0);
    append(960, 1000 + 960 / rate);
    EXPECT_EQ(writer.framesWritten(), 1920 + 600 * 48000);
    append(960, 1000 + 2 * 960 / rate);
    EXPECT_EQ(writer.framesWritten(), 1000 * 48000 + 3 * 960);
}

TEST_F(TimelineWriterTest, PaddingAtTheEndOnlyAddsWhatIsMissing) {
    append(960, 0);
    writer.padTo(0.01);
    EXPECT_EQ(writer.framesWritten(), 960);
    writer.padTo(0.05);
    EXPECT_EQ(writer.framesWritten(), 2400);
    EXPECT_EQ(samplesOf(writer.path()).back(), 0.0f);
}

TEST_F(TimelineWriterTest, StereoIsTheMeanOfItsChannels) {
    TimelineWriter stereo(folder.path() / "s.caf", rate, 2);
    const std::vector<float> frames = {0.5f, 0.25f, -1.0f, 0.0f};
    stereo.append(frames.data(), 2, 0, 0, 0);
    const auto samples = samplesOf(stereo.path());
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0], 0.375f);
    EXPECT_EQ(samples[1], -0.5f);
}

TEST(TimelineWriterLevel, DecibelsBetweenMinusFiftyAndFullScale) {
    const std::vector<float> silence(1024, 0.0f);
    std::vector<float> square(1024), sine(48000);
    for (std::size_t i = 0; i < square.size(); ++i) square[i] = i % 2 ? 1.0f : -1.0f;
    for (std::size_t i = 0; i < sine.size(); ++i)
        sine[i] = float(0.01 * std::numbers::sqrt2 * std::sin(2 * std::numbers::pi * 1000 * double(i) / rate));
    EXPECT_EQ(TimelineWriter::level(silence.data(), silence.size()), 0.0f);
    EXPECT_EQ(TimelineWriter::level(square.data(), square.size()), 1.0f);
    EXPECT_NEAR(TimelineWriter::level(sine.data(), sine.size()), 0.2f, 1e-4);
    EXPECT_EQ(TimelineWriter::level(sine.data(), 0), 0.0f);
}

}  // namespace
}  // namespace quorvel::platform
