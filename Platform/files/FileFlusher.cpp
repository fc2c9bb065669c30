#include "Platform/files/FileFlusher.hpp"

#include <unistd.h>

#include <cerrno>

#include "Platform/files/FolderFlush.hpp"

namespace quorvel::platform {

FileFlusher::FileFlusher(int descriptor, std::filesystem::path path, std::chrono::milliseconds interval)
    : descriptor_(descriptor), path_(std::move(path)), interval_(interval), thread_([this] { run(); }) {}

FileFlusher::~FileFlusher() {
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

std::error_code FileFlusher::takeFailure() {
    const int error = failure_.exchange(0);
    return error ? std::error_code(error, std::generic_category()) : std::error_code();
}

void FileFlusher::run() {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, interval_, [this] { return stopping_; })) {
        lock.unlock();
        flush();
        lock.lock();
    }
}

void FileFlusher::flush() {
    if (::fdatasync(descriptor_) != 0) {
        failure_ = errno;
        return;
    }
    if (foldersFlushed_) return;
    foldersFlushed_ = true;
    flushFolder(path_.parent_path());
    flushFolder(path_.parent_path().parent_path());
}

}  // namespace quorvel::platform
