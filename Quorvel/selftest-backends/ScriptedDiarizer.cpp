/*
 * Answers a diarization with the sample dialogue's lines in their order, whatever samples, options
 * or stop token it is given. Neighbouring lines of one speaker stay separate segments.
 */
#include "Quorvel/selftest-backends/ScriptedDiarizer.hpp"

#include <utility>

namespace quorvel {

ScriptedDiarizer::ScriptedDiarizer(std::shared_ptr<const SampleDialogue> dialogue) : dialogue_(std::move(dialogue)) {}

platform::DiarizationResult ScriptedDiarizer::diarize(std::span<const float>, const platform::DiarizationOptions&,
                                                      const std::function<void(double)>& progress, std::stop_token) {
    platform::DiarizationResult result;
    for (const auto& line : dialogue_->lines)
        result.segments.push_back({{line.speaker}, static_cast<float>(line.start), static_cast<float>(line.end)});
    // There is no gradual work to report; calling an empty function would throw.
    if (progress) progress(1.0);
    return result;
}

}  // namespace quorvel
