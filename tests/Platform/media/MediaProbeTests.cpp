/*
 * Checks what MediaProbe::probe reports for sound, video, text, empty and missing files. Each case
 * carries a function that makes its file in a fresh temporary folder; the shared test body runs
 * it, probes the path and compares the stream count and duration. A separate test looks at which
 * streams count as decodable, with a plain tone beside two files of extreme sample rates.
 */
#include "Platform/media/MediaProbe.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "MediaFiles.hpp"
#include "support/MediaSamples.hpp"
#include "support/TemporaryFolder.hpp"

namespace quorvel::platform {
namespace {

namespace MediaFiles = testing::MediaFiles;
namespace MediaSamples = testing::MediaSamples;
using testing::TemporaryFolder;

// Holds a recipe instead of a file because the cases are built before the test's folder exists.
// The decodable count in `expected` is not compared.
struct ProbeCase {
    std::string name;
    std::string fileName;
    std::function<bool(const std::filesystem::path&)> make;  // false: this machine can't make it
    MediaInfo expected;
};

// The strings are captured by value because the closure outlives the arguments. With -n sox reads
// no input and the effects synthesise the sound; the quotes keep a path with spaces in one piece.
// The result is true even when sox fails, as that has already failed the test.
std::function<bool(const std::filesystem::path&)> sox(const std::string& format, const std::string& effects) {
    return [format, effects](const std::filesystem::path& path) {
        MediaFiles::sox("-n " + format + " '" + path.string() + "' " + effects);
        return true;
    };
}

std::function<bool(const std::filesystem::path&)> sample(MediaSamples::Spec spec) {
    return [spec](const std::filesystem::path& path) { return MediaSamples::write(path, spec); };
}

// The temporary stream is closed at the end of its statement, so the content is on disk before the
// probe runs.
std::function<bool(const std::filesystem::path&)> bytes(const std::string& content) {
    return [content](const std::filesystem::path& path) {
        std::ofstream(path, std::ios::binary) << content;
        return true;
    };
}

class MediaProbeCases : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(MediaProbeCases, CountsAudioStreamsAndReadsTheDuration) {
    const ProbeCase& c = GetParam();
    TemporaryFolder folder;
    const auto file = folder.path() / c.fileName;
    if (!c.make(file)) GTEST_SKIP() << "no encoder for " << c.fileName;

    const MediaInfo info = MediaProbe::probe(file);

    EXPECT_EQ(info.audioStreams, c.expected.audioStreams);
    // Lossy codecs work in whole frames, about 26 ms for MP3 at 44100 Hz, so the length may differ
    // slightly from the one asked for.
    EXPECT_NEAR(info.duration, c.expected.duration, 0.05);
}

TEST(MediaProbe, AudioAtRatesThatAudioIsNotMadeAtIsNotDecodable) {
    TemporaryFolder folder;
    const auto tone = folder.path() / "tone.wav";
    MediaFiles::writeFloatWav(tone, 48000, 1, std::vector<float>(4800, 0.25f));
    // Shows that the probe does find a decodable stream at a normal rate, so the zeros below are
    // not its answer to everything.
    EXPECT_EQ(MediaProbe::probe(tone).decodableAudioStreams, 1);
    for (const auto& file : MediaFiles::oddRateWavs()) {
        const MediaInfo info = MediaProbe::probe(file);
        EXPECT_EQ(info.audioStreams, 1) << file;
        EXPECT_EQ(info.decodableAudioStreams, 0) << file;
    }
}

// The last argument names each test after its case, so names must be unique and use only letters,
// digits and underscores. The "missing" case reports success without creating anything, which
// hands the probe a path with no file.
INSTANTIATE_TEST_SUITE_P(
    , MediaProbeCases,
    ::testing::Values(
        ProbeCase{"wav",
                  "tone.wav",
                  [](const std::filesystem::path& path) {
                      // 2 s × 48000 frames × 2 channels = 192000 floats.
                      MediaFiles::writeFloatWav(path, 48000, 2, std::vector<float>(2 * 48000 * 2, 0.25f));
                      return true;
                  },
                  {1, 2.0}},
        ProbeCase{"flac", "tone.flac", sox("-r 44100 -c 2", "synth 1.5 sine 440"), {1, 1.5}},
        ProbeCase{"aiffc", "tone.aifc", sox("-r 22050 -c 1", "synth 2.25 sine 440"), {1, 2.25}},
        ProbeCase{"mp3", "tone.mp3", sample({.seconds = 2.0, .sampleRate = 44100}), {1, 2.0}},
        ProbeCase{"mp4WithSound", "call.mp4", sample({.seconds = 3.0, .video = true}), {1, 3.0}},
        ProbeCase{"movWithSound",
                  "call.mov",
                  sample({.seconds = 2.5, .sampleRate = 48000, .channels = 2, .video = true}),
                  {1, 2.5}},
        ProbeCase{"videoWithoutSound", "silent.mp4", sample({.seconds = 2.0, .audio = false, .video = true}), {0, 2.0}},
        ProbeCase{"textUnderAnAudioName", "notes.mp3", bytes("Agenda: budget, hiring, launch.\n"), {0, 0}},
        ProbeCase{"textUnderAFlacName", "notes.flac", bytes("Agenda: budget, hiring, launch.\n"), {0, 0}},
        ProbeCase{"zeroBytes", "empty.m4a", bytes(""), {0, 0}},
        ProbeCase{"missing", "missing.wav", [](const std::filesystem::path&) { return true; }, {0, 0}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quorvel::platform
