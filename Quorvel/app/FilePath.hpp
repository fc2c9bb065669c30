#pragma once

#include <QString>
#include <QUrl>

#include <filesystem>
#include <optional>
#include <string>

namespace quorvel {

// A file's path is bytes, which need not be UTF-8 (old archives, Windows shares), while Qt gives paths
// as text, in which such a byte has become U+FFFD. These take a path from Qt without losing the file.
namespace FilePath {

// A path from outside (an address, a kept list, another copy of the program) by its bytes: none unless
// it is absolute and holds no NUL, at which the system would end it short of what was checked.
std::optional<std::filesystem::path> fromBytes(std::string bytes);

// The local file that a "file:" address names, by the bytes its percent-encoding spells; none for any
// other address, or for a path that `fromBytes` refuses. When no file has those bytes, the one whose
// every name is the only one in its folder that Qt writes in an address as those bytes (Qt writes a
// name's noncharacters such as U+FFFFF in a form of its own, and U+FFFD for bytes that are not UTF-8).
std::optional<std::filesystem::path> fromUrl(const QUrl& url);

// A path as Qt shows it: its UTF-8 bytes, or when no such file exists, the one whose every name is the
// only one in its folder that Qt shows as that text.
std::filesystem::path fromText(const QString& path);

}  // namespace FilePath

}  // namespace quorvel
