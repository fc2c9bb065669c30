#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include "Quorvel/app/AppModel.hpp"
#include "Quorvel/views/kit/AppLink.hpp"

namespace quorvel {

// The menu bar's commands: each one's title, shortcut and whether it can be chosen, following the
// model, the recorder and the player as they change, and the one operation each carries out.
// Settings and Quit belong to the shell: choosing them only emits a signal the shell answers.
class AppCommands : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quorvel::AppModel* app READ app WRITE setApp NOTIFY appChanged)

    Q_PROPERTY(QString recordingTitle READ recordingTitle NOTIFY changed)
    Q_PROPERTY(QString importTitle READ importTitle CONSTANT)
    Q_PROPERTY(QString sampleTitle READ sampleTitle CONSTANT)
    Q_PROPERTY(bool hasSample READ hasSample NOTIFY appChanged)
    Q_PROPERTY(QString exportTitle READ exportTitle CONSTANT)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY changed)
    Q_PROPERTY(QString playTitle READ playTitle NOTIFY changed)
    Q_PROPERTY(QString backTitle READ backTitle CONSTANT)
    Q_PROPERTY(QString forwardTitle READ forwardTitle CONSTANT)
    Q_PROPERTY(bool hasLoadedMeeting READ hasLoadedMeeting NOTIFY changed)
    Q_PROPERTY(QString pauseRecordingTitle READ pauseRecordingTitle NOTIFY changed)
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY changed)
    Q_PROPERTY(QString askTitle READ askTitle CONSTANT)
    Q_PROPERTY(QString remindersTitle READ remindersTitle CONSTANT)
    Q_PROPERTY(QString settingsTitle READ settingsTitle CONSTANT)
    Q_PROPERTY(QString quitTitle READ quitTitle CONSTANT)

    Q_PROPERTY(QString recordingShortcut READ recordingShortcut CONSTANT)
    Q_PROPERTY(QString importShortcut READ importShortcut CONSTANT)
    Q_PROPERTY(QString exportShortcut READ exportShortcut CONSTANT)
    Q_PROPERTY(QString playShortcut READ playShortcut CONSTANT)
    Q_PROPERTY(QString backShortcut READ backShortcut CONSTANT)
    Q_PROPERTY(QString forwardShortcut READ forwardShortcut CONSTANT)
    Q_PROPERTY(QString pauseRecordingShortcut READ pauseRecordingShortcut CONSTANT)
    Q_PROPERTY(QString askShortcut READ askShortcut CONSTANT)
    Q_PROPERTY(QString settingsShortcut READ settingsShortcut CONSTANT)
    Q_PROPERTY(QString quitShortcut READ quitShortcut CONSTANT)

public:
    static constexpr const char* newRecordingTitle = "New Recording";
    static constexpr const char* stopRecordingTitle = "Stop Recording";
    static constexpr const char* importAudioTitle = "Import Audio or Video\u2026";
    static constexpr const char* addSampleTitle = "Add Sample Meeting";
    static constexpr const char* exportNoteTitle = "Export Meeting Note\u2026";
    static constexpr const char* playText = "Play";
    static constexpr const char* pauseText = "Pause";
    static constexpr const char* back15Title = "Back 15 Seconds";
    static constexpr const char* forward15Title = "Forward 15 Seconds";
    static constexpr const char* pauseRecordingText = "Pause Recording";
    static constexpr const char* resumeRecordingText = "Resume Recording";
    static constexpr const char* askMeetingsTitle = "Ask Your Meetings";
    static constexpr const char* addToRemindersTitle = "Add to Reminders";
    static constexpr const char* openSettingsTitle = "Settings\u2026";
    static constexpr const char* quitApplicationTitle = "Quit";
    static constexpr double skipSeconds = 15;

    // Portable key sequences, as QML's Action and QKeySequence read them.
    static constexpr const char* recordingKeys = "Ctrl+Shift+R";
    static constexpr const char* importKeys = "Ctrl+I";
    static constexpr const char* exportKeys = "Ctrl+Shift+E";
    static constexpr const char* playKeys = "Ctrl+Alt+P";
    static constexpr const char* backKeys = "Ctrl+Left";
    static constexpr const char* forwardKeys = "Ctrl+Right";
    static constexpr const char* pauseRecordingKeys = "Ctrl+Shift+P";
    static constexpr const char* askKeys = "Ctrl+K";
    static constexpr const char* settingsKeys = "Ctrl+,";
    static constexpr const char* quitKeys = "Ctrl+Q";

    explicit AppCommands(QObject* parent = nullptr);

    AppModel* app() const { return app_; }
    void setApp(AppModel* app);

    QString recordingTitle() const;
    QString importTitle() const { return QString::fromUtf8(importAudioTitle); }
    QString sampleTitle() const { return QString::fromUtf8(addSampleTitle); }
    // "Add Sample Meeting" is left out of the menu without a sample.
    bool hasSample() const { return app_ && app_->hasSample(); }
    QString exportTitle() const { return QString::fromUtf8(exportNoteTitle); }
    // Enables "Export Meeting Note…" and "Add to Reminders".
    bool hasSelection() const { return app_ && app_->selectedMeetingID().has_value(); }
    QString playTitle() const;
    QString backTitle() const { return QString::fromUtf8(back15Title); }
    QString forwardTitle() const { return QString::fromUtf8(forward15Title); }
    // Enables "Play"/"Pause", "Back 15 Seconds" and "Forward 15 Seconds".
    bool hasLoadedMeeting() const;
    QString pauseRecordingTitle() const;
    // Recording or paused: enables "Pause Recording"/"Resume Recording".
    bool isRecording() const;
    QString askTitle() const { return QString::fromUtf8(askMeetingsTitle); }
    QString remindersTitle() const { return QString::fromUtf8(addToRemindersTitle); }
    QString settingsTitle() const { return QString::fromUtf8(openSettingsTitle); }
    QString quitTitle() const { return QString::fromUtf8(quitApplicationTitle); }

    QString recordingShortcut() const { return recordingKeys; }
    QString importShortcut() const { return importKeys; }
    QString exportShortcut() const { return exportKeys; }
    QString playShortcut() const { return playKeys; }
    QString backShortcut() const { return backKeys; }
    QString forwardShortcut() const { return forwardKeys; }
    QString pauseRecordingShortcut() const { return pauseRecordingKeys; }
    QString askShortcut() const { return askKeys; }
    QString settingsShortcut() const { return settingsKeys; }
    QString quitShortcut() const { return quitKeys; }
    // A shortcut as menus show it ("Ctrl+Shift+R").
    Q_INVOKABLE static QString nativeText(const QString& portableKeys);

    // The recorder's toggle and the sample's import run later on the event loop; these return at once.
    Q_INVOKABLE void toggleRecording();
    Q_INVOKABLE void importAudioOrVideo();
    Q_INVOKABLE void addSampleMeeting();
    Q_INVOKABLE void exportMeetingNote();
    Q_INVOKABLE void playPause();
    Q_INVOKABLE void back15Seconds();
    Q_INVOKABLE void forward15Seconds();
    Q_INVOKABLE void pauseResumeRecording();
    Q_INVOKABLE void askYourMeetings();
    Q_INVOKABLE void addToReminders();
    Q_INVOKABLE void openSettings() { emit settingsRequested(); }
    Q_INVOKABLE void quit() { emit quitRequested(); }

signals:
    void appChanged();
    // A title or an enabled state may have changed.
    void changed();
    void settingsRequested();
    void quitRequested();

private:
    void skip(double seconds);

    AppLink app_;
};

}  // namespace quorvel
