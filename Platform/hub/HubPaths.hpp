#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvel::platform {

// Checks on names that come from outside (settings, the hub, callers) before they become local
// paths or parts of an address. Each check throws ModelHubError::Kind::unsafePath.
namespace HubPaths {

// One folder or file name: letters, digits, '.', '_' and '-', not starting with '.' or '-'.
std::string_view checkedName(std::string_view name);

// "owner/name", both parts checked names.
std::string_view checkedRepository(std::string_view repository);

// A branch, tag or commit: printable, without blanks; it only ever travels percent-encoded.
std::string_view checkedRevision(std::string_view revision);

// A relative path inside a repository: '/'-separated names with no empty, "." or ".." part, no
// backslash and no control character.
std::string_view checkedFilePath(std::string_view path);

// `folder` joined with a checked relative path, refused unless it stays inside `folder`.
std::filesystem::path inside(const std::filesystem::path& folder, std::string_view relativePath);

}  // namespace HubPaths

}  // namespace quorvel::platform
