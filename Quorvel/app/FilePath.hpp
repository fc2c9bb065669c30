#pragma once

#include <QString>
#include <QUrl>

#include <filesystem>
#include <optional>

namespace quorvel {

// A file's path is bytes, which need not be UTF-8 (old archives, Windows shares), while Qt gives paths
// as text, in which such a byte has become U+FFFD. These take a path from Qt without losing the file.
namespace FilePath {

// The local file that a "file:" address names, by the bytes its percent-encoding spells; none for any
// other address. When no file has those bytes, as `fromText` does.
std::optional<std::filesystem::path> fromUrl(const QUrl& url);

// A path as Qt shows it: its UTF-8 bytes, or when no such file exists, the one whose every name is the
// only one in its folder that Qt shows as that text.
std::filesystem::path fromText(const QString& path);

}  // namespace FilePath

}  // namespace quorvel
