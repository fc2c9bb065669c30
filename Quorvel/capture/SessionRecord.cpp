/*
 * Keeps a small JSON record in a session folder, naming the meeting and audio file it is saved as,
 * and removes such a folder in a fixed order. Writing and reading share two string fields, and
 * reading gives nothing unless both pass their checks.
 */
#include "Quorvel/capture/SessionRecord.hpp"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "Platform/audio/AudioCaptureSession.hpp"
#include "Platform/files/PartialFile.hpp"
#include "Platform/files/PlainFileName.hpp"

namespace quorvel {

namespace {

// A record is two short fields; anything longer is not one of ours.
constexpr std::uintmax_t largestRecordBytes = 4096;

}  // namespace

bool SessionRecord::write(const std::filesystem::path& folder, const SessionRecord& record) {
    // Built outside the try: dump throws on text that isn't valid UTF-8, and that reaches the
    // caller instead of becoming false.
    const std::string text =
        nlohmann::json{{"meetingID", record.meetingID.string()}, {"audioFile", record.audioFileName}}.dump();
    try {
        platform::PartialFile partial(folder / fileName);
        partial.write(text);
        partial.commit();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

std::optional<SessionRecord> SessionRecord::read(const std::filesystem::path& folder) {
    const auto path = folder / fileName;
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    // A missing file ends here through the error code; 4096 bytes are still accepted, 4097 are
    // not.
    if (error || size > largestRecordBytes) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // With exceptions off, broken JSON gives a discarded value, which the object check below
    // refuses.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object() || !json.contains("meetingID") || !json.contains("audioFile") ||
        !json["meetingID"].is_string() || !json["audioFile"].is_string())
        return std::nullopt;
    const auto id = Uuid::fromString(json["meetingID"].get<std::string>());
    auto audioFile = json["audioFile"].get<std::string>();
    if (!id || !platform::isPlainFileName(audioFile)) return std::nullopt;
    return SessionRecord{*id, std::move(audioFile)};
}

// The microphone file goes first, because pendingRecordings lists a folder that has one as a
// recording. The record goes after the other entries, so an interrupted removal still leaves the
// folder's meeting named.
void SessionRecord::removeFolder(const std::filesystem::path& folder) {
    std::error_code ignored;
    std::filesystem::remove(folder / platform::AudioCaptureSession::microphoneFileName, ignored);
    // Collected before deleting, since whether a directory iterator notices removals during the
    // walk is unspecified.
    std::vector<std::filesystem::path> rest;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        if (entry.path().filename() != fileName) rest.push_back(entry.path());
    for (const auto& path : rest) std::filesystem::remove_all(path, ignored);
    std::filesystem::remove(folder / fileName, ignored);
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace quorvel
