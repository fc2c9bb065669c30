#pragma once

#include "Platform/speech/diarization/DiarizationTypes.hpp"
#include "Platform/speech/diarization/SegmentationModel.hpp"
#include "Platform/speech/diarization/SpeakerEmbeddingModel.hpp"
#include "Platform/speech/diarization/SpeakerReconstruction.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace quorvel::platform {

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
    // ends before it starts, and DiarizationCancelled once `stop` is requested.
    DiarizationResult diarize(std::span<const float> samples, const DiarizationOptions& options,
                              const std::function<void(double)>& progress, std::stop_token stop = {}) const;

    // What follows the networks, exposed for tests: speakers and turns of a recording of `duration`
    // seconds from what the networks found in its windows. Throws as diarize() does.
    static DiarizationResult fromObservations(const WindowObservations& observations, double duration,
                                              const DiarizationOptions& options);

private:
    SegmentationModel segmentation_;
    SpeakerEmbeddingModel embedding_;
};

}  // namespace quorvel::platform
