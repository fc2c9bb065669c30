/*
 * Chooses the folders for a run, creates them and removes a temporary library again. Ordinary runs
 * use one folder for both library and models, while test runs split them. Choosing touches no
 * disk, so the folders must be ensured before anything is written there.
 */
#include "Quorvel/app/LibraryFolders.hpp"

#include <unistd.h>

#include <string>
#include <system_error>
#include <utility>

#include "Quorvel/app/LaunchMode.hpp"
#include "Quorvel/app/PrivateFolder.hpp"

namespace quorvel {
namespace {

void createFolder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // A path that exists but is no folder gets an error of its own here, while a failure of the
    // check itself keeps the system's error.
    if (!error && !std::filesystem::is_directory(folder, error) && !error)
        error = std::make_error_code(std::errc::file_exists);
    if (error) throw FolderError(folder, error);
}

}  // namespace

LibraryFolders::LibraryFolders(std::filesystem::path applicationSupportFolder, std::filesystem::path libraryFolder,
                               bool libraryIsTemporary)
    : applicationSupportFolder_(std::move(applicationSupportFolder)),
      libraryFolder_(std::move(libraryFolder)),
      libraryIsTemporary_(libraryIsTemporary) {}

LibraryFolders LibraryFolders::forRun(bool isTesting, const Environment& environment, int processIdentifier) {
    auto applicationSupport = xdgBaseFolder(environment, "XDG_DATA_HOME", ".local/share") / "Quorvel";
    if (!isTesting) return {applicationSupport, applicationSupport, false};
    // Process 4242 gets "QuorvelTests-4242", so test runs going on at the same time don't share a
    // library.
    auto library = temporaryFolder(environment) / ("QuorvelTests-" + std::to_string(processIdentifier));
    return {std::move(applicationSupport), std::move(library), true};
}

const LibraryFolders& LibraryFolders::process() {
    static const LibraryFolders folders = forRun(LaunchMode::process().isTesting, processEnvironment(), getpid());
    return folders;
}

void LibraryFolders::ensureFolders() const {
    // The library comes first: creating a subfolder would also create a missing library folder,
    // without the private folder's checks.
    if (libraryIsTemporary_)
        PrivateFolder::ensure(libraryFolder_);
    else
        createFolder(libraryFolder_);
    createFolder(audioFolder());
    createFolder(exportsFolder());
    createFolder(recordingInProgressFolder());
    createFolder(modelsFolder());
}

bool LibraryFolders::removeTemporaryLibrary() const {
    if (!libraryIsTemporary_) return false;
    std::error_code error;
    // The link itself is examined, so a dangling link counts as present and goes on to the
    // ownership check instead of being reported as gone.
    const auto type = std::filesystem::symlink_status(libraryFolder_, error).type();
    if (type == std::filesystem::file_type::not_found) return true;
    if (!PrivateFolder::isOurs(libraryFolder_)) return false;
    // remove_all takes symbolic links inside away as links; it does not follow them.
    std::filesystem::remove_all(libraryFolder_, error);
    return !error;
}

}  // namespace quorvel
