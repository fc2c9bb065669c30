#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <unicode/timezone.h>

#include "Platform/audio/AudioCaptureSession.hpp"
#include "Platform/audio/CaptureFiles.hpp"
#include "Platform/tasks/ReminderStore.hpp"
#include "Quorvel/app/APIKeyStore.hpp"
#include "Quorvel/app/AppAlert.hpp"
#include "Quorvel/app/AppSettings.hpp"
#include "Quorvel/app/DateFilter.hpp"
#include "Quorvel/app/DesktopServices.hpp"
#include "Quorvel/app/ImportQueue.hpp"
#include "Quorvel/app/LibraryFolders.hpp"
#include "Quorvel/app/RemindersExporter.hpp"
#include "Quorvel/app/SidebarItem.hpp"
#include "Quorvel/capture/AudioImporter.hpp"
#include "Quorvel/capture/ICloudInboxWatcher.hpp"
#include "Quorvel/capture/MicrophonePermission.hpp"
#include "Quorvel/capture/PlaybackController.hpp"
#include "Quorvel/capture/RecordingController.hpp"
#include "Quorvel/speech/MeetingProcessor.hpp"
#include "Quorvel/speech/SerialExecutor.hpp"
#include "Quorvel/speech/SpeechEngine.hpp"
#include "Quorvel/speech/SpeechModels.hpp"
#include "QuorvelKit/library/Meeting.hpp"
#include "QuorvelKit/library/MeetingStore.hpp"
#include "QuorvelKit/search/AskAnswer.hpp"
#include "QuorvelKit/search/SearchEngine.hpp"
#include "QuorvelKit/search/SearchFilter.hpp"
#include "QuorvelKit/search/SearchHit.hpp"
#include "QuorvelKit/search/TextEmbedder.hpp"
#include "QuorvelKit/text/InsightsService.hpp"

namespace quorvel {

// The one model of the application: it owns every service, holds the state that all windows share and
// carries out the user's operations. Lives on the GUI thread; every call, property and signal is there.
// Observers hear only of real changes, except for `alert`, which notifies on every assignment.
class AppModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(qint64 libraryRevision READ libraryRevision NOTIFY libraryRevisionChanged)
    Q_PROPERTY(
        QString sidebarSelection READ sidebarSelectionName WRITE setSidebarSelectionName NOTIFY sidebarSelectionChanged)
    Q_PROPERTY(QString selectedMeetingID READ selectedMeetingIDText WRITE setSelectedMeetingIDText NOTIFY
                   selectedMeetingIDChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(bool isSearching READ isSearching NOTIFY isSearchingChanged)
    Q_PROPERTY(QString dateFilter READ dateFilterName WRITE setDateFilterName NOTIFY dateFilterChanged)
    Q_PROPERTY(bool onlyWithOpenActions READ onlyWithOpenActions WRITE setOnlyWithOpenActions NOTIFY
                   onlyWithOpenActionsChanged)
    Q_PROPERTY(bool isAsking READ isAsking NOTIFY isAskingChanged)
    Q_PROPERTY(QString askDraft READ askDraft WRITE setAskDraft NOTIFY askDraftChanged)
    Q_PROPERTY(QString alertTitle READ alertTitle NOTIFY alertChanged)
    Q_PROPERTY(QString alertMessage READ alertMessage NOTIFY alertChanged)
    Q_PROPERTY(bool showWelcome READ showWelcome WRITE setShowWelcome NOTIFY showWelcomeChanged)
    Q_PROPERTY(bool isDropTargeted READ isDropTargeted WRITE setDropTargeted NOTIFY isDropTargetedChanged)
    Q_PROPERTY(qint64 importsInProgress READ importsInProgress NOTIFY importsInProgressChanged)
    Q_PROPERTY(QString startupError READ startupErrorText NOTIFY startupErrorChanged)
    Q_PROPERTY(bool hasSample READ hasSample CONSTANT)
    Q_PROPERTY(quorvel::AppSettings* settings READ settings CONSTANT)
    Q_PROPERTY(quorvel::SpeechModels* speech READ speech CONSTANT)
    Q_PROPERTY(quorvel::RecordingController* recorder READ recorder CONSTANT)
    Q_PROPERTY(quorvel::PlaybackController* player READ player CONSTANT)
    Q_PROPERTY(quorvel::ICloudInboxWatcher* inbox READ inbox CONSTANT)

public:
    // The seams of the model; an empty field means the real service of this process.
    struct Services {
        std::optional<bool> isTesting;
        std::shared_ptr<MicrophonePermission> microphone;
        platform::AudioCaptureSession::Options recording;
        std::optional<LibraryFolders> folders;
        std::optional<std::filesystem::path> defaultsFile;
        std::shared_ptr<const APIKeyStore> keys;
        std::unique_ptr<platform::ReminderStore> reminderStore;
        PlaybackController::PlayerFactory makePlayer;
        std::shared_ptr<DesktopServices> desktop;
        std::shared_ptr<const TextEmbedder> embedder;
        std::shared_ptr<const icu::TimeZone> timeZone;  // the user's zone, for dates the model works out
        std::function<Date()> now;
        std::chrono::milliseconds searchDelay{150};
        std::optional<std::vector<std::string>> launchArguments;
        std::function<std::optional<std::filesystem::path>()> bundledSample;
        ICloudInboxWatcher::Environment inbox;
        AudioImporter::Patience importPatience;  // for files handed over while they may still be written
        std::optional<SpeechEngine::Backends> speech;  // empty: the on-device backends
    };

    // Asks the transcript view to scroll to and flash the line at `time`; the token tells two requests
    // for the same moment apart.
    struct FocusRequest {
        Uuid meetingID;
        double time{};
        Uuid token;
        bool operator==(const FocusRequest&) const = default;
    };

    static constexpr int searchLimit = 80;
    static constexpr double askMinimumScore = 0.34;
    static constexpr double askStrongSimilarity = 0.6;
    static constexpr int askMaxClaims = 3;

    static constexpr const char* libraryUnavailableTitle = "Library unavailable";
    static constexpr const char* importFailedTitle = "Couldn't import a file";
    static constexpr const char* sampleMissingTitle = "Sample missing";
    static constexpr const char* sampleMissingMessage = "The sample meeting isn't in this copy of the app.";
    static constexpr const char* cannotDropTitle = "Can't import that";
    static constexpr const char* cannotDropMessage = "Drop audio (m4a, mp3, wav) or video (mp4, mov) files.";
    static constexpr const char* recordingTitle = "Recording";
    static constexpr const char* sampleTitle = "Launch Planning Sync";
    static constexpr const char* renameSpeakerFailedTitle = "Couldn't rename speaker";
    static constexpr const char* deleteMeetingFailedTitle = "Couldn't delete meeting";
    static constexpr const char* remindersAddedTitle = "Added to Reminders";
    static constexpr const char* alreadyInRemindersTitle = "Already in Reminders";
    static constexpr const char* alreadyInRemindersMessage =
        "Every open action item from this meeting is already in Reminders.";
    static constexpr const char* remindersFailedTitle = "Reminders";
    static constexpr const char* exportFailedTitle = "Export failed";
    static constexpr const char* exportNoteTitle = "Export Meeting Note";
    static constexpr const char* settingsResetTitle = "Settings reset";
    static constexpr const char* recordingNotRecoveredTitle = "Recording not recovered";

    // With the real services of this process.
    explicit AppModel(QObject* parent = nullptr);
    explicit AppModel(Services services, QObject* parent = nullptr);
    // Waits for the searches, answers and imports still running off the GUI thread.
    ~AppModel() override;
    // At the application's end: asks the meeting in hand and the speech engine to stop, and waits until
    // `deadline` for their threads and for the work still running off the GUI thread, whose imports and
    // recoveries are then stored as meetings. False when some still runs then. What was left unfinished
    // is taken up again at the next start.
    bool shutDown(std::chrono::steady_clock::time_point deadline);
    // Waits for the model's own background work (the start-up re-index check among it), which may
    // still be writing into the library folder.
    void waitForBackgroundWork() { workers_.waitForDone(); }
    // Returns once what was saved so far is on the disk (the settings, the files of deletes and
    // Reminders, the library's writes), the GUI thread's events going on meanwhile: at the quit.
    void finishWrites();

    // The one instance of the process, with the real services, made on first use.
    static AppModel& shared();

    // "Quorvel couldn't open its library (" + the reason + "). Changes this session won't be saved."
    static std::string startupErrorText(const std::string& reason);
    // Says that the settings could not be read and are back to their defaults, and where the old file is.
    static std::string settingsResetText(const std::filesystem::path& keptFile);
    // Says that the recording interrupted at `date` held no audio to recover, and is gone.
    static std::string recordingNotRecoveredText(Date date);
    // "Couldn't import a file", or "Couldn't import <n> files".
    static std::string importFailureTitle(std::size_t failures);
    // "<n> action item(s) added to your default Reminders list."
    static std::string remindersAddedMessage(std::size_t count);
    // The file after "--sample" in the arguments, else the bundled sample when there is one.
    static std::optional<std::filesystem::path> sampleLocation(const std::vector<std::string>& arguments,
                                                               const std::optional<std::filesystem::path>& bundled);

    // Services.
    AppSettings* settings() const { return settings_.get(); }
    MeetingStore& store() const { return *store_; }
    SearchEngine& search() const { return *search_; }
    SpeechModels* speech() const { return speech_.get(); }
    MeetingProcessor& processor() const { return *processor_; }
    RecordingController* recorder() const { return recorder_.get(); }
    PlaybackController* player() const { return player_.get(); }
    ICloudInboxWatcher* inbox() const { return inbox_.get(); }
    RemindersExporter& reminders() const { return *reminders_; }
    const LibraryFolders& folders() const { return folders_; }
    const std::shared_ptr<const APIKeyStore>& keys() const { return keys_; }
    DesktopServices& desktop() const { return *desktop_; }
    bool isTesting() const { return isTesting_; }
    // The clock and the user's zone that the model's own date decisions use.
    Date now() const { return now_(); }
    const icu::TimeZone& timeZone() const { return *timeZone_; }

    // Once per process: the store observer, the start-up alerts, the recovery of interrupted recordings,
    // the unfinished meetings, the re-index check, the speech models, the inbox and the welcome sheet.
    // Later calls do nothing.
    Q_INVOKABLE void start();
    bool hasStarted() const { return started_; }

    // State.
    const std::vector<Meeting>& meetings() const { return meetings_; }
    const std::unordered_map<Uuid, int>& openActionCounts() const { return openActionCounts_; }
    const std::unordered_map<Uuid, std::int64_t>& revisions() const { return revisions_; }
    std::int64_t revision(const Uuid& meetingID) const;
    qint64 libraryRevision() const { return libraryRevision_; }
    const std::optional<SidebarItem>& sidebarSelection() const { return sidebarSelection_; }
    void setSidebarSelection(std::optional<SidebarItem> item);
    const std::optional<Uuid>& selectedMeetingID() const { return selectedMeetingID_; }
    void setSelectedMeetingID(std::optional<Uuid> id);
    QString searchText() const { return searchText_; }
    void setSearchText(const QString& text);
    const std::vector<SearchHit>& searchResults() const { return searchResults_; }
    bool isSearching() const { return isSearching_; }
    DateFilter dateFilter() const { return dateFilter_; }
    void setDateFilter(DateFilter filter);
    bool onlyWithOpenActions() const { return onlyWithOpenActions_; }
    void setOnlyWithOpenActions(bool value);
    const std::vector<AskAnswer>& answers() const { return answers_; }
    bool isAsking() const { return isAsking_; }
    QString askDraft() const { return askDraft_; }
    void setAskDraft(const QString& text);
    const std::optional<AppAlert>& alert() const { return alert_; }
    // Shown now, or once the alert on screen and those already waiting have been dismissed.
    void showAlert(AppAlert alert);
    void showAlert(const std::string& title, const std::string& message);
    // The alert on screen is done: the next one waiting shows, if there is one.
    Q_INVOKABLE void dismissAlert();
    // An alert that start() shows after the library's and the settings' own.
    void tellAtStart(const std::string& title, const std::string& message);
    bool showWelcome() const { return showWelcome_; }
    void setShowWelcome(bool value);
    bool isDropTargeted() const { return isDropTargeted_; }
    void setDropTargeted(bool value);
    qint64 importsInProgress() const { return importsInProgress_; }
    const std::optional<FocusRequest>& focusRequest() const { return focusRequest_; }
    const std::optional<std::string>& startupError() const { return startupError_; }

    // The library.
    Q_INVOKABLE void reloadLibrary();
    // From the loaded list, not the database.
    std::optional<Meeting> meeting(const std::optional<Uuid>& id) const;
    // Selects the meeting, loads its audio and, with a time, seeks there and asks the transcript to show it.
    void open(const Uuid& meetingID, std::optional<double> time = std::nullopt, bool autoplay = false);
    // The insights service for the next meeting: on-device, and Claude while a key is stored.
    InsightsService insightsService() const;
    // The meeting's audio file, when its stored path stays inside the library folder.
    std::optional<std::filesystem::path> audioLocation(const Meeting& meeting) const;

    // The list and search.
    std::vector<Meeting> filteredMeetings() const;
    SearchFilter currentSearchFilter() const;
    // Searches for the current text now; `done` runs when the search has ended, whatever it published.
    void performSearch(std::function<void()> done = {});

    // Intake. `done` gets the ids of the meetings made, in file order.
    void importFiles(const std::vector<std::filesystem::path>& files, MeetingSource source, std::optional<Date> date,
                     bool select, std::function<void(std::vector<Uuid>)> done = {});
    void importFromInbox(const std::filesystem::path& file, std::optional<Date> date, std::function<void(bool)> done);
    Q_INVOKABLE void presentImportPanel();
    void importSample(std::function<void(std::optional<Uuid>)> done = {});
    // Only local files are taken; true when at least one is imported.
    Q_INVOKABLE bool handleDrop(const QList<QUrl>& urls);
    bool handleDrop(const std::vector<std::filesystem::path>& files);
    // Stores the recording as the meeting `id`; true when it is stored for good (not in an in-memory
    // library), so that its session folder may go.
    bool recordingFinished(const std::filesystem::path& file, Date startedAt, double duration,
                           const Uuid& id = Uuid::random());
    void recordingFailed(const std::string& message);
    std::optional<std::filesystem::path> sampleURL() const { return sample_; }
    bool hasSample() const { return sample_.has_value(); }

    // Interrupted recordings become queued meetings, one after the other; `done` runs after the last.
    // A folder in use by a recording or another recovery is left alone, and one whose meeting a save
    // stored before it was killed is only removed.
    void recoverInterruptedRecordings(const std::vector<platform::CaptureFiles>& sessions,
                                      std::function<void()> done = {});

    // Meetings and speakers.
    // Stops a running or paused recording, or starts one; returns when the recorder is done.
    Q_INVOKABLE void toggleRecording();
    void rename(const Uuid& meetingID, const QString& title);
    // A delete the store refuses keeps the meeting and its audio, and says why in an alert.
    void deleteMeeting(const Uuid& meetingID);
    void revealInFinder(const Uuid& meetingID);
    void renameSpeaker(const Uuid& meetingID, const std::string& key, const QString& name);
    void propagateVoices();
    // The remembered voice is forgotten and the library reloaded, so every screen shows it gone.
    void forgetVoice(const std::string& name);
    // Queues the meeting to be transcribed from its audio once more.
    void transcribeAgain(const Uuid& meetingID);
    void setActionItemDone(const Uuid& itemID, const Uuid& meetingID, bool done);
    // Has the processor write the meeting's insights again.
    void refreshInsights(const Uuid& meetingID);
    std::vector<std::string> knownVoiceNames() const;

    // Asking.
    void ask(const QString& question, std::function<void(const AskAnswer&)> done = {});
    Q_INVOKABLE void clearAnswers();

    // Reminders and the Markdown note.
    void addToReminders(const Uuid& meetingID);
    std::optional<std::string> markdownNote(const Uuid& meetingID) const;
    void exportNote(const Uuid& meetingID);

    // Text forms for the views.
    QString sidebarSelectionName() const;
    void setSidebarSelectionName(const QString& name);
    QString selectedMeetingIDText() const;
    void setSelectedMeetingIDText(const QString& id);
    QString dateFilterName() const;
    void setDateFilterName(const QString& name);
    QString startupErrorText() const;
    // Empty while no alert is shown.
    QString alertTitle() const;
    QString alertMessage() const;

signals:
    void meetingsChanged();
    void openActionCountsChanged();
    void revisionsChanged();
    void libraryRevisionChanged();
    void sidebarSelectionChanged();
    void selectedMeetingIDChanged();
    void searchTextChanged();
    void searchResultsChanged();
    void isSearchingChanged();
    void dateFilterChanged();
    void onlyWithOpenActionsChanged();
    void answersChanged();
    void isAskingChanged();
    void askDraftChanged();
    void alertChanged();
    void showWelcomeChanged();
    void isDropTargetedChanged();
    void importsInProgressChanged();
    void focusRequestChanged();
    void startupErrorChanged();
    // A search was handed to the search engine.
    void searchStarted(const QString& query);

private:
    struct ImportRun;

    // Stores the value and notifies when it differs from the old one.
    template <class T>
    void assign(T& field, T value, void (AppModel::*changed)());

    void openLibrary();
    void storeDidChange(const MeetingStore::Change& change);
    void handleChange(const MeetingStore::Change& change);
    // A change to one listed meeting: that meeting and its open action items read again, in place;
    // false when the whole list must be read.
    bool reloadMeeting(const Uuid& id);
    void setMeetings(std::vector<Meeting> meetings);
    void setOpenActionCounts(std::unordered_map<Uuid, int> counts);
    void setSearchResults(std::vector<SearchHit> hits);
    void setSearching(bool value);
    void setAsking(bool value);
    void setImportsInProgress(qint64 value);
    void setAlert(std::optional<AppAlert> alert);
    void showAllMeetingsIfOnAScreen();
    // A new meeting as intake stores it: queued, with nothing worked out yet.
    static Meeting newMeeting(const Uuid& id, std::string title, Date date, double duration, MeetingSource source,
                              std::string audioFile, std::optional<std::string> originalFileName, Date now);
    void scheduleSearch();
    void importNext(const std::shared_ptr<ImportRun>& run);
    // The files that an earlier run was handed and did not import, imported now.
    void resumeImports();
    void recoverNext(std::shared_ptr<std::vector<platform::CaptureFiles>> sessions, std::size_t next,
                     std::function<void()> done);
    // An interrupted recording that held nothing is removed: said after the other start-up alerts.
    void tellNothingRecovered(Date date);
    void finishImport(const std::shared_ptr<ImportRun>& run);
    // Whether a stored meeting has `audioPath` ("Audio/" and a name) as its audio; throws when the
    // library cannot be read.
    bool audioFileInUse(const std::string& audioPath);
    void exportActionItemsToReminders(const std::vector<ActionItem>& items, const Meeting& meeting);
    // Runs `write`, which waits for the disk, off the GUI thread after the writes handed over before
    // it, and hands its result to `done` back on the GUI thread.
    template <class Write, class Done>
    void writeInTurn(Write write, Done done) {
        diskWriter_->submit([this, write = std::move(write), done = std::move(done)]() mutable {
            auto result = write();
            QMetaObject::invokeMethod(
                this, [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); },
                Qt::QueuedConnection);
        });
    }
    // Waits for the settings' rewrite and takes the library's writes to the disk, on this thread.
    void syncSettingsAndLibrary();
    // Runs `work` on a worker thread and hands its result to `done` back on the GUI thread, unless the
    // model is gone by then.
    template <class Work, class Done>
    void runInBackground(Work work, Done done, int priority) {
        workers_.start(
            [this, work = std::move(work), done = std::move(done)]() mutable {
                auto result = work();
                QMetaObject::invokeMethod(
                    this, [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); },
                    Qt::QueuedConnection);
            },
            priority);
    }

    bool isTesting_;
    std::function<Date()> now_;
    std::shared_ptr<const icu::TimeZone> timeZone_;
    std::shared_ptr<const APIKeyStore> keys_;
    std::shared_ptr<DesktopServices> desktop_;
    std::optional<std::filesystem::path> sample_;
    LibraryFolders folders_;

    std::unique_ptr<RecordingController> recorder_;
    std::unique_ptr<PlaybackController> player_;
    std::unique_ptr<RemindersExporter> reminders_;
    std::unique_ptr<AppSettings> settings_;
    std::unique_ptr<MeetingStore> store_;
    std::unique_ptr<ImportQueue> importQueue_;
    std::unique_ptr<SearchEngine> search_;
    std::unique_ptr<SpeechModels> speech_;
    std::unique_ptr<MeetingProcessor> processor_;  // after what it works on, so that it goes first
    std::unique_ptr<ICloudInboxWatcher> inbox_;

    std::vector<Meeting> meetings_;
    std::unordered_map<Uuid, int> openActionCounts_;
    std::unordered_map<Uuid, std::int64_t> revisions_;
    qint64 libraryRevision_ = 0;
    std::optional<SidebarItem> sidebarSelection_ = SidebarItem::allMeetings();
    std::optional<Uuid> selectedMeetingID_;
    QString searchText_;
    std::vector<SearchHit> searchResults_;
    bool isSearching_ = false;
    DateFilter dateFilter_ = DateFilter::anyTime;
    bool onlyWithOpenActions_ = false;
    std::vector<AskAnswer> answers_;
    bool isAsking_ = false;
    QString askDraft_;
    std::optional<AppAlert> alert_;
    std::deque<AppAlert> waitingAlerts_;    // raised while another showed, in order
    std::vector<AppAlert> startupNotices_;  // what the program's start had to say, shown by start()
    bool showWelcome_ = false;
    bool isDropTargeted_ = false;
    qint64 importsInProgress_ = 0;
    std::optional<FocusRequest> focusRequest_;
    std::optional<std::string> startupError_;
    QTimer searchTimer_;  // the pending debounced search
    std::optional<Uuid> observerToken_;
    bool started_ = false;
    bool shuttingDown_ = false;  // no new work off the GUI thread, no meeting to the processor
    AudioImporter::Patience importPatience_;
    std::stop_source importStop_;  // ends the waits for files still being written, at the program's end

    // Writes that wait for the disk, in the order they were asked for; it goes before what they use.
    std::unique_ptr<SerialExecutor> diskWriter_ = std::make_unique<SerialExecutor>();
    // Last, so that it is the first to go: its threads use the store and the search engine.
    QThreadPool workers_;
};

}  // namespace quorvel
