#pragma once

#include <filesystem>
#include <optional>

namespace quorvel::platform {

// The files of one capture session: what a stopped session, or a folder left by a crash, hands
// to the mixdown. The microphone file may be missing when the session never started writing.
struct CaptureFiles {
    std::filesystem::path folder;
    std::filesystem::path microphone;
    std::optional<std::filesystem::path> system;

    bool operator==(const CaptureFiles&) const = default;
};

}  // namespace quorvel::platform
