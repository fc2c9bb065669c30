#include "Platform/speech/diarization/SpeakerDiarizer.hpp"

#include "Platform/speech/diarization/AgglomerativeClustering.hpp"
#include "Platform/speech/diarization/SpeakerReconstruction.hpp"

#include <ATen/Parallel.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quorvel::platform {
namespace {

constexpr std::int64_t windowSamples = SegmentationModel::windowSamples;
constexpr std::int64_t stepSamples = SegmentationModel::sampleRate;  // a window every second
constexpr std::size_t maxClusteredEmbeddings = 1000;
// A speaker's frames without overlap make the cleaner embedding, when there are enough of them.
constexpr double minCleanFrames = 20;
// Share of the progress taken by the networks; clustering and reconstruction take the rest.
constexpr double networkShare = 0.95;
constexpr int speakers = SegmentationModel::localSpeakers;
constexpr int frames = SegmentationModel::frameCount;

// Window starts: every second while a whole window fits, plus one zero-padded window for the rest.
std::vector<std::int64_t> windowStarts(std::int64_t sampleCount) {
    if (sampleCount <= windowSamples) return {0};
    std::vector<std::int64_t> starts;
    const std::int64_t whole = (sampleCount - windowSamples) / stepSamples + 1;
    for (std::int64_t w = 0; w < whole; ++w) starts.push_back(w * stepSamples);
    if ((sampleCount - windowSamples) % stepSamples > 0) starts.push_back(whole * stepSamples);
    return starts;
}

at::Tensor windowAudio(std::span<const float> samples, const std::vector<std::int64_t>& starts) {
    at::Tensor batch = at::zeros({static_cast<std::int64_t>(starts.size()), windowSamples}, at::kFloat);
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const auto start = static_cast<std::size_t>(starts[i]);
        const std::size_t count =
            std::min<std::size_t>(static_cast<std::size_t>(windowSamples), samples.size() - start);
        std::memcpy(batch[static_cast<std::int64_t>(i)].data_ptr<float>(), samples.data() + start,
                    count * sizeof(float));
    }
    return batch;
}

// Per local speaker, the frames to pool its embedding over: its frames without overlap when there
// are enough of them, else all its frames. (batch, 589, 3) → (batch, 3, 589).
at::Tensor embeddingMasks(const at::Tensor& active) {
    const at::Tensor clean = active * (active.sum(2, true) < 2).to(at::kFloat);
    const at::Tensor useClean = clean.sum(1, true) >= minCleanFrames;
    return at::where(useClean, clean, active).transpose(1, 2).contiguous();
}

struct LocalSpeaker {
    std::size_t window;
    int speaker;
};

}  // namespace

SpeakerDiarizer::SpeakerDiarizer(SegmentationModel segmentation, SpeakerEmbeddingModel embedding)
    : segmentation_(std::move(segmentation)), embedding_(std::move(embedding)) {}

SpeakerDiarizer SpeakerDiarizer::load(const std::filesystem::path& segmentationFile,
                                      const std::filesystem::path& embeddingFile) {
    return SpeakerDiarizer(SegmentationModel::load(segmentationFile), SpeakerEmbeddingModel::load(embeddingFile));
}

DiarizationResult SpeakerDiarizer::diarize(std::span<const float> samples, const DiarizationOptions& options,
                                           const std::function<void(double)>& progress) const {
    auto report = [&](double fraction) {
        if (progress) progress(fraction);
    };
    if (samples.empty()) {
        report(1.0);
        return {};
    }
    const double duration = static_cast<double>(samples.size()) / SegmentationModel::sampleRate;
    const std::vector<std::int64_t> starts = windowStarts(static_cast<std::int64_t>(samples.size()));
    const std::size_t windowCount = starts.size();

    // Local speakers of every window, and their embeddings, a batch of windows at a time. Two windows
    // per thread: the segmentation LSTM gives each thread a direction of a slice of the batch, the
    // embedding network a window.
    const auto batchSize = static_cast<std::size_t>(std::max(4, 2 * at::get_num_threads()));
    std::vector<WindowActivity> windows(windowCount);
    std::vector<LocalSpeaker> locals;
    std::vector<std::vector<float>> embeddings;
    for (std::size_t first = 0; first < windowCount; first += batchSize) {
        const std::vector<std::int64_t> batchStarts(
            starts.begin() + static_cast<std::ptrdiff_t>(first),
            starts.begin() + static_cast<std::ptrdiff_t>(std::min(windowCount, first + batchSize)));
        const at::Tensor audio = windowAudio(samples, batchStarts);
        const at::Tensor active = SegmentationModel::binarize(segmentation_.logProbabilities(audio)).contiguous();
        const at::Tensor bytes = active.to(at::kByte).contiguous();
        for (std::size_t b = 0; b < batchStarts.size(); ++b) {
            WindowActivity& window = windows[first + b];
            window.firstFrame = std::llround(static_cast<double>(batchStarts[b]) / SegmentationModel::frameStep);
            window.frameCount = frames;
            window.speakerCount = speakers;
            const std::uint8_t* data = bytes[static_cast<std::int64_t>(b)].data_ptr<std::uint8_t>();
            window.active.assign(data, data + frames * speakers);
        }

        // Windows where nobody speaks need no embedding pass.
        const at::Tensor heard = active.sum(1) > 0;  // (batch, 3)
        const at::Tensor anyone = heard.any(1);
        const at::Tensor chosen = anyone.nonzero().squeeze(1);
        if (chosen.numel() > 0) {
            const at::Tensor vectors =
                embedding_.embed(audio.index_select(0, chosen), embeddingMasks(active.index_select(0, chosen)));
            const at::Tensor indices = chosen.contiguous();
            for (std::int64_t i = 0; i < indices.numel(); ++i) {
                const std::int64_t b = indices[i].item<std::int64_t>();
                for (int s = 0; s < speakers; ++s) {
                    if (!heard[b][s].item<bool>()) continue;
                    const at::Tensor vector = vectors[i][s].contiguous();
                    locals.push_back({first + static_cast<std::size_t>(b), s});
                    embeddings.emplace_back(vector.data_ptr<float>(), vector.data_ptr<float>() + vector.numel());
                }
            }
        }
        report(networkShare * static_cast<double>(first + batchStarts.size()) / static_cast<double>(windowCount));
    }
    if (embeddings.empty()) {
        report(1.0);
        return {};
    }

    // Cluster at most a fixed number of embeddings, spread evenly over the recording.
    std::vector<std::vector<float>> training;
    const std::size_t trainingCount = std::min(embeddings.size(), maxClusteredEmbeddings);
    for (std::size_t i = 0; i < trainingCount; ++i)
        training.push_back(embeddings[i * embeddings.size() / trainingCount]);
    AgglomerativeClustering::Settings settings;
    if (options.clusterDistanceThreshold) settings.threshold = *options.clusterDistanceThreshold;
    if (options.minClusterSize) settings.minClusterSize = *options.minClusterSize;
    const std::vector<int> labels = AgglomerativeClustering(settings).cluster(training);
    const int clusterCount = *std::max_element(labels.begin(), labels.end()) + 1;
    const auto centroids = clusterCentroids(training, labels, clusterCount);

    // Every embedding goes to its nearest centroid.
    std::vector<std::vector<int>> assignment(windowCount, std::vector<int>(speakers, -1));
    std::vector<int> assigned(embeddings.size());
    for (std::size_t j = 0; j < embeddings.size(); ++j) {
        assigned[j] = nearestCentroid(embeddings[j], centroids);
        assignment[locals[j].window][static_cast<std::size_t>(locals[j].speaker)] = assigned[j];
    }

    // Frames of the recording: those whose centre lies inside the audio.
    const double centre = SegmentationModel::receptiveField / 2.0;
    const auto frameTotal = static_cast<std::int64_t>(
        std::max(0.0, std::ceil((duration * SegmentationModel::sampleRate - centre) / SegmentationModel::frameStep)));
    const std::vector<int> counts = SpeakerReconstruction::speakerCount(windows, frameTotal);
    const auto activity =
        SpeakerReconstruction::reconstruct(windows, assignment, counts, clusterCount, options.exclusive);
    const FrameTiming timing{.step = static_cast<double>(SegmentationModel::frameStep) / SegmentationModel::sampleRate,
                             .offset = (centre - SegmentationModel::frameStep / 2.0) / SegmentationModel::sampleRate};
    const auto spans = SpeakerReconstruction::spans(activity, timing, duration);

    // Speakers are numbered by their first turn; a cluster without turns is no speaker.
    std::vector<int> number(static_cast<std::size_t>(clusterCount), -1);
    int next = 0;
    DiarizationResult result;
    for (const SpeakerSpan& span : spans) {
        int& speaker = number[static_cast<std::size_t>(span.speaker)];
        if (speaker < 0) speaker = next++;
        result.segments.push_back({{speaker}, static_cast<float>(span.start), static_cast<float>(span.end)});
    }
    const auto finalCentroids = clusterCentroids(embeddings, assigned, clusterCount);
    for (int k = 0; k < clusterCount; ++k) {
        const int speaker = number[static_cast<std::size_t>(k)];
        if (speaker >= 0) result.centroids[speaker] = unitLength(finalCentroids[static_cast<std::size_t>(k)]);
    }
    report(1.0);
    return result;
}

}  // namespace quorvel::platform
