#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Platform/speech/whisper/WhisperModel.hpp"
#include "Platform/speech/whisper/WhisperTokenizer.hpp"

namespace quorvel::platform {

// The control tokens of a checkpoint's vocabulary.
struct WhisperSpecialTokens {
    int endOfText = 0;
    int startOfTranscript = 0;
    int translate = 0;
    int transcribe = 0;
    int startOfPrevious = 0;
    int startOfLm = 0;
    int noSpeech = 0;
    int noTimestamps = 0;
    int timestampBegin = 0;                              // "<|0.00|>"; every later id is 0.02 s more
    std::vector<std::pair<std::string, int>> languages;  // code and token by id; none for English-only models

    bool operator==(const WhisperSpecialTokens&) const = default;
    bool isTimestamp(int id) const { return id >= timestampBegin; }
};

// Everything one model folder holds: config.json, generation_config.json, tokenizer.json and
// model.safetensors.
struct WhisperCheckpoint {
    std::filesystem::path folder;
    WhisperTokenizer tokenizer;
    WhisperSpecialTokens special;
    std::shared_ptr<const WhisperModel> model;

    // Throws ModelLoadError when a file is missing, corrupt or does not fit the others.
    static WhisperCheckpoint load(const std::filesystem::path& folder);
};

}  // namespace quorvel::platform
