#pragma once

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QRect>
#include <QSystemTrayIcon>

#include "Quorvel/capture/RecordingController.hpp"
#include "Quorvel/views/RecordingMenuLabel.hpp"

namespace quorvel {

// The recorder's icon in the system tray, there while the recorder asks for it and the desktop has a
// tray. A click asks for the recording window; the context menu brings the main window back or hides
// the icon, which clears the recorder's request. While the microphone is on (recording or paused) the
// icon cannot be hidden: with the window closed it is the one sign of it.
class RecordingTray : public QObject {
    Q_OBJECT
public:
    static inline const QString showMainWindowTitle = QStringLiteral("Show Quorvel");
    static inline const QString hideTitle = QStringLiteral("Hide");

    RecordingTray(RecordingController& recorder, bool trayAvailable, QObject* parent = nullptr);

    // Whether the icon is in the tray.
    bool isShown() const { return shown_; }
    QAction& showMainWindowAction() { return showMainWindow_; }
    QAction& hideAction() { return hide_; }
    const RecordingMenuLabel& label() const { return label_; }
    const QSystemTrayIcon& icon() const { return icon_; }

signals:
    void shownChanged();
    void showMainWindowRequested();
    // The icon was clicked; `iconArea` is where it sits on the screen, empty when the tray doesn't say.
    void recordingMenuRequested(const QRect& iconArea);

private:
    void update();
    void refreshLabel();
    void refreshHide();

    RecordingController& recorder_;
    const bool trayAvailable_;
    bool shown_ = false;
    QString iconSymbol_;  // the symbol the icon was last drawn with
    RecordingMenuLabel label_;
    QMenu menu_;
    QAction showMainWindow_;
    QAction hide_;
    QSystemTrayIcon icon_;
};

}  // namespace quorvel
