#pragma once

#include <algorithm>

#include <QtQml/qqml.h>
#include <QObject>
#include <QPointer>
#include <QString>

#include "Quorvel/app/AppModel.hpp"
#include "Quorvel/capture/RecordingController.hpp"
#include "Quorvel/views/kit/AppLink.hpp"

namespace quorvel {

// The recording controls' texts and symbols by the recorder's state and sources, and their actions.
// Given the application model it follows the model's recorder and can run the Record action; given
// only a recorder it serves an indicator of that recorder.
class RecordingIndicatorModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quorvel::AppModel* app READ app WRITE setApp NOTIFY recorderChanged)
    Q_PROPERTY(quorvel::RecordingController* recorder READ recorder WRITE setRecorder NOTIFY recorderChanged)
    // What the toolbar shows: "record", "starting", "indicator" or "saving".
    Q_PROPERTY(QString toolbarForm READ toolbarForm NOTIFY stateChanged)
    Q_PROPERTY(bool isPaused READ isPaused NOTIFY stateChanged)
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY stateChanged)
    Q_PROPERTY(QString stateWord READ stateWord NOTIFY stateChanged)
    Q_PROPERTY(QString menuStateWord READ menuStateWord NOTIFY stateChanged)
    Q_PROPERTY(QString pauseSymbol READ pauseSymbol NOTIFY stateChanged)
    Q_PROPERTY(QString pauseHelp READ pauseHelp NOTIFY stateChanged)
    Q_PROPERTY(QString sourceSymbol READ sourceSymbol NOTIFY sourcesChanged)
    Q_PROPERTY(QString sourceHelp READ sourceHelp NOTIFY sourcesChanged)
    Q_PROPERTY(QString sourceLine READ sourceLine NOTIFY sourcesChanged)
    Q_PROPERTY(QString elapsedText READ elapsedText NOTIFY elapsedChanged)
    Q_PROPERTY(float level READ level NOTIFY levelChanged)
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)

public:
    using State = RecordingController::State;

    // The Record button's help text, naming the "New Recording" shortcut as this desktop writes it.
    Q_INVOKABLE static QString recordHelp();
    static inline const QString startingHelp = QStringLiteral("Starting…");
    static inline const QString savingText = QStringLiteral("Saving…");
    static inline const QString stopHelp = QStringLiteral("Stop and save");

    static QString toolbarForm(State state);
    static QString stateWord(State state) { return state == State::paused ? "Paused" : "REC"; }
    static QString menuStateWord(State state) { return state == State::paused ? "Paused" : "Recording"; }
    static QString pauseSymbol(State state) { return state == State::paused ? "play.fill" : "pause.fill"; }
    static QString pauseHelp(State state) { return state == State::paused ? "Resume" : "Pause"; }
    static QString sourceSymbol(bool system) { return system ? "speaker.wave.2.fill" : "mic.fill"; }
    static QString sourceHelp(bool system);
    static QString sourceLine(bool system);
    static float meterLevel(float microphone, float system) { return std::max(microphone, system); }

    explicit RecordingIndicatorModel(QObject* parent = nullptr);

    AppModel* app() const { return app_; }
    void setApp(AppModel* app);
    RecordingController* recorder() const { return recorder_; }
    void setRecorder(RecordingController* recorder);

    State state() const { return recorder_ ? recorder_->state() : State::idle; }
    QString toolbarForm() const { return toolbarForm(state()); }
    bool isPaused() const { return state() == State::paused; }
    bool isRecording() const { return state() == State::recording; }
    QString stateWord() const { return stateWord(state()); }
    QString menuStateWord() const { return menuStateWord(state()); }
    QString pauseSymbol() const { return pauseSymbol(state()); }
    QString pauseHelp() const { return pauseHelp(state()); }
    bool capturesSystemAudio() const { return recorder_ && recorder_->capturesSystemAudio(); }
    QString sourceSymbol() const { return sourceSymbol(capturesSystemAudio()); }
    QString sourceHelp() const { return sourceHelp(capturesSystemAudio()); }
    QString sourceLine() const { return sourceLine(capturesSystemAudio()); }
    QString elapsedText() const;
    // The louder of the two sources.
    float level() const;
    QString notice() const { return recorder_ ? recorder_->notice() : QString(); }

    // Toggles the recording once the click has been handled.
    Q_INVOKABLE void record();
    Q_INVOKABLE void togglePause();
    // Stops and saves once the click has been handled.
    Q_INVOKABLE void stop();
    Q_INVOKABLE void dismissNotice();
    Q_INVOKABLE void openPrivacySettings();

signals:
    void recorderChanged();
    void stateChanged();
    void sourcesChanged();
    void elapsedChanged();
    void levelChanged();
    void noticeChanged();

private:
    void follow(RecordingController* recorder);

    AppLink app_;
    QPointer<RecordingController> recorder_;
};

// The recorder as the indicator's input, with its states.
struct RecordingControllerType {
    Q_GADGET
    QML_FOREIGN(quorvel::RecordingController)
    QML_NAMED_ELEMENT(RecordingController)
    QML_UNCREATABLE("the application's one recorder is App.recorder")
};

}  // namespace quorvel
