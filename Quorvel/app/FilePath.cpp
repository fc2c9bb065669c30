#include "Quorvel/app/FilePath.hpp"

#include <QByteArray>
#include <QFile>

#include <system_error>

namespace quorvel {
namespace {

// How Qt gives a file's name, by its bytes.
using Form = QByteArray (*)(const QByteArray& name);

// As text, in UTF-8.
QByteArray shownAsText(const QByteArray& name) { return QFile::decodeName(name).toUtf8(); }

// In a file address, decoded. Qt's own encoder writes a noncharacter beyond U+FFFF (U+FFFFF) as the first
// half of its UTF-16 pair alone, which decodes to other bytes than the name's.
QByteArray writtenInAddress(const QByteArray& name) {
    const QUrl address = QUrl::fromLocalFile(QLatin1Char('/') + QFile::decodeName(name));
    return QByteArray::fromPercentEncoding(address.path(QUrl::FullyEncoded).toLatin1()).mid(1);
}

bool isThere(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// The one entry of `folder` that Qt gives in `form` as `name`, if just one is.
std::optional<std::filesystem::path> entryGivenAs(const std::filesystem::path& folder, const std::string& name,
                                                  Form form) {
    const QByteArray given = QByteArray::fromStdString(name);
    std::optional<std::filesystem::path> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (form(QByteArray::fromStdString(entry.path().filename().string())) != given) continue;
        if (found) return std::nullopt;
        found = entry.path();
    }
    return found;
}

// `path`, or where it names nothing, the file that Qt gave in `form` as its bytes.
std::filesystem::path resolved(const std::filesystem::path& path, Form form) {
    if (isThere(path) || !path.is_absolute()) return path;
    std::filesystem::path walked = path.root_path();
    for (const auto& part : path.relative_path()) {
        auto next = walked / part;
        if (!isThere(next)) {
            const auto given = entryGivenAs(walked, part.string(), form);
            if (!given) return path;
            next = *given;
        }
        walked = std::move(next);
    }
    return walked;
}

}  // namespace

std::optional<std::filesystem::path> FilePath::fromBytes(std::string bytes) {
    if (bytes.find('\0') != std::string::npos || !bytes.starts_with('/')) return std::nullopt;
    return std::filesystem::path(std::move(bytes));
}

std::optional<std::filesystem::path> FilePath::fromUrl(const QUrl& url) {
    // A file on another host is not on this computer, whatever its path is here.
    if (!url.isLocalFile() || !(url.host().isEmpty() || url.host() == QLatin1String("localhost"))) return std::nullopt;
    auto path = fromBytes(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString());
    if (!path) return std::nullopt;
    return resolved(*path, writtenInAddress);
}

std::filesystem::path FilePath::fromText(const QString& path) { return resolved(path.toStdString(), shownAsText); }

}  // namespace quorvel
