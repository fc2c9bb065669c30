/*
 * Derives the main window's content screen and detail meeting from the app model. Selection
 * changes run followSelection; changes of the selected meeting or of the library run followDetail;
 * alert changes are passed straight on. setApp ends by running the same steps by hand, so the
 * window matches the new model without waiting for its next signal.
 */
#include "Quorvel/views/MainWindowModel.hpp"

namespace quorvel {

MainWindowModel::MainWindowModel(QObject* parent) : QObject(parent) {}

void MainWindowModel::setApp(AppModel* app) {
    if (!app_.retarget(app)) return;
    if (app) {
        app_.keep({
            connect(app, &AppModel::sidebarSelectionChanged, this, &MainWindowModel::followSelection),
            connect(app, &AppModel::selectedMeetingIDChanged, this, &MainWindowModel::followDetail),
            connect(app, &AppModel::meetingsChanged, this, &MainWindowModel::followDetail),
            connect(app, &AppModel::alertChanged, this, &MainWindowModel::alertChanged),
        });
    }
    emit appChanged();
    followSelection();
    followDetail();
    emit alertChanged();
}

QString MainWindowModel::screenFor(const std::optional<SidebarItem>& selection) {
    // An empty selection equals neither item, so it falls through to the meeting list, as does any
    // other sidebar item.
    if (selection == SidebarItem::ask()) return QString::fromUtf8(askScreen);
    if (selection == SidebarItem::actionItems()) return QString::fromUtf8(actionItemsScreen);
    return QString::fromUtf8(meetingListScreen);
}

QStringList MainWindowModel::askSuggestions() {
    return {QStringLiteral("What did we decide?"), QStringLiteral("Who is doing what next?"),
            QStringLiteral("When is the deadline?"), QStringLiteral("What did we say about pricing?")};
}

QString MainWindowModel::importHelp() {
    // NativeText writes the key the way the platform does, and taking it from importShortcut keeps
    // the help in step with the command.
    return QStringLiteral("Import audio or video (%1)").arg(importShortcut().toString(QKeySequence::NativeText));
}

void MainWindowModel::followSelection() {
    const QString screen = screenFor(app_ ? app_->sidebarSelection() : std::optional(SidebarItem::allMeetings()));
    if (screen == contentScreen_) return;
    contentScreen_ = screen;
    emit contentScreenChanged();
}

void MainWindowModel::followDetail() {
    // All loaded meetings, so a meeting that the list's scope, filters or search hide stays shown.
    const auto shown = app_ ? app_->meeting(app_->selectedMeetingID()) : std::nullopt;
    const QString id = shown ? QString::fromStdString(shown->id.string()) : QString();
    // meetingsChanged also leads here, so a library reload that keeps the selected meeting must
    // not signal, or the detail would be refreshed for nothing.
    if (id == detailMeetingID_) return;
    detailMeetingID_ = id;
    emit detailMeetingIDChanged();
}

}  // namespace quorvel
