#pragma once

#include "Platform/speech/diarization/SegmentationModel.hpp"
#include "Platform/speech/diarization/SpeakerEmbeddingModel.hpp"
#include "Platform/speech/diarization/SpeakerReconstruction.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace quorvel::platform {

// A stretch of a recording, in seconds.
struct TimeRange {
    double start = 0;
    double end = 0;
    bool operator==(const TimeRange&) const = default;
};

struct DiarizationOptions {
    std::optional<int> speakerCount;                 // exactly this many speakers; none: the diarizer decides
    std::optional<double> minActiveOffset;           // seconds: a speaker's shorter pauses are bridged
    std::optional<double> clusterDistanceThreshold;  // the diarizer's default when none
    std::optional<int> minClusterSize;               // the diarizer's default when none
    bool exclusive = true;                           // at most one speaker at a time
    bool centroidsFromFinalAssignment = true;        // else the clustering's own centroids
    std::vector<TimeRange> clipTimestamps;           // the stretches to diarize; empty: all of it
    bool operator==(const DiarizationOptions&) const = default;
};

// One stretch of speech. `speakers` holds the speaker numbers heard in it (empty: no match).
struct DiarizedSegment {
    std::vector<int> speakers;
    float start = 0;
    float end = 0;
    bool operator==(const DiarizedSegment&) const = default;
};

struct DiarizationResult {
    std::vector<DiarizedSegment> segments;        // sorted by start
    std::map<int, std::vector<float>> centroids;  // speaker number → unit-length mean embedding
    bool operator==(const DiarizationResult&) const = default;
};

// What the networks found in the windows of a recording, on its frame grid: each window's local
// activity (frames outside the diarized stretches left out) and an embedding per local speaker heard.
struct WindowObservations {
    struct LocalSpeaker {
        std::size_t window = 0;
        int speaker = 0;
        std::vector<float> embedding;
    };
    std::vector<WindowActivity> windows;
    std::vector<LocalSpeaker> speakers;
};

// Who spoke when: 10-s windows every second through the segmentation network, one embedding per
// window and local speaker, clustering of the embeddings into speakers, and reconstruction of the
// speakers' turns from the per-frame speaker counts. Speakers are numbered 0… in order of their first
// turn; each gets the mean of the embeddings finally assigned to it (or of its cluster's).
//
// Clip timestamps restrict all of it to those stretches: windows start at each stretch and see
// silence past its end, and turns stay inside the stretches; speakers are shared between stretches.
class SpeakerDiarizer {
public:
    SpeakerDiarizer(SegmentationModel segmentation, SpeakerEmbeddingModel embedding);
    // Throws ModelLoadError when a file is missing, corrupt or not the expected network.
    static SpeakerDiarizer load(const std::filesystem::path& segmentationFile,
                                const std::filesystem::path& embeddingFile);

    // samples: 16 kHz mono. progress receives the fraction done, rising to 1. Throws
    // std::invalid_argument for a speaker count below one, a negative minimum offset or a clip that
    // ends before it starts.
    DiarizationResult diarize(std::span<const float> samples, const DiarizationOptions& options,
                              const std::function<void(double)>& progress) const;

    // What follows the networks, exposed for tests: speakers and turns of a recording of `duration`
    // seconds from what the networks found in its windows. Throws as diarize() does.
    static DiarizationResult fromObservations(const WindowObservations& observations, double duration,
                                              const DiarizationOptions& options);

private:
    SegmentationModel segmentation_;
    SpeakerEmbeddingModel embedding_;
};

}  // namespace quorvel::platform
