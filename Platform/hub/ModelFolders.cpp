/*
 * Builds model folder paths from checked names, each deeper path on top of the previous one, and
 * tests whether a recognizer folder is complete.
 */
#include "Platform/hub/ModelFolders.hpp"

#include <system_error>

#include "Platform/hub/HubPaths.hpp"

namespace quorvel::platform {

std::filesystem::path ModelFolders::repositoryFolder(const std::filesystem::path& modelsFolder,
                                                     std::string_view repository) {
    // Joining an absolute path would replace modelsFolder; a checked repository cannot begin with
    // '/'.
    return modelsFolder / "models" / std::filesystem::path(HubPaths::checkedRepository(repository));
}

std::filesystem::path ModelFolders::variantFolder(const std::filesystem::path& modelsFolder,
                                                  std::string_view repository, std::string_view variant) {
    return repositoryFolder(modelsFolder, repository) / std::filesystem::path(HubPaths::checkedName(variant));
}

bool ModelFolders::hasRecognizerFiles(const std::filesystem::path& folder) {
    for (const std::string_view name : recognizerFiles) {
        std::error_code error;
        const auto file = folder / std::filesystem::path(name);
        // file_size reports failure through `error` and a huge value, not 0, so both are tested,
        // after the type check has passed.
        if (!std::filesystem::is_regular_file(file, error) || std::filesystem::file_size(file, error) == 0 || error)
            return false;
    }
    return true;
}

}  // namespace quorvel::platform
