#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/audio/AudioCaptureSession.hpp"
#include "Quorvel/capture/MicrophonePermission.hpp"
#include "QuorvelKit/library/Uuid.hpp"

namespace quorvel {

// The one object through which the application records: the state machine from idle through
// recording and pause to saving, the clock and level meters the interface shows, notices when the
// computer's audio is missing, and at the end the mixdown into the Audio folder and the hand-over.
// Lives on the GUI thread; capture threads reach it only through queued calls.
class RecordingController : public QObject {
    Q_OBJECT
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(double elapsed READ elapsed NOTIFY elapsedChanged)
    Q_PROPERTY(float micLevel READ micLevel NOTIFY micLevelChanged)
    Q_PROPERTY(float systemLevel READ systemLevel NOTIFY systemLevelChanged)
    Q_PROPERTY(bool capturesSystemAudio READ capturesSystemAudio NOTIFY capturesSystemAudioChanged)
    Q_PROPERTY(QDateTime startedAt READ startedAt NOTIFY startedAtChanged)
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)
    Q_PROPERTY(bool showsMenuBarItem READ showsMenuBarItem WRITE setShowsMenuBarItem NOTIFY showsMenuBarItemChanged)

public:
    enum class State { idle, starting, recording, paused, saving };
    Q_ENUM(State)

    static inline const QString systemAudioUnavailableNotice =
        "Recording your microphone only. System audio isn't available from the sound server.";
    static inline const QString systemAudioStoppedNotice = "System audio stopped. Your microphone is still recording.";
    // The whole sound server went away: the microphone went with it, and the recording is being saved.
    static inline const QString soundServerStoppedNotice = "The sound server stopped. Saving what was recorded.";
    // Followed by why, e.g. "the sound server stopped.": what a recording that could not go on says once saved.
    static inline const QString captureStoppedPrefix = "Recording stopped: ";
    static inline const QString startFailedPrefix = "Couldn't start recording: ";
    static constexpr int clockIntervalMilliseconds = 250;

    // Stores the recording as the meeting `meetingID`; true when it is stored for good, so that
    // its session folder may go (otherwise the folder stays for recovery at a later start).
    using FinishedHandler = std::function<bool(const Uuid& meetingID, const std::filesystem::path& audioFile,
                                               const QDateTime& startedAt, double duration)>;
    using ErrorHandler = std::function<void(const QString& message)>;

    // Sessions go into `recordingFolder` ("Recording In Progress"), finished recordings into
    // `audioFolder` ("Audio"); both exist already.
    RecordingController(
        std::filesystem::path recordingFolder, std::filesystem::path audioFolder,
        std::shared_ptr<MicrophonePermission> permission = std::make_shared<SoundServerMicrophonePermission>(),
        platform::AudioCaptureSession::Options sessionOptions = {}, QObject* parent = nullptr);
    ~RecordingController() override;

    FinishedHandler onFinished;  // told of every saved recording
    // Told of every failure to start or to save, and of why a recording that could not go on stopped.
    ErrorHandler onError;

    State state() const { return state_; }
    double elapsed() const { return elapsed_; }
    float micLevel() const { return micLevel_; }
    float systemLevel() const { return systemLevel_; }
    bool capturesSystemAudio() const { return capturesSystemAudio_; }
    QDateTime startedAt() const { return startedAt_; }
    QString notice() const { return notice_; }
    bool showsMenuBarItem() const { return showsMenuBarItem_; }
    void setShowsMenuBarItem(bool shows);

    // These wait (running the event loop) for the sound server and the mixdown; stop returns
    // after onFinished or onError has run and the controller is idle again.
    Q_INVOKABLE void toggle(bool includeSystemAudio);
    Q_INVOKABLE void start(bool includeSystemAudio);
    Q_INVOKABLE void stop();
    Q_INVOKABLE void pause();
    Q_INVOKABLE void resume();
    // The user has read the notice.
    Q_INVOKABLE void clearNotice();

    // Session folders a crash or quit left behind; folders without a microphone file, and stray
    // files, are deleted, `removingSession` told of each such folder first. A folder whose session
    // lock is held, by a recording still being written or saved in this or another process, is
    // neither listed nor touched; nor is any folder where locks keep no one out.
    static std::vector<platform::CaptureFiles> pendingRecordings(
        const std::filesystem::path& recordingFolder,
        const std::function<void(const std::filesystem::path& folder)>& removingSession = {});

    static QString privacySettingsAddress(const QString& anchor);
    // Linux has no privacy pane for the sound server: nothing to open.
    static void openPrivacySettings(const QString& anchor);
    static bool requestMicrophoneAccess(MicrophonePermission& permission);

signals:
    void stateChanged();
    void elapsedChanged();
    void micLevelChanged();
    void systemLevelChanged();
    void capturesSystemAudioChanged();
    void startedAtChanged();
    void noticeChanged();
    void showsMenuBarItemChanged();

private:
    // In the header: the inline setters below use it from other files.
    template <typename T>
    void update(T& field, const T& value, void (RecordingController::*changed)()) {
        if (field == value) return;
        field = value;
        emit(this->*changed)();
    }
    void setState(State state) { update(state_, state, &RecordingController::stateChanged); }
    void setNotice(const QString& notice) { update(notice_, notice, &RecordingController::noticeChanged); }
    void setLevels(float microphone, float system);
    void connectSession(platform::AudioCaptureSession& session);

    const std::filesystem::path recordingFolder_;
    const std::filesystem::path audioFolder_;
    const std::shared_ptr<MicrophonePermission> permission_;
    const platform::AudioCaptureSession::Options sessionOptions_;

    State state_ = State::idle;
    double elapsed_ = 0;
    float micLevel_ = 0;
    float systemLevel_ = 0;
    bool capturesSystemAudio_ = false;
    QDateTime startedAt_;
    QString notice_;
    std::optional<QString> stopReason_;  // why the running recording is being stopped without being asked
    bool showsMenuBarItem_ = false;
    std::unique_ptr<platform::AudioCaptureSession> session_;
    QTimer timer_;
};

}  // namespace quorvel
