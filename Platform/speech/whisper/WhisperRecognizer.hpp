#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "Platform/speech/SpeechRecognizer.hpp"
#include "Platform/speech/TensorRuntime.hpp"
#include "Platform/speech/whisper/WhisperCheckpoint.hpp"
#include "Platform/speech/whisper/WhisperDecoding.hpp"
#include "Platform/speech/whisper/WordAlignment.hpp"

namespace quorvel::platform {

// Whisper on the CPU. All workers share the one copy of the weights; each holds only its own
// window's activations and key/value caches, so memory grows with the worker count, not the audio.
class WhisperRecognizer : public SpeechRecognizer {
public:
    // Loads a complete model folder; throws ModelLoadError.
    // `threads` is the compute budget the workers divide between them: there are never more workers
    // than threads, and threads outside the workers keep their own count.
    static std::unique_ptr<WhisperRecognizer> load(const std::filesystem::path& folder,
                                                   int threads = TensorRuntime::defaultThreadCount());

    std::optional<std::filesystem::path> modelFolder() const override;
    std::vector<RecognitionResult> transcribe(std::span<const float> samples, const DecodingOptions& options,
                                              const SegmentCallback& onSegments, std::stop_token stop) override;
    void unloadModels() override;

private:
    WhisperRecognizer(std::shared_ptr<const WhisperCheckpoint> checkpoint, int threads);

    RecognitionResult transcribeChunk(const WhisperCheckpoint& checkpoint, std::span<const float> samples,
                                      double offset, size_t chunkIndex, const DecodingOptions& options,
                                      const SegmentCallback& onSegments, std::stop_token stop) const;

    mutable std::mutex mutex_;
    std::shared_ptr<const WhisperCheckpoint> checkpoint_;
    int threads_;
};

}  // namespace quorvel::platform
