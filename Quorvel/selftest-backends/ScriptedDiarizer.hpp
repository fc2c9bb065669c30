#pragma once

#include <memory>

#include "Quorvel/selftest-backends/SampleDialogue.hpp"
#include "Quorvel/speech/Diarizer.hpp"

namespace quorvel {

// Tells the sample dialogue's speakers apart: one turn per line, numbered as the dialogue numbers its
// voices. It knows no voices, so it gives no centroids.
class ScriptedDiarizer : public Diarizer {
public:
    explicit ScriptedDiarizer(std::shared_ptr<const SampleDialogue> dialogue);

    platform::DiarizationResult diarize(std::span<const float> samples, const platform::DiarizationOptions& options,
                                        const std::function<void(double)>& progress, std::stop_token stop) override;
    void unloadModels() override {}

private:
    std::shared_ptr<const SampleDialogue> dialogue_;
};

}  // namespace quorvel
