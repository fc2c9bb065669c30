#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QRect>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Quorvel/app/AppModel.hpp"
#include "Quorvel/app/CommandLine.hpp"
#include "Quorvel/app/LaunchMode.hpp"
#include "Quorvel/app/SingleInstance.hpp"
#include "Quorvel/views/RecordingTray.hpp"

class QJSEngine;
class QQmlEngine;

namespace quorvel {

// What the windows cannot do for themselves: the start of the model once the main window is up, the
// self-test and its exit status, files opened with the application, the tray of a running recording,
// and the one way of quitting, which never loses a recording. The views reach it as the QML singleton
// `AppDelegate`.
class AppDelegate : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    struct Options {
        LaunchMode mode;
        bool trayAvailable = false;
        // Ends the application's event loop with that status.
        std::function<void(int status)> exit;
        double selfTestTimeLimit = 3600;  // seconds
    };

    static inline const QUrl mainWindowFile{QStringLiteral("qrc:/qt/qml/Quorvel/MainWindow.qml")};
    static inline const QUrl settingsWindowFile{QStringLiteral("qrc:/qt/qml/Quorvel/SettingsWindow.qml")};
    static inline const QUrl recordingMenuWindowFile{QStringLiteral("qrc:/qt/qml/Quorvel/RecordingMenuWindow.qml")};

    AppDelegate(AppModel& model, Options options, QObject* parent = nullptr);

    // Makes the main window (shown unless the run is unattended), starts the model, imports `files` and,
    // in a self-test, runs it and exits with its result. False, with the reasons on standard error, when
    // the main window cannot be made.
    bool launch(const std::vector<std::filesystem::path>& files);
    // Starts the model (once) and imports the files as if they had been dropped on the main window.
    void open(const std::vector<std::filesystem::path>& files);
    // Files a second instance hands over are opened here, and the main window comes forward.
    void listen(SingleInstance& instance);

    // Brings the main window forward, also after it was closed.
    Q_INVOKABLE void showMainWindow();
    Q_INVOKABLE void openSettings();
    // Quits at once, or once a running or paused recording has been stopped and saved, or once the save
    // under way has ended.
    Q_INVOKABLE void quit();
    // Opens the recording window beside `iconArea` (or the pointer), or closes it when it is open.
    void toggleRecordingMenu(const QRect& iconArea = {});
    // Stops and saves a recording that still runs; for the session's end and after the event loop.
    void saveRecording();

    QQuickWindow* mainWindow() const { return mainWindow_.get(); }
    QQuickWindow* settingsWindow() const { return settingsWindow_.get(); }
    QQuickWindow* recordingMenuWindow() const { return recordingMenuWindow_.get(); }
    RecordingTray& tray() { return *tray_; }
    bool isQuitting() const { return quitting_; }

    // The files of the command line, by their bytes: every operand that is not empty, made absolute. An
    // operand before "--" that begins with "-" and names no existing file throws UsageError.
    static std::vector<std::filesystem::path> openedFiles(const CommandLine& commandLine);

    // Makes `delegate` the engine's singleton `AppDelegate`, for an engine of the views other than its own
    // (a test's scene). Without one the singleton is null.
    static void install(QQmlEngine& engine, AppDelegate& delegate);
    // The delegate of the engine, for QML.
    static AppDelegate* create(QQmlEngine* engine, QJSEngine* scriptEngine);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<QQuickWindow> makeWindow(const QUrl& file);
    void present(QQuickWindow& window);
    void windowClosed();
    void recorderStateChanged();
    bool anyWindowVisible() const;
    void exit(int status);

    AppModel& model_;
    Options options_;
    bool quitting_ = false;
    bool quitOnceSaved_ = false;  // a quit asked for during a save, carried out at its end
    QQmlApplicationEngine engine_;
    std::unique_ptr<RecordingTray> tray_;
    // After the engine, so that they go before it.
    std::unique_ptr<QQuickWindow> mainWindow_;
    std::unique_ptr<QQuickWindow> settingsWindow_;
    std::unique_ptr<QQuickWindow> recordingMenuWindow_;
};

}  // namespace quorvel
