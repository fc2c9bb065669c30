#pragma once

#include <cstddef>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/TemporaryFolder.hpp"

namespace quorvel::testing {

// A file system of a few hundred kilobytes (a tmpfs) on a fresh temporary folder, for tests of a
// full disk; unmounted when the object goes. Mounting needs root: without it `mounted` is false.
class SmallDisk {
public:
    explicit SmallDisk(std::size_t bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::filesystem::path& path() const { return folder_.path(); }

private:
    TemporaryFolder folder_;
    bool mounted_ = false;
};

}  // namespace quorvel::testing

// Skips the test where no small disk can be mounted (not root).
#define QUORVEL_REQUIRE_SMALL_DISK(disk) \
    if (!(disk).mounted()) GTEST_SKIP() << "mounting a small tmpfs needs root"
