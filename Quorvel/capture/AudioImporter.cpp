#include "Quorvel/capture/AudioImporter.hpp"

#include <QMimeDatabase>
#include <QMimeType>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "Platform/files/FileActivity.hpp"
#include "Platform/files/PartialFile.hpp"
#include "Platform/media/AudioConverter.hpp"
#include "Platform/media/AudioLoadError.hpp"
#include "Platform/media/MediaCompleteness.hpp"
#include "Platform/media/MediaError.hpp"
#include "Platform/media/MediaProbe.hpp"
#include "Quorvel/capture/ImportError.hpp"
#include "Quorvel/capture/PendingImport.hpp"
#include "QuorvelKit/library/Unicode.hpp"
#include "QuorvelKit/text/RecordingNaming.hpp"

namespace quorvel {

namespace {

constexpr std::size_t copyBlockBytes = 1 << 20;

const std::set<std::string, std::less<>>& copiedExtensions() {
    static const std::set<std::string, std::less<>> extensions{"m4a", "mp3", "wav", "aif", "aiff", "caf", "aac"};
    return extensions;
}

std::string lowerExtension(const std::filesystem::path& file) {
    const std::string extension = file.extension().string();
    return extension.empty() ? std::string() : Unicode::lowercased(extension.substr(1));
}

// The type that the shared MIME database gives the extension alone; nothing when it knows none.
std::optional<QMimeType> typeOfExtension(const std::string& extension) {
    if (extension.empty()) return std::nullopt;
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(QStringLiteral("file.") + QString::fromStdString(extension),
                                                    QMimeDatabase::MatchExtension);
    if (type.isDefault()) return std::nullopt;
    return type;
}

bool isAudioType(const QMimeType& type) {
    if (type.name().startsWith(QLatin1String("audio/"))) return true;
    for (const QString& ancestor : type.allAncestors()) {
        if (ancestor.startsWith(QLatin1String("audio/"))) return true;
    }
    return false;
}

bool isMovieType(const QMimeType& type) { return type.name().startsWith(QLatin1String("video/")); }

ImportError storeFailure(const std::string& name, const std::error_code& error) {
    return platform::isDiskFull(error) ? ImportError::noSpace(name) : ImportError::notStored(name, error);
}

// Byte for byte, with the system's own reason for a failure (the standard library's copy reports
// a full disk as an input/output error).
void copyInto(const std::filesystem::path& source, const std::filesystem::path& destination, const std::string& name) {
    struct Descriptor {
        int value;
        ~Descriptor() {
            if (value >= 0) ::close(value);
        }
    };
    const Descriptor opened{::open(source.c_str(), O_RDONLY | O_CLOEXEC)};
    const int input = opened.value;
    if (input < 0) throw ImportError::unreadable(name);
    try {
        platform::PartialFile partial(destination);
        std::vector<char> buffer(copyBlockBytes);
        for (;;) {
            const ssize_t read = ::read(input, buffer.data(), buffer.size());
            if (read < 0 && errno == EINTR) continue;
            if (read < 0) throw ImportError::unreadable(name);
            if (read == 0) break;
            partial.write({buffer.data(), std::size_t(read)});
        }
        partial.commit();
    } catch (const std::system_error& error) {
        throw storeFailure(name, error.code());
    }
}

bool isConverted(const std::filesystem::path& file) {
    return AudioImporter::isVideo(file) || copiedExtensions().count(lowerExtension(file)) == 0;
}

std::string storedFileName(const std::filesystem::path& source, const Uuid& id) {
    return id.string() + "." + (isConverted(source) ? std::string("m4a") : lowerExtension(source));
}

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds pollInterval{100};

// What a writer changes: the file's size and its time of last change.
struct FileState {
    std::int64_t size = 0;
    std::filesystem::file_time_type modified;
    bool operator==(const FileState&) const = default;
};

// Nothing when the file is gone.
std::optional<FileState> stateOf(const std::filesystem::path& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error) return std::nullopt;
    const auto modified = std::filesystem::last_write_time(file, error);
    if (error) return std::nullopt;
    return FileState{static_cast<std::int64_t>(size), modified};
}

// Waits until the file has not changed for `period`, watched; `state` follows the file. Only a change time
// that this computer's clock stamped may end the wait sooner: any other time may lag (a file server's clock
// behind ours, a copy that keeps the source's times). False when it still changes at `deadline`, or the
// wait is stopped; true at once for a file that is gone.
bool settle(const std::filesystem::path& file, std::optional<FileState>& state, std::chrono::milliseconds period,
            const AudioImporter::Patience& patience, Clock::time_point deadline) {
    auto seenSince = Clock::now();
    while (state) {
        if (Clock::now() - seenSince >= period) return true;
        const auto sinceChange = platform::FileActivity::sinceLastChange(file);
        if (sinceChange && *sinceChange >= period) return true;
        if (Clock::now() >= deadline || patience.stop.stop_requested()) return false;
        std::this_thread::sleep_for(pollInterval);
        auto now = stateOf(file);
        if (now != state) {
            state = std::move(now);
            seenSince = Clock::now();
        }
    }
    return true;
}

// Waits until the file changes from `state`, or (`untilClosed`) its writer closes it: false when neither
// has happened by `deadline`, or the wait is stopped.
bool changes(const std::filesystem::path& file, const FileState& state, const AudioImporter::Patience& patience,
             Clock::time_point deadline, bool untilClosed = false) {
    while (Clock::now() < deadline && !patience.stop.stop_requested()) {
        std::this_thread::sleep_for(pollInterval);
        if (stateOf(file) != state) return true;
        if (untilClosed && platform::FileActivity::isOpenForWriting(file) != true) return true;
    }
    return false;
}

using platform::MediaCompleteness::Verdict;

// What may become of a file that holds all it says, once the wait for its writer is over.
enum class Wait { done, changed, refused };

// A file that says nothing of its length, that stops part-way through its last frame, or whose sound falls
// short of what it declares, may still be written: it is waited for while its writer has it open, where
// the system says so, or until it has not changed for the longer `quiet` time, where the system can't say
// or its last frame is cut short (a writer may close it between the pieces it writes).
Wait awaitWriter(const std::filesystem::path& file, std::optional<FileState> state, Verdict verdict,
                 const AudioImporter::Patience& patience, Clock::time_point deadline) {
    if (verdict != Verdict::undeclared && verdict != Verdict::cutShort && verdict != Verdict::overstated)
        return Wait::done;
    if (!state) return Wait::done;
    const auto writing = platform::FileActivity::isOpenForWriting(file);
    if (writing == true) return changes(file, *state, patience, deadline, true) ? Wait::changed : Wait::refused;
    if (writing == false && verdict != Verdict::cutShort) return Wait::done;
    const auto before = state;
    if (!settle(file, state, patience.quiet, patience, deadline)) return Wait::refused;
    return state == before ? Wait::done : Wait::changed;
}

// Copies the file to `destination`, or converts it where `convert` or its kind says so, both under a temporary
// name renamed when complete, replacing a file already there; the seconds stored: a video's container lasts as
// long as its picture, the meeting as long as its sound.
double storeInto(const std::filesystem::path& source, const std::filesystem::path& destination, const std::string& name,
                 bool convert, double probedSeconds) {
    if (!convert && !isConverted(source)) {
        copyInto(source, destination, name);
        return probedSeconds;
    }
    try {
        return platform::AudioConverter::convertToM4a(source, destination);
    } catch (const platform::AudioLoadError&) {
        throw ImportError::unreadable(name);
    } catch (const platform::MediaError& error) {
        if (platform::isDiskFull(error.cause())) throw ImportError::noSpace(name);
        throw ImportError::unreadable(name);
    }
}

}  // namespace

bool AudioImporter::isSupported(const std::filesystem::path& file) {
    const std::string extension = lowerExtension(file);
    if (RecordingNaming::supportedExtensions().count(extension) != 0) return true;
    const auto type = typeOfExtension(extension);
    return type && (isAudioType(*type) || isMovieType(*type));
}

bool AudioImporter::isVideo(const std::filesystem::path& file) {
    const std::string extension = lowerExtension(file);
    if (RecordingNaming::videoExtensions().count(extension) != 0) return true;
    const auto type = typeOfExtension(extension);
    return type && isMovieType(*type);
}

std::unique_ptr<PendingImport> AudioImporter::beginImport(const std::filesystem::path& source, const Uuid& id,
                                                          const std::filesystem::path& libraryFolder) {
    const std::filesystem::path audioFolder = libraryFolder / "Audio";
    std::filesystem::create_directories(audioFolder);
    try {
        return std::make_unique<PendingImport>(audioFolder / storedFileName(source, id));
    } catch (const std::system_error& error) {
        throw storeFailure(Unicode::sanitized(source.filename().string()), error.code());
    }
}

ImportedAudio AudioImporter::importFile(const std::filesystem::path& source, const Uuid& id,
                                        const std::filesystem::path& libraryFolder, const Patience& patience) {
    const std::string name = Unicode::sanitized(source.filename().string());
    if (!isSupported(source)) throw ImportError::unsupported(name);
    // Opening a FIFO or a device waits for a writer for ever; a missing file is the probe's to find empty.
    std::error_code statusError;
    const auto status = std::filesystem::status(source, statusError);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        throw ImportError::unsupported(name);

    const std::filesystem::path audioFolder = libraryFolder / "Audio";
    // A file still being written (a copy under way, a download) is waited for, then read once it holds all
    // it says it does; one that changed while it was read is read again.
    const auto deadline = Clock::now() + patience.limit;
    for (;;) {
        auto before = stateOf(source);
        if (!settle(source, before, patience.settle, patience, deadline)) throw ImportError::incomplete(name);
        const auto completeness = platform::MediaCompleteness::assess(source);
        if (completeness.verdict == Verdict::cut) {
            if (before && changes(source, *before, patience, deadline)) continue;
            throw ImportError::incomplete(name);
        }
        const Wait wait = awaitWriter(source, before, completeness.verdict, patience, deadline);
        if (wait == Wait::changed) continue;
        if (wait == Wait::refused) throw ImportError::incomplete(name);

        const platform::MediaInfo info = platform::MediaProbe::probe(source);
        if (info.audioStreams == 0) throw ImportError::noAudio(name);
        if (info.decodableAudioStreams == 0) throw ImportError::unreadable(name);

        // A file whose sound is far shorter than it says becomes a file that says how long it is.
        const bool overstated = completeness.verdict == Verdict::overstated;
        const std::string storedName = overstated ? id.string() + ".m4a" : storedFileName(source, id);
        const std::filesystem::path destination = audioFolder / storedName;
        std::filesystem::create_directories(audioFolder);
        // A length that the file only lets FFmpeg guess (from its size and first frames) is the sound's.
        const double probed = completeness.soundSeconds > 0  ? completeness.soundSeconds
                              : std::isfinite(info.duration) ? info.duration
                                                             : 0;
        const double duration = storeInto(source, destination, name, overstated, probed);
        if (stateOf(source) == before) return {"Audio/" + storedName, duration};
        std::error_code ignored;
        std::filesystem::remove(destination, ignored);
        if (Clock::now() >= deadline || patience.stop.stop_requested()) throw ImportError::incomplete(name);
    }
}

}  // namespace quorvel
