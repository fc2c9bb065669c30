/*
 * Refuses names that could lead a local path astray, by throwing before the caller can use them.
 * The checks return the view they were given, so they can wrap an argument in place, and it lives
 * only as long as the caller's text. They look at text alone and never at the disk, so symbolic
 * links are not resolved here.
 */
#include "Platform/hub/HubPaths.hpp"

#include <algorithm>
#include <cctype>

#include "Platform/hub/ModelHubError.hpp"

namespace quorvel::platform {

namespace {

constexpr std::size_t maxNameLength = 255;
constexpr std::size_t maxPathLength = 1024;

[[noreturn]] void refuse() { throw ModelHubError(ModelHubError::Kind::unsafePath); }

bool isNameCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-'; }

// Repository files may have any printable name, but never one that walks out of its folder.
bool isFileNameSafe(std::string_view part) {
    // Empty parts come from a leading, trailing or doubled '/'.
    if (part.empty() || part == "." || part == ".." || part.size() > maxNameLength) return false;
    return std::ranges::none_of(part, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f || c == '\\';
    });
}

}  // namespace

std::string_view HubPaths::checkedName(std::string_view name) {
    // Refusing a leading '.' also rules out "." and "..".
    if (name.empty() || name.size() > maxNameLength || name.front() == '.' || name.front() == '-' ||
        !std::ranges::all_of(name, isNameCharacter))
        refuse();
    return name;
}

std::string_view HubPaths::checkedRepository(std::string_view repository) {
    const auto slash = repository.find('/');
    if (slash == std::string_view::npos) refuse();
    checkedName(repository.substr(0, slash));
    // A second slash fails here: "a/b/c" leaves "b/c", and '/' is not a name character.
    checkedName(repository.substr(slash + 1));
    return repository;
}

std::string_view HubPaths::checkedRevision(std::string_view revision) {
    if (revision.empty() || revision.size() > maxNameLength) refuse();
    // Non-ASCII bytes fail whether char is signed (below 0x20) or unsigned (above 0x7f).
    if (!std::ranges::all_of(revision, [](char c) { return c > 0x20 && c < 0x7f; })) refuse();
    return revision;
}

std::string_view HubPaths::checkedFilePath(std::string_view path) {
    if (path.empty() || path.size() > maxPathLength) refuse();
    std::size_t start = 0;
    while (true) {
        const auto slash = path.find('/', start);
        // For the last part the length comes from npos and is huge; substr cuts it to what is
        // left.
        if (!isFileNameSafe(path.substr(start, slash - start))) refuse();
        if (slash == std::string_view::npos) return path;
        start = slash + 1;
    }
}

std::filesystem::path HubPaths::inside(const std::filesystem::path& folder, std::string_view relativePath) {
    // Both sides are normalised so that the comparison below works part by part.
    const std::filesystem::path base = folder.lexically_normal();
    const std::filesystem::path joined =
        (base / std::filesystem::path(checkedFilePath(relativePath))).lexically_normal();
    const auto relative = joined.lexically_relative(base);
    // With folder "/m", "a/b" gives the relative path "a/b"; a result that begins with ".." would
    // have climbed out.
    if (relative.empty() || relative.is_absolute() || *relative.begin() == "..") refuse();
    return joined;
}

}  // namespace quorvel::platform
