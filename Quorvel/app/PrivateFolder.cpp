/*
 * Makes a folder for this user alone, or accepts an existing one after checking its type, owner
 * and write bits.
 */
#include "Quorvel/app/PrivateFolder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "Quorvel/app/FolderError.hpp"

namespace quorvel::PrivateFolder {

bool isOurs(const std::filesystem::path& folder) {
    struct stat status {};
    // lstat doesn't follow a link, so a link to a good folder fails the S_ISDIR test.
    if (lstat(folder.c_str(), &status) != 0) return false;
    return S_ISDIR(status.st_mode) && status.st_uid == geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

void ensure(const std::filesystem::path& folder) {
    // Making it first and checking afterwards leaves no gap between the two for another process to
    // use.
    if (mkdir(folder.c_str(), 0700) == 0) return;
    if (errno != EEXIST) throw FolderError(folder, std::error_code(errno, std::generic_category()));
    if (!isOurs(folder)) throw FolderError::notPrivate(folder);
}

}  // namespace quorvel::PrivateFolder
