#pragma once

#include "Platform/speech/diarization/SegmentationModel.hpp"
#include "Platform/speech/diarization/SpeakerEmbeddingModel.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace quorvel::platform {

struct DiarizationOptions {
    std::optional<double> clusterDistanceThreshold;  // the diarizer's default when none
    std::optional<int> minClusterSize;               // the diarizer's default when none
    bool exclusive = true;                           // at most one speaker at a time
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

// Who spoke when: 10-s windows every second through the segmentation network, one embedding per
// window and local speaker, clustering of the embeddings into speakers, and reconstruction of the
// speakers' turns from the per-frame speaker counts. Speakers are numbered 0… in order of their first
// turn; each gets the mean of the embeddings finally assigned to it.
class SpeakerDiarizer {
public:
    SpeakerDiarizer(SegmentationModel segmentation, SpeakerEmbeddingModel embedding);
    // Throws ModelLoadError when a file is missing, corrupt or not the expected network.
    static SpeakerDiarizer load(const std::filesystem::path& segmentationFile,
                                const std::filesystem::path& embeddingFile);

    // samples: 16 kHz mono. progress receives the fraction done, rising to 1.
    DiarizationResult diarize(std::span<const float> samples, const DiarizationOptions& options,
                              const std::function<void(double)>& progress) const;

private:
    SegmentationModel segmentation_;
    SpeakerEmbeddingModel embedding_;
};

}  // namespace quorvel::platform
