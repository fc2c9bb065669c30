#include "Quorvel/capture/RecordingController.hpp"

#include <QEventLoop>
#include <QMetaObject>
#include <QPointer>
#include <QUuid>
#include <future>
#include <optional>
#include <utility>

#include "Platform/audio/CaptureError.hpp"
#include "Quorvel/capture/SessionRecord.hpp"

namespace quorvel {

namespace {

using platform::AudioCaptureSession;
using platform::CaptureError;

QString newUuidText() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

// Runs `work` on its own thread and waits for it while the GUI thread's events go on; the
// controller's starting and saving states keep those events from starting other work.
template <typename Work>
auto waitOffThread(Work work) {
    auto future = std::async(std::launch::async, std::move(work));
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (future.wait_for(std::chrono::seconds(0)) == std::future_status::ready) loop.quit();
    });
    poll.start(5);
    if (future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) loop.exec();
    return future.get();
}

}  // namespace

RecordingController::RecordingController(std::filesystem::path recordingFolder, std::filesystem::path audioFolder,
                                         std::shared_ptr<MicrophonePermission> permission,
                                         AudioCaptureSession::Options sessionOptions, QObject* parent)
    : QObject(parent),
      recordingFolder_(std::move(recordingFolder)),
      audioFolder_(std::move(audioFolder)),
      permission_(std::move(permission)),
      sessionOptions_(std::move(sessionOptions)) {
    timer_.setInterval(clockIntervalMilliseconds);
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (session_) update(elapsed_, session_->elapsed(), &RecordingController::elapsedChanged);
    });
}

// A session still running when the application goes away keeps its folder for the next launch.
RecordingController::~RecordingController() {
    if (session_) session_->stop();
}

void RecordingController::setShowsMenuBarItem(bool shows) {
    update(showsMenuBarItem_, shows, &RecordingController::showsMenuBarItemChanged);
}

void RecordingController::setLevels(float microphone, float system) {
    update(micLevel_, microphone, &RecordingController::micLevelChanged);
    update(systemLevel_, system, &RecordingController::systemLevelChanged);
}

void RecordingController::toggle(bool includeSystemAudio) {
    if (state_ == State::recording || state_ == State::paused)
        stop();
    else if (state_ == State::idle)
        start(includeSystemAudio);
}

bool RecordingController::requestMicrophoneAccess(MicrophonePermission& permission) {
    switch (permission.status()) {
        case MicrophonePermission::Status::authorized:
            return true;
        case MicrophonePermission::Status::notDetermined:
            return permission.request();
        case MicrophonePermission::Status::denied:
        case MicrophonePermission::Status::restricted:
            return false;
    }
    return false;
}

void RecordingController::connectSession(AudioCaptureSession& session) {
    // Capture threads only queue work for the GUI thread; the session is stopped before the
    // controller goes, so the queued calls find it alive or are dropped with it.
    const QPointer<RecordingController> self(this);
    session.onLevels = [self](float microphone, float system) {
        QMetaObject::invokeMethod(
            self,
            [self, microphone, system] {
                // A buffer captured just before a pause arrives after it: the paused meter stays at zero.
                if (self && self->state_ == State::recording) self->setLevels(microphone, system);
            },
            Qt::QueuedConnection);
    };
    session.onSystemAudioStopped = [self](const std::string& reason) {
        QMetaObject::invokeMethod(
            self,
            [self, serverGone = reason == AudioCaptureSession::serverStoppedReason] {
                if (!self) return;
                self->update(self->capturesSystemAudio_, false, &RecordingController::capturesSystemAudioChanged);
                self->setNotice(serverGone ? soundServerStoppedNotice : systemAudioStoppedNotice);
            },
            Qt::QueuedConnection);
    };
    // Without its microphone or its files the recording cannot go on: what it holds is saved. Why is told
    // after the save, since the indicator that would show a notice goes with the recording.
    session.onCaptureFailed = [self](const std::string& detail) {
        QMetaObject::invokeMethod(
            self,
            [self, detail] {
                if (!self || (self->state_ != State::recording && self->state_ != State::paused)) return;
                self->stopReason_ = captureStoppedPrefix + QString::fromStdString(detail);
                self->stop();
            },
            Qt::QueuedConnection);
    };
}

void RecordingController::start(bool includeSystemAudio) {
    if (state_ != State::idle) return;
    setState(State::starting);
    setNotice({});
    if (!requestMicrophoneAccess(*permission_)) {
        setState(State::idle);
        if (onError) onError(CaptureError::microphoneDenied().what());
        return;
    }

    auto session =
        std::make_unique<AudioCaptureSession>(recordingFolder_ / newUuidText().toStdString(), sessionOptions_);
    connectSession(*session);
    AudioCaptureSession* raw = session.get();
    struct Outcome {
        std::optional<std::string> systemError;
        std::optional<QString> failure;
    };
    const Outcome outcome = waitOffThread([raw, includeSystemAudio] {
        Outcome result;
        try {
            result.systemError = raw->start(includeSystemAudio);
        } catch (const std::exception& error) {
            result.failure = QString::fromUtf8(error.what());
        }
        return result;
    });

    if (outcome.failure) {
        const auto files = waitOffThread([raw] { return raw->stop(); });
        std::error_code ignored;
        std::filesystem::remove_all(files.folder, ignored);
        setState(State::idle);
        if (onError) onError(startFailedPrefix + *outcome.failure);
        return;
    }
    if (includeSystemAudio && outcome.systemError) setNotice(systemAudioUnavailableNotice);
    session_ = std::move(session);
    update(capturesSystemAudio_, session_->isCapturingSystemAudio(), &RecordingController::capturesSystemAudioChanged);
    update(startedAt_, QDateTime::currentDateTime(), &RecordingController::startedAtChanged);
    update(elapsed_, 0.0, &RecordingController::elapsedChanged);
    setState(State::recording);
    setShowsMenuBarItem(true);
    timer_.start();
}

void RecordingController::stop() {
    if ((state_ != State::recording && state_ != State::paused) || !session_) return;
    setState(State::saving);
    timer_.stop();
    // The session, and with it the lock on its folder, lives until the save is over.
    std::unique_ptr<AudioCaptureSession> session = std::move(session_);
    const QDateTime startDate = startedAt_.isValid() ? startedAt_ : QDateTime::currentDateTime();
    const auto destination = audioFolder_ / (newUuidText() + ".m4a").toStdString();
    const SessionRecord record{Uuid::random(), destination.filename().string()};
    struct Outcome {
        platform::CaptureFiles files;
        double duration = 0;
        std::optional<QString> failure;
    };
    const Outcome outcome = waitOffThread([&session, record, destination] {
        Outcome result;
        result.files = session->stop();
        // Frames the disk lost make a recording that cannot be trusted: its folder stays for the next
        // start, which tries again from what is on the disk then.
        if (const auto lost = session->closeFailure()) {
            result.failure = captureStoppedPrefix + QString::fromStdString(*lost);
            return result;
        }
        // A record that cannot be written (a full disk) does not stop the save: a kill later on would
        // then cost a second meeting at the next start, never the recording.
        SessionRecord::write(result.files.folder, record);
        try {
            result.duration = AudioCaptureSession::mixdown(result.files, destination);
        } catch (const std::exception& error) {
            result.failure = QString::fromUtf8(error.what());
        }
        return result;
    });
    const platform::CaptureFiles& files = outcome.files;
    const std::optional<QString> stopReason = std::exchange(stopReason_, std::nullopt);
    if (!outcome.failure) {
        // The meeting first, then the folder: a kill in between leaves a folder whose record
        // names a stored meeting, which recovery only removes.
        if (onFinished && onFinished(record.meetingID, destination, startDate, outcome.duration))
            SessionRecord::removeFolder(files.folder);
        if (stopReason && onError) onError(*stopReason);
    } else if (onError) {
        // The session folder stays, so the next launch tries again.
        onError(stopReason ? *stopReason + "\n" + *outcome.failure : *outcome.failure);
    }
    session.reset();
    setLevels(0, 0);
    update(elapsed_, 0.0, &RecordingController::elapsedChanged);
    update(startedAt_, QDateTime(), &RecordingController::startedAtChanged);
    update(capturesSystemAudio_, false, &RecordingController::capturesSystemAudioChanged);
    setShowsMenuBarItem(false);
    setState(State::idle);
}

void RecordingController::clearNotice() { setNotice({}); }

void RecordingController::pause() {
    if (state_ != State::recording || !session_) return;
    session_->pause();
    setState(State::paused);
    setLevels(0, 0);
}

void RecordingController::resume() {
    if (state_ != State::paused || !session_) return;
    session_->resume();
    setState(State::recording);
}

std::vector<platform::CaptureFiles> RecordingController::pendingRecordings(
    const std::filesystem::path& recordingFolder,
    const std::function<void(const std::filesystem::path& folder)>& removingSession) {
    std::vector<platform::CaptureFiles> result;
    std::error_code error;
    std::filesystem::directory_iterator entries(recordingFolder, error);
    if (error) return result;
    for (const auto& entry : entries) {
        const auto microphone = entry.path() / AudioCaptureSession::microphoneFileName;
        const auto system = entry.path() / AudioCaptureSession::systemFileName;
        std::error_code ignored;
        // Held while the folder is looked at, so that no session starts writing into one being removed.
        // Where locks keep no one out, another computer may be recording into it.
        const bool isFolder = entry.is_directory(ignored);
        const auto lock = isFolder ? AudioCaptureSession::lockFolder(entry.path()) : std::nullopt;
        if (isFolder && (!lock || !lock->excludesOthers())) continue;
        if (std::filesystem::exists(microphone, ignored)) {
            result.push_back({entry.path(), microphone,
                              std::filesystem::exists(system, ignored) ? std::optional(system) : std::nullopt});
        } else {
            if (isFolder && removingSession) removingSession(entry.path());
            std::filesystem::remove_all(entry.path(), ignored);
        }
    }
    return result;
}

QString RecordingController::privacySettingsAddress(const QString& anchor) {
    return "x-apple.systempreferences:com.apple.preference.security?" + anchor;
}

void RecordingController::openPrivacySettings(const QString&) {}

}  // namespace quorvel
