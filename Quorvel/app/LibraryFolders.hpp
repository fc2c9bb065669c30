#pragma once

#include <filesystem>

#include "Quorvel/app/Environment.hpp"
#include "Quorvel/app/FolderError.hpp"

namespace quorvel {

// Where the library and the downloaded models live. An ordinary run keeps its library in the application
// support folder; a test run gets a library of its own in the shared temporary directory, while the
// models stay under application support so that test runs reuse what ordinary runs downloaded.
class LibraryFolders {
public:
    static constexpr const char* databaseFileName = "Library.sqlite";
    static constexpr const char* audioFolderName = "Audio";
    static constexpr const char* exportsFolderName = "Exports";
    static constexpr const char* recordingInProgressFolderName = "Recording In Progress";
    static constexpr const char* modelsFolderName = "Models";

    // Application support is $XDG_DATA_HOME (else ~/.local/share) plus "Quorvel"; a test run's library is
    // "QuorvelTests-" and the process identifier in the temporary directory.
    static LibraryFolders forRun(bool isTesting, const Environment& environment, int processIdentifier);
    // This process's folders, worked out once on first use; reading them creates nothing.
    static const LibraryFolders& process();

    const std::filesystem::path& applicationSupportFolder() const { return applicationSupportFolder_; }
    const std::filesystem::path& libraryFolder() const { return libraryFolder_; }
    bool libraryIsTemporary() const { return libraryIsTemporary_; }
    std::filesystem::path databaseFile() const { return libraryFolder_ / databaseFileName; }
    std::filesystem::path audioFolder() const { return libraryFolder_ / audioFolderName; }
    std::filesystem::path exportsFolder() const { return libraryFolder_ / exportsFolderName; }
    std::filesystem::path recordingInProgressFolder() const { return libraryFolder_ / recordingInProgressFolderName; }
    std::filesystem::path modelsFolder() const { return applicationSupportFolder_ / modelsFolderName; }

    // Creates, in this order, the library folder, its "Audio", "Exports" and "Recording In Progress" and
    // the application support's "Models"; existing folders are kept as they are. Throws FolderError at the
    // first that cannot be created, leaving those before it. A temporary library is made private (0700);
    // one that already exists is used only when it is a real folder of ours that nobody else can write.
    void ensureFolders() const;

    // Removes a temporary library with everything in it, never following a symbolic link, and only while
    // it is still our private folder. Returns whether it is gone. An ordinary library is never removed.
    bool removeTemporaryLibrary() const;

private:
    LibraryFolders(std::filesystem::path applicationSupportFolder, std::filesystem::path libraryFolder,
                   bool libraryIsTemporary);

    std::filesystem::path applicationSupportFolder_;
    std::filesystem::path libraryFolder_;
    bool libraryIsTemporary_;
};

}  // namespace quorvel
