#pragma once

#include <array>
#include <filesystem>
#include <string_view>

namespace quorvel::platform {

// Where downloaded models lie under the Models folder, and when a recognizer folder is whole.
namespace ModelFolders {

// The files a recognizer variant needs, in the order the completeness test looks at them.
inline constexpr std::array<std::string_view, 4> recognizerFiles{"config.json", "generation_config.json",
                                                                 "tokenizer.json", "model.safetensors"};

// models/<owner>/<name>/ for a repository "owner/name" (checked; throws ModelHubError).
std::filesystem::path repositoryFolder(const std::filesystem::path& modelsFolder, std::string_view repository);

// models/<owner>/<name>/<variant>/: a recognizer variant downloaded from its repository.
std::filesystem::path variantFolder(const std::filesystem::path& modelsFolder, std::string_view repository,
                                    std::string_view variant);

// Every recognizer file is present as a non-empty regular file (symbolic links followed); the
// first that is not ends the test.
bool hasRecognizerFiles(const std::filesystem::path& folder);

}  // namespace ModelFolders

}  // namespace quorvel::platform
