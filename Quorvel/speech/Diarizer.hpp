#pragma once

#include <functional>
#include <memory>
#include <span>

#include "Platform/speech/diarization/DiarizationTypes.hpp"
#include "Platform/speech/diarization/DiarizerModels.hpp"

namespace quorvel::platform {
class SpeakerDiarizer;
}

namespace quorvel {

// A speaker diarizer with its models loaded, as the speech engine uses it.
class Diarizer {
public:
    virtual ~Diarizer() = default;

    // `progress` receives the fraction done, from the diarizer's threads.
    virtual platform::DiarizationResult diarize(std::span<const float> samples,
                                                const platform::DiarizationOptions& options,
                                                const std::function<void(double)>& progress) = 0;
    virtual void unloadModels() = 0;
};

// The on-device diarizer over the speaker models in the Models folder.
class LoadedDiarizer : public Diarizer {
public:
    // Throws platform::ModelLoadError.
    static std::unique_ptr<LoadedDiarizer> load(const platform::DiarizerModels& files);
    ~LoadedDiarizer() override;

    platform::DiarizationResult diarize(std::span<const float> samples, const platform::DiarizationOptions& options,
                                        const std::function<void(double)>& progress) override;
    void unloadModels() override;

private:
    explicit LoadedDiarizer(std::unique_ptr<platform::SpeakerDiarizer> diarizer);

    std::unique_ptr<platform::SpeakerDiarizer> diarizer_;  // the networks' headers stay out of Qt's code
};

}  // namespace quorvel
