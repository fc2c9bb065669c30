/*
 * Checks M4aWriter by writing tones and examining the result twice: inspect() reads what the
 * container declares, and AudioLoader decodes the sound for its length and level. A writer takes
 * interleaved frames through write() and puts the file under its final name on finish(); one
 * destroyed without finish() leaves nothing behind. Long audio is encoded in segments, so
 * residuals() looks for clicks where they join. Misuse after finish() is a std::logic_error, while
 * a file that can't be created is a MediaError.
 */
#include "Platform/media/M4aWriter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <numbers>
#include <stdexcept>

#include "MediaFiles.hpp"
#include "Platform/files/PartialFile.hpp"
#include "Platform/media/AudioLoader.hpp"
#include "Platform/media/MediaError.hpp"
#include "support/TemporaryFolder.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

namespace quorvel::platform {
namespace {

using testing::TemporaryFolder;

struct Format {
    // Used as the test's name, so it must be unique and made of letters and digits.
    const char* name;
    int sampleRate;
    int channels;
};

class M4aWriterFormats : public ::testing::TestWithParam<Format> {};

// The container's own duration and codec, as a player sees them.
struct ContainerInfo {
    // These defaults are what inspect() returns for a file it can't open, so a missing or broken
    // file fails the expectations instead of crashing the test.
    double seconds = 0;
    AVCodecID codec = AV_CODEC_ID_NONE;
    int channels = 0;
    int sampleRate = 0;
    bool indexFirst = false;
};

ContainerInfo inspect(const std::filesystem::path& path) {
    ContainerInfo info;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return info;
    avformat_find_stream_info(format, nullptr);
    // FFmpeg gives the duration in units of 1/AV_TIME_BASE s, so 1500000 is 1.5 s.
    info.seconds = double(format->duration) / AV_TIME_BASE;
    // With more or fewer streams than one the codec fields keep their defaults, so a stray second
    // stream fails the test.
    if (format->nb_streams == 1) {
        const AVCodecParameters* codec = format->streams[0]->codecpar;
        info.codec = codec->codec_id;
        info.channels = codec->ch_layout.nb_channels;
        info.sampleRate = codec->sample_rate;
    }
    // Frees the streams with their codec parameters, so everything needed must have been copied
    // out before.
    avformat_close_input(&format);
    // +faststart moves the index ("moov") in front of the samples ("mdat").
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const auto moov = bytes.find("moov"), mdat = bytes.find("mdat");
    // A name that is missing gives npos, which would otherwise take part in the comparison as a
    // very large position.
    info.indexFirst = moov != std::string::npos && mdat != std::string::npos && moov < mdat;
    return info;
}

TEST_P(M4aWriterFormats, ToneDecodesBackWithItsLengthAndLevel) {
    const Format& format = GetParam();
    TemporaryFolder folder;
    const auto path = folder.path() / "tone.m4a";
    const auto tone = testing::MediaFiles::sine(440, 0.5, 1.5, format.sampleRate);
    std::vector<float> interleaved;
    // Every channel gets the same sample, so the decoded sum is the tone times the channel count.
    for (float sample : tone) interleaved.insert(interleaved.end(), std::size_t(format.channels), sample);

    M4aWriter writer(path, format.sampleRate, format.channels, 96000);
    // Uneven pieces, so encoder frames are filled across calls.
    const std::size_t pieces[] = {1, 1000, 4097, 333};
    std::size_t done = 0;
    for (std::size_t index = 0; done < tone.size(); ++index) {
        // Counts are in frames, so the pointer is advanced by frames times channels. At 44.1 kHz
        // the tone has 66150 frames: twelve rounds of the four pieces take 65172, then come 1 and
        // the remaining 977 in place of 1000.
        const std::size_t count = std::min(pieces[index % 4], tone.size() - done);
        writer.write(interleaved.data() + done * std::size_t(format.channels), count);
        done += count;
    }
    // The file has its final name and its index only after this, so inspecting it has to wait.
    writer.finish();

    const ContainerInfo info = inspect(path);
    EXPECT_EQ(info.codec, AV_CODEC_ID_AAC);
    EXPECT_EQ(info.channels, format.channels);
    EXPECT_EQ(info.sampleRate, format.sampleRate);
    // Tight enough to notice padding: 72000 samples at 48 kHz fill 70.3 AAC frames of 1024, and 71
    // whole frames would declare 1.515 s.
    EXPECT_NEAR(info.seconds, 1.5, 0.01);
    EXPECT_TRUE(info.indexFirst);

    const auto samples = AudioLoader::loadMonoSamples(path);
    EXPECT_NEAR(double(samples.size()) / AudioLoader::sampleRate, 1.5, 0.05);
    // Channels come back summed; away from the edges the tone keeps its RMS.
    double sum = 0;
    // Leaves out 0.1 s at the start and 0.2 s at the end, where the encoder's start-up and padding
    // change the level.
    const std::size_t from = 1600, to = samples.size() - 3200;
    for (std::size_t i = from; i < to; ++i) sum += double(samples[i]) * samples[i];
    EXPECT_NEAR(std::sqrt(sum / double(to - from)), format.channels * 0.5 / std::sqrt(2.0), 0.03);
}

INSTANTIATE_TEST_SUITE_P(, M4aWriterFormats,
                         ::testing::Values(Format{"mono44k", 44100, 1}, Format{"stereo44k", 44100, 2},
                                           Format{"mono48k", 48000, 1}, Format{"stereo48k", 48000, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Residual RMS of each 20-ms window of a 440-Hz tone after its best-fitting sine is taken out.
std::vector<double> residuals(const std::vector<float>& samples, int rate) {
    // At 16 kHz a window is 320 samples and holds 8.8 periods of the tone.
    const std::size_t window = std::size_t(rate / 50);
    std::vector<double> result;
    // A last window that isn't full is left out.
    for (std::size_t start = 0; start + window <= samples.size(); start += window) {
        // The fit projects the window onto a sine and a cosine separately, each amplitude being
        // its correlation divided by its energy, such as sinX / sinSin. That treats the two as
        // independent, which nearly holds over 8.8 periods.
        double sinSin = 0, cosCos = 0, sinX = 0, cosX = 0;
        for (std::size_t i = start; i < start + window; ++i) {
            // The phase counts from the start of the sound, but each window is fitted anew, so a
            // constant delay from the codec doesn't count as error.
            const double phase = 2 * std::numbers::pi * 440 * double(i) / rate;
            sinSin += std::sin(phase) * std::sin(phase), cosCos += std::cos(phase) * std::cos(phase);
            sinX += std::sin(phase) * samples[i], cosX += std::cos(phase) * samples[i];
        }
        double sum = 0;
        for (std::size_t i = start; i < start + window; ++i) {
            const double phase = 2 * std::numbers::pi * 440 * double(i) / rate;
            // What is left after both parts are taken out is noise, distortion or a click.
            const double error = samples[i] - sinX / sinSin * std::sin(phase) - cosX / cosCos * std::cos(phase);
            sum += error * error;
        }
        result.push_back(std::sqrt(sum / double(window)));
    }
    return result;
}

TEST(M4aWriter, LongAudioIsEncodedInSegmentsWithoutAudibleSeams) {
    // Half a minute at 48 kHz spans several of the segments that encoders take in parallel.
    TemporaryFolder folder;
    const auto path = folder.path() / "long.m4a";
    const auto tone = testing::MediaFiles::sine(440, 0.5, 30, 48000);
    M4aWriter writer(path, 48000, 1, 96000);
    // All 1440000 samples go in with one call, so the writer itself has to split them.
    writer.write(tone.data(), tone.size());
    writer.finish();

    EXPECT_NEAR(inspect(path).seconds, 30, 0.01);
    const auto samples = AudioLoader::loadMonoSamples(path);
    ASSERT_NEAR(double(samples.size()) / AudioLoader::sampleRate, 30, 0.05);
    const auto all = residuals(samples, AudioLoader::sampleRate);
    // Five windows are dropped at each end below, which needs more than ten to leave anything; 30
    // s give about 1500.
    ASSERT_GT(all.size(), 10u);
    // The first and last blocks hold the encoder's start-up and the tail, not seams.
    const std::vector<double> errors(all.begin() + 5, all.end() - 5);
    // A seam would show as a click: broadband error far above the coding noise elsewhere.
    auto sorted = errors;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2], worst = sorted.back();
    EXPECT_LT(worst, 0.01) << "median " << median;
    // Compares the worst window with the usual coding noise. With a median of 0.001 the limit is
    // 0.006; from a median of 0.002 upwards the fixed limit of 0.01 above is the stricter one.
    EXPECT_LT(worst, 4 * median + 0.002) << "median " << median;
}

// The audio goes to a temporary file until it is complete, so a kill never leaves a half-written
// file under the final name.
TEST(M4aWriter, WithoutFinishThePartialFileIsRemoved) {
    TemporaryFolder folder;
    const auto path = folder.path() / "partial.m4a";
    {
        // The block ends without finish(), so the destructor has to clean up.
        M4aWriter writer(path, 48000, 1, 96000);
        const std::vector<float> silence(48000);
        writer.write(silence.data(), silence.size());
        EXPECT_FALSE(std::filesystem::exists(path));
        // Fatal, because the next check dereferences the first entry, which an empty folder
        // doesn't have.
        ASSERT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
        EXPECT_TRUE(
            PartialFile::isPartialName(std::filesystem::directory_iterator(folder.path())->path().filename().string()));
    }
    // Neither the partial file nor one under the final name may remain.
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST(M4aWriter, WritingAfterFinishIsRefused) {
    TemporaryFolder folder;
    M4aWriter writer(folder.path() / "done.m4a", 48000, 1, 96000);
    // Finishing without a single sample written is allowed; only what follows it is refused.
    writer.finish();
    const float sample = 0;
    EXPECT_THROW(writer.write(&sample, 1), std::logic_error);
    EXPECT_THROW(writer.finish(), std::logic_error);
}

TEST(M4aWriter, AFolderThatDoesNotExistIsAMediaError) {
    TemporaryFolder folder;
    try {
        M4aWriter writer(folder.path() / "missing" / "out.m4a", 48000, 1, 96000);
        FAIL() << "no error";
    } catch (const MediaError& error) {
        EXPECT_NE(std::string(error.what()).find("cannot create the audio file"), std::string::npos) << error.what();
    }
}

}  // namespace
}  // namespace quorvel::platform
