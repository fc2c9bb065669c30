#pragma once

#include <functional>
#include <span>
#include <stop_token>

#include "Platform/speech/diarization/DiarizationTypes.hpp"
#include "Platform/speech/diarization/DiarizerModels.hpp"

namespace quorvel {

// A speaker diarizer with its models loaded, as the speech engine uses it.
class Diarizer {
public:
    virtual ~Diarizer() = default;

    // `progress` receives the fraction done, from the diarizer's threads. Throws
    // platform::DiarizationCancelled once `stop` is requested.
    virtual platform::DiarizationResult diarize(std::span<const float> samples,
                                                const platform::DiarizationOptions& options,
                                                const std::function<void(double)>& progress,
                                                std::stop_token stop) = 0;
    virtual void unloadModels() = 0;
};

}  // namespace quorvel
