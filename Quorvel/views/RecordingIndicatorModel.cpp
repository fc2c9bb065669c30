/*
 * Presents one recorder to the recording controls as texts, symbols and levels, and passes their
 * clicks back to it. Both setters end in follow(), which moves the signal connections to the new
 * recorder and then announces every property group. The getters keep no copies and read the
 * recorder when asked, with fixed fallbacks when there is none. Starting goes through the
 * application model, while pausing and stopping go straight to the recorder.
 */
#include "RecordingIndicatorModel.hpp"

#include <QKeySequence>

#include "Quorvel/views/kit/ViewFormat.hpp"

namespace quorvel {

QString RecordingIndicatorModel::recordHelp() {
    return QStringLiteral("Record a meeting: your microphone plus audio from calls (%1)")
        .arg(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R).toString(QKeySequence::NativeText));
}

QString RecordingIndicatorModel::toolbarForm(State state) {
    switch (state) {
        case State::idle:
            return QStringLiteral("record");
        case State::starting:
            return QStringLiteral("starting");
        case State::recording:
        case State::paused:
            return QStringLiteral("indicator");
        case State::saving:
            return QStringLiteral("saving");
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new state is not handled.
    return QStringLiteral("record");
}

QString RecordingIndicatorModel::sourceHelp(bool system) {
    return system ? QStringLiteral("Recording your microphone and the computer's audio")
                  : QStringLiteral("Recording your microphone");
}

QString RecordingIndicatorModel::sourceLine(bool system) {
    return system ? QStringLiteral("Microphone + computer audio · saved on this computer")
                  : QStringLiteral("Microphone · saved on this computer");
}

RecordingIndicatorModel::RecordingIndicatorModel(QObject* parent) : QObject(parent) {}

void RecordingIndicatorModel::setApp(AppModel* app) {
    if (!app_.retarget(app)) return;
    // The recorder is taken from the model at this moment; clearing the model also clears the
    // recorder. If it is the recorder already followed, follow() disconnects before it connects,
    // so no signal arrives twice.
    follow(app_ ? app_->recorder() : nullptr);
}

// Leaves the application model as it is, so record() still acts on the model whichever recorder is
// shown.
void RecordingIndicatorModel::setRecorder(RecordingController* recorder) {
    if (recorder_ == recorder) return;
    follow(recorder);
}

void RecordingIndicatorModel::follow(RecordingController* recorder) {
    // Without this the former recorder would go on triggering updates for values that are now read
    // from the new one.
    if (recorder_) disconnect(recorder_, nullptr, this, nullptr);
    recorder_ = recorder;
    if (recorder_) {
        connect(recorder_, &RecordingController::stateChanged, this, &RecordingIndicatorModel::stateChanged);
        connect(recorder_, &RecordingController::capturesSystemAudioChanged, this,
                &RecordingIndicatorModel::sourcesChanged);
        connect(recorder_, &RecordingController::elapsedChanged, this, &RecordingIndicatorModel::elapsedChanged);
        // Both level signals lead to the same one because level() is the larger of the two: 0.2
        // from the microphone and 0.6 from the system give 0.6.
        connect(recorder_, &RecordingController::micLevelChanged, this, &RecordingIndicatorModel::levelChanged);
        connect(recorder_, &RecordingController::systemLevelChanged, this, &RecordingIndicatorModel::levelChanged);
        connect(recorder_, &RecordingController::noticeChanged, this, &RecordingIndicatorModel::noticeChanged);
    }
    // All groups are announced, since each getter now reads another recorder or its fallback. This
    // comes after recorder_ is replaced, so handlers that read back at once get the new values.
    emit recorderChanged();
    emit stateChanged();
    emit sourcesChanged();
    emit elapsedChanged();
    emit levelChanged();
    emit noticeChanged();
}

QString RecordingIndicatorModel::elapsedText() const { return ViewFormat::clock(recorder_ ? recorder_->elapsed() : 0); }

float RecordingIndicatorModel::level() const {
    return recorder_ ? meterLevel(recorder_->micLevel(), recorder_->systemLevel()) : 0.0f;
}

void RecordingIndicatorModel::record() {
    // Toggling waits for the sound server; the click returns first.
    if (app_) QMetaObject::invokeMethod(app_, &AppModel::toggleRecording, Qt::QueuedConnection);
}

void RecordingIndicatorModel::togglePause() {
    if (!recorder_) return;
    // Only the paused state resumes; every other state, idle included, is passed on as a pause
    // request.
    if (recorder_->state() == State::paused)
        recorder_->resume();
    else
        recorder_->pause();
}

void RecordingIndicatorModel::stop() {
    // Queued like record(), so the call runs from the event loop and this method returns before
    // stopping begins.
    if (recorder_) QMetaObject::invokeMethod(recorder_, &RecordingController::stop, Qt::QueuedConnection);
}

void RecordingIndicatorModel::dismissNotice() {
    if (recorder_) recorder_->clearNotice();
}

void RecordingIndicatorModel::openPrivacySettings() {
    // A static call, so it works without a recorder too.
    RecordingController::openPrivacySettings(QStringLiteral("Privacy_ScreenCapture"));
}

}  // namespace quorvel
