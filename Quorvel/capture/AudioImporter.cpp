#include "Quorvel/capture/AudioImporter.hpp"

#include <QMimeDatabase>
#include <QMimeType>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <set>
#include <system_error>
#include <vector>

#include "Platform/files/PartialFile.hpp"
#include "Platform/media/AudioConverter.hpp"
#include "Platform/media/AudioLoadError.hpp"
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
                                        const std::filesystem::path& libraryFolder) {
    const std::string name = Unicode::sanitized(source.filename().string());
    if (!isSupported(source)) throw ImportError::unsupported(name);
    // Opening a FIFO or a device waits for a writer for ever; a missing file is the probe's to find empty.
    std::error_code statusError;
    const auto status = std::filesystem::status(source, statusError);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        throw ImportError::unsupported(name);

    const platform::MediaInfo info = platform::MediaProbe::probe(source);
    if (info.audioStreams == 0) throw ImportError::noAudio(name);
    if (info.decodableAudioStreams == 0) throw ImportError::unreadable(name);
    double duration = std::isfinite(info.duration) ? info.duration : 0;

    const std::filesystem::path audioFolder = libraryFolder / "Audio";
    std::filesystem::create_directories(audioFolder);

    const bool convert = isConverted(source);
    const std::string storedName = storedFileName(source, id);
    const std::filesystem::path destination = audioFolder / storedName;

    // Both write under a temporary name and rename when complete, replacing a file already there.
    if (convert) {
        try {
            // A video's container lasts as long as its picture: the meeting lasts as long as its sound.
            duration = platform::AudioConverter::convertToM4a(source, destination);
        } catch (const platform::AudioLoadError&) {
            throw ImportError::unreadable(name);
        } catch (const platform::MediaError& error) {
            if (platform::isDiskFull(error.cause())) throw ImportError::noSpace(name);
            throw ImportError::unreadable(name);
        }
    } else {
        copyInto(source, destination, name);
    }
    return {"Audio/" + storedName, duration};
}

}  // namespace quorvel
