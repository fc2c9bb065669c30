#pragma once

namespace quorvel::platform {

// How a recognizer decodes: the task is always transcription, the language is detected, and
// timestamps and word timings are on.
struct DecodingOptions {
    double temperature = 0.0;
    double temperatureIncrement = 0.2;  // added on each fallback
    int temperatureFallbacks = 3;
    int sampleLength = 224;  // tokens sampled per window at most
    int topK = 5;            // when sampling at a temperature above 0
    double compressionRatioThreshold = 2.4;
    double logProbThreshold = -1.0;
    double firstTokenLogProbThreshold = -1.5;
    double noSpeechThreshold = 0.6;
    double windowClipTime = 1.0;  // seconds: a window whose text ends this close to its end is done
    bool wordTimestamps = true;
    int concurrentWorkers = 16;

    bool operator==(const DecodingOptions&) const = default;
};

}  // namespace quorvel::platform
