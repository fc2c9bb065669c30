/*
 * Measures audio files for tests: their length, level, onsets, number of sounds, and where one
 * signal lies in another. There are two ways in. samplesOf keeps the file's own sample rate and
 * hands it back for converting seconds to indexes, while what loadMonoSamples returns is counted
 * as 16 kHz, so that 80 samples make 5 ms. findIn and soundsIn then compare envelope levels
 * instead of samples. No state is kept between calls.
 */
#include "RecordedAudio.hpp"

#include <algorithm>
#include <cmath>

#include "Platform/media/AudioLoader.hpp"
#include "Platform/media/CafReader.hpp"

namespace quorvel::testing::RecordedAudio {

using platform::AudioLoader::loadMonoSamples;
using platform::CafReader;

namespace {

std::vector<float> samplesOf(const std::filesystem::path& file, double& rate) {
    CafReader reader(file);
    rate = reader.sampleRate();
    std::vector<float> samples(std::size_t(reader.frameCount()));
    // A read may bring fewer samples than the frame count promised; the cut keeps zeros that were
    // not in the file out of the measurements.
    samples.resize(reader.read(samples.data(), samples.size()));
    return samples;
}

}  // namespace

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

double secondsIn(const std::filesystem::path& path) { return CafReader(path).duration(); }

std::vector<double> envelope(const std::vector<float>& samples) {
    constexpr std::size_t hop = 80;
    // The division drops a last part shorter than a hop: 200 samples give 2 frames, 79 give none.
    std::vector<double> result(samples.size() / hop);
    for (std::size_t frame = 0; frame < result.size(); ++frame) {
        double sum = 0;
        for (std::size_t i = frame * hop; i < (frame + 1) * hop; ++i) sum += double(samples[i]) * samples[i];
        result[frame] = std::sqrt(sum / hop);
    }
    return result;
}

double findIn(const std::filesystem::path& recording, const std::filesystem::path& signal) {
    const auto haystack = envelope(loadMonoSamples(recording));
    auto needle = envelope(loadMonoSamples(signal));
    double mean = 0;
    for (double value : needle) mean += value / double(needle.size());
    // Without its mean the signal gains nothing from steady loudness: levels {0, 1} become {-0.5,
    // 0.5}, which score 0 against {1, 1} but 0.5 against {0, 1}.
    for (double& value : needle) value -= mean;
    double best = -1e300;
    std::size_t bestLag = 0;
    // A recording shorter than the signal leaves no lag to try and gives 0, as a match at the very
    // start does. Equal scores keep the earliest lag.
    for (std::size_t lag = 0; lag + needle.size() <= haystack.size(); ++lag) {
        double score = 0;
        for (std::size_t i = 0; i < needle.size(); ++i) score += needle[i] * haystack[lag + i];
        if (score > best) best = score, bestLag = lag;
    }
    return double(bestLag) * 0.005;
}

double onsetIn(const std::filesystem::path& file, double from) {
    double rate = 0;
    const auto samples = samplesOf(file, rate);
    // A start past the end is held at the end, which gives -1.
    const auto begin = samples.begin() + std::ptrdiff_t(std::min(samples.size(), std::size_t(from * rate)));
    const auto loud = std::find_if(begin, samples.end(), [](float sample) { return std::abs(sample) > 0.5f; });
    return loud == samples.end() ? -1 : double(loud - samples.begin()) / rate;
}

int soundsIn(const std::filesystem::path& meeting) {
    const auto levels = envelope(loadMonoSamples(meeting));
    const double peak = levels.empty() ? 0 : *std::max_element(levels.begin(), levels.end());
    int sounds = 0;
    // Starts above 2 so that a sound in the first frame counts; later, dips of one or two frames
    // stay within a sound.
    std::size_t quiet = 3;
    for (const double level : levels) {
        if (level > peak / 2) {
            if (quiet > 2) ++sounds;
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return sounds;
}

double rmsIn(const std::filesystem::path& recording, double from, double to) {
    const auto samples = loadMonoSamples(recording);
    const auto first = std::min(samples.size(), std::size_t(from * 16000));
    const auto last = std::min(samples.size(), std::size_t(to * 16000));
    double sum = 0;
    for (std::size_t i = first; i < last; ++i) sum += double(samples[i]) * samples[i];
    return last > first ? std::sqrt(sum / double(last - first)) : 0;
}

double longestQuietIn(const std::filesystem::path& file, double from, double to, double rms) {
    double rate = 0;
    const auto samples = samplesOf(file, rate);
    const auto hop = std::size_t(rate / 100);
    const auto last = std::min(samples.size(), std::size_t(to * rate));
    std::size_t quiet = 0, longest = 0;
    // Frames that would reach past the end are left out, so a shorter remainder counts neither as
    // quiet nor as loud.
    for (auto frame = std::size_t(from * rate); frame + hop <= last; frame += hop) {
        double sum = 0;
        for (std::size_t i = frame; i < frame + hop; ++i) sum += double(samples[i]) * samples[i];
        quiet = std::sqrt(sum / double(hop)) < rms ? quiet + 1 : 0;
        longest = std::max(longest, quiet);
    }
    return double(longest * hop) / rate;
}

}  // namespace quorvel::testing::RecordedAudio
