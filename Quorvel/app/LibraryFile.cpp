#include "Quorvel/app/LibraryFile.hpp"

#include <algorithm>
#include <system_error>

namespace quorvel {

std::optional<std::filesystem::path> fileInsideLibrary(const std::filesystem::path& libraryFolder,
                                                       std::string_view relativePath) {
    const std::filesystem::path relative(relativePath);
    if (relative.empty() || relative.has_root_path()) return std::nullopt;
    std::error_code error;
    const auto folder = std::filesystem::weakly_canonical(libraryFolder, error);
    if (error) return std::nullopt;
    const auto file = std::filesystem::weakly_canonical(folder / relative, error);
    if (error) return std::nullopt;
    const auto [folderEnd, fileAt] = std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
    if (folderEnd != folder.end() || fileAt == file.end()) return std::nullopt;
    return file;
}

}  // namespace quorvel
