#include "Quorvel/app/AppDelegate.hpp"

#include <QCursor>
#include <QGuiApplication>
#include <QJSEngine>
#include <QPointer>
#include <QQmlComponent>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <iostream>
#include <system_error>

#include "Quorvel/app/CommandLine.hpp"
#include "Quorvel/app/QuitPolicy.hpp"
#include "Quorvel/app/SelfTest.hpp"
#include "Quorvel/app/UsageError.hpp"
#include "Quorvel/views/AppSingleton.hpp"
#include "Quorvel/views/WindowActions.hpp"
#include "Quorvel/views/kit/QuickItemAccessibility.hpp"
#include "Quorvel/views/kit/SymbolImageProvider.hpp"

namespace quorvel {
namespace {

constexpr const char* delegateProperty = "quorvelAppDelegate";

// The window's size fitted to the screen it opens on, and the window centred there.
void centre(QQuickWindow& window) {
    const QScreen* screen = window.screen();
    if (screen == nullptr) return;
    const QRect available = screen->availableGeometry();
    window.resize(window.size().boundedTo(available.size()).expandedTo(window.minimumSize()));
    QRect frame(QPoint(), window.size());
    frame.moveCenter(available.center());
    window.setPosition(frame.topLeft());
}

// Below the tray icon when there is room on its screen, else above it, kept on the screen.
QPoint besideIcon(const QRect& iconArea, const QSize& size, const QRect& available) {
    QRect frame(QPoint(), size);
    frame.moveTop(iconArea.bottom() + 1);
    if (frame.bottom() > available.bottom()) frame.moveBottom(iconArea.top() - 1);
    frame.moveLeft(iconArea.center().x() - size.width() / 2);
    frame.moveLeft(std::min(frame.left(), available.right() - size.width() + 1));
    frame.moveLeft(std::max(frame.left(), available.left()));
    frame.moveTop(std::max(frame.top(), available.top()));
    return frame.topLeft();
}

}  // namespace

AppDelegate::AppDelegate(AppModel& model, Options options, QObject* parent)
    : QObject(parent), model_(model), options_(std::move(options)) {
    QuickItemAccessibility::install();
    AppSingleton::install(engine_, model_);
    SymbolImageProvider::install(engine_);
    install(engine_, *this);

    tray_ = std::make_unique<RecordingTray>(*model_.recorder(), options_.trayAvailable);
    connect(tray_.get(), &RecordingTray::showMainWindowRequested, this, &AppDelegate::showMainWindow);
    // The recording window's "Show Quorvel" asks through the views' window actions.
    connect(&WindowActions::shared(), &WindowActions::mainWindowRequested, this, &AppDelegate::showMainWindow);
    connect(tray_.get(), &RecordingTray::recordingMenuRequested, this, &AppDelegate::toggleRecordingMenu);
    // The recording window belongs to the tray icon and goes with it.
    connect(tray_.get(), &RecordingTray::shownChanged, this, [this] {
        if (!tray_->isShown() && recordingMenuWindow_) recordingMenuWindow_->hide();
    });
    connect(model_.recorder(), &RecordingController::stateChanged, this, &AppDelegate::recorderStateChanged);
}

void AppDelegate::install(QQmlEngine& engine, AppDelegate& delegate) {
    engine.setProperty(delegateProperty, QVariant::fromValue(QPointer<QObject>(&delegate)));
}

AppDelegate* AppDelegate::create(QQmlEngine* engine, QJSEngine*) {
    auto* delegate = qobject_cast<AppDelegate*>(engine->property(delegateProperty).value<QPointer<QObject>>().data());
    if (delegate != nullptr) QJSEngine::setObjectOwnership(delegate, QJSEngine::CppOwnership);
    return delegate;
}

std::unique_ptr<QQuickWindow> AppDelegate::makeWindow(const QUrl& file) {
    QQmlComponent component(&engine_, file);
    std::unique_ptr<QObject> object(component.create());
    auto* window = qobject_cast<QQuickWindow*>(object.get());
    if (window == nullptr) {
        for (const auto& error : component.errors()) std::cerr << error.toString().toStdString() << '\n';
        if (object) std::cerr << file.toString().toStdString() << " is not a window\n";
        return nullptr;
    }
    object.release();
    window->installEventFilter(this);
    return std::unique_ptr<QQuickWindow>(window);
}

bool AppDelegate::launch(const std::vector<std::filesystem::path>& files) {
    mainWindow_ = makeWindow(mainWindowFile);
    if (!mainWindow_) return false;
    centre(*mainWindow_);
    if (!options_.mode.isUnattended) present(*mainWindow_);
    model_.start();
    open(files);
    if (options_.mode.isSelfTest) {
        QPointer<AppDelegate> self(this);
        SelfTest::run(model_, options_.selfTestTimeLimit, [self](bool passed) {
            if (self) self->exit(passed ? 0 : 1);
        });
    }
    return true;
}

void AppDelegate::open(const std::vector<std::filesystem::path>& files) {
    model_.start();
    if (files.empty()) return;
    model_.handleDrop(files);
}

void AppDelegate::listen(SingleInstance& instance) {
    connect(&instance, &SingleInstance::filesOpened, this, [this](const std::vector<std::filesystem::path>& files) {
        open(files);
        showMainWindow();
    });
}

void AppDelegate::present(QQuickWindow& window) {
    window.show();
    window.raise();
    window.requestActivate();
}

void AppDelegate::showMainWindow() {
    if (mainWindow_) present(*mainWindow_);
}

void AppDelegate::openSettings() {
    if (!settingsWindow_) {
        settingsWindow_ = makeWindow(settingsWindowFile);
        if (!settingsWindow_) return;
        centre(*settingsWindow_);
    }
    present(*settingsWindow_);
}

void AppDelegate::toggleRecordingMenu(const QRect& iconArea) {
    if (!recordingMenuWindow_) {
        recordingMenuWindow_ = makeWindow(recordingMenuWindowFile);
        if (!recordingMenuWindow_) return;
    }
    QQuickWindow& window = *recordingMenuWindow_;
    if (window.isVisible()) {
        window.hide();
        return;
    }
    const QRect anchor = iconArea.isValid() ? iconArea : QRect(QCursor::pos(), QSize(1, 1));
    const QScreen* screen = QGuiApplication::screenAt(anchor.center());
    if (screen == nullptr) screen = window.screen();
    if (screen != nullptr) window.setPosition(besideIcon(anchor, window.size(), screen->availableGeometry()));
    present(window);
}

void AppDelegate::quit() {
    // Asked again while the recording is being saved: the quit is coming already.
    if (quitting_) return;
    quitting_ = true;
    switch (QuitPolicy::onQuitRequest(model_.recorder()->state())) {
        case QuitPolicy::Reply::quitNow:
            break;
        case QuitPolicy::Reply::saveRecordingThenQuit: {
            QPointer<AppDelegate> self(this);
            // Returns once the recording is a meeting in the library, or its failure has been reported and
            // its folder kept for the next start; either way the quit goes ahead.
            model_.recorder()->stop();
            if (!self) return;
            break;
        }
        case QuitPolicy::Reply::quitOnceSaved:
            // Ending the event loop now would stop the save's own loop and freeze the window until the
            // mixdown ends; the recorder's return to idle ends the application instead.
            quitOnceSaved_ = true;
            return;
    }
    exit(0);
}

void AppDelegate::saveRecording() {
    if (QuitPolicy::onQuitRequest(model_.recorder()->state()) == QuitPolicy::Reply::saveRecordingThenQuit)
        model_.recorder()->stop();
}

void AppDelegate::exit(int status) {
    quitting_ = true;
    // While the window still answers: once the event loop ends it can't.
    const QPointer<AppDelegate> self(this);
    model_.finishWrites();
    if (self && options_.exit) options_.exit(status);
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Close && (watched == mainWindow_.get() || watched == settingsWindow_.get()))
        // Once the window has gone, whatever the close event led to.
        QTimer::singleShot(0, this, &AppDelegate::windowClosed);
    return QObject::eventFilter(watched, event);
}

void AppDelegate::recorderStateChanged() {
    if (quitOnceSaved_ && model_.recorder()->state() == RecordingController::State::idle) {
        quitOnceSaved_ = false;
        exit(0);
        return;
    }
    // A recording saved after its window was closed: without a window nothing of the application would be
    // left on screen to reach it by, so the window comes back with the new meeting.
    if (quitting_ || options_.mode.isUnattended || !mainWindow_) return;
    if (model_.recorder()->state() != RecordingController::State::idle || anyWindowVisible()) return;
    showMainWindow();
}

bool AppDelegate::anyWindowVisible() const {
    for (const QQuickWindow* window : {mainWindow_.get(), settingsWindow_.get()})
        if (window != nullptr && window->isVisible()) return true;
    return false;
}

void AppDelegate::windowClosed() {
    if (anyWindowVisible()) return;
    if (QuitPolicy::quitsWhenLastWindowCloses(model_.recorder()->state(), options_.mode.isUnattended)) quit();
}

std::vector<std::filesystem::path> AppDelegate::openedFiles(const CommandLine& commandLine) {
    std::vector<std::filesystem::path> files;
    for (const auto& operand : commandLine.operands()) {
        if (operand.text.empty()) continue;
        const std::filesystem::path file(operand.text);
        std::error_code error;
        if (!operand.afterEndOfOptions && operand.text.starts_with('-') &&
            !std::filesystem::exists(file, error))
            throw UsageError::unknownOption(operand.text);
        auto absolute = std::filesystem::absolute(file, error);
        files.push_back(error ? file : std::move(absolute));
    }
    return files;
}

}  // namespace quorvel
