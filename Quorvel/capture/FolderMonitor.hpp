#pragma once

#include <QObject>

#include <filesystem>
#include <memory>

class QSocketNotifier;

namespace quorvel {

// Tells when entries appear in, leave or move within one folder (inotify, read on the thread that
// made the monitor). Watches nothing when the folder cannot be watched.
class FolderMonitor : public QObject {
    Q_OBJECT
public:
    explicit FolderMonitor(const std::filesystem::path& folder, QObject* parent = nullptr);
    ~FolderMonitor() override;

    bool isWatching() const { return notifier_ != nullptr; }

signals:
    // Once for each batch of changes that the kernel has queued since the last one.
    void changed();

private:
    void readEvents();

    int descriptor_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace quorvel
