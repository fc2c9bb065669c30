#include "Platform/speech/diarization/SpeakerDiarizer.hpp"

#include "Platform/speech/ComputePool.hpp"
#include "Platform/speech/ModelLoadError.hpp"
#include "Platform/speech/TensorRuntime.hpp"
#include "Platform/speech/diarization/AgglomerativeClustering.hpp"
#include "tests/Platform/speech/diarization/DiarizationFixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <fstream>
#include <set>

namespace quorvel::platform {
namespace {

class SpeakerDiarizerTest : public ::testing::Test {
protected:
    void SetUp() override { testing::useFewThreads(); }

    static SpeakerDiarizer diarizer(const std::string& segmentation = "segmentation.onnx") {
        return SpeakerDiarizer::load(testing::diarizationFixtures() / segmentation,
                                     testing::diarizationFixtures() / "embedding.onnx");
    }

    // Runs the diarizer and checks what holds for every result: progress rising to exactly 1, turns
    // sorted, inside the audio, one speaker each, speakers numbered by first turn, one unit-length
    // centroid per speaker and nothing else.
    static DiarizationResult checkedDiarization(const SpeakerDiarizer& diarizer, const std::vector<float>& samples,
                                                const DiarizationOptions& options = {}) {
        std::vector<double> reports;
        const DiarizationResult result = diarizer.diarize(samples, options, [&](double f) { reports.push_back(f); });
        EXPECT_FALSE(reports.empty());
        EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
        if (!reports.empty()) {
            EXPECT_EQ(reports.back(), 1.0);
        }
        const double duration = static_cast<double>(samples.size()) / 16000.0;
        int nextSpeaker = 0;
        std::set<int> speakers;
        for (std::size_t i = 0; i < result.segments.size(); ++i) {
            const DiarizedSegment& segment = result.segments[i];
            EXPECT_GE(segment.start, 0.0f);
            EXPECT_LT(segment.start, segment.end);
            EXPECT_LE(segment.end, static_cast<float>(duration) + 1e-4f);
            if (i > 0) {
                EXPECT_LE(result.segments[i - 1].start, segment.start);
            }
            EXPECT_EQ(segment.speakers.size(), 1u);
            if (segment.speakers.empty()) continue;
            const int speaker = segment.speakers[0];
            EXPECT_LE(speaker, nextSpeaker);
            if (speaker == nextSpeaker) ++nextSpeaker;
            speakers.insert(speaker);
        }
        std::set<int> keys;
        for (const auto& [speaker, centroid] : result.centroids) {
            keys.insert(speaker);
            EXPECT_EQ(centroid.size(), 16u);
            double squares = 0;
            for (float v : centroid) squares += double{v} * v;
            EXPECT_NEAR(std::sqrt(squares), 1.0, 1e-5);
        }
        EXPECT_EQ(keys, speakers);
        return result;
    }
};

TEST_F(SpeakerDiarizerTest, TwoVoicesTakingTurnsBecomeWellFormedTurns) {
    const at::Tensor audio = testing::fixtureArray("two_voices");
    const std::vector<float> samples(audio.data_ptr<float>(), audio.data_ptr<float>() + audio.numel());
    const SpeakerDiarizer model = diarizer();
    const DiarizationResult result = checkedDiarization(model, samples);
    // Random weights give meaningless labels, but they do hear speech.
    ASSERT_FALSE(result.segments.empty());
    // Exclusive: no two turns overlap.
    for (std::size_t i = 1; i < result.segments.size(); ++i) {
        EXPECT_LE(result.segments[i - 1].end, result.segments[i].start + 1e-6f) << i;
    }
    // The same audio gives the same answer; overlap may stay when not exclusive. (Twelve seconds
    // are enough for these, and keep the test quick.)
    const std::vector<float> start(samples.begin(), samples.begin() + 12 * 16000);
    const DiarizationResult startResult = model.diarize(start, {}, nullptr);
    EXPECT_EQ(model.diarize(start, {}, nullptr), startResult);
    DiarizationOptions overlapping;
    overlapping.exclusive = false;
    checkedDiarization(model, start, overlapping);
}

// The networks' loops go to a pool of the calling thread's threads, which compute with one thread each
// (OpenMP's teams would wait for a thread the system gives to another program at every barrier); the
// calling thread has its own count again afterwards.
TEST_F(SpeakerDiarizerTest, TheNetworksComputeOnAPoolOfTheCallersThreads) {
    TensorRuntime::setThreadCount(3);
    std::vector<std::pair<int, int>> seen;  // pool threads, ATen threads, at each report before the end
    const at::Tensor audio = testing::fixtureArray("two_voices").narrow(0, 0, 12 * 16000).contiguous();
    const std::vector<float> samples(audio.data_ptr<float>(), audio.data_ptr<float>() + audio.numel());
    diarizer().diarize(samples, {}, [&](double fraction) {
        if (fraction < 1) seen.emplace_back(ComputePool::sharingThreads(), at::get_num_threads());
    });
    ASSERT_FALSE(seen.empty());
    for (const auto& [pool, aten] : seen) {
        EXPECT_EQ(pool, 3);
        EXPECT_EQ(aten, 1);
    }
    EXPECT_EQ(ComputePool::current(), nullptr);
    EXPECT_EQ(at::get_num_threads(), 3);
}

// Progress moves on where nobody speaks as it does through speech: a report after every batch of
// windows (four here, on one thread), though none needs an embedding.
TEST_F(SpeakerDiarizerTest, ProgressMovesOnThroughSilence) {
    const at::Tensor audio = testing::fixtureArray("two_voices");  // 18.2 s: ten windows
    const std::vector<float> samples(audio.data_ptr<float>(), audio.data_ptr<float>() + audio.numel());
    std::vector<double> reports;
    const auto result =
        diarizer("segmentation-silent.onnx").diarize(samples, {}, [&](double f) { reports.push_back(f); });
    EXPECT_EQ(result, DiarizationResult{});
    // 4, 8 and 10 windows done, then the end.
    const std::vector<double> expected{0.95 * 0.4, 0.95 * 0.8, 0.95, 1.0};
    ASSERT_EQ(reports.size(), expected.size()) << ::testing::PrintToString(reports);
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(reports[i], expected[i], 1e-9) << i;
}

TEST_F(SpeakerDiarizerTest, ShortAndEmptyRecordings) {
    const at::Tensor audio = testing::fixtureArray("two_voices");
    const SpeakerDiarizer model = diarizer();
    // Half a second of speech: one zero-padded window.
    const std::vector<float> half(audio.data_ptr<float>() + 24000, audio.data_ptr<float>() + 32000);
    checkedDiarization(model, half);
    EXPECT_EQ(checkedDiarization(model, {}), DiarizationResult{});
}

TEST_F(SpeakerDiarizerTest, NoSpeechGivesNoTurns) {
    const at::Tensor audio = testing::fixtureArray("two_voices");
    // Twelve seconds: two windows, the second zero-padded.
    const std::vector<float> samples(audio.data_ptr<float>(), audio.data_ptr<float>() + 12 * 16000);
    EXPECT_EQ(checkedDiarization(diarizer("segmentation-silent.onnx"), samples), DiarizationResult{});
}

TEST_F(SpeakerDiarizerTest, CorruptOrMismatchedModelsFailToLoad) {
    const auto folder = testing::diarizationFixtures();
    EXPECT_THROW(SpeakerDiarizer::load(folder / "embedding.onnx", folder / "segmentation.onnx"), ModelLoadError);
    const auto truncated = std::filesystem::path(::testing::TempDir()) / "truncated-embedding.onnx";
    {
        std::ifstream in(folder / "embedding.onnx", std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(truncated, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size() - 100));
    }
    EXPECT_THROW(SpeakerDiarizer::load(folder / "segmentation.onnx", truncated), ModelLoadError);
    std::filesystem::remove(truncated);
}

TEST_F(SpeakerDiarizerTest, ClipTimestampsRestrictTheDiarization) {
    const at::Tensor audio = testing::fixtureArray("two_voices");
    const std::vector<float> samples(audio.data_ptr<float>(), audio.data_ptr<float>() + 14 * 16000);
    const SpeakerDiarizer model = diarizer();
    DiarizationOptions options;
    options.clipTimestamps = {{6.0, 9.5}, {1.0, 4.0}};
    const DiarizationResult result = checkedDiarization(model, samples, options);
    ASSERT_FALSE(result.segments.empty());
    for (const DiarizedSegment& segment : result.segments) {
        const bool first = segment.start >= 1.0f - 1e-4f && segment.end <= 4.0f + 1e-4f;
        const bool second = segment.start >= 6.0f - 1e-4f && segment.end <= 9.5f + 1e-4f;
        EXPECT_TRUE(first || second) << segment.start << " " << segment.end;
    }
    // Audio outside the clips is never heard: other speech there changes nothing.
    std::vector<float> changed = samples;
    for (std::size_t i = 0; i < changed.size(); ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        if (!((t >= 1.0 && t < 4.0) || (t >= 6.0 && t < 9.5))) changed[i] = samples[(i + 5 * 16000) % samples.size()];
    }
    EXPECT_EQ(model.diarize(changed, options, nullptr), result);
    // A clip over all of it is no clip at all.
    options.clipTimestamps = {{-1.0, 100.0}};
    EXPECT_EQ(model.diarize(samples, options, nullptr), model.diarize(samples, {}, nullptr));
    options.clipTimestamps = {{3.0, 2.0}};
    EXPECT_THROW(model.diarize(samples, options, nullptr), std::invalid_argument);
}

// Windows 60 frames (about a second) apart, each with its first local speaker heard in all its frames
// and the given embedding.
WindowObservations oneVoicePerWindow(const std::vector<std::vector<float>>& embeddings) {
    WindowObservations observations;
    for (std::size_t w = 0; w < embeddings.size(); ++w) {
        WindowActivity window{static_cast<std::int64_t>(w) * 60, 60, 3, std::vector<std::uint8_t>(180, 0)};
        for (std::size_t f = 0; f < 60; ++f) window.active[f * 3] = 1;
        observations.windows.push_back(window);
        observations.speakers.push_back({w, 0, embeddings[w]});
    }
    return observations;
}

double durationOf(const WindowObservations& observations) {
    return static_cast<double>(observations.windows.size()) * 60 * 270 / 16000.0 + 0.1;
}

std::vector<std::vector<float>> noisyCopies(const std::vector<float>& direction, int count, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    std::vector<std::vector<float>> copies;
    for (int i = 0; i < count; ++i) {
        std::vector<float> copy = direction;
        for (float& value : copy) value += noise(random);
        copies.push_back(copy);
    }
    return copies;
}

TEST(SpeakerDiarizerOptions, SpeakerCountOverridesTheThreshold) {
    // Two voices 0.5 rad apart, closer than the threshold, and a third far from both.
    std::vector<std::vector<float>> embeddings;
    for (const auto& [direction, seed] : std::vector<std::pair<std::vector<float>, unsigned>>{
             {{1, 0, 0, 0}, 1}, {{std::cos(0.5f), std::sin(0.5f), 0, 0}, 2}, {{0, 0, 1, 0}, 3}}) {
        const auto copies = noisyCopies(direction, 20, seed);
        embeddings.insert(embeddings.end(), copies.begin(), copies.end());
    }
    const WindowObservations observations = oneVoicePerWindow(embeddings);
    const std::vector<std::pair<std::optional<int>, std::size_t>> cases = {
        {std::nullopt, 2}, {1, 1}, {2, 2}, {3, 3}, {80, 60}};
    for (const auto& [count, speakers] : cases) {
        DiarizationOptions options;
        options.speakerCount = count;
        EXPECT_EQ(SpeakerDiarizer::fromObservations(observations, durationOf(observations), options).centroids.size(),
                  speakers)
            << count.value_or(0);
    }
}

TEST(SpeakerDiarizerOptions, CentroidsFromTheFinalAssignmentOrTheClustering) {
    // Two voices of twenty windows and a pair of strays clustered together and folded into the first
    // voice, though the second stray lies nearer the second voice and is finally assigned to it.
    const std::vector<float> first = {1, 0, 0}, second = {0, 1, 0}, strayA = {0.6f, 0.2f, 1}, strayB = {0.2f, 0.5f, 1};
    std::vector<std::vector<float>> embeddings(20, first);
    embeddings.push_back(strayA);
    embeddings.push_back(strayB);
    embeddings.insert(embeddings.end(), 20, second);
    const WindowObservations observations = oneVoicePerWindow(embeddings);
    auto mean = [](std::vector<std::vector<float>> members) {
        std::vector<float> sum(3, 0.0f);
        for (const auto& member : members) {
            const auto unit = unitLength(member);
            for (std::size_t d = 0; d < 3; ++d) sum[d] += unit[d] / static_cast<float>(members.size());
        }
        return unitLength(sum);
    };
    std::vector<std::vector<float>> firstFinal(20, first), firstClustered(20, first), secondFinal(20, second);
    firstFinal.push_back(strayA);
    firstClustered.push_back(strayA);
    firstClustered.push_back(strayB);
    secondFinal.push_back(strayB);
    for (const bool final : {true, false}) {
        DiarizationOptions options;
        options.centroidsFromFinalAssignment = final;
        const auto result = SpeakerDiarizer::fromObservations(observations, durationOf(observations), options);
        ASSERT_EQ(result.centroids.size(), 2u);
        const auto expected0 = final ? mean(firstFinal) : mean(firstClustered);
        const auto expected1 = final ? mean(secondFinal) : second;
        for (std::size_t d = 0; d < 3; ++d) {
            EXPECT_NEAR(result.centroids.at(0)[d], expected0[d], 1e-5) << final << " " << d;
            EXPECT_NEAR(result.centroids.at(1)[d], expected1[d], 1e-5) << final << " " << d;
        }
    }
}

TEST(SpeakerDiarizerOptions, MinimumActiveOffsetBridgesPausesInsideClipsOnly) {
    // One voice over two windows, pausing for three frames (0.05 s) in each.
    WindowObservations observations = oneVoicePerWindow({{1, 0}, {1, 0}});
    for (const std::size_t frame : {20, 21, 22}) {
        observations.windows[0].active[frame * 3] = 0;
        observations.windows[1].active[frame * 3] = 0;
    }
    // Frame f starts half a step before its centre, 495.5 + 270 f samples in.
    auto at = [](int frame) { return static_cast<float>((360.5 + frame * 270.0) / 16000.0); };
    auto turns = [&](std::optional<double> offset, std::vector<TimeRange> clips) {
        DiarizationOptions options;
        options.minActiveOffset = offset;
        options.clipTimestamps = std::move(clips);
        std::vector<std::pair<float, float>> spans;
        for (const auto& segment : SpeakerDiarizer::fromObservations(observations, 2.1, options).segments)
            spans.emplace_back(segment.start, segment.end);
        return spans;
    };
    using Spans = std::vector<std::pair<float, float>>;
    auto expectSpans = [](const Spans& actual, const Spans& expected, const char* name) {
        ASSERT_EQ(actual.size(), expected.size()) << name;
        for (std::size_t i = 0; i < actual.size(); ++i) {
            EXPECT_NEAR(actual[i].first, expected[i].first, 1e-5) << name << " " << i;
            EXPECT_NEAR(actual[i].second, expected[i].second, 1e-5) << name << " " << i;
        }
    };
    expectSpans(turns(std::nullopt, {}), {{at(0), at(20)}, {at(23), at(80)}, {at(83), at(120)}}, "none");
    expectSpans(turns(0.03, {}), {{at(0), at(20)}, {at(23), at(80)}, {at(83), at(120)}}, "shorter limit");
    expectSpans(turns(0.1, {}), {{at(0), at(120)}}, "longer limit");
    // Cut to two clips, pauses are bridged inside each but not across the gap between them.
    expectSpans(turns(0.5, {{at(60), 3.0}, {0.0, at(50)}}), {{at(0), at(50)}, {at(60), at(120)}}, "clips");
}

TEST(SpeakerDiarizerOptions, InvalidOptionsAreRejected) {
    const WindowObservations observations = oneVoicePerWindow({{1, 0}});
    std::vector<DiarizationOptions> invalid(4);
    invalid[0].speakerCount = 0;
    invalid[1].minActiveOffset = -0.1;
    invalid[2].minActiveOffset = std::nan("");
    invalid[3].clipTimestamps = {{0.0, 1.0}, {2.0, 1.5}};
    for (std::size_t i = 0; i < invalid.size(); ++i) {
        EXPECT_THROW(SpeakerDiarizer::fromObservations(observations, 1.1, invalid[i]), std::invalid_argument) << i;
    }
}

}  // namespace
}  // namespace quorvel::platform
