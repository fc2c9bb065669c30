#include "Quorvel/speech-models/LoadedDiarizer.hpp"

#include <stdexcept>

#include "Platform/speech/diarization/SpeakerDiarizer.hpp"

namespace quorvel {

std::unique_ptr<LoadedDiarizer> LoadedDiarizer::load(const platform::DiarizerModels& files) {
    return std::unique_ptr<LoadedDiarizer>(new LoadedDiarizer(std::make_unique<platform::SpeakerDiarizer>(
        platform::SpeakerDiarizer::load(files.segmentation, files.embedding))));
}

LoadedDiarizer::LoadedDiarizer(std::unique_ptr<platform::SpeakerDiarizer> diarizer) : diarizer_(std::move(diarizer)) {}

LoadedDiarizer::~LoadedDiarizer() = default;

platform::DiarizationResult LoadedDiarizer::diarize(std::span<const float> samples,
                                                    const platform::DiarizationOptions& options,
                                                    const std::function<void(double)>& progress) {
    if (!diarizer_) throw std::logic_error("the diarizer's models are unloaded");
    return diarizer_->diarize(samples, options, progress);
}

void LoadedDiarizer::unloadModels() { diarizer_.reset(); }

}  // namespace quorvel
