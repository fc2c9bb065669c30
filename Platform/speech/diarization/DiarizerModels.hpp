#pragma once

#include "Platform/hub/ModelHubClient.hpp"

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string_view>

namespace quorvel::platform {

// The files of the speaker models (and of the sentence embedding, fetched with them) under the
// Models folder: models/<owner>/<name>/<path> of each repository at revision "main".
struct DiarizerModels {
    static constexpr std::string_view revision = "main";
    static constexpr std::string_view segmentationRepository = "onnx-community/pyannote-segmentation-3.0";
    static constexpr std::string_view segmentationPath = "onnx/model.onnx";
    static constexpr std::string_view embeddingRepository = "hbredin/wespeaker-voxceleb-resnet34-LM";
    static constexpr std::string_view embeddingPath = "speaker-embedding.onnx";
    static constexpr std::string_view sentenceRepository = "sentence-transformers/all-MiniLM-L6-v2";

    std::filesystem::path segmentation;    // the segmentation network
    std::filesystem::path embedding;       // the speaker embedding network
    std::filesystem::path sentenceFolder;  // model.safetensors and tokenizer.json

    static DiarizerModels in(const std::filesystem::path& modelsFolder);

    // Downloads what is not yet complete; progress is the fraction of all of it, rising to 1.
    // Throws ModelHubError.
    static DiarizerModels fetch(const ModelHubClient& hub, const std::filesystem::path& modelsFolder,
                                const std::function<void(double)>& progress = {}, std::stop_token stop = {});

    bool operator==(const DiarizerModels&) const = default;
};

}  // namespace quorvel::platform
