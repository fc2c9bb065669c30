/*
 * Backs the menu with state read afresh from the model, its recorder and its player at each call;
 * nothing is cached here. Changes in those three are funnelled into the single changed signal, on
 * which QML reads the titles and enabled states again. Each command checks its own preconditions
 * and does nothing when they fail, so a shortcut that fires at the wrong moment has no effect.
 */
#include "AppCommands.hpp"

#include <QKeySequence>

namespace quorvel {

using RecorderState = RecordingController::State;

AppCommands::AppCommands(QObject* parent) : QObject(parent) {}

void AppCommands::setApp(AppModel* app) {
    if (!app_.retarget(app)) return;
    if (app) {
        app_.keep({
            connect(app, &AppModel::selectedMeetingIDChanged, this, &AppCommands::changed),
            connect(app->recorder(), &RecordingController::stateChanged, this, &AppCommands::changed),
            connect(app->player(), &PlaybackController::meetingIDChanged, this, &AppCommands::changed),
            connect(app->player(), &PlaybackController::isPlayingChanged, this, &AppCommands::changed),
        });
    }
    // Both are needed: hasSample is notified by appChanged, the other properties that vary by
    // changed.
    emit appChanged();
    emit changed();
}

QString AppCommands::nativeText(const QString& portableKeys) {
    return QKeySequence(portableKeys, QKeySequence::PortableText).toString(QKeySequence::NativeText);
}

// A paused recording counts as running, so the title stays "Stop Recording" while the pause
// command offers "Resume Recording".
bool AppCommands::isRecording() const {
    if (!app_) return false;
    const auto state = app_->recorder()->state();
    return state == RecorderState::recording || state == RecorderState::paused;
}

bool AppCommands::hasLoadedMeeting() const { return app_ && app_->player()->meetingID().has_value(); }

QString AppCommands::recordingTitle() const {
    return QString::fromUtf8(isRecording() ? stopRecordingTitle : newRecordingTitle);
}

QString AppCommands::playTitle() const {
    return QString::fromUtf8(app_ && app_->player()->isPlaying() ? pauseText : playText);
}

QString AppCommands::pauseRecordingTitle() const {
    const bool paused = app_ && app_->recorder()->state() == RecorderState::paused;
    return QString::fromUtf8(paused ? resumeRecordingText : pauseRecordingText);
}

void AppCommands::toggleRecording() {
    if (!app_) return;
    // The toggle waits for the sound server and the mixdown; the menu returns first.
    QMetaObject::invokeMethod(app_, &AppModel::toggleRecording, Qt::QueuedConnection);
}

void AppCommands::importAudioOrVideo() {
    if (app_) app_->presentImportPanel();
}

void AppCommands::addSampleMeeting() {
    if (!app_) return;
    // The model is the context object, so Qt drops the queued call if the model is destroyed
    // first. The lambda holds its own copy of the pointer and thus does not depend on this object
    // or on a later setApp.
    QMetaObject::invokeMethod(
        app_, [app = app_] { app->importSample(); }, Qt::QueuedConnection);
}

void AppCommands::exportMeetingNote() {
    if (!app_) return;
    if (const auto selected = app_->selectedMeetingID()) app_->exportNote(*selected);
}

void AppCommands::addToReminders() {
    if (!app_) return;
    if (const auto selected = app_->selectedMeetingID()) app_->addToReminders(*selected);
}

void AppCommands::playPause() {
    // hasLoadedMeeting is false without a model too, so app_ needs no check of its own below.
    if (!hasLoadedMeeting()) return;
    PlaybackController* player = app_->player();
    if (player->isPlaying())
        player->pause();
    else
        player->play();
}

void AppCommands::skip(double seconds) {
    // Going back 15 from 5 seconds asks for -10, which relies on the player's clamping.
    if (!hasLoadedMeeting()) return;
    // The player clamps the time to the meeting and keeps its playing state.
    app_->player()->seek(app_->player()->currentTime() + seconds, false);
}

void AppCommands::back15Seconds() { skip(-skipSeconds); }

void AppCommands::forward15Seconds() { skip(skipSeconds); }

void AppCommands::pauseResumeRecording() {
    // Also covers a missing model, and keeps pause from reaching a recorder that is neither
    // recording nor paused.
    if (!isRecording()) return;
    RecordingController* recorder = app_->recorder();
    if (recorder->state() == RecorderState::paused)
        recorder->resume();
    else
        recorder->pause();
}

void AppCommands::askYourMeetings() {
    if (app_) app_->setSidebarSelection(SidebarItem::ask());
}

}  // namespace quorvel
