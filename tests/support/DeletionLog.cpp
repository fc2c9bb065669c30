/*
 * Watches one folder through inotify; each names() call drains the queued deletions into a list
 * that keeps growing while the object lives.
 */
#include "support/DeletionLog.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <stdexcept>

namespace quorvel::testing {

DeletionLog::DeletionLog(const std::filesystem::path& folder) : descriptor_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (descriptor_ < 0 || ::inotify_add_watch(descriptor_, folder.c_str(), IN_DELETE) < 0)
        throw std::runtime_error("cannot watch " + folder.string());
}

DeletionLog::~DeletionLog() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

const std::vector<std::string>& DeletionLog::names() {
    alignas(inotify_event) std::array<char, 4096> buffer;
    for (;;) {
        const ssize_t read = ::read(descriptor_, buffer.data(), buffer.size());
        // The descriptor is non-blocking, so an empty queue ends the loop instead of waiting for
        // another deletion.
        if (read <= 0) break;
        for (ssize_t at = 0; at < read;) {
            inotify_event event;
            std::memcpy(&event, buffer.data() + at, sizeof event);
            if ((event.mask & IN_DELETE) && event.len > 0) names_.emplace_back(buffer.data() + at + sizeof event);
            // Records vary in length: a 16-byte header with a null-padded name of len 16 moves on
            // by 32.
            at += ssize_t(sizeof event + event.len);
        }
    }
    return names_;
}

}  // namespace quorvel::testing
