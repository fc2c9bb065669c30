#include "Quorvel/app/FilePath.hpp"

#include <QFile>

#include <system_error>

namespace quorvel {
namespace {

bool isThere(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// The one entry of `folder` that Qt shows as `name`, if just one does.
std::optional<std::filesystem::path> entryShownAs(const std::filesystem::path& folder, const QString& name) {
    std::optional<std::filesystem::path> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string bytes = entry.path().filename().string();
        if (QFile::decodeName(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()))) != name) continue;
        if (found) return std::nullopt;
        found = entry.path();
    }
    return found;
}

// `path`, or where it names nothing, the file that Qt showed as its text.
std::filesystem::path resolved(const std::filesystem::path& path) {
    if (isThere(path) || !path.is_absolute()) return path;
    std::filesystem::path walked = path.root_path();
    for (const auto& part : path.relative_path()) {
        auto next = walked / part;
        if (!isThere(next)) {
            const std::string bytes = part.string();
            const auto shown = entryShownAs(walked, QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())));
            if (!shown) return path;
            next = *shown;
        }
        walked = std::move(next);
    }
    return walked;
}

}  // namespace

std::optional<std::filesystem::path> FilePath::fromUrl(const QUrl& url) {
    // A file on another host is not on this computer, whatever its path is here.
    if (!url.isLocalFile() || !(url.host().isEmpty() || url.host() == QLatin1String("localhost"))) return std::nullopt;
    const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    return resolved(std::filesystem::path(bytes.toStdString()));
}

std::filesystem::path FilePath::fromText(const QString& path) { return resolved(path.toStdString()); }

}  // namespace quorvel
