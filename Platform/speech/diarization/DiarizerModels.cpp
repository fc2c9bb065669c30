/*
 * Maps a models folder to the locations of three models and can download them there first.
 * Fetching runs the downloads one after another and returns the same locations as the plain
 * lookup; both take the repository folders from the same helper, so the files are looked for where
 * they were put.
 */
#include "Platform/speech/diarization/DiarizerModels.hpp"

#include "Platform/hub/ModelFolders.hpp"

#include <string>
#include <vector>

namespace quorvel::platform {
namespace {

struct Download {
    std::string_view repository;
    std::vector<std::string> files;
    double share;  // of the whole, by the published files' sizes
};

}  // namespace

DiarizerModels DiarizerModels::in(const std::filesystem::path& modelsFolder) {
    return {ModelFolders::repositoryFolder(modelsFolder, segmentationRepository) / segmentationPath,
            ModelFolders::repositoryFolder(modelsFolder, embeddingRepository) / embeddingPath,
            ModelFolders::repositoryFolder(modelsFolder, sentenceRepository)};
}

DiarizerModels DiarizerModels::fetch(const ModelHubClient& hub, const std::filesystem::path& modelsFolder,
                                     const std::function<void(double)>& progress, std::stop_token stop) {
    const std::vector<Download> downloads = {
        {segmentationRepository, {std::string(segmentationPath)}, 0.05},
        {embeddingRepository, {std::string(embeddingPath)}, 0.21},
        {sentenceRepository, {"model.safetensors", "tokenizer.json"}, 0.74},
    };
    double done = 0;
    for (const Download& download : downloads) {
        hub.download(
            download.repository, revision, download.files,
            ModelFolders::repositoryFolder(modelsFolder, download.repository),
            [&](double fraction) {
                // Each file set fills its own share of the bar: halfway through the second, 0.05 +
                // 0.21 · 0.5 = 0.155. The cap holds back 1.0 until the last download has returned,
                // so a download that throws never reports completion.
                if (progress) progress(std::min(0.999, done + download.share * fraction));
            },
            stop);
        done += download.share;
    }
    if (progress) progress(1.0);
    return in(modelsFolder);
}

}  // namespace quorvel::platform
