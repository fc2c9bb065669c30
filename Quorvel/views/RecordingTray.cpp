/*
 * Keeps a tray icon and its menu in step with the recorder. Visibility, the Hide action and the
 * icon with its tooltip each have their own refresh method, driven by the signal that concerns it.
 * Hide does not touch the icon: it clears the recorder's flag, and the recorder's change signal
 * leads back to update(), which is the one place that shows or hides it.
 */
#include "Quorvel/views/RecordingTray.hpp"

namespace quorvel {

// The recorder is held by reference and must outlive this object. The menu does not own the two
// actions, which are members like it.
RecordingTray::RecordingTray(RecordingController& recorder, bool trayAvailable, QObject* parent)
    : QObject(parent),
      recorder_(recorder),
      trayAvailable_(trayAvailable),
      label_(&recorder),
      showMainWindow_(showMainWindowTitle),
      hide_(hideTitle) {
    menu_.addAction(&showMainWindow_);
    menu_.addAction(&hide_);
    icon_.setContextMenu(&menu_);
    connect(&showMainWindow_, &QAction::triggered, this, &RecordingTray::showMainWindowRequested);
    connect(&hide_, &QAction::triggered, this, [this] { recorder_.setShowsMenuBarItem(false); });
    connect(&icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Only a plain click asks for the recording window; other kinds of activation are ignored
        // here.
        if (reason == QSystemTrayIcon::Trigger) emit recordingMenuRequested(icon_.geometry());
    });
    connect(&recorder_, &RecordingController::showsMenuBarItemChanged, this, &RecordingTray::update);
    connect(&recorder_, &RecordingController::stateChanged, this, &RecordingTray::refreshHide);
    connect(&label_, &RecordingMenuLabel::changed, this, &RecordingTray::refreshLabel);
    // Signals report only later changes, so the first state is applied by hand. The label goes
    // first, so the icon has an image before update() can make it visible.
    refreshLabel();
    refreshHide();
    update();
}

void RecordingTray::update() {
    const bool shown = trayAvailable_ && recorder_.showsMenuBarItem();
    // Repeated requests end here, so shownChanged() is emitted only for a real change.
    if (shown == shown_) return;
    shown_ = shown;
    icon_.setVisible(shown);
    emit shownChanged();
}

void RecordingTray::refreshHide() {
    const auto state = recorder_.state();
    hide_.setEnabled(state != RecordingController::State::recording && state != RecordingController::State::paused);
}

void RecordingTray::refreshLabel() {
    // Redrawing the icon for every clock tick would make the tray flicker; only the symbol changes it.
    const QString symbol = label_.symbolName();
    if (symbol != iconSymbol_) {
        iconSymbol_ = symbol;
        icon_.setIcon(label_.icon());
    }
    // The tooltip carries the running time, so it is set on every tick, unlike the icon.
    icon_.setToolTip(label_.text());
}

}  // namespace quorvel
