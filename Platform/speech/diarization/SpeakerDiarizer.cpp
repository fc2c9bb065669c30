#include "Platform/speech/diarization/SpeakerDiarizer.hpp"

#include "Platform/speech/SharedCompute.hpp"
#include "Platform/speech/TensorRuntime.hpp"
#include "Platform/speech/diarization/AgglomerativeClustering.hpp"
#include "Platform/speech/diarization/DiarizationCancelled.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace quorvel::platform {
namespace {

constexpr std::int64_t windowSamples = SegmentationModel::windowSamples;
constexpr std::int64_t stepSamples = SegmentationModel::sampleRate;  // a window every second
constexpr double sampleRate = SegmentationModel::sampleRate;
constexpr std::size_t maxClusteredEmbeddings = 1000;
// A speaker's frames without overlap make the cleaner embedding, when there are enough of them.
constexpr double minCleanFrames = 20;
// Share of the progress taken by the networks; clustering and reconstruction take the rest.
constexpr double networkShare = 0.95;
constexpr int localSpeakers = SegmentationModel::localSpeakers;
constexpr int frames = SegmentationModel::frameCount;
// Output frame f of a window is centred this many samples after the frame's first sample.
constexpr double frameCentre = SegmentationModel::receptiveField / 2.0;

void validate(const DiarizationOptions& options) {
    if (options.speakerCount && *options.speakerCount < 1) throw std::invalid_argument("speaker count below one");
    if (options.minActiveOffset && !(*options.minActiveOffset >= 0)) {
        throw std::invalid_argument("negative minimum active offset");
    }
    for (const TimeRange& clip : options.clipTimestamps) {
        if (!(clip.end >= clip.start)) throw std::invalid_argument("a clip ends before it starts");
    }
}

// The stretches to diarize, in seconds: sorted, inside the recording, joined where they meet.
std::vector<TimeRange> stretches(const std::vector<TimeRange>& clips, double duration) {
    if (clips.empty()) return {{0.0, duration}};
    std::vector<TimeRange> inside;
    for (const TimeRange& clip : clips) {
        const TimeRange range{std::clamp(clip.start, 0.0, duration), std::clamp(clip.end, 0.0, duration)};
        if (range.end > range.start) inside.push_back(range);
    }
    std::sort(inside.begin(), inside.end(), [](const TimeRange& a, const TimeRange& b) { return a.start < b.start; });
    std::vector<TimeRange> joined;
    for (const TimeRange& range : inside) {
        if (!joined.empty() && range.start <= joined.back().end) {
            joined.back().end = std::max(joined.back().end, range.end);
        } else {
            joined.push_back(range);
        }
    }
    return joined;
}

// A window of audio: samples [start, start + windowSamples), those from `end` on read as silence.
struct Window {
    std::int64_t start;
    std::int64_t end;
};

// Windows every second from the stretch's start while a whole window fits, plus one for the rest.
void addWindows(std::int64_t start, std::int64_t end, std::vector<Window>& windows) {
    const std::int64_t length = end - start;
    if (length <= 0) return;
    if (length <= windowSamples) {
        windows.push_back({start, end});
        return;
    }
    const std::int64_t whole = (length - windowSamples) / stepSamples + 1;
    for (std::int64_t w = 0; w < whole; ++w) windows.push_back({start + w * stepSamples, end});
    if ((length - windowSamples) % stepSamples > 0) windows.push_back({start + whole * stepSamples, end});
}

at::Tensor windowAudio(std::span<const float> samples, std::span<const Window> windows) {
    at::Tensor batch = at::zeros({static_cast<std::int64_t>(windows.size()), windowSamples}, at::kFloat);
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const std::int64_t count = std::min(windowSamples, windows[i].end - windows[i].start);
        std::memcpy(batch[static_cast<std::int64_t>(i)].data_ptr<float>(), samples.data() + windows[i].start,
                    static_cast<std::size_t>(count) * sizeof(float));
    }
    return batch;
}

// The window's frames whose centre lies before the end of its stretch.
int framesInside(const Window& window) {
    const double room = (static_cast<double>(window.end - window.start) - frameCentre) / SegmentationModel::frameStep;
    return static_cast<int>(std::clamp(std::ceil(room), 0.0, static_cast<double>(frames)));
}

// Per local speaker, the frames to pool its embedding over: its frames without overlap when there
// are enough of them, else all its frames. (batch, 589, 3) → (batch, 3, 589).
at::Tensor embeddingMasks(const at::Tensor& active) {
    const at::Tensor clean = active * (active.sum(2, true) < 2).to(at::kFloat);
    const at::Tensor useClean = clean.sum(1, true) >= minCleanFrames;
    return at::where(useClean, clean, active).transpose(1, 2).contiguous();
}

// The turns cut to the stretches, with pauses bridged within each stretch only.
std::vector<SpeakerSpan> turnsInside(const std::vector<SpeakerSpan>& spans, const std::vector<TimeRange>& ranges,
                                     const DiarizationOptions& options) {
    std::vector<std::vector<SpeakerSpan>> perRange(ranges.size());
    for (const SpeakerSpan& span : spans) {
        auto range = std::upper_bound(ranges.begin(), ranges.end(), span.start,
                                      [](double start, const TimeRange& r) { return start < r.end; });
        for (; range != ranges.end() && range->start < span.end; ++range) {
            const SpeakerSpan inside{span.speaker, std::max(span.start, range->start), std::min(span.end, range->end)};
            if (inside.end > inside.start) perRange[static_cast<std::size_t>(range - ranges.begin())].push_back(inside);
        }
    }
    std::vector<SpeakerSpan> result;
    for (const auto& turns : perRange) {
        const auto bridged = options.minActiveOffset
                                 ? SpeakerReconstruction::bridgePauses(turns, *options.minActiveOffset, options.exclusive)
                                 : turns;
        result.insert(result.end(), bridged.begin(), bridged.end());
    }
    return result;
}

// Windows heard in, waiting for their embedding pass: gathered from several segmentation batches, so
// that the pass has windows enough for a thread the system runs late to hold it up only a little.
struct PendingEmbeddings {
    std::vector<at::Tensor> audio, masks, heard;  // per segmentation batch, its windows heard in
    std::vector<std::size_t> windows;             // the window of each, in order

    // Their embeddings, one per local speaker heard, into `observations`; none is pending afterwards.
    void embed(const SpeakerEmbeddingModel& embedding, WindowObservations& observations, std::stop_token stop) {
        if (windows.empty()) return;
        const at::Tensor vectors = embedding.embed(at::cat(audio), at::cat(masks), stop);
        const at::Tensor speaking = at::cat(heard);  // (windows, 3)
        for (std::size_t i = 0; i < windows.size(); ++i) {
            const auto row = static_cast<std::int64_t>(i);
            for (int s = 0; s < localSpeakers; ++s) {
                if (!speaking[row][s].item<bool>()) continue;
                const at::Tensor vector = vectors[row][s].contiguous();
                observations.speakers.push_back(
                    {windows[i], s, {vector.data_ptr<float>(), vector.data_ptr<float>() + vector.numel()}});
            }
        }
        *this = {};
    }
};

// What the networks find in the windows.
WindowObservations observe(const SegmentationModel& segmentation, const SpeakerEmbeddingModel& embedding,
                           std::span<const float> samples, std::span<const Window> windows,
                           const std::function<void(double)>& report, std::stop_token stop) {
    // The networks' loops on a pool of this thread's thread count.
    const SharedCompute shared;
    // Local speakers of every window, a batch of windows at a time, two per thread: the segmentation
    // LSTM gives each thread a direction of a slice of the batch. Embeddings of four windows per
    // thread at a time, a window being a piece of the embedding network's loop.
    const auto batchSize = static_cast<std::size_t>(std::max(4, 2 * shared.threads()));
    const auto embeddingBatch = 2 * batchSize;
    PendingEmbeddings pending;
    WindowObservations observations;
    observations.windows.resize(windows.size());
    for (std::size_t first = 0; first < windows.size(); first += batchSize) {
        if (stop.stop_requested()) throw DiarizationCancelled();
        const std::span<const Window> batch(windows.data() + first, std::min(batchSize, windows.size() - first));
        const at::Tensor audio = windowAudio(samples, batch);
        at::Tensor active = SegmentationModel::binarize(segmentation.logProbabilities(audio)).contiguous();
        // Frames past the end of a window's stretch are no part of the diarization.
        std::vector<int> inside(batch.size());
        for (std::size_t b = 0; b < batch.size(); ++b) {
            inside[b] = framesInside(batch[b]);
            active[static_cast<std::int64_t>(b)].narrow(0, inside[b], frames - inside[b]).zero_();
        }
        const at::Tensor bytes = active.to(at::kByte).contiguous();
        for (std::size_t b = 0; b < batch.size(); ++b) {
            WindowActivity& window = observations.windows[first + b];
            window.firstFrame = std::llround(static_cast<double>(batch[b].start) / SegmentationModel::frameStep);
            window.frameCount = inside[b];
            window.speakerCount = localSpeakers;
            const std::uint8_t* data = bytes[static_cast<std::int64_t>(b)].data_ptr<std::uint8_t>();
            window.active.assign(data, data + inside[b] * localSpeakers);
        }

        // Windows where nobody speaks need no embedding pass.
        const at::Tensor heard = active.sum(1) > 0;  // (batch, 3)
        const at::Tensor chosen = heard.any(1).nonzero().squeeze(1);
        if (chosen.numel() > 0) {
            pending.audio.push_back(audio.index_select(0, chosen));
            pending.masks.push_back(embeddingMasks(active.index_select(0, chosen)));
            pending.heard.push_back(heard.index_select(0, chosen));
            const at::Tensor indices = chosen.contiguous();
            for (std::int64_t i = 0; i < indices.numel(); ++i) {
                pending.windows.push_back(first + static_cast<std::size_t>(indices[i].item<std::int64_t>()));
            }
        }
        const std::size_t done = first + batch.size();
        if (pending.windows.size() >= embeddingBatch || done == windows.size()) {
            pending.embed(embedding, observations, stop);
        }
        // After every batch, so that progress moves on where nobody speaks as well.
        report(networkShare * static_cast<double>(done) / static_cast<double>(windows.size()));
    }
    return observations;
}

}  // namespace

SpeakerDiarizer::SpeakerDiarizer(SegmentationModel segmentation, SpeakerEmbeddingModel embedding)
    : segmentation_(std::move(segmentation)), embedding_(std::move(embedding)) {}

SpeakerDiarizer SpeakerDiarizer::load(const std::filesystem::path& segmentationFile,
                                      const std::filesystem::path& embeddingFile) {
    return SpeakerDiarizer(SegmentationModel::load(segmentationFile), SpeakerEmbeddingModel::load(embeddingFile));
}

DiarizationResult SpeakerDiarizer::diarize(std::span<const float> samples, const DiarizationOptions& options,
                                           const std::function<void(double)>& progress, std::stop_token stop) const {
    validate(options);
    auto report = [&](double fraction) {
        if (progress) progress(fraction);
    };
    const double duration = static_cast<double>(samples.size()) / sampleRate;
    std::vector<Window> windows;
    for (const TimeRange& range : stretches(options.clipTimestamps, duration)) {
        const auto sample = [&](double seconds) {
            return std::min<std::int64_t>(static_cast<std::int64_t>(samples.size()),
                                          std::llround(seconds * sampleRate));
        };
        addWindows(sample(range.start), sample(range.end), windows);
    }

    WindowObservations observations = observe(segmentation_, embedding_, samples, windows, report, stop);
    DiarizationResult result = fromObservations(observations, duration, options);
    TensorRuntime::releaseFreeMemory();
    report(1.0);
    return result;
}

DiarizationResult SpeakerDiarizer::fromObservations(const WindowObservations& observations, double duration,
                                                    const DiarizationOptions& options) {
    validate(options);
    if (observations.speakers.empty()) return {};
    // The embeddings stay where they are: an hour holds some ten thousand.
    const auto& speakers = observations.speakers;
    const auto embedding = [&](std::size_t i) -> const std::vector<float>& { return speakers[i].embedding; };

    // Cluster at most a fixed number of embeddings, spread evenly over the recording.
    std::vector<std::vector<float>> training;
    const std::size_t trainingCount = std::min(speakers.size(), maxClusteredEmbeddings);
    for (std::size_t i = 0; i < trainingCount; ++i) training.push_back(embedding(i * speakers.size() / trainingCount));
    AgglomerativeClustering::Settings settings;
    if (options.clusterDistanceThreshold) settings.threshold = *options.clusterDistanceThreshold;
    if (options.minClusterSize) settings.minClusterSize = *options.minClusterSize;
    settings.clusterCount = options.speakerCount;
    const std::vector<int> labels = AgglomerativeClustering(settings).cluster(training);
    const int clusterCount = *std::max_element(labels.begin(), labels.end()) + 1;
    const auto centroids = clusterCentroids(training, labels, clusterCount);

    // Every embedding goes to its nearest centroid.
    std::vector<std::vector<int>> assignment(observations.windows.size(), std::vector<int>(localSpeakers, -1));
    std::vector<int> assigned(speakers.size());
    for (std::size_t j = 0; j < speakers.size(); ++j) {
        const auto& local = speakers[j];
        assigned[j] = nearestCentroid(local.embedding, centroids);
        assignment[local.window][static_cast<std::size_t>(local.speaker)] = assigned[j];
    }

    // Frames of the recording: those whose centre lies inside the audio.
    const auto frameTotal = static_cast<std::int64_t>(
        std::max(0.0, std::ceil((duration * sampleRate - frameCentre) / SegmentationModel::frameStep)));
    const std::vector<int> counts = SpeakerReconstruction::speakerCount(observations.windows, frameTotal);
    const auto activity =
        SpeakerReconstruction::reconstruct(observations.windows, assignment, counts, clusterCount, options.exclusive);
    const FrameTiming timing{.step = SegmentationModel::frameStep / sampleRate,
                             .offset = (frameCentre - SegmentationModel::frameStep / 2.0) / sampleRate};
    const auto spans = turnsInside(SpeakerReconstruction::spans(activity, timing, duration),
                                   stretches(options.clipTimestamps, duration), options);

    // Speakers are numbered by their first turn; a cluster without turns is no speaker.
    std::vector<int> number(static_cast<std::size_t>(clusterCount), -1);
    int next = 0;
    DiarizationResult result;
    for (const SpeakerSpan& span : spans) {
        int& speaker = number[static_cast<std::size_t>(span.speaker)];
        if (speaker < 0) speaker = next++;
        result.segments.push_back({{speaker}, static_cast<float>(span.start), static_cast<float>(span.end)});
    }
    const auto finalCentroids =
        options.centroidsFromFinalAssignment ? clusterCentroids(embedding, assigned, clusterCount) : centroids;
    for (int k = 0; k < clusterCount; ++k) {
        const int speaker = number[static_cast<std::size_t>(k)];
        if (speaker >= 0) result.centroids[speaker] = unitLength(finalCentroids[static_cast<std::size_t>(k)]);
    }
    return result;
}

}  // namespace quorvel::platform
