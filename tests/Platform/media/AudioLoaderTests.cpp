/*
 * Checks that AudioLoader::loadMonoSamples turns audio and video files into one channel of 16 kHz
 * float samples, with the channels summed, and that its failures arrive as an AudioLoadError with
 * the right kind. The generated files come from sox or the MediaFiles writers and mostly go into a
 * TemporaryFolder of the test, so the expected length and level follow from the tone's parameters.
 * Inputs at 16 kHz are compared sample by sample or by exact count; resampled or lossy ones are
 * compared by length and by rms() away from the edges. The speech test instead needs the folder
 * named by QUORVEL_TESTDATA.
 */
#include "Platform/media/AudioLoader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <numeric>

#include "MediaFiles.hpp"
#include "Platform/media/AudioLoadError.hpp"
#include "support/TemporaryFolder.hpp"

namespace quorvel::platform {
namespace {

namespace MediaFiles = testing::MediaFiles;
using testing::TemporaryFolder;

// Root mean square of samples[from, to), or 0 for an empty range. The clamp of `to` also covers
// callers that pass size() - 1600 for a short result: with 1000 samples the unsigned difference
// wraps to a huge value, is clamped to 1000, and lies below `from` = 1600, so the result is 0 and
// the level check fails without reading past the end.
double rms(const std::vector<float>& samples, std::size_t from = 0, std::size_t to = SIZE_MAX) {
    to = std::min(to, samples.size());
    if (to <= from) return 0;
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(to - from));
}

// The quotes keep a path with spaces as one argument of the sox command. Nothing is escaped, so
// the path must not contain a single quote itself.
std::string quoted(const std::filesystem::path& path) {
    std::string result = "'";
    result += path.string();
    result += '\'';
    return result;
}

// Returns the kind of the error that loading must raise. GoogleTest's fatal assertions need a void
// function, so a load that succeeds is recorded with ADD_FAILURE and a kind is still returned; no
// caller here expects decodeFailed, so its comparison fails as well. Exceptions of other types
// pass through to the test.
AudioLoadError::Kind loadErrorKind(const std::filesystem::path& path) {
    try {
        AudioLoader::loadMonoSamples(path);
    } catch (const AudioLoadError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no error for " << path;
    return AudioLoadError::Kind::decodeFailed;
}

// Each format made by sox: a 2-s 440 Hz tone at amplitude 0.5 on every channel.
struct SoxCase {
    // Becomes the last part of the test's name, so it must be unique and made of letters and
    // digits.
    std::string name;
    // sox chooses the file format by this extension.
    std::string extension;
    int rate;
    int channels;
};

class AudioLoaderFormats : public ::testing::TestWithParam<SoxCase> {};

TEST_P(AudioLoaderFormats, DecodesToSixteenKilohertzWithChannelsSummed) {
    const SoxCase& format = GetParam();
    TemporaryFolder folder;
    const auto file = folder.path() / ("tone." + format.extension);
    MediaFiles::sox("-n -r " + std::to_string(format.rate) + " -c " + std::to_string(format.channels) + " " +
                    quoted(file) + " synth 2 sine 440 vol 0.5");

    const auto samples = AudioLoader::loadMonoSamples(file);

    // Two seconds are 32000 samples at 16 kHz; the 1% leaves 160 samples for what resampling and
    // the codec do at the ends.
    EXPECT_NEAR(double(samples.size()), 2.0 * AudioLoader::sampleRate, 0.01 * AudioLoader::sampleRate);
    // A sine of amplitude a has RMS a/√2; summing n equal channels multiplies it by n.
    EXPECT_NEAR(rms(samples, 1600, samples.size() - 1600), format.channels * 0.5 / std::sqrt(2.0), 0.02);
}

// The rates lie below, at and above 16 kHz, so upsampling, no resampling and downsampling are all
// covered.
INSTANTIATE_TEST_SUITE_P(, AudioLoaderFormats,
                         ::testing::Values(SoxCase{"wav44k", "wav", 44100, 1}, SoxCase{"wav48kStereo", "wav", 48000, 2},
                                           SoxCase{"flac22k", "flac", 22050, 1}, SoxCase{"ogg48k", "ogg", 48000, 2},
                                           SoxCase{"aiff8k", "aiff", 8000, 1}, SoxCase{"caf16k", "caf", 16000, 1}),
                         [](const auto& info) { return info.param.name; });

TEST(AudioLoader, SumsChannelsSampleForSample) {
    // At 16 kHz nothing is resampled, so the sum must be exact.
    TemporaryFolder folder;
    const auto file = folder.path() / "stereo.wav";
    // The channels differ in pitch and level, so dropping one or taking one twice would show.
    // Their sum peaks at no more than 0.75, which stays within full scale.
    const std::vector<float> left = MediaFiles::sine(300, 0.25, 0.5, 16000);
    const std::vector<float> right = MediaFiles::sine(1000, 0.5, 0.5, 16000);
    std::vector<float> interleaved;
    for (std::size_t i = 0; i < left.size(); ++i) {
        interleaved.push_back(left[i]);
        interleaved.push_back(right[i]);
    }
    MediaFiles::writeFloatWav(file, 16000, 2, interleaved);

    const auto samples = AudioLoader::loadMonoSamples(file);

    // Fatal, because the loop below indexes both inputs by the size of the result.
    ASSERT_EQ(samples.size(), left.size());
    for (std::size_t i = 0; i < samples.size(); ++i) ASSERT_FLOAT_EQ(samples[i], left[i] + right[i]) << "at " << i;
}

// A file of more than two channels is heard as its two-channel mix is played and stored, those two then
// summed: a sound at half scale on every channel comes out as from a stereo file, also where the channels
// have no places (more than 64 of them) and are folded onto the two.
TEST(AudioLoader, ChannelsBeyondTwoAreMixedDownAsTheyArePlayed) {
    for (const int channels : {6, 8, 65, 100}) {
        TemporaryFolder folder;
        const auto file = folder.path() / "many.wav";
        const std::vector<float> tone = MediaFiles::sine(440, 0.5, 0.5, 16000);
        std::vector<float> interleaved;
        for (const float sample : tone)
            interleaved.insert(interleaved.end(), static_cast<std::size_t>(channels), sample);
        MediaFiles::writeFloatWav(file, 16000, channels, interleaved);

        std::vector<float> samples;
        // The vector is declared outside since the macro runs its statement in a scope of its own.
        ASSERT_NO_THROW(samples = AudioLoader::loadMonoSamples(file)) << channels;

        // Must stop the test on a mismatch: the loop reads `tone` up to the size of the result.
        ASSERT_EQ(samples.size(), tone.size()) << channels;
        for (std::size_t i = 0; i < samples.size(); ++i)
            ASSERT_NEAR(samples[i], 2 * tone[i], 1e-3) << channels << " at " << i;
    }
}

TEST(AudioLoader, SilentChannelAddsNothing) {
    TemporaryFolder folder;
    const auto file = folder.path() / "left-only.wav";
    // "remix 1 0" keeps the tone in the first channel and makes the second silent. The sum then
    // has the level of one channel, 0.354, where an average would give 0.177.
    MediaFiles::sox("-n -r 44100 -c 2 " + quoted(file) + " synth 1 sine 440 vol 0.5 remix 1 0");

    const auto samples = AudioLoader::loadMonoSamples(file);

    EXPECT_NEAR(rms(samples, 1600, samples.size() - 1600), 0.5 / std::sqrt(2.0), 0.01);
}

TEST(AudioLoader, DecodesAacInM4aToTheWholeLength) {
    TemporaryFolder folder;
    const auto file = folder.path() / "tone.m4a";
    MediaFiles::writeM4a(file, 44100, MediaFiles::sine(440, 0.5, 3.0, 44100));

    const auto samples = AudioLoader::loadMonoSamples(file);

    // The decoder pads to whole AAC frames (1024 samples at 44.1 kHz, about 372 at 16 kHz).
    EXPECT_GE(samples.size(), 3 * 16000 - 400u);
    // The upper bound leaves room for about three padded frames: 3 × 372 = 1116 samples.
    EXPECT_LE(samples.size(), 3 * 16000 + 1200u);
    // Samples 8000 to 40000 are the stretch from 0.5 s to 2.5 s, clear of the encoder's start and
    // the padded end.
    EXPECT_NEAR(rms(samples, 8000, 40000), 0.5 / std::sqrt(2.0), 0.03);
}

TEST(AudioLoader, TakesTheAudioOfAVideo) {
    TemporaryFolder folder;
    const auto file = folder.path() / "meeting.avi";
    MediaFiles::writeVideo(file, 48000, MediaFiles::sine(440, 0.5, 2.0, 48000));

    const auto samples = AudioLoader::loadMonoSamples(file);

    // Two seconds at 48 kHz become 32000 samples at 16 kHz.
    EXPECT_NEAR(double(samples.size()), 32000, 50);
    EXPECT_NEAR(rms(samples, 1600, samples.size() - 1600), 0.5 / std::sqrt(2.0), 0.01);
}

TEST(AudioLoader, DecodesRealSpeech) {
    const char* testData = std::getenv("QUORVEL_TESTDATA");
    // Without the variable the test fails rather than skips; it has to stop here, as a path can't
    // be built from a null pointer.
    ASSERT_NE(testData, nullptr);
    const auto samples = AudioLoader::loadMonoSamples(std::filesystem::path(testData) / "whisper" / "jfk.flac");

    // 176000 samples are 11 s at 16 kHz.
    EXPECT_EQ(samples.size(), 176000u);
    EXPECT_GT(rms(samples), 0.01);
}

TEST(AudioLoader, FileWithoutSamplesGivesNoSamples) {
    TemporaryFolder folder;
    const auto file = folder.path() / "empty.wav";
    // Writes a WAV with no frames: an empty recording is a valid result and not an error.
    MediaFiles::writeFloatWav(file, 16000, 1, {});

    EXPECT_TRUE(AudioLoader::loadMonoSamples(file).empty());
}

TEST(AudioLoader, NonFiniteSamplesBecomeSilence) {
    TemporaryFolder folder;
    const auto file = folder.path() / "damaged.wav";
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    MediaFiles::writeFloatWav(file, 16000, 1, {0.25f, nan, -inf, inf, -0.25f});

    // Exact comparison works because 16 kHz mono needs neither resampling nor summing. A NaN that
    // got through would fail it too, since NaN never equals anything.
    EXPECT_EQ(AudioLoader::loadMonoSamples(file), (std::vector<float>{0.25f, 0, 0, 0, -0.25f}));
}

TEST(AudioLoader, UnreadableFilesAreTypedErrors) {
    TemporaryFolder folder;
    const auto garbage = folder.path() / "notes.m4a";
    std::ofstream(garbage) << "this is not a media file at all, just some text";
    // FFmpeg can open subtitles as a format of their own, so this file gets past opening and fails
    // only in the search for an audio stream.
    const auto subtitles = folder.path() / "captions.srt";
    std::ofstream(subtitles) << "1\n00:00:01,000 --> 00:00:02,000\nHello\n\n";
    const auto truncated = folder.path() / "cut.flac";
    MediaFiles::sox("-n -r 16000 -c 1 " + quoted(truncated) + " synth 1 sine 440");
    // A FLAC file starts with a 4-byte marker, a 4-byte block header and 34 bytes of stream
    // information; 30 bytes end inside the latter, so the file can't even be opened.
    std::filesystem::resize_file(truncated, 30);

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(loadErrorKind(folder.path() / "missing.wav"), AudioLoadError::Kind::cannotOpen);
    // A folder is refused with the same kind as a missing file.
    EXPECT_EQ(loadErrorKind(folder.path()), AudioLoadError::Kind::cannotOpen);
    EXPECT_EQ(loadErrorKind(garbage), AudioLoadError::Kind::cannotOpen);
    EXPECT_EQ(loadErrorKind(subtitles), AudioLoadError::Kind::noAudioStream);
    EXPECT_EQ(loadErrorKind(truncated), AudioLoadError::Kind::cannotOpen);
    // FFmpeg's own complaints stay out of the program's output.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(AudioLoader, RatesThatAudioIsNotMadeAtAreUnsupported) {
    for (const auto& file : MediaFiles::oddRateWavs())
        EXPECT_EQ(loadErrorKind(file), AudioLoadError::Kind::unsupported) << file;
}

TEST(AudioLoader, TruncatedFileGivesWhatIsThere) {
    TemporaryFolder folder;
    const auto file = folder.path() / "cut.wav";
    // The 16 bits are fixed so that a sample takes two bytes and the cut below falls on a known
    // sample.
    MediaFiles::sox("-n -r 16000 -c 1 -b 16 " + quoted(file) + " synth 2 sine 440");
    std::filesystem::resize_file(file, 44 + 16000 * 2);  // the header and one second

    // The header still promises 32000 samples. The loader returns the 16000 that are present and
    // raises no error.
    EXPECT_EQ(AudioLoader::loadMonoSamples(file).size(), 16000u);
}

}  // namespace
}  // namespace quorvel::platform
