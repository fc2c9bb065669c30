/*
 * Builds one recognition result from the sample dialogue, without looking at the samples or
 * options. Each dialogue line becomes a segment with its words, and the callback gets them all at
 * once before the result is returned.
 */
#include "Quorvel/selftest-backends/ScriptedRecognizer.hpp"

#include <stdexcept>
#include <utility>

#include "Platform/speech/RecognitionCancelled.hpp"

namespace quorvel {

ScriptedRecognizer::ScriptedRecognizer(std::shared_ptr<const SampleDialogue> dialogue, std::filesystem::path folder)
    : dialogue_(std::move(dialogue)), folder_(std::move(folder)) {}

std::vector<platform::RecognitionResult> ScriptedRecognizer::transcribe(std::span<const float>,
                                                                        const platform::DecodingOptions&,
                                                                        const SegmentCallback& onSegments,
                                                                        std::stop_token stop) {
    // The folder doubles as the loaded flag: unloadModels() clears it, and transcribing afterwards
    // is a caller's error.
    if (!folder_) throw std::logic_error("the scripted recognizer is unloaded");
    // The only look at the stop token; a request made later doesn't interrupt the short loop
    // below.
    if (stop.stop_requested()) throw platform::RecognitionCancelled();
    platform::RecognitionResult result{{}, "en"};
    for (const auto& line : dialogue_->lines) {
        std::vector<platform::RecognizedWord> words;
        // Like the recognizer's own tokens, each word carries the space that starts it.
        for (const auto& word : line.words)
            words.push_back({" " + word.word, static_cast<float>(word.start), static_cast<float>(word.end), 1.0f});
        result.segments.push_back(
            {static_cast<float>(line.start), static_cast<float>(line.end), line.text, std::move(words)});
    }
    // Must come before the return, which moves the segments out of the result.
    if (onSegments) onSegments(result.segments);
    return {std::move(result)};
}

}  // namespace quorvel
