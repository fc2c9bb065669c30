#include "Platform/files/PartialFile.hpp"
#include "Quorvel/app/AppModel.hpp"
#include "Quorvel/app/FileCreationDate.hpp"
#include "Quorvel/app/FilePath.hpp"
#include "Quorvel/capture/AudioImporter.hpp"
#include "Quorvel/capture/ImportError.hpp"
#include "Quorvel/speech/ErrorText.hpp"
#include "QuorvelKit/library/Unicode.hpp"
#include "QuorvelKit/text/RecordingNaming.hpp"

namespace quorvel {
namespace {

// An in-memory library forgets its meetings when the program ends: their copy goes under a
// temporary name, which the next start removes, instead of staying with nothing referring to it.
std::string keptForThisRunOnly(const std::filesystem::path& libraryFolder, const std::string& audioPath) {
    const auto stored = libraryFolder / audioPath;
    const auto temporary = platform::PartialFile::temporaryPath(stored);
    std::error_code error;
    std::filesystem::rename(stored, temporary, error);
    if (error) return audioPath;
    return std::string(LibraryFolders::audioFolderName) + "/" + temporary.filename().string();
}

// What the worker hands back for one file.
struct ImportOutcome {
    std::optional<ImportedAudio> audio;
    std::shared_ptr<PendingImport> pending;  // until the meeting is stored
    std::string failure;
    bool incomplete = false;  // still being written, or short of what it says
    std::optional<Date> created;
};

}  // namespace

// One call of the import loop: its files, one at a time, and what came of them.
struct AppModel::ImportRun {
    std::vector<std::filesystem::path> files;
    std::vector<Uuid> ids;  // of the meetings the files are to become
    MeetingSource source{};
    std::optional<Date> date;
    bool select = false;
    bool queued = false;  // its files wait in the import queue until their meetings are stored
    std::function<void(std::vector<Uuid>)> done;
    std::size_t next = 0;
    std::vector<Uuid> made;
    std::vector<std::string> failures;
    std::vector<Uuid> failed;  // in the queue until the failures have been told
};

Meeting AppModel::newMeeting(const Uuid& id, std::string title, Date date, double duration, MeetingSource source,
                             std::string audioFile, std::optional<std::string> originalFileName, Date now) {
    Meeting meeting;
    meeting.id = id;
    meeting.title = std::move(title);
    meeting.date = date;
    meeting.duration = duration;
    meeting.source = source;
    meeting.audioFile = std::move(audioFile);
    meeting.originalFileName = std::move(originalFileName);
    meeting.status = ProcessingStatus::queued;
    meeting.createdAt = now;
    meeting.updatedAt = now;
    return meeting;
}

std::string AppModel::importFailureTitle(std::size_t failures) {
    return failures == 1 ? importFailedTitle : "Couldn't import " + std::to_string(failures) + " files";
}

void AppModel::importFiles(const std::vector<std::filesystem::path>& files, MeetingSource source,
                           std::optional<Date> date, bool select, std::function<void(std::vector<Uuid>)> done) {
    auto run = std::make_shared<ImportRun>();
    run->files = files;
    run->source = source;
    run->date = date;
    run->select = select;
    run->done = std::move(done);
    std::vector<ImportQueue::Entry> entries;
    for (const auto& file : files) {
        run->ids.push_back(Uuid::random());
        entries.push_back({run->ids.back(), source, file});
    }
    // The phone's inbox keeps its files until they are imported: they need no queue of their own.
    if (source != MeetingSource::iphone) {
        importQueue_->add(entries);
        run->queued = true;
    }
    importNext(run);
}

void AppModel::resumeImports() {
    const auto left = importQueue_->takeUp([this](const Uuid& id) {
        try {
            return store_->meeting(id).has_value();
        } catch (const std::exception&) {
            return false;  // imported once more rather than lost
        }
    });
    // In the order they were handed over, a run for each stretch of one source; none is opened.
    for (std::size_t first = 0; first < left.size();) {
        auto run = std::make_shared<ImportRun>();
        run->source = left[first].source;
        run->queued = true;
        for (; first < left.size() && left[first].source == run->source; ++first) {
            run->files.push_back(left[first].file);
            run->ids.push_back(left[first].id);
        }
        importNext(run);
    }
}

void AppModel::importNext(const std::shared_ptr<ImportRun>& run) {
    // At the end the files not begun yet stay in the import queue for the next start.
    if (run->next == run->files.size() || shuttingDown_) return finishImport(run);
    const auto file = run->files[run->next];
    const auto id = run->ids[run->next];
    // The inbox hands over only files that two of its scans found unchanged: one that is still written, or
    // holds less than it says, is left for a later scan.
    auto patience = run->source == MeetingSource::iphone
                        ? AudioImporter::Patience{.settle = {}, .quiet = {}, .limit = {}, .stop = {}}
                        : importPatience_;
    patience.stop = importStop_.get_token();
    setImportsInProgress(importsInProgress_ + 1);
    runInBackground(
        [file, id, library = folders_.libraryFolder(), patience] {
            ImportOutcome outcome;
            try {
                outcome.pending = AudioImporter::beginImport(file, id, library);
                outcome.audio = AudioImporter::importFile(file, id, library, patience);
                outcome.created = fileCreationDate(file);
            } catch (...) {
                outcome.pending.reset();
                outcome.failure = errorText(std::current_exception());
                outcome.incomplete = ImportError::isIncomplete(std::current_exception());
            }
            return outcome;
        },
        [this, run, file, id](ImportOutcome outcome) {
            if (!outcome.audio) {
                // An inbox file still arriving is left for a later scan, without a word.
                if (!(outcome.incomplete && run->source == MeetingSource::iphone))
                    run->failures.push_back(outcome.failure);
                run->failed.push_back(id);
            } else {
                const Date date = run->date                                ? *run->date
                                  : run->source == MeetingSource::imported ? outcome.created.value_or(now())
                                                                           : now();
                // A name that is not UTF-8 is shown with U+FFFD where its bytes make no character.
                const auto name = Unicode::sanitized(file.filename().string());
                std::string title = run->source == MeetingSource::iphone
                                        ? RecordingNaming::defaultTitle(date, MeetingSource::iphone)
                                    : run->source == MeetingSource::sample ? std::string(sampleTitle)
                                                                           : RecordingNaming::importedTitle(name);
                const auto audioPath = startupError_
                                           ? keptForThisRunOnly(folders_.libraryFolder(), outcome.audio->audioPath)
                                           : outcome.audio->audioPath;
                bool stored = false;
                try {
                    store_->insert(newMeeting(id, std::move(title), date, outcome.audio->duration, run->source,
                                              audioPath, name, now()));
                    stored = true;
                } catch (const std::exception& error) {
                    run->failures.push_back(error.what());
                    run->failed.push_back(id);
                    // No meeting refers to the copy (a full disk, most likely): it goes with the import.
                    std::error_code ignored;
                    std::filesystem::remove(folders_.libraryFolder() / audioPath, ignored);
                }
                if (stored) {
                    run->made.push_back(id);
                    if (run->queued) importQueue_->remove({id});
                    // At the end the queued meeting waits for the next start.
                    if (!shuttingDown_) processor_->enqueue(id);
                }
            }
            setImportsInProgress(importsInProgress_ - 1);
            ++run->next;
            importNext(run);
        },
        1);
}

void AppModel::finishImport(const std::shared_ptr<ImportRun>& run) {
    // At the program's end nobody sees the window, and the speech engine has stopped: the meetings are
    // stored but not opened, and the files that failed stay queued, so that the next start tries them again
    // and tells what becomes of them.
    if (shuttingDown_) {
        if (run->done) run->done(run->made);
        return;
    }
    reloadLibrary();
    if (run->select && run->made.size() == 1) {
        showAllMeetingsIfOnAScreen();
        open(run->made.front());
    }
    if (!run->failures.empty()) {
        std::string message;
        for (const auto& failure : run->failures) message += (message.empty() ? "" : "\n") + failure;
        showAlert(importFailureTitle(run->failures.size()), message);
    }
    if (run->queued) importQueue_->remove(run->failed);
    if (run->done) run->done(run->made);
}

void AppModel::importFromInbox(const std::filesystem::path& file, std::optional<Date> date,
                               std::function<void(bool)> done) {
    importFiles({file}, MeetingSource::iphone, date, false,
                [done = std::move(done)](const std::vector<Uuid>& made) { done(!made.empty()); });
}

void AppModel::presentImportPanel() {
    const auto files = desktop_->chooseFilesToImport();
    if (files.empty()) return;
    importFiles(files, MeetingSource::imported, std::nullopt, true);
}

void AppModel::importSample(std::function<void(std::optional<Uuid>)> done) {
    if (!sample_) {
        showAlert(sampleMissingTitle, sampleMissingMessage);
        if (done) done(std::nullopt);
        return;
    }
    importFiles({*sample_}, MeetingSource::sample, std::nullopt, true,
                [done = std::move(done)](const std::vector<Uuid>& made) {
                    if (done) done(made.empty() ? std::nullopt : std::optional<Uuid>(made.front()));
                });
}

bool AppModel::handleDrop(const QList<QUrl>& urls) {
    // A dropped web address is never fetched: only files on this computer are taken.
    std::vector<std::filesystem::path> files;
    for (const auto& url : urls)
        if (auto file = FilePath::fromUrl(url)) files.push_back(std::move(*file));
    return handleDrop(files);
}

bool AppModel::handleDrop(const std::vector<std::filesystem::path>& files) {
    std::vector<std::filesystem::path> kept;
    for (const auto& file : files)
        if (AudioImporter::isSupported(file)) kept.push_back(file);
    if (kept.empty()) {
        showAlert(cannotDropTitle, cannotDropMessage);
        return false;
    }
    QMetaObject::invokeMethod(
        this, [this, kept] { importFiles(kept, MeetingSource::imported, std::nullopt, true); }, Qt::QueuedConnection);
    return true;
}

bool AppModel::recordingFinished(const std::filesystem::path& file, Date startedAt, double duration, const Uuid& id) {
    try {
        store_->insert(newMeeting(id, RecordingNaming::defaultTitle(startedAt, MeetingSource::recorded), startedAt,
                                  duration, MeetingSource::recorded,
                                  std::string(LibraryFolders::audioFolderName) + "/" + file.filename().string(),
                                  std::nullopt, now()));
    } catch (const std::exception&) {
        showAlert(recordingTitle,
                  "The recording was saved to " + file.string() + " but couldn't be added to the library.");
        return false;
    }
    processor_->enqueue(id);
    reloadLibrary();
    showAllMeetingsIfOnAScreen();
    open(id);
    return !startupError_;
}

void AppModel::recordingFailed(const std::string& message) { showAlert(recordingTitle, message); }

}  // namespace quorvel
