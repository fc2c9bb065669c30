#pragma once

#include <memory>
#include <mutex>

#include "Quorvel/speech/Diarizer.hpp"

namespace quorvel::platform {
class SpeakerDiarizer;
}

namespace quorvel {

// The on-device diarizer over the speaker models in the Models folder.
class LoadedDiarizer : public Diarizer {
public:
    // Throws platform::ModelLoadError.
    static std::unique_ptr<LoadedDiarizer> load(const platform::DiarizerModels& files);
    ~LoadedDiarizer() override;

    platform::DiarizationResult diarize(std::span<const float> samples, const platform::DiarizationOptions& options,
                                        const std::function<void(double)>& progress, std::stop_token stop) override;
    void unloadModels() override;

private:
    explicit LoadedDiarizer(std::shared_ptr<const platform::SpeakerDiarizer> diarizer);

    std::mutex mutex_;
    std::shared_ptr<const platform::SpeakerDiarizer> diarizer_;  // the networks' headers stay out of Qt's code
};

}  // namespace quorvel
