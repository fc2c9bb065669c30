#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quorvel {

// Looks up one environment variable: none when it is not set (set but empty is a value). Tests hand in
// their own table instead of changing the process's environment.
using Environment = std::function<std::optional<std::string>(const std::string& name)>;

Environment processEnvironment();

// $HOME, else the home folder of the user's account.
std::filesystem::path homeFolder(const Environment& environment);

// An XDG base folder: the variable when it holds an absolute path (relative ones are to be ignored),
// else `fallback` under the home folder.
std::filesystem::path xdgBaseFolder(const Environment& environment, const std::string& variable,
                                    const std::filesystem::path& fallback);

}  // namespace quorvel
