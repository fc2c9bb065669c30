/*
 * Wraps the platform's speaker diarizer so that its models can be unloaded while a diarization
 * runs. The mutex guards only the pointer, not the computation.
 */
#include "Quorvel/speech-models/LoadedDiarizer.hpp"

#include <stdexcept>

#include "Platform/speech/diarization/SpeakerDiarizer.hpp"

namespace quorvel {

std::unique_ptr<LoadedDiarizer> LoadedDiarizer::load(const platform::DiarizerModels& files) {
    // The constructor is private, out of reach of std::make_unique, hence the plain new.
    return std::unique_ptr<LoadedDiarizer>(new LoadedDiarizer(std::make_unique<platform::SpeakerDiarizer>(
        platform::SpeakerDiarizer::load(files.segmentation, files.embedding))));
}

LoadedDiarizer::LoadedDiarizer(std::shared_ptr<const platform::SpeakerDiarizer> diarizer)
    : diarizer_(std::move(diarizer)) {}

LoadedDiarizer::~LoadedDiarizer() = default;

platform::DiarizationResult LoadedDiarizer::diarize(std::span<const float> samples,
                                                    const platform::DiarizationOptions& options,
                                                    const std::function<void(double)>& progress,
                                                    std::stop_token stop) {
    // Copied under the lock and used outside it: holding the mutex through the run would make
    // unloadModels() wait for the whole diarization.
    std::shared_ptr<const platform::SpeakerDiarizer> diarizer;
    {
        std::lock_guard lock(mutex_);
        diarizer = diarizer_;
    }
    // Reached when unloadModels() came first; there is no reloading, a new object has to be
    // loaded.
    if (!diarizer) throw std::logic_error("the diarizer's models are unloaded");
    return diarizer->diarize(samples, options, progress, std::move(stop));
}

void LoadedDiarizer::unloadModels() {
    std::lock_guard lock(mutex_);
    diarizer_.reset();  // a running diarization keeps its own reference until it ends
}

}  // namespace quorvel
