/*
 * Builds the application's services, joins them together and keeps the state that the windows
 * share. The constructor makes the services in order of need and loads the library; start() then
 * does the once-only work: the alerts, the clearing of leftovers, recovery and the resuming of
 * unfinished meetings. Changes in the store arrive through an observer, are queued to the GUI
 * thread and refresh one meeting or the whole list. The setters notify the views, and those that
 * affect the search also schedule one. At the end, shutDown() stops the threads and takes the last
 * writes to the disk.
 */
#include "Quorvel/app/AppModel.hpp"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>

#include <unistd.h>

#include <algorithm>
#include <utility>

#include <unicode/calendar.h>
#include <unicode/locid.h>

#include "Platform/files/PartialFile.hpp"
#include "Platform/tasks/VdirReminderStore.hpp"
#include "Quorvel/app/ClaudeClientFactory.hpp"
#include "Quorvel/app/CommandLine.hpp"
#include "Quorvel/app/FileCreationDate.hpp"
#include "Quorvel/app/KeyringAPIKeyStore.hpp"
#include "Quorvel/app/LaunchMode.hpp"
#include "Quorvel/app/LibraryFile.hpp"
#include "Quorvel/app/PendingDelete.hpp"
#include "Quorvel/app/SystemDesktopServices.hpp"
#include "Quorvel/capture/PendingImport.hpp"
#include "QuorvelKit/claude/ClaudeInsightsGenerator.hpp"
#include "QuorvelKit/search/EmbedderFactory.hpp"

namespace quorvel {
namespace {

// The sample as the build and an installation place it beside the program.
std::optional<std::filesystem::path> bundledSampleBesideProgram() {
    // applicationDirPath() needs the application object; without one there is no program folder to
    // look beside.
    if (!QCoreApplication::instance()) return std::nullopt;
    const std::filesystem::path programFolder = QCoreApplication::applicationDirPath().toStdString();
    for (const auto& candidate :
         {programFolder / "../Fixtures/SampleMeeting.m4a", programFolder / "../share/quorvel/SampleMeeting.m4a"}) {
        // The error_code form makes an unreadable folder count as "not there" instead of throwing.
        // The first match wins, and its path is tidied as text only:
        // /opt/q/bin/../share/quorvel/SampleMeeting.m4a becomes
        // /opt/q/share/quorvel/SampleMeeting.m4a.
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error)) return candidate.lexically_normal();
    }
    return std::nullopt;
}

std::unique_ptr<icu::Calendar> calendarIn(const icu::TimeZone& zone) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(zone, icu::Locale::getDefault(), status));
    if (U_FAILURE(status)) calendar.reset(icu::Calendar::createInstance(status));
    return calendar;
}

}  // namespace

template <class T>
void AppModel::assign(T& field, T value, void (AppModel::*changed)()) {
    // Compared before the move, which overwrites the old value, and announced after it, so that a
    // slot reading the property already gets the new value.
    const bool differs = !(field == value);
    field = std::move(value);
    if (differs) emit(this->*changed)();
}

AppModel::AppModel(QObject* parent) : AppModel(Services{}, parent) {}

// The members are initialised in the order the class declares them: isTesting_ comes before keys_,
// which is built from it. An empty field of `services` falls back to the real service, and the
// fields that are moved from are not read again.
AppModel::AppModel(Services services, QObject* parent)
    : QObject(parent),
      isTesting_(services.isTesting.value_or(LaunchMode::process().isTesting)),
      now_(services.now ? std::move(services.now) : std::function<Date()>(&Date::now)),
      timeZone_(services.timeZone ? std::move(services.timeZone)
                                  : std::shared_ptr<const icu::TimeZone>(icu::TimeZone::createDefault())),
      keys_(services.keys ? std::move(services.keys) : std::make_shared<const KeyringAPIKeyStore>(isTesting_)),
      desktop_(services.desktop ? std::move(services.desktop) : std::make_shared<SystemDesktopServices>()),
      sample_(sampleLocation(services.launchArguments.value_or(LaunchMode::processArguments()),
                             services.bundledSample ? services.bundledSample() : bundledSampleBesideProgram())),
      folders_(services.folders.value_or(LibraryFolders::process())),
      importPatience_(services.importPatience) {
    recorder_ = std::make_unique<RecordingController>(
        folders_.recordingInProgressFolder(), folders_.audioFolder(),
        services.microphone ? services.microphone : std::make_shared<SoundServerMicrophonePermission>(),
        services.recording);
    player_ = services.makePlayer ? std::make_unique<PlaybackController>(std::move(services.makePlayer))
                                  : std::make_unique<PlaybackController>();
    auto reminderStore =
        services.reminderStore
            ? std::move(services.reminderStore)
            : std::make_unique<platform::VdirReminderStore>(platform::VdirReminderStore::defaultRoot());
    // The exporter takes sole ownership of its zone while timeZone_ is shared and const, hence the
    // clone.
    reminders_ = std::make_unique<RemindersExporter>(std::move(reminderStore), icu::Locale::getDefault(),
                                                     std::unique_ptr<icu::TimeZone>(timeZone_->clone()));
    settings_ = std::make_unique<AppSettings>(
        std::make_shared<UserDefaults>(services.defaultsFile.value_or(UserDefaults::fileForRun(isTesting_))));
    // Must come before the services below, which take *store_ by reference. It leaves a store in
    // place even when the library file cannot be opened.
    openLibrary();
    importQueue_ = std::make_unique<ImportQueue>(*store_);
    search_ = std::make_unique<SearchEngine>(*store_, services.embedder ? services.embedder : EmbedderFactory::make());
    speech_ = std::make_unique<SpeechModels>(*settings_, folders_.modelsFolder(),
                                             services.speech.value_or(SpeechEngine::Backends::onDevice()));
    // The processor gets a function that makes the insights service, not a finished service, so
    // each request goes through the key store again.
    processor_ = std::make_unique<MeetingProcessor>(
        *store_, *search_, *speech_, [this] { return insightsService(); }, folders_.libraryFolder());
    // Only made here; start() sets it watching, if the settings allow it.
    inbox_ = std::make_unique<ICloudInboxWatcher>(
        [this](const std::filesystem::path& file, std::optional<Date> date, std::function<void(bool)> done) {
            importFromInbox(file, date, std::move(done));
        },
        services.inbox);

    // The result goes back to the recorder: true means that the meeting is stored for good and the
    // session folder may go. The start time turns from milliseconds to seconds, and dividing by
    // 1000.0 keeps the fraction: 1500 ms gives 1.5.
    recorder_->onFinished = [this](const Uuid& id, const std::filesystem::path& file, const QDateTime& startedAt,
                                   double duration) {
        return recordingFinished(file, Date(startedAt.toMSecsSinceEpoch() / 1000.0), duration, id);
    };
    recorder_->onError = [this](const QString& message) { recordingFailed(message.toStdString()); };

    searchTimer_.setSingleShot(true);
    searchTimer_.setInterval(services.searchDelay);
    connect(&searchTimer_, &QTimer::timeout, this, [this] { performSearch(); });

    // Fills the list before start(), so the views have meetings to show although no observer is
    // registered yet.
    reloadLibrary();
}

AppModel::~AppModel() {
    // Its writes hand their results to this object: none may come while it goes.
    diskWriter_.reset();
    // The jobs in the pool use the store and the search engine, so they must end before any member
    // is destroyed.
    workers_.waitForDone();
    // The token is set by start(); a model that was never started has no observer to remove.
    if (observerToken_) store_->removeObserver(*observerToken_);
}

void AppModel::finishWrites() {
    // A nested loop keeps the GUI thread's events going while the writer works. Capturing it by
    // reference is sound because this function does not return before the writer's last step has
    // posted the quit.
    QEventLoop loop;
    // In turn, after the writes handed over before.
    diskWriter_->submit([this, &loop] {
        syncSettingsAndLibrary();
        // Queued, because a direct quit() on a loop that is not running yet has no effect: if the
        // writer finished before exec(), the loop would then never end. A posted quit waits in the
        // event queue until exec() picks it up.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
}

// Blocks the thread it runs on; finishWrites() and shutDown() therefore run it on the disk writer,
// behind the writes submitted earlier.
void AppModel::syncSettingsAndLibrary() {
    settings_->defaults()->waitForWrites();
    store_->syncNow();
}

bool AppModel::shutDown(std::chrono::steady_clock::time_point deadline) {
    shuttingDown_ = true;
    // Asked for before any waiting starts, so that an import waiting for a file still being
    // written gives up instead of using up the time.
    importStop_.request_stop();
    const bool processorEnded = processor_->shutDown(deadline);
    const bool speechEnded = speech_->shutDown(deadline);
    // The deadline is a fixed moment that the three waits share: with 5 s in all, 3 s spent on the
    // processor and 1 s on speech, the workers get about 1000 ms. The lower bound of 0 matters,
    // because waitForDone() takes -1 as "wait without limit".
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const bool workersEnded = workers_.waitForDone(static_cast<int>(std::max<std::int64_t>(0, left.count())));
    // An import or recovery whose file is finished hands it over through the event loop, which has
    // ended: its meeting is stored now, or its file would stay with no meeting.
    if (workersEnded) QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    // Comes after the posted results above, so that the meetings they store are part of this sync.
    // The deadline does not limit this wait.
    diskWriter_->submit([this] { syncSettingsAndLibrary(); }).wait();
    return workersEnded && processorEnded && speechEnded;
}

bool AppModel::audioFileInUse(const std::string& audioPath) {
    // Asks the store and not meetings_: reloadLibrary() turns a failed read into an empty list,
    // and every audio file would then look unused to the clean-up in start(). A failed read here
    // throws instead.
    const auto meetings = store_->allMeetings();
    return std::any_of(meetings.begin(), meetings.end(),
                       [&](const Meeting& meeting) { return meeting.audioFile == audioPath; });
}

AppModel& AppModel::shared() {
    // Never deleted, so no destructor runs while the process takes down its static objects; ending
    // the threads is the task of shutDown().
    static auto* model = new AppModel();
    return *model;
}

void AppModel::openLibrary() {
    try {
        // Folders first, as the database file is opened inside them. A failure of either step ends
        // in the same in-memory library.
        folders_.ensureFolders();
        store_ = std::make_unique<MeetingStore>(folders_.databaseFile().string());
        return;
    } catch (const std::exception& error) {
        // Also serves as the mark of an in-memory library: start() reads it to leave audio files
        // and interrupted recordings alone.
        startupError_ = startupErrorText(error.what());
    }
    store_ = MeetingStore::inMemory();
}

std::string AppModel::startupErrorText(const std::string& reason) {
    return "Quorvel couldn't open its library (" + reason + "). Changes this session won't be saved.";
}

std::string AppModel::settingsResetText(const std::filesystem::path& keptFile) {
    return "Quorvel couldn't read its settings, so they are back to their defaults. The old settings file is "
           "kept at " +
           keptFile.string() + ".";
}

std::optional<std::filesystem::path> AppModel::sampleLocation(const std::vector<std::string>& arguments,
                                                              const std::optional<std::filesystem::path>& bundled) {
    if (const auto sample = CommandLine::ofLaunch(arguments).value("--sample")) return std::filesystem::path(*sample);
    return bundled;
}

void AppModel::start() {
    if (started_) return;
    // Set before the work begins, so that a call made from a slot during start() returns at once.
    started_ = true;
    // Registered before anything below can change the store, so that those changes reach the list.
    observerToken_ = store_->addObserver([this](const MeetingStore::Change& change) { storeDidChange(change); });
    // The first alert raised is the one on screen and the others queue behind it, so the order of
    // these calls is the order the user reads: library, settings, then the notices.
    if (startupError_) showAlert(libraryUnavailableTitle, *startupError_);
    // Every setting reads as its default now: said once, as the file is set aside at once.
    if (const auto kept = settings_->defaults()->setUnreadableFileAside())
        showAlert(settingsResetTitle, settingsResetText(*kept));
    for (auto& notice : std::exchange(startupNotices_, {})) showAlert(std::move(notice));
    platform::PartialFile::removeAbandoned(folders_.audioFolder());
    // An in-memory library cannot tell which files the library's meetings have.
    if (!startupError_) {
        // The clean-ups know bare file names while meetings store a path relative to the library,
        // so "a.m4a" is looked up as "Audio/a.m4a".
        const auto inUse = [this](const std::string& name) {
            return audioFileInUse(std::string(LibraryFolders::audioFolderName) + "/" + name);
        };
        PendingImport::removeAbandoned(folders_.audioFolder(), inUse);
        PendingDelete::finishAbandoned(folders_.audioFolder(), inUse);
    }
    // What would be recovered into an in-memory library is lost with it: the sessions wait for a
    // start that has the library.
    const auto interrupted =
        startupError_ ? std::vector<platform::CaptureFiles>()
                      : RecordingController::pendingRecordings(
                            folders_.recordingInProgressFolder(), [this](const std::filesystem::path& folder) {
                                tellNothingRecovered(fileCreationDate(folder).value_or(now()));
                            });
    // Queued, so that recovery begins from the event loop after start() has returned; the list is
    // captured by value because the local one is gone by then.
    if (!interrupted.empty())
        QMetaObject::invokeMethod(
            this, [this, interrupted] { recoverInterruptedRecordings(interrupted); }, Qt::QueuedConnection);
    std::vector<Uuid> unfinished;
    try {
        unfinished = store_->pendingMeetingIDs();
    } catch (const std::exception&) {
        // Nothing to resume this time; the next start reads them again.
    }
    for (const auto& id : unfinished) processor_->resume(id);
    resumeImports();
    // The plain pointer stays valid because the destructor waits for the pool before the search
    // engine goes. The job returns a value only because runInBackground() stores a result to hand
    // on, and it catches everything the check may throw as a standard exception, since none may
    // leave a pool thread.
    runInBackground(
        [search = search_.get()] {
            try {
                search->reindexIfNeeded();
            } catch (const std::exception&) {
                // Stale vectors only make meaning search weaker until the next start.
            }
            return true;
        },
        [](bool) {}, 0);
    speech_->prepareInBackground();
    // A test run neither watches the inbox nor shows the welcome sheet, whatever its settings say.
    if (settings_->importFromICloud() && !isTesting_) inbox_->start();
    if (!settings_->hasSeenWelcome() && !isTesting_) setShowWelcome(true);
}

void AppModel::storeDidChange(const MeetingStore::Change& change) {
    // The queued call runs on the GUI thread whichever thread reports the change. A change made on
    // the GUI thread itself is handled only once control is back in the event loop, not in the
    // middle of the store's call.
    QMetaObject::invokeMethod(
        this, [this, change] { handleChange(change); }, Qt::QueuedConnection);
}

void AppModel::handleChange(const MeetingStore::Change& change) {
    if (const auto& id = change.meetingID()) {
        // A meeting not seen before starts at 0, as revision() reports it, so its first change
        // gives 1. The count rises even if the listed meeting turns out equal, as the change may
        // concern something the list does not hold.
        ++revisions_[*id];
        emit revisionsChanged();
        if (reloadMeeting(*id)) return;
    }
    reloadLibrary();
}

bool AppModel::reloadMeeting(const Uuid& id) {
    const auto listed = std::find_if(meetings_.begin(), meetings_.end(), [&](const Meeting& m) { return m.id == id; });
    if (listed == meetings_.end()) return false;
    std::optional<Meeting> stored;
    int openActions = 0;
    // Both reads finish before any state is touched, so a failure in the second leaves the list
    // and the counts as they were.
    try {
        stored = store_->meeting(id);
        for (const ActionItem& item : store_->actionItems(id)) openActions += item.isDone ? 0 : 1;
    } catch (const std::exception&) {
        return false;
    }
    // Gone, or moved in the list's date order: the whole list is read again.
    if (!stored || stored->date != listed->date) return false;
    if (*stored != *listed) {
        *listed = std::move(*stored);
        emit meetingsChanged();
    }
    const auto counted = openActionCounts_.find(id);
    // A meeting without open actions has no entry, and a missing entry counts as 0. Going from 2
    // to 0 erases the entry and notifies; no entry and 0 open actions is no change.
    if ((counted == openActionCounts_.end() ? 0 : counted->second) != openActions) {
        if (openActions > 0)
            openActionCounts_[id] = openActions;
        else
            openActionCounts_.erase(id);
        emit openActionCountsChanged();
    }
    // Raised even when neither the meeting nor its count differed, so that views of other data
    // follow the change too.
    ++libraryRevision_;
    emit libraryRevisionChanged();
    return true;
}

std::int64_t AppModel::revision(const Uuid& meetingID) const {
    const auto found = revisions_.find(meetingID);
    return found == revisions_.end() ? 0 : found->second;
}

void AppModel::reloadLibrary() {
    // The two reads fail separately: one that throws leaves its own part empty and the other is
    // still shown.
    std::vector<Meeting> meetings;
    try {
        meetings = store_->allMeetings();
    } catch (const std::exception&) {
    }
    setMeetings(std::move(meetings));
    std::unordered_map<Uuid, int> counts;
    try {
        counts = store_->openActionItemCounts();
    } catch (const std::exception&) {
    }
    setOpenActionCounts(std::move(counts));
    ++libraryRevision_;
    emit libraryRevisionChanged();
    // Checked last, because meeting() looks in the list that has just been replaced.
    if (selectedMeetingID_ && !meeting(selectedMeetingID_)) setSelectedMeetingID(std::nullopt);
}

std::optional<Meeting> AppModel::meeting(const std::optional<Uuid>& id) const {
    if (!id) return std::nullopt;
    for (const auto& meeting : meetings_)
        if (meeting.id == *id) return meeting;
    return std::nullopt;
}

std::optional<std::filesystem::path> AppModel::audioLocation(const Meeting& meeting) const {
    return fileInsideLibrary(folders_.libraryFolder(), meeting.audioFile);
}

void AppModel::open(const Uuid& meetingID, std::optional<double> time, bool autoplay) {
    // Selected before the lookup, so the selection holds even when the meeting is not listed or
    // has no usable audio; only the player is then left alone.
    setSelectedMeetingID(meetingID);
    const auto found = meeting(meetingID);
    if (!found) return;
    const auto audio = audioLocation(*found);
    if (!audio) return;
    player_->load(meetingID, *audio, found->duration);
    if (time) {
        player_->seek(*time, autoplay);
        // assign() says nothing about equal values; the random token makes a second request for
        // the same moment differ, so the transcript scrolls and flashes again.
        assign(focusRequest_, std::optional<FocusRequest>(FocusRequest{meetingID, *time, Uuid::random()}),
               &AppModel::focusRequestChanged);
    } else if (autoplay) {
        player_->play();
    }
}

InsightsService AppModel::insightsService() const {
    // Each calendarIn() call gives a calendar of its own, so making Monday the first day here does
    // not affect the one handed to the Claude generator below.
    auto mondayFirst = calendarIn(*timeZone_);
    mondayFirst->setFirstDayOfWeek(UCAL_MONDAY);
    InsightsService service;
    service.local.actionItems.dueDates.setCalendar(*mondayFirst);
    if (auto client = makeClaudeClient(*keys_))
        service.remote = std::make_shared<const ClaudeInsightsGenerator>(std::move(client), *calendarIn(*timeZone_));
    return service;
}

// State setters.

void AppModel::setMeetings(std::vector<Meeting> meetings) {
    assign(meetings_, std::move(meetings), &AppModel::meetingsChanged);
}

void AppModel::setOpenActionCounts(std::unordered_map<Uuid, int> counts) {
    assign(openActionCounts_, std::move(counts), &AppModel::openActionCountsChanged);
}

void AppModel::setSearchResults(std::vector<SearchHit> hits) {
    assign(searchResults_, std::move(hits), &AppModel::searchResultsChanged);
}

void AppModel::setSearching(bool value) { assign(isSearching_, value, &AppModel::isSearchingChanged); }

void AppModel::setAsking(bool value) { assign(isAsking_, value, &AppModel::isAskingChanged); }

void AppModel::setImportsInProgress(qint64 value) {
    assign(importsInProgress_, value, &AppModel::importsInProgressChanged);
}

void AppModel::setSidebarSelection(std::optional<SidebarItem> item) {
    // Returns before scheduling, which assign() could not do: it does not tell its caller whether
    // the value differed, and choosing the same item must not search again.
    if (item == sidebarSelection_) return;
    sidebarSelection_ = item;
    emit sidebarSelectionChanged();
    scheduleSearch();
}

void AppModel::setSelectedMeetingID(std::optional<Uuid> id) {
    assign(selectedMeetingID_, id, &AppModel::selectedMeetingIDChanged);
}

void AppModel::setSearchText(const QString& text) {
    if (text == searchText_) return;
    searchText_ = text;
    emit searchTextChanged();
    scheduleSearch();
}

void AppModel::setDateFilter(DateFilter filter) {
    assign(dateFilter_, filter, &AppModel::dateFilterChanged);
    // Scheduled even when the filter is set to the value it already had; only the signal depends
    // on a difference.
    scheduleSearch();
}

void AppModel::setOnlyWithOpenActions(bool value) {
    assign(onlyWithOpenActions_, value, &AppModel::onlyWithOpenActionsChanged);
}

void AppModel::setAskDraft(const QString& text) { assign(askDraft_, text, &AppModel::askDraftChanged); }

void AppModel::setAlert(std::optional<AppAlert> alert) {
    // Goes round assign() so that an alert with the same content as the last one is announced as
    // well.
    alert_ = std::move(alert);
    emit alertChanged();
}

void AppModel::showAlert(AppAlert alert) {
    if (alert_)
        waitingAlerts_.push_back(std::move(alert));
    else
        setAlert(std::move(alert));
}

void AppModel::showAlert(const std::string& title, const std::string& message) {
    showAlert(AppAlert::make(title, message));
}

void AppModel::dismissAlert() {
    if (waitingAlerts_.empty()) return setAlert(std::nullopt);
    // Taken off the queue before it is shown, since a slot of alertChanged may raise or dismiss
    // alerts itself. With A on screen and B and C waiting, dismissing shows B, then C, then
    // nothing; alert_ is not emptied in between, so a new alert cannot jump the queue.
    auto next = std::move(waitingAlerts_.front());
    waitingAlerts_.pop_front();
    setAlert(std::move(next));
}

void AppModel::tellAtStart(const std::string& title, const std::string& message) {
    startupNotices_.push_back(AppAlert::make(title, message));
}

void AppModel::setShowWelcome(bool value) { assign(showWelcome_, value, &AppModel::showWelcomeChanged); }

void AppModel::setDropTargeted(bool value) { assign(isDropTargeted_, value, &AppModel::isDropTargetedChanged); }

void AppModel::showAllMeetingsIfOnAScreen() {
    // Only these two screens are left for the meeting list; any other selection, or none, stays as
    // it is.
    if (sidebarSelection_ == SidebarItem::ask() || sidebarSelection_ == SidebarItem::actionItems())
        setSidebarSelection(SidebarItem::allMeetings());
}

// Text forms.

QString AppModel::sidebarSelectionName() const {
    return sidebarSelection_ ? QString::fromStdString(sidebarSelection_->name()) : QString();
}

void AppModel::setSidebarSelectionName(const QString& name) {
    setSidebarSelection(SidebarItem::fromName(name.toStdString()));
}

QString AppModel::selectedMeetingIDText() const {
    return selectedMeetingID_ ? QString::fromStdString(selectedMeetingID_->string()) : QString();
}

void AppModel::setSelectedMeetingIDText(const QString& id) { setSelectedMeetingID(Uuid::fromString(id.toStdString())); }

// fromUtf8() gets no length here, so the case name must end in a zero character.
QString AppModel::dateFilterName() const { return QString::fromUtf8(caseName(dateFilter_).data()); }

void AppModel::setDateFilterName(const QString& name) {
    // A name that matches no filter leaves the current one in place.
    if (const auto filter = fromDateFilterCaseName(name.toStdString())) setDateFilter(*filter);
}

QString AppModel::alertTitle() const { return alert_ ? QString::fromStdString(alert_->title) : QString(); }

QString AppModel::alertMessage() const { return alert_ ? QString::fromStdString(alert_->message) : QString(); }

QString AppModel::startupErrorText() const {
    return startupError_ ? QString::fromStdString(*startupError_) : QString();
}

}  // namespace quorvel
