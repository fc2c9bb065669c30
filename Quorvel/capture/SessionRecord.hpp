#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "QuorvelKit/library/Uuid.hpp"

namespace quorvel {

// What a session folder says about the meeting it is being saved as. It is written before the
// mixdown and the insert, so a folder that a kill left part-way through its save tells recovery
// whether its meeting is stored already and which audio file the save may have left.
struct SessionRecord {
    static constexpr const char* fileName = "meeting.json";

    Uuid meetingID;
    std::string audioFileName;  // a plain file name inside "Audio"

    bool operator==(const SessionRecord&) const = default;

    // Replaces the folder's record in one step; false when it cannot be written.
    static bool write(const std::filesystem::path& folder, const SessionRecord& record);
    // Nothing when the folder holds no record, or one that does not read as one.
    static std::optional<SessionRecord> read(const std::filesystem::path& folder);
    // Removes a session folder whose recording is stored: its microphone file first, its record last,
    // so that a kill part-way leaves a folder that is no recording any more or one that still says
    // which meeting it became. Errors are ignored.
    static void removeFolder(const std::filesystem::path& folder);
};

}  // namespace quorvel
