// Preloaded into the program, this is a file system without locks (NFS without its lock service):
// every flock fails as it does there.
#include <cerrno>

// Seen by the program: the build hides what it does not export by name.
extern "C" __attribute__((visibility("default"))) int flock(int, int) noexcept {
    errno = ENOLCK;
    return -1;
}
