#include "support/Ext4Image.hpp"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace quorvel::testing {

namespace {

constexpr unsigned loopMajor = 7;
// Other tests take loop devices at the same time: a free one may be gone before it is ours.
constexpr int attachAttempts = 8;

// A free loop device with the image on it, or an empty name.
std::string attach(const std::filesystem::path& image) {
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) return {};
    std::string attached;
    for (int attempt = 0; attempt < attachAttempts && attached.empty(); ++attempt) {
        const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
        if (number < 0) break;
        const std::string device = "/dev/loop" + std::to_string(number);
        // A container may have the control device without the devices' nodes.
        ::mknod(device.c_str(), S_IFBLK | 0660, makedev(loopMajor, unsigned(number)));
        const int loop = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
        const int file = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
        if (loop >= 0 && file >= 0 && ::ioctl(loop, LOOP_SET_FD, file) == 0) attached = device;
        if (file >= 0) ::close(file);
        if (loop >= 0) ::close(loop);
    }
    ::close(control);
    return attached;
}

void detach(const std::string& device) {
    const int loop = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
    if (loop < 0) return;
    ::ioctl(loop, LOOP_CLR_FD, 0);
    ::close(loop);
}

}  // namespace

Ext4Image::Ext4Image(std::size_t bytes) : image_(folder_.path() / "disk.img"), mountPoint_(folder_.path() / "disk") {
    std::filesystem::create_directories(mountPoint_);
    if (::geteuid() != 0) return;
    std::ofstream(image_).close();
    std::filesystem::resize_file(image_, bytes);
    const std::string make = "PATH=\"$PATH:/usr/sbin:/sbin\" mkfs.ext4 -q -F '" + image_.string() + "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) return;
    device_ = attach(image_);
    attached_ = !device_.empty();
    if (attached_) mounted_ = mount();
}

Ext4Image::~Ext4Image() {
    // Lazily: a file a failed test left open must not keep the mount.
    if (mounted_) ::umount2(mountPoint_.c_str(), MNT_DETACH);
    if (attached_) detach(device_);
}

bool Ext4Image::mount() {
    return ::mount(device_.c_str(), mountPoint_.c_str(), "ext4", MS_NOSUID | MS_NODEV, "errors=remount-ro") == 0;
}

bool Ext4Image::fail() {
    const auto trigger =
        std::filesystem::path("/sys/fs/ext4") / std::filesystem::path(device_).filename() / "trigger_fs_error";
    std::ofstream(trigger) << "a disk error raised by a test";
    // Read-only now, as the mount's options say ("emergency_ro" where the mount itself stays "rw").
    std::ifstream mounts("/proc/mounts");
    for (std::string device, point, type, options; mounts >> device >> point >> type >> options;) {
        mounts.ignore(1 << 12, '\n');
        if (point != mountPoint_.string()) continue;
        for (std::string option; !options.empty();) {
            const auto comma = options.find(',');
            option = options.substr(0, comma);
            options.erase(0, comma == std::string::npos ? options.size() : comma + 1);
            if (option == "ro" || option == "emergency_ro") return true;
        }
    }
    return false;
}

bool Ext4Image::remount() {
    if (!mounted_) return false;
    mounted_ = ::umount(mountPoint_.c_str()) != 0;
    if (mounted_) return false;
    mounted_ = mount();
    return mounted_;
}

}  // namespace quorvel::testing
