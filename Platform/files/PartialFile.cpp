/*
 * Creates a locked temporary file beside the destination, takes bytes through the lock's own
 * descriptor and renames the file into place on commit. Without a commit the destructor removes
 * it, still holding the lock. Files left by a killed process are found by their prefix and removed
 * once their lock proves free.
 */
#include "Platform/files/PartialFile.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <random>
#include <string>

#include "Platform/files/AbandonedMarks.hpp"
#include "Platform/files/FolderFlush.hpp"

namespace quorvel::platform {

namespace {

// Hidden, and ending in the destination's own name, so the file keeps its extension.
constexpr std::string_view prefix = ".partial-";
constexpr int nameAttempts = 16;

std::string randomLetters() {
    static constexpr std::string_view letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    std::string suffix(8, ' ');
    for (char& letter : suffix) letter = letters[device() % letters.size()];
    return suffix;
}

FileLock createLocked(const std::filesystem::path& destination, std::filesystem::path& path) {
    std::error_code error;
    for (int attempt = 0; attempt < nameAttempts; ++attempt) {
        path = PartialFile::temporaryPath(destination);
        // O_EXCL guarantees a new file. Nothing returned without an error means the lock or the
        // name was lost just after creation, so another name is tried, as for one already taken.
        if (auto lock = FileLock::tryTake(path, O_RDWR | O_CREAT | O_EXCL, error)) return std::move(*lock);
        if (error && error != std::errc::file_exists) throw std::system_error(error, "cannot create " + path.string());
    }
    throw std::system_error(std::make_error_code(std::errc::file_exists), "cannot create " + path.string());
}

}  // namespace

// createLocked fills path_ while lock_ is initialised, so path_ must stay declared before lock_.
PartialFile::PartialFile(std::filesystem::path destination)
    : destination_(std::move(destination)), lock_(createLocked(destination_, path_)) {}

PartialFile::~PartialFile() {
    if (committed_) return;
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

void PartialFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(lock_.descriptor(), bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) throw std::system_error(errno, std::generic_category(), "cannot write " + path_.string());
        // A write may take only part: if 4 of 10 bytes went out, the loop goes on with the other
        // 6.
        bytes.remove_prefix(std::size_t(written));
    }
}

void PartialFile::commit() {
    // Flushed before the rename, so that after a power cut the destination's name does not stand
    // for data that never reached the disk.
    if (::fsync(lock_.descriptor()) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot write " + path_.string());
    std::filesystem::rename(path_, destination_);
    // Stays false when the rename throws, so the destructor still removes the temporary file.
    committed_ = true;
    flushFolder(destination_.parent_path());
}

std::filesystem::path PartialFile::temporaryPath(const std::filesystem::path& destination) {
    std::string name(prefix);
    name += randomLetters();
    name += '-';
    name += destination.filename().string();
    // For "a.caf" this gives ".partial-", eight random characters, "-a.caf": 18 bytes more than
    // the destination's name.
    return destination.parent_path() / name;
}

bool PartialFile::isPartialName(std::string_view name) { return name.starts_with(prefix); }

void PartialFile::removeAbandoned(const std::filesystem::path& folder) {
    AbandonedMarks::visit(folder, prefix, [](const std::filesystem::path& file, const std::string&) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        return true;
    });
}

bool isDiskFull(const std::error_code& error) {
    // std::errc has no value for an exceeded quota, hence the comparison with the raw errno.
    return error == std::errc::no_space_on_device || error == std::error_code(EDQUOT, std::generic_category());
}

}  // namespace quorvel::platform
