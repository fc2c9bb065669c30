/*
 * Turns inotify events on one folder into a single signal without details: the notifier fires when
 * the descriptor has data, and the handler empties the queue before it emits. If either inotify
 * call fails, no notifier is made, and its absence is what marks the monitor as not watching.
 */
#include "Quorvel/capture/FolderMonitor.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace quorvel {

FolderMonitor::FolderMonitor(const std::filesystem::path& folder, QObject* parent) : QObject(parent) {
    // Non-blocking, so that the draining loop ends at an empty queue instead of hanging the
    // thread.
    descriptor_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (descriptor_ < 0) return;
    constexpr std::uint32_t events = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;
    if (inotify_add_watch(descriptor_, folder.c_str(), events) < 0) {
        close(descriptor_);
        descriptor_ = -1;
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(descriptor_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &FolderMonitor::readEvents);
}

FolderMonitor::~FolderMonitor() {
    // The notifier must go before the descriptor it listens on is closed.
    notifier_.reset();
    if (descriptor_ >= 0) close(descriptor_);
}

void FolderMonitor::readEvents() {
    // The events' contents don't matter, only that something changed: drain them all.
    alignas(inotify_event) char buffer[4096];
    while (read(descriptor_, buffer, sizeof buffer) > 0) {
    }
    emit changed();
}

}  // namespace quorvel
