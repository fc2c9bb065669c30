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

class DecoderBatch;

// Whisper on the CPU. All workers share the one copy of the weights; each holds only its own
// window's activations and key/value caches, so memory grows with the windows in flight, not the
// audio. Windows decoded at the same time step together, reading the weights once for all of them,
// and all their tensor work is computed by one team of threads.
class WhisperRecognizer : public SpeechRecognizer {
public:
    // The memory all windows in flight may hold beyond the weights, in bytes, unless told otherwise:
    // half a gigabyte, or half the memory available when a transcription starts if that is less.
    static constexpr std::size_t automaticMemory = 0;

    // Loads a complete model folder; throws ModelLoadError.
    // `threads` is the size of the one team of compute threads that does every window's tensor work,
    // on the thread that calls transcribe(); there are never more windows in flight than threads, and
    // the calling thread, like every other, keeps its own count. `memory` bounds the windows in flight
    // at once, at least one: the model's pass memory once, and its window memory for each. The team
    // encodes one window at a time, on all its threads.
    static std::unique_ptr<WhisperRecognizer> load(const std::filesystem::path& folder,
                                                   int threads = TensorRuntime::defaultThreadCount(),
                                                   std::size_t memory = automaticMemory);

    std::optional<std::filesystem::path> modelFolder() const override;
    std::vector<RecognitionResult> transcribe(std::span<const float> samples, const DecodingOptions& options,
                                              const SegmentCallback& onSegments, std::stop_token stop) override;
    void unloadModels() override;

private:
    WhisperRecognizer(std::shared_ptr<const WhisperCheckpoint> checkpoint, int threads, std::size_t memory);

    RecognitionResult transcribeChunk(const WhisperCheckpoint& checkpoint, std::span<const float> samples,
                                      double offset, size_t chunkIndex, const DecodingOptions& options,
                                      DecoderBatch& batch, const SegmentCallback& onSegments,
                                      std::stop_token stop) const;

    mutable std::mutex mutex_;
    std::shared_ptr<const WhisperCheckpoint> checkpoint_;
    int threads_;
    std::size_t memory_;
};

}  // namespace quorvel::platform
