#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>

#include "Quorvel/capture/RecordingController.hpp"

namespace quorvel {

// The recorder as the tray shows it: the state symbol and the elapsed time.
class RecordingMenuLabel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quorvel::RecordingController* recorder READ recorder WRITE setRecorder NOTIFY recorderChanged)
    Q_PROPERTY(QString symbolName READ symbolName NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)

public:
    static constexpr const char* recordingSymbol = "record.circle.fill";
    static constexpr const char* pausedSymbol = "pause.circle.fill";

    explicit RecordingMenuLabel(RecordingController* recorder = nullptr, QObject* parent = nullptr);

    RecordingController* recorder() const { return recorder_; }
    void setRecorder(RecordingController* recorder);

    // "pause.circle.fill" while paused, "record.circle.fill" in every other state.
    QString symbolName() const;
    // The elapsed time as a clock ("m:ss", "h:mm:ss").
    QString text() const;
    // The state symbol drawn `side` pixels square: red while recording, grey while paused.
    QIcon icon(int side = 64) const;

signals:
    void recorderChanged();
    // The symbol or the text changed.
    void changed();

private:
    bool isPaused() const;

    QPointer<RecordingController> recorder_;
};

}  // namespace quorvel
