#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "Platform/speech/DecodingOptions.hpp"

namespace quorvel::platform {

struct RecognizedWord {
    std::string word;
    float start = 0;  // seconds from the start of the audio
    float end = 0;
    float probability = 0;

    bool operator==(const RecognizedWord&) const = default;
};

struct RecognizedSegment {
    float start = 0;  // seconds from the start of the audio
    float end = 0;
    std::string text;
    std::optional<std::vector<RecognizedWord>> words;

    bool operator==(const RecognizedSegment&) const = default;
};

// The transcript of one stretch of the audio.
struct RecognitionResult {
    std::vector<RecognizedSegment> segments;
    std::string language;

    bool operator==(const RecognitionResult&) const = default;
};

// An on-device speech recognizer with its models loaded.
class SpeechRecognizer {
public:
    // Called with each batch of newly found segments, from the recognizer's worker threads.
    using SegmentCallback = std::function<void(const std::vector<RecognizedSegment>&)>;

    virtual ~SpeechRecognizer() = default;

    // The folder the models came from; none once unloaded.
    virtual std::optional<std::filesystem::path> modelFolder() const = 0;

    // Transcribes 16 kHz mono samples: the audio is cut at pauses into windows of at most 30 s,
    // which the workers decode side by side; one result per window that is not silent, in the
    // audio's order. Throws RecognitionCancelled when `stop` is requested, std::logic_error once
    // unloaded; an exception from a worker (or from onSegments) stops the other workers and is
    // rethrown.
    virtual std::vector<RecognitionResult> transcribe(std::span<const float> samples, const DecodingOptions& options,
                                                      const SegmentCallback& onSegments, std::stop_token stop) = 0;

    virtual void unloadModels() = 0;
};

}  // namespace quorvel::platform
