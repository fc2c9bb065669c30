#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>

#include "Quorvel/capture/PendingImport.hpp"
#include "QuorvelKit/library/Uuid.hpp"

namespace quorvel {

// Where an imported file went and how long it is.
struct ImportedAudio {
    std::string audioPath;  // relative to the library folder: "Audio/" and the stored file's name
    double duration = 0;    // seconds; 0 when the source doesn't say
    bool operator==(const ImportedAudio&) const = default;
};

// Puts one audio or video file into the library's "Audio" folder, as it is or converted to m4a.
namespace AudioImporter {

// How long a file that is still being written is waited for.
struct Patience {
    // A file that has not changed for this long (its size and time) counts as written.
    std::chrono::milliseconds settle{1000};
    // One that may still be written but whose writer the system can't see (it says nothing of its length and
    // lies on a network share, or its last frame is cut short), once it has not changed for this long.
    std::chrono::milliseconds quiet{5000};
    // Still changing after this long, or holding less than it says, the file is refused as incomplete.
    std::chrono::milliseconds limit{10000};
    std::stop_token stop;  // ends the wait at once, with the file refused
};

// A known media extension, or one whose type is audio (or derived from audio) or video.
bool isSupported(const std::filesystem::path& file);
bool isVideo(const std::filesystem::path& file);

// Marks the import of `source` as the meeting `id` as under way in the library's "Audio" folder (made
// when missing), until the result goes: call it before importFile and keep it until the meeting is
// stored. Throws ImportError when the mark cannot be written.
std::unique_ptr<PendingImport> beginImport(const std::filesystem::path& source, const Uuid& id,
                                           const std::filesystem::path& libraryFolder);

// Copies the file byte for byte (m4a, mp3, wav, aif, aiff, caf, aac) or converts its audio to
// m4a, under the new meeting's identifier, once it has stopped changing and holds all it says it
// does (MediaCompleteness), waiting for that as `patience` says; a file that says nothing of its
// length is waited for while its writer has it open. One whose sound is far shorter than it says
// is converted, and lasts as long as its sound. Takes as long as the conversion:
// call it off the GUI thread. The stored file appears only complete; a failed or killed import
// leaves at most a temporary file, which the next start removes. Throws ImportError (unsupported
// also for anything but a regular file, links followed; unreadable for audio at a rate no audio is
// made at; incomplete for a file still changing, or short of what it says, when the patience ends),
// also when the file cannot be written into the library (a full disk is told as such), or the file
// system's own error when the folder cannot be made.
ImportedAudio importFile(const std::filesystem::path& source, const Uuid& id,
                         const std::filesystem::path& libraryFolder, const Patience& patience = {});

}  // namespace AudioImporter

}  // namespace quorvel
