#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "QuorvelKit/library/Date.hpp"

class QTimer;

namespace quorvel {

class FolderMonitor;
class InboxListing;

// Watches the folder that the companion phone app fills with its recordings ("Quorvel" at the top
// of iCloud Drive, which a sync client keeps under the home folder): a file that has stopped
// changing is handed to the importer with the date in its name, then moved into "Imported on Mac".
// Lives on the GUI thread; every call and every signal is there.
class ICloudInboxWatcher : public QObject {
    Q_OBJECT
    Q_PROPERTY(StatusCase statusCase READ statusCase NOTIFY statusChanged)
    Q_PROPERTY(QString importingFileName READ importingFileName NOTIFY statusChanged)
    Q_PROPERTY(QDateTime lastImport READ lastImportDateTime NOTIFY lastImportChanged)

public:
    enum class StatusCase { importing, off, iCloudDriveUnavailable, watching };
    Q_ENUM(StatusCase)

    struct Status {
        StatusCase state = StatusCase::off;
        std::string fileName;  // the file being imported; empty in the other states
        bool operator==(const Status&) const = default;
    };

    // Imports one file and calls `done` exactly once, on the GUI thread, with true when the import
    // made at least one meeting. A failure has been shown to the user by then.
    using Importer = std::function<void(const std::filesystem::path& file, std::optional<Date> recordedAt,
                                        std::function<void(bool imported)> done)>;

    struct Environment {
        std::filesystem::path homeFolder;  // empty: the user's home folder
        std::function<Date()> now = &Date::now;
        std::chrono::milliseconds scanInterval{15000};
        std::chrono::milliseconds eventDelay{2000};  // from a change in the folder to its scan
    };

    explicit ICloudInboxWatcher(Importer importer, QObject* parent = nullptr);
    ICloudInboxWatcher(Importer importer, Environment environment, QObject* parent = nullptr);
    ~ICloudInboxWatcher() override;

    // Starts watching when iCloud Drive's folder exists (else the status says it is unavailable and
    // a later call looks again); does nothing while running.
    void start();
    // Ends watching; an import under way finishes, but nothing after it runs.
    void stop();
    // One pass over the inbox now; the timer and the folder's changes call it as well.
    void scan();

    const Status& status() const { return status_; }
    std::optional<Date> lastImport() const { return lastImport_; }
    bool isRunning() const { return timer_ != nullptr; }
    bool isMonitoringFolder() const;

    std::filesystem::path iCloudDriveFolder() const;
    std::filesystem::path inboxFolder() const;
    std::filesystem::path archiveFolder() const;

    StatusCase statusCase() const { return status_.state; }
    QString importingFileName() const { return QString::fromStdString(status_.fileName); }
    QDateTime lastImportDateTime() const;

signals:
    void statusChanged();
    void lastImportChanged();

private:
    struct Scan;
    // A file that was imported but could not be moved away: while it is unchanged, it is only
    // moved again, never imported again.
    struct Unarchived {
        std::int64_t size;
        Date modified;
    };

    void setStatus(Status status);
    void continueScan(const std::shared_ptr<Scan>& scan);
    // True when the import finished before the importer returned, so the scan may go straight on.
    bool importEntry(const std::shared_ptr<Scan>& scan, const std::string& name, std::int64_t size, Date modified);
    void finishImport(const std::string& name, std::int64_t size, Date modified, bool imported);
    bool mayGoOn(const Scan& scan) const;
    bool archive(const std::string& name);

    Importer importer_;
    Environment environment_;
    Status status_;
    std::optional<Date> lastImport_;
    std::unique_ptr<QTimer> timer_;
    std::unique_ptr<FolderMonitor> monitor_;
    std::uint64_t run_ = 0;  // counts starts, so a scan of an earlier run ends after a stop
    std::unordered_set<std::string> inFlight_;
    std::unordered_map<std::string, std::int64_t> seenSizes_;
    std::unordered_map<std::string, Unarchived> unarchived_;
};

}  // namespace quorvel
