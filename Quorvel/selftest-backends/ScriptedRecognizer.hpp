#pragma once

#include <memory>

#include "Platform/speech/SpeechRecognizer.hpp"
#include "Quorvel/selftest-backends/SampleDialogue.hpp"

namespace quorvel {

// Hears the sample dialogue in whatever it is given: its lines and words at their written moments,
// as one window in English. For the self-test where no models can be downloaded.
class ScriptedRecognizer : public platform::SpeechRecognizer {
public:
    ScriptedRecognizer(std::shared_ptr<const SampleDialogue> dialogue, std::filesystem::path folder);

    std::optional<std::filesystem::path> modelFolder() const override { return folder_; }
    std::vector<platform::RecognitionResult> transcribe(std::span<const float> samples,
                                                        const platform::DecodingOptions& options,
                                                        const SegmentCallback& onSegments,
                                                        std::stop_token stop) override;
    void unloadModels() override { folder_.reset(); }

private:
    std::shared_ptr<const SampleDialogue> dialogue_;
    std::optional<std::filesystem::path> folder_;
};

}  // namespace quorvel
