/*
 * Runs RecordingMixdown::mix on tones written as a microphone file and a system file, then judges
 * the result by reading it back. Length, rate and channels come from FFmpeg's view of the
 * container, levels from the decoded samples. The fixture gives each test its own folder and paths
 * but creates no sources, so a source that a test doesn't write is a missing file. Failures are
 * told apart by the kind of the CaptureError.
 */
#include "Platform/media/RecordingMixdown.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>

#include "MediaFiles.hpp"
#include "Platform/audio/CaptureError.hpp"
#include "Platform/media/AudioLoader.hpp"
#include "Platform/media/CafWriter.hpp"
#include "support/TemporaryFolder.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

namespace quorvel::platform {
namespace {

using testing::TemporaryFolder;

void writeTone(const std::filesystem::path& path, double rate, double seconds, double frequency, double amplitude) {
    CafWriter writer(path, rate);
    // The sample count is worked out with the same rounding as in `sine`, so it matches the vector
    // for whole-number rates: 0.04 s at 44100 Hz is 1764. The temporary vector lives until the
    // call returns, which keeps its pointer valid.
    writer.write(testing::MediaFiles::sine(frequency, amplitude, seconds, int(rate)).data(),
                 std::size_t(std::lround(seconds * rate)));
}

struct Output {
    double seconds = 0;
    int sampleRate = 0;
    int channels = 0;
};

// A file that can't be opened gives all zeros, which then fail the caller's expectations. FFmpeg
// frees the context itself in that case, so there is nothing to close.
Output inspect(const std::filesystem::path& path) {
    Output output;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return output;
    avformat_find_stream_info(format, nullptr);
    // The container's duration is in microseconds: 31500000 becomes 31.5.
    output.seconds = double(format->duration) / AV_TIME_BASE;
    output.sampleRate = format->streams[0]->codecpar->sample_rate;
    output.channels = format->streams[0]->codecpar->ch_layout.nb_channels;
    avformat_close_input(&format);
    return output;
}

// An exception of another type passes through and fails the test. When nothing is thrown,
// ADD_FAILURE has already failed it, so the value returned at the end only satisfies the
// signature.
CaptureError::Kind errorKind(const CaptureFiles& files, const std::filesystem::path& destination) {
    try {
        RecordingMixdown::mix(files, destination);
    } catch (const CaptureError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no error";
    return CaptureError::Kind::exportFailed;
}

class RecordingMixdownTest : public ::testing::Test {
protected:
    // Must stay the first member: the paths below are built from it.
    TemporaryFolder folder;
    CaptureFiles files{folder.path(), folder.path() / "microphone.caf", folder.path() / "system.caf"};
    std::filesystem::path destination = folder.path() / "out.m4a";
};

struct LengthCase {
    const char* name;
    double microphone;  // seconds, 0 = no file
    double system;
    double expected;
};

class RecordingMixdownLengths : public RecordingMixdownTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(RecordingMixdownLengths, LastsAsLongAsTheLongerUsableSource) {
    const LengthCase& lengths = GetParam();
    // The sources have different rates, so when both are present at least one has to be resampled
    // to reach the 48000 Hz expected below.
    if (lengths.microphone > 0) writeTone(files.microphone, 44100, lengths.microphone, 440, 0.3);
    if (lengths.system > 0) writeTone(*files.system, 48000, lengths.system, 660, 0.3);

    // The length that mix returns must be exact to a microsecond, while the encoded file is
    // allowed 10 ms.
    EXPECT_NEAR(RecordingMixdown::mix(files, destination), lengths.expected, 1e-6);
    const Output output = inspect(destination);
    EXPECT_NEAR(output.seconds, lengths.expected, 0.01);
    EXPECT_EQ(output.sampleRate, 48000);
    EXPECT_EQ(output.channels, 1);
    // The session's files are left as they were.
    EXPECT_EQ(std::filesystem::exists(files.microphone), lengths.microphone > 0);
}

INSTANTIATE_TEST_SUITE_P(, RecordingMixdownLengths,
                         ::testing::Values(LengthCase{"shortMicrophoneIsLeftOut", 0.04, 5, 5},
                                           LengthCase{"bothFiles", 30, 31.5, 31.5}, LengthCase{"systemOnly", 0, 12, 12},
                                           LengthCase{"microphoneOnly", 3, 0, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordingMixdownTest, BothSourcesAreSummedAndClipped) {
    // Two tones at the same rate: the mix holds both; two loud ones stay within full scale.
    writeTone(files.microphone, 48000, 2, 500, 0.3);
    writeTone(*files.system, 48000, 2, 2000, 0.3);
    RecordingMixdown::mix(files, destination);
    const auto mixed = AudioLoader::loadMonoSamples(destination);
    // Measures the amplitude of one frequency by correlating with a cosine and a sine, so phase
    // doesn't matter. The 16000 samples are one second at 16 kHz, in which 500 and 2000 Hz both
    // complete whole cycles and don't leak into each other. Starting at 0.5 s avoids the edges. A
    // 0.3 sine gives a sum of 2400, and 2 × 2400 / 16000 = 0.3.
    const auto energyAt = [&](double frequency) {
        double re = 0, im = 0;
        for (std::size_t i = 8000; i < 24000; ++i) {
            const double phase = 2 * std::numbers::pi * frequency * double(i) / 16000;
            re += mixed[i] * std::cos(phase);
            im += mixed[i] * std::sin(phase);
        }
        return 2 * std::hypot(re, im) / 16000;
    };
    EXPECT_NEAR(energyAt(500), 0.3, 0.05);
    EXPECT_NEAR(energyAt(2000), 0.3, 0.05);

    // Same frequency and phase, so the peaks coincide and the sum would reach 1.8 without
    // clipping.
    writeTone(files.microphone, 48000, 2, 500, 0.9);
    writeTone(*files.system, 48000, 2, 500, 0.9);
    RecordingMixdown::mix(files, destination);
    float peak = 0;
    for (float sample : AudioLoader::loadMonoSamples(destination)) peak = std::max(peak, std::abs(sample));
    EXPECT_LT(peak, 1.15f);  // clipped at 1 before encoding; AAC adds a little overshoot
    // Rules out passing the upper limit with a mix that is merely quiet.
    EXPECT_GT(peak, 0.9f);
}

TEST_F(RecordingMixdownTest, AFileAlreadyThereIsReplaced) {
    // Closed at the end of the statement, so the old content is in place before the mix starts.
    std::ofstream(destination) << "old";
    writeTone(files.microphone, 48000, 1, 440, 0.3);
    RecordingMixdown::mix(files, destination);
    EXPECT_NEAR(inspect(destination).seconds, 1, 0.01);
}

// The steps build on each other: no files at all, then a microphone file of 0.1 s that is too
// short to use, then a damaged system file beside it. None of them may leave an output file
// behind.
TEST_F(RecordingMixdownTest, NothingUsableIsNothingRecorded) {
    EXPECT_EQ(errorKind(files, destination), CaptureError::Kind::nothingRecorded);
    writeTone(files.microphone, 48000, 0.1, 440, 0.3);
    EXPECT_EQ(errorKind(files, destination), CaptureError::Kind::nothingRecorded);
    // A damaged system file is skipped like a missing one.
    std::ofstream(*files.system) << "not audio";
    EXPECT_EQ(errorKind(files, destination), CaptureError::Kind::nothingRecorded);
    EXPECT_FALSE(std::filesystem::exists(destination));
    EXPECT_EQ(std::string(CaptureError::nothingRecorded().what()), "Nothing was recorded.");
}

TEST_F(RecordingMixdownTest, AnUnwritableDestinationIsExportFailed) {
    writeTone(files.microphone, 48000, 1, 440, 0.3);
    try {
        // The parent folder doesn't exist, so the output can't be created. FAIL returns instead of
        // throwing, so the handler below can't swallow it.
        RecordingMixdown::mix(files, folder.path() / "missing" / "out.m4a");
        FAIL() << "no error";
    } catch (const CaptureError& error) {
        EXPECT_EQ(error.kind(), CaptureError::Kind::exportFailed);
        // Searching backwards from position 0 makes this a starts-with test, which leaves the rest
        // of the message free.
        EXPECT_EQ(std::string(error.what()).rfind("The recording couldn't be saved: cannot create the audio file", 0),
                  0u)
            << error.what();
    }
}

}  // namespace
}  // namespace quorvel::platform
