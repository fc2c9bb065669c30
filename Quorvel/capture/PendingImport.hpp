#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/files/FileLock.hpp"

namespace quorvel {

// A hidden marker beside an imported file in "Audio", from before its copy appears there until its
// meeting is stored or the import has failed: a start after a kill finds the marker and removes the
// copy that no meeting came of. The marker is locked while its import runs, so that the imports of
// another copy of the program are left alone.
class PendingImport {
public:
    static constexpr std::string_view prefix = ".importing-";

    // Marks `storedFile` as being imported; throws std::system_error when the marker cannot be written.
    explicit PendingImport(const std::filesystem::path& storedFile);
    // The import is over: its file is a meeting's, or was never finished.
    ~PendingImport();
    PendingImport(const PendingImport&) = delete;
    PendingImport& operator=(const PendingImport&) = delete;

    // Removes the markers in `audioFolder` of imports that nobody runs any more, and with each the
    // file it names unless `inUse` says a meeting has it (the name as it is inside the folder).
    // Markers stay while `inUse` throws, for a later start, and where locks keep no one out; markers that
    // name no file of the folder are left alone; other errors are ignored.
    static void removeAbandoned(const std::filesystem::path& audioFolder,
                                const std::function<bool(const std::string& name)>& inUse);

private:
    std::filesystem::path marker_;
    std::optional<platform::FileLock> lock_;
};

}  // namespace quorvel
