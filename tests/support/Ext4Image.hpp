#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/TemporaryFolder.hpp"

namespace quorvel::testing {

// A small ext4 file system in an image file, on a loop device, mounted with errors=remount-ro on a
// fresh temporary folder: a disk that can be made to fail as a failing USB disk does. Unmounted and
// detached when the object goes. Needs root and loop devices: without them `mounted` is false.
class Ext4Image {
public:
    explicit Ext4Image(std::size_t bytes);
    ~Ext4Image();
    Ext4Image(const Ext4Image&) = delete;
    Ext4Image& operator=(const Ext4Image&) = delete;

    bool mounted() const { return mounted_; }
    const std::filesystem::path& path() const { return mountPoint_; }

    // An error as the disk's driver reports one: the file system turns read-only at once, and what
    // was not on the disk yet never gets there. False when the error could not be raised.
    bool fail();
    // Unmounted and mounted again, as at the next start after the disk came back: what is there now
    // is what was on the disk. False when it could not be mounted again.
    bool remount();

private:
    bool mount();

    TemporaryFolder folder_;
    std::filesystem::path image_;
    std::filesystem::path mountPoint_;
    std::string device_;  // "/dev/loopN"
    bool attached_ = false;
    bool mounted_ = false;
};

}  // namespace quorvel::testing

// Skips the test where no ext4 image can be mounted (not root, no loop devices).
#define QUORVEL_REQUIRE_EXT4_IMAGE(image) \
    if (!(image).mounted()) GTEST_SKIP() << "mounting an ext4 image needs root and loop devices"
