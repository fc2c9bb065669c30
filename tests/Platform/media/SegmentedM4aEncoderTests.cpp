/*
 * Feeds SegmentedM4aEncoder audio that can span several segments and checks what is left on disk.
 * One test finishes the encoder and decodes the joined file to check its length and level; the
 * other destroys it unfinished and expects an empty folder. Both close the encoder's scope first,
 * so its destructor has run before the folder is examined.
 */
#include "Platform/media/SegmentedM4aEncoder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "Platform/media/AudioLoader.hpp"
#include "support/TemporaryFolder.hpp"

namespace quorvel::platform {
namespace {

using testing::TemporaryFolder;

// The frame count is truncated before doubling, so the vector holds whole stereo frames: 1 s at
// 48000 Hz is 96000 floats.
std::vector<float> stereoTone(double seconds, int rate) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * rate) * 2);
    for (std::size_t frame = 0; frame < samples.size() / 2; ++frame) {
        const auto value =
            static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * static_cast<double>(frame) / rate));
        samples[2 * frame] = samples[2 * frame + 1] = value;
    }
    return samples;
}

// Cut into one-second segments, written in uneven pieces: the joined file is as long as the input
// and the tone runs through every cut without a gap or a jump in level.
TEST(SegmentedM4aEncoder, JoinsSegmentsSeamlessly) {
    // With cuts every 48000 frames, 0.3 s stays inside one segment, 1.0 s fills one exactly and
    // 5.2 s crosses five cuts.
    for (const double seconds : {0.3, 1.0, 5.2}) {
        SCOPED_TRACE(seconds);
        TemporaryFolder folder;
        const auto file = folder.path() / "joined.m4a";
        const std::vector<float> input = stereoTone(seconds, 48000);
        {
            SegmentedM4aEncoder encoder(file, 48000, 2, 128000, 48000);
            // 7777 doesn't divide 48000, so cuts fall inside a piece: the seventh covers frames
            // 46662 to 54438 and crosses the first cut. The last piece is whatever remains.
            for (std::size_t frame = 0; frame < input.size() / 2; frame += 7777) {
                encoder.write(input.data() + 2 * frame, std::min<std::size_t>(7777, input.size() / 2 - frame));
            }
            encoder.finish();
        }

        const std::vector<float> decoded = AudioLoader::loadMonoSamples(file);
        EXPECT_NEAR(static_cast<double>(decoded.size()) / AudioLoader::sampleRate, seconds, 0.05);
        // Both channels summed: an RMS of 2 × 0.5 / √2 in every 10-ms window but the edges.
        const std::size_t window = 160;
        // Skips 800 samples, 50 ms, at each end. A window holds 4.4 cycles of the tone, so its RMS
        // shifts a little with phase, which the tolerance covers.
        for (std::size_t start = 800; start + window + 800 <= decoded.size(); start += window) {
            double sum = 0;
            for (std::size_t i = start; i < start + window; ++i) sum += double(decoded[i]) * decoded[i];
            ASSERT_NEAR(std::sqrt(sum / window), 0.707, 0.07)
                << "at " << double(start) / AudioLoader::sampleRate << " s";
        }
        // Counts the folder's entries, so a leftover segment file would raise it above 1.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1)
            << "only the output is left";
    }
}

TEST(SegmentedM4aEncoder, AnUnfinishedEncoderLeavesNothing) {
    TemporaryFolder folder;
    const auto file = folder.path() / "abandoned.m4a";
    {
        SegmentedM4aEncoder encoder(file, 44100, 1, 64000, 44100);
        // Three full segments, enough for the encoder to have passed a cut before it is abandoned.
        const std::vector<float> silence(3 * 44100);
        encoder.write(silence.data(), silence.size());
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

}  // namespace
}  // namespace quorvel::platform
