#include "Quorvel/app/LibraryFile.hpp"

#include <algorithm>
#include <system_error>

#include "Quorvel/app/LibraryFolders.hpp"

namespace quorvel {

namespace {

// Whether `file` lies below `folder`, both resolved; the folder itself is not inside.
bool liesInside(const std::filesystem::path& folder, const std::filesystem::path& file) {
    const auto [folderEnd, fileAt] = std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
    return folderEnd == folder.end() && fileAt != file.end();
}

}  // namespace

std::optional<std::filesystem::path> fileInsideLibrary(const std::filesystem::path& libraryFolder,
                                                       std::string_view relativePath) {
    const std::filesystem::path relative(relativePath);
    if (relative.empty() || relative.has_root_path()) return std::nullopt;
    std::error_code error;
    const auto folder = std::filesystem::weakly_canonical(libraryFolder, error);
    if (error) return std::nullopt;
    const auto file = std::filesystem::weakly_canonical(folder / relative, error);
    if (error) return std::nullopt;
    if (liesInside(folder, file)) return file;
    // The audio folder may be a link to another disk: what lies in it is still the library's.
    const auto audioFolder = std::filesystem::weakly_canonical(folder / LibraryFolders::audioFolderName, error);
    if (!error && liesInside(audioFolder, file)) return file;
    return std::nullopt;
}

}  // namespace quorvel
