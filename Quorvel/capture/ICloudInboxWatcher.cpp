/*
 * Scans an inbox folder, hands recordings that have settled to the importer and moves the imported
 * ones to an archive. Passes are started by a repeating timer, by folder changes after a delay,
 * and once after a start. A pass walks its listing until an import doesn't finish inline; that
 * import's callback later resumes the same pass. Passes can overlap, so they share the names in
 * flight, the sizes last seen and the files still to be archived. A run number, raised by each
 * successful start, ends passes left from an earlier run.
 */
#include "Quorvel/capture/ICloudInboxWatcher.hpp"

#include <QDir>
#include <QPointer>
#include <QTimer>

#include <cmath>
#include <system_error>
#include <utility>

#include <unicode/timezone.h>

#include "Quorvel/capture/FileMove.hpp"
#include "Quorvel/capture/FolderMonitor.hpp"
#include "Quorvel/capture/InboxListing.hpp"
#include "QuorvelKit/text/RecordingNaming.hpp"
#include "QuorvelKit/library/Unicode.hpp"

namespace quorvel {

namespace {

// A stable file is imported only once this long has passed since its last change.
constexpr double minimumAge = 3.0;

bool hasSupportedExtension(const std::string& name) {
    const std::string extension = std::filesystem::path(name).extension().string();
    // The extension includes its dot, so one character is a bare dot and none is no extension.
    if (extension.size() < 2) return false;
    return RecordingNaming::supportedExtensions().count(Unicode::lowercased(extension.substr(1))) != 0;
}

// A date in the name is read in ICU's default time zone as it stands at the call.
std::optional<Date> recordingDate(const std::string& name) {
    const std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
    return RecordingNaming::date(name, *zone);
}

}  // namespace

// One pass over the inbox, which may wait for imports part-way.
struct ICloudInboxWatcher::Scan {
    Scan(const std::filesystem::path& folder, std::uint64_t run) : listing(folder), run(run) {}
    InboxListing listing;
    // The watcher's run number when the pass began, which mayGoOn compares with the current one.
    std::uint64_t run;
    bool importerRunning = false;  // inside the importer's call
    bool finishedInline = false;   // `done` came before the importer returned
};

ICloudInboxWatcher::ICloudInboxWatcher(Importer importer, QObject* parent)
    : ICloudInboxWatcher(std::move(importer), Environment{}, parent) {}

ICloudInboxWatcher::ICloudInboxWatcher(Importer importer, Environment environment, QObject* parent)
    : QObject(parent), importer_(std::move(importer)), environment_(std::move(environment)) {
    if (environment_.homeFolder.empty()) environment_.homeFolder = QDir::homePath().toStdString();
}

ICloudInboxWatcher::~ICloudInboxWatcher() = default;

std::filesystem::path ICloudInboxWatcher::iCloudDriveFolder() const {
    return environment_.homeFolder / "Library" / "Mobile Documents" / "com~apple~CloudDocs";
}

std::filesystem::path ICloudInboxWatcher::inboxFolder() const {
    return iCloudDriveFolder() / RecordingNaming::folderName;
}

std::filesystem::path ICloudInboxWatcher::archiveFolder() const {
    return inboxFolder() / RecordingNaming::importedFolderName;
}

bool ICloudInboxWatcher::isMonitoringFolder() const { return monitor_ && monitor_->isWatching(); }

QDateTime ICloudInboxWatcher::lastImportDateTime() const {
    if (!lastImport_) return {};
    // Rounds to the nearest millisecond: 12.3456 s becomes 12346.
    return QDateTime::fromMSecsSinceEpoch(std::llround(lastImport_->secondsSince1970() * 1000), Qt::UTC);
}

void ICloudInboxWatcher::setStatus(Status status) {
    if (status == status_) return;
    status_ = std::move(status);
    emit statusChanged();
}

void ICloudInboxWatcher::start() {
    // The timer doubles as the running flag, so it is made only after the drive's folder has been
    // found.
    if (timer_) return;
    std::error_code error;
    // A link to a synced folder elsewhere counts, so this follows links.
    if (!std::filesystem::exists(iCloudDriveFolder(), error)) {
        setStatus({StatusCase::iCloudDriveUnavailable, {}});
        return;
    }
    // An error isn't reported here: without the folder each pass ends at once, because its listing
    // isn't open.
    std::filesystem::create_directories(inboxFolder(), error);
    ++run_;
    setStatus({StatusCase::watching, {}});

    timer_ = std::make_unique<QTimer>();
    timer_->setInterval(environment_.scanInterval);
    connect(timer_.get(), &QTimer::timeout, this, &ICloudInboxWatcher::scan);
    timer_->start();

    monitor_ = std::make_unique<FolderMonitor>(inboxFolder());
    // Every change gets its own scan a little later, when a copy into the folder has had time to
    // get going; the timer's context ends it with the watcher.
    connect(monitor_.get(), &FolderMonitor::changed, this,
            [this] { QTimer::singleShot(environment_.eventDelay, this, &ICloudInboxWatcher::scan); });

    // Runs from the event loop, so the importer is never called from inside start.
    QTimer::singleShot(0, this, &ICloudInboxWatcher::scan);
}

void ICloudInboxWatcher::stop() {
    // With the timer gone isRunning is false, which keeps a pass that waits for an import from
    // resuming. The sizes seen and the files still to be archived are kept for a later start.
    timer_.reset();
    monitor_.reset();
    setStatus({StatusCase::off, {}});
}

void ICloudInboxWatcher::scan() {
    // Delayed scans set up before a stop still fire; they end here.
    if (status_.state == StatusCase::off || status_.state == StatusCase::iCloudDriveUnavailable) return;
    // Shared, because the import's callback must keep the pass alive after this call has returned.
    auto pass = std::make_shared<Scan>(inboxFolder(), run_);
    if (!pass->listing.isOpen()) return;
    continueScan(pass);
}

bool ICloudInboxWatcher::mayGoOn(const Scan& scan) const { return isRunning() && scan.run == run_; }

void ICloudInboxWatcher::continueScan(const std::shared_ptr<Scan>& scan) {
    while (const auto name = scan->listing.next()) {
        // Hidden entries, the placeholders of files not yet downloaded among them: nothing here can
        // ask for a download, so they wait until the sync client puts the file itself in place.
        if (name->front() == '.') continue;
        // Also skips folders such as the archive.
        if (!hasSupportedExtension(*name)) continue;
        // An overlapping pass may have handed this file to the importer already.
        if (inFlight_.count(*name) != 0) continue;
        const auto entry = scan->listing.status(*name);
        if (!entry || !entry->isRegularFile) continue;

        if (const auto found = unarchived_.find(*name); found != unarchived_.end()) {
            if (found->second.size == entry->size && found->second.modified == entry->modified) {
                // The import succeeded earlier and only the move failed, so only the move is tried
                // again.
                if (archive(*name)) unarchived_.erase(*name);
                continue;
            }
            unarchived_.erase(found);  // another file under the same name
        }

        const auto seen = seenSizes_.find(*name);
        // Takes two sightings with the same nonzero size. Sizes 0, 500, 500 make the file stable
        // at the third; an empty file never is.
        const bool stable = seen != seenSizes_.end() && entry->size != 0 && seen->second == entry->size;
        if (!stable) {
            seenSizes_[*name] = entry->size;
            continue;
        }
        // Too young a file keeps its recorded size, so a later pass needs only the age: changed 2
        // s ago it waits, 3 s ago it goes on.
        if (environment_.now().secondsSince(entry->modified) < minimumAge) continue;

        // On false the import is still running, and its callback takes this pass further.
        if (!importEntry(scan, *name, entry->size, entry->modified)) return;
        // An import that finished inline may have led to a stop, or to a stop and a new start.
        if (!mayGoOn(*scan)) return;
    }
}

bool ICloudInboxWatcher::importEntry(const std::shared_ptr<Scan>& scan, const std::string& name, std::int64_t size,
                                     Date modified) {
    // Must come before the importer's call, during which another pass could otherwise pick up the
    // same file.
    inFlight_.insert(name);
    setStatus({StatusCase::importing, name});
    // Lives on the heap because std::function can be copied: all copies of the callback share one
    // flag, so a second answer does nothing.
    auto answered = std::make_shared<bool>(false);
    // The QPointer turns null when the watcher is destroyed, so a late answer is dropped.
    auto done = [watcher = QPointer(this), scan, name, size, modified, answered](bool imported) {
        if (*answered || !watcher) return;
        *answered = true;
        watcher->finishImport(name, size, modified, imported);
        // During the importer's call the loop in continueScan is still on the stack and goes on by
        // itself; resuming here would nest one level deeper for each file.
        if (scan->importerRunning) {
            scan->finishedInline = true;
        } else if (watcher->mayGoOn(*scan)) {
            watcher->continueScan(scan);
        }
    };
    scan->importerRunning = true;
    scan->finishedInline = false;
    importer_(inboxFolder() / name, recordingDate(name), std::move(done));
    scan->importerRunning = false;
    return scan->finishedInline;
}

void ICloudInboxWatcher::finishImport(const std::string& name, std::int64_t size, Date modified, bool imported) {
    if (imported) {
        // Keeps the size and time from the scan, so a later file under the same name is told apart
        // and imported.
        if (!archive(name)) unarchived_[name] = {size, modified};
        const Date now = environment_.now();
        if (lastImport_ != now) {
            lastImport_ = now;
            emit lastImportChanged();
        }
    }
    // A file left behind by a failed import has to settle anew: the next pass records its size,
    // and a pass after that may try it again.
    seenSizes_.erase(name);
    inFlight_.erase(name);
    // A stop while the import ran leaves the watcher off.
    if (isRunning()) setStatus({StatusCase::watching, {}});
}

bool ICloudInboxWatcher::archive(const std::string& name) {
    std::error_code error;
    std::filesystem::create_directories(archiveFolder(), error);
    auto destination = archiveFolder() / name;
    // Looks at the entry itself, so even a link that leads nowhere counts as a taken name.
    if (std::filesystem::exists(std::filesystem::symlink_status(destination, error))) {
        const std::filesystem::path path(name);
        const auto seconds = static_cast<long long>(std::floor(environment_.now().secondsSince1970()));
        // With "Memo.m4a" taken, a move at 1700000000.9 goes to "Memo 1700000000.m4a". If that is
        // taken too, the move fails and the file stays in the inbox.
        destination =
            archiveFolder() / (path.stem().string() + " " + std::to_string(seconds) + path.extension().string());
    }
    return FileMove::moveWithoutReplacing(inboxFolder() / name, destination);
}

}  // namespace quorvel
