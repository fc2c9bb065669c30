/*
 * Looks up environment variables through a replaceable function and derives folders from them. The
 * XDG lookup falls back on the home folder, which itself falls back from HOME to the account
 * database and then to the root.
 */
#include "Quorvel/app/Environment.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace quorvel {

Environment processEnvironment() {
    return [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (!value) return std::nullopt;
        return std::string(value);
    };
}

std::filesystem::path homeFolder(const Environment& environment) {
    if (auto home = environment("HOME"); home && !home->empty()) return *home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no size to suggest, so the buffer then takes 16384 bytes.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A result of 0 with `found` still null means that the user has no entry.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "/";
}

std::filesystem::path xdgBaseFolder(const Environment& environment, const std::string& variable,
                                    const std::filesystem::path& fallback) {
    // An empty value makes a relative path, so it falls back like an unset one.
    if (auto value = environment(variable); value && std::filesystem::path(*value).is_absolute()) return *value;
    return homeFolder(environment) / fallback;
}

}  // namespace quorvel
