/*
 * Converts generated recordings to M4A and checks the result by opening and decoding it again.
 * Sources come from the sox tool or from MediaSamples, and live with the output in a temporary
 * folder for each test. The tests cover length, codec, rate and channel count, then refused
 * inputs, a truncated file, and the level after a surround mix. AudioLoader measures durations and
 * mono level, while AudioDecoder with FrameResampler gives the peak of each stored channel.
 */
#include "Platform/media/AudioConverter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "MediaFiles.hpp"
#include "Platform/media/AudioDecoder.hpp"
#include "Platform/media/AudioLoadError.hpp"
#include "Platform/media/AudioLoader.hpp"
#include "Platform/media/FFmpegPointers.hpp"
#include "Platform/media/FrameResampler.hpp"
#include "support/MediaSamples.hpp"
#include "support/TemporaryFolder.hpp"

namespace quorvel::platform {
namespace {

namespace MediaFiles = testing::MediaFiles;
namespace MediaSamples = testing::MediaSamples;
using testing::TemporaryFolder;

// The defaults are what describe returns for a file that cannot be opened, so the comparisons fail
// with readable values.
struct Output {
    std::string codec;
    int sampleRate = 0;
    int channels = 0;
    unsigned streams = 0;
};

Output describe(const std::filesystem::path& path) {
    const FormatPointer format = openMediaFile(path.c_str());
    if (!format) return {};
    // This looks at the first stream alone, so callers also compare the stream count to learn that
    // nothing else was written.
    const AVCodecParameters* audio = format->streams[0]->codecpar;
    return {avcodec_get_name(audio->codec_id), audio->sample_rate, audio->ch_layout.nb_channels, format->nb_streams};
}

double decodedSeconds(const std::filesystem::path& path) {
    // The loader returns a single channel at a fixed rate, so the sample count divided by that
    // rate is the length in seconds, whatever the file's own rate. The cast keeps the division
    // from dropping the fraction.
    return static_cast<double>(AudioLoader::loadMonoSamples(path).size()) / AudioLoader::sampleRate;
}

// spec.seconds is the expected length in all cases, so for a sox source it must match the duration
// given in soxEffects. The other spec fields matter just when MediaSamples writes the file.
struct ConversionCase {
    std::string name;
    std::string fileName;
    std::string soxFormat;  // empty: a sample written through FFmpeg
    std::string soxEffects;
    MediaSamples::Spec spec;
    int expectedRate;
    int expectedChannels;
};

class AudioConverterCases : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(AudioConverterCases, WritesAacOfTheSameLength) {
    const ConversionCase& c = GetParam();
    TemporaryFolder folder;
    const auto source = folder.path() / c.fileName;
    if (c.soxFormat.empty()) {
        ASSERT_TRUE(MediaSamples::write(source, c.spec));
    } else {
        // sox takes "-n" as an empty input, reads format options before the output name and
        // effects after it. The quotes keep a path with spaces in one piece.
        MediaFiles::sox("-n " + c.soxFormat + " '" + source.string() + "' " + c.soxEffects);
    }
    const auto destination = folder.path() / "out.m4a";

    const double seconds = AudioConverter::convertToM4a(source, destination);

    // AAC is coded in blocks of 1024 samples, about 23 ms at 44.1 kHz, so the length can't be
    // expected to match exactly; 0.05 s allows roughly two blocks. The returned length and the
    // decoded one are checked separately, since either could be wrong alone.
    EXPECT_NEAR(seconds, c.spec.seconds, 0.05);
    EXPECT_NEAR(decodedSeconds(destination), c.spec.seconds, 0.05);
    const Output output = describe(destination);
    EXPECT_EQ(output.codec, "aac");
    EXPECT_EQ(output.sampleRate, c.expectedRate);
    EXPECT_EQ(output.channels, c.expectedChannels);
    EXPECT_EQ(output.streams, 1u) << "audio only";
}

// The expected values show the choices made for the output: 44.1 and 48 kHz are kept, 22.05 kHz
// becomes 48 kHz, and six channels become two. The video cases must lose their picture stream. The
// names become part of the test names, so they may hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    , AudioConverterCases,
    ::testing::Values(
        ConversionCase{"flac44kStereo", "talk.flac", "-r 44100 -c 2", "synth 2 sine 440", {.seconds = 2}, 44100, 2},
        ConversionCase{"aiffc48kMono", "talk.aifc", "-r 48000 -c 1", "synth 1.5 sine 440", {.seconds = 1.5}, 48000, 1},
        ConversionCase{"flac22kTo48k", "talk.flac", "-r 22050 -c 1", "synth 2 sine 440", {.seconds = 2}, 48000, 1},
        ConversionCase{
            "sixChannelsToTwo", "surround.flac", "-r 48000 -c 6", "synth 1 sine 440", {.seconds = 1}, 48000, 2},
        ConversionCase{"mp4Video", "call.mp4", "", "", {.seconds = 3, .video = true}, 44100, 1},
        ConversionCase{"movVideo",
                       "call.mov",
                       "",
                       "",
                       {.seconds = 2, .sampleRate = 48000, .channels = 2, .video = true},
                       48000,
                       2}),
    [](const auto& info) { return info.param.name; });

TEST(AudioConverter, RefusesFilesWithoutAudioAndLeavesNothingBehind) {
    TemporaryFolder folder;
    const auto silent = folder.path() / "silent.mp4";
    ASSERT_TRUE(MediaSamples::write(silent, {.audio = false, .video = true}));
    const auto text = folder.path() / "notes.flac";
    std::ofstream(text) << "not a recording";
    const auto destination = folder.path() / "out.m4a";

    // The sources fail in different ways: a valid file with no sound, text under an audio
    // extension, and a path that does not exist. They share one destination, so it is checked
    // after each attempt, before the next could hide a leftover.
    for (const auto& source : {silent, text, folder.path() / "missing.flac"}) {
        EXPECT_THROW(AudioConverter::convertToM4a(source, destination), AudioLoadError) << source;
        EXPECT_FALSE(std::filesystem::exists(destination));
    }
}

TEST(AudioConverter, RatesThatAudioIsNotMadeAtAreRefusedAndLeaveNothingBehind) {
    TemporaryFolder folder;
    const auto destination = folder.path() / "out.m4a";
    for (const auto& source : MediaFiles::oddRateWavs()) {
        EXPECT_THROW(AudioConverter::convertToM4a(source, destination), AudioLoadError) << source;
        EXPECT_FALSE(std::filesystem::exists(destination));
    }
}

TEST(AudioConverter, ATruncatedFileGivesWhatItHolds) {
    TemporaryFolder folder;
    const auto whole = folder.path() / "whole.flac";
    MediaFiles::sox("-n -r 44100 -c 1 '" + whole.string() + "' synth 4 sine 440");
    const auto cut = folder.path() / "cut.flac";
    std::filesystem::copy_file(whole, cut);
    // Cutting the end leaves the header intact, still describing four seconds. Half the bytes hold
    // about two seconds, but compressed size does not follow time exactly, hence the wide bounds
    // of one to three.
    std::filesystem::resize_file(cut, std::filesystem::file_size(whole) / 2);
    const auto destination = folder.path() / "out.m4a";

    const double seconds = AudioConverter::convertToM4a(cut, destination);

    EXPECT_GT(seconds, 1.0);
    EXPECT_LT(seconds, 3.0);
    // The returned length has to describe what was written, not the four seconds the source was
    // made with.
    EXPECT_NEAR(decodedSeconds(destination), seconds, 0.05);
}

// The largest sample on each channel of the file as it decodes.
std::vector<float> channelPeaks(const std::filesystem::path& path) {
    AudioDecoder decoder(path);
    std::vector<float> peaks(static_cast<std::size_t>(decoder.channels()));
    // The callback receives one plane per channel and reads count samples from each. It writes
    // into peaks by reference, so peaks must outlive the resampler.
    FrameResampler resampler(decoder.sampleRate(), decoder.channels(),
                             [&](const std::vector<std::vector<float>>& planes, std::size_t count) {
                                 for (std::size_t channel = 0; channel < planes.size(); ++channel)
                                     for (std::size_t index = 0; index < count; ++index)
                                         peaks[channel] = std::max(peaks[channel], std::abs(planes[channel][index]));
                             });
    decoder.decode([&](const AVFrame& frame) { resampler.add(frame); });
    // Draining hands over samples the resampler may still hold, so the peaks are complete after
    // this call and not before.
    resampler.drain();
    return peaks;
}

// Mixed down to two channels, a 5.1 file at half scale on every channel is stored at half scale: the
// mix neither clips nor changes the level of what it mixes. The speech pipeline then hears the stored
// file as it hears the original.
TEST(AudioConverter, ASurroundFileIsStoredAtItsOwnLevel) {
    TemporaryFolder folder;
    const auto source = folder.path() / "surround.flac";
    // The generated sine reaches full scale, so "vol 0.5" sets the peak of all six channels to
    // 0.5. Simply adding such channels would go far past 1.0 and clip.
    MediaFiles::sox("-n -r 48000 -c 6 '" + source.string() + "' synth 2 sine 440 vol 0.5");
    const auto destination = folder.path() / "out.m4a";

    AudioConverter::convertToM4a(source, destination);

    const auto peaks = channelPeaks(destination);
    // An empty list would let the loop below pass without checking anything, so the test stops
    // here if the count is wrong.
    ASSERT_EQ(peaks.size(), 2u);
    for (const float peak : peaks) EXPECT_NEAR(peak, 0.5f, 0.03f);
    const auto stored = AudioLoader::loadMonoSamples(destination);
    const auto original = AudioLoader::loadMonoSamples(source);
    const auto peakOf = [](const std::vector<float>& samples) {
        // The comparison ignores sign, so the element found may be a negative trough; the outer
        // abs turns it into a level. The samples must not be empty, as the result is dereferenced.
        return std::abs(*std::max_element(samples.begin(), samples.end(),
                                          [](float a, float b) { return std::abs(a) < std::abs(b); }));
    };
    EXPECT_NEAR(peakOf(stored), peakOf(original), 0.05f);
}

}  // namespace
}  // namespace quorvel::platform
