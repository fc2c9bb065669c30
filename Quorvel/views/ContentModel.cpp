/*
 * Turns the app model's selection, library and alert into a screen name, a meeting id and an alert
 * flag that QML can bind to. setApp connects the model's signals, then runs both follow methods
 * once, because a newly set model may already hold state. Each follow method works out its value
 * afresh, compares it with the stored copy and signals only a difference.
 */
#include "Quorvel/views/ContentModel.hpp"

namespace quorvel {

ContentModel::ContentModel(QObject* parent) : QObject(parent) {}

void ContentModel::setApp(AppModel* app) {
    if (!app_.retarget(app)) return;
    if (app) {
        app_.keep({
            connect(app, &AppModel::sidebarSelectionChanged, this, &ContentModel::followSelection),
            connect(app, &AppModel::selectedMeetingIDChanged, this, &ContentModel::followDetail),
            connect(app, &AppModel::meetingsChanged, this, &ContentModel::followDetail),
            connect(app, &AppModel::alertChanged, this, &ContentModel::alertChanged),
        });
    }
    emit appChanged();
    followSelection();
    followDetail();
    // hasAlert reads the model directly and keeps no copy to compare with, so a change of model is
    // announced unconditionally.
    emit alertChanged();
}

QString ContentModel::screenFor(const std::optional<SidebarItem>& selection) {
    if (selection == SidebarItem::ask()) return QString::fromUtf8(askScreen);
    if (selection == SidebarItem::actionItems()) return QString::fromUtf8(actionItemsScreen);
    return QString::fromUtf8(meetingListScreen);
}

QStringList ContentModel::askSuggestions() {
    return {QStringLiteral("What did we decide?"), QStringLiteral("Who is doing what next?"),
            QStringLiteral("When is the deadline?"), QStringLiteral("What did we say about pricing?")};
}

QString ContentModel::importHelp() {
    return QStringLiteral("Import audio or video (%1)").arg(importShortcut().toString(QKeySequence::NativeText));
}

void ContentModel::followSelection() {
    // Without a model the selection counts as all meetings, which gives the same screen as the
    // field's initial value.
    const QString screen = screenFor(app_ ? app_->sidebarSelection() : std::optional(SidebarItem::allMeetings()));
    if (screen == contentScreen_) return;
    // Stored before the signal, so that a handler reading the property gets the new screen.
    contentScreen_ = screen;
    emit contentScreenChanged();
}

void ContentModel::followDetail() {
    // All loaded meetings, so a meeting that the list's scope, filters or search hide stays shown.
    const auto shown = app_ ? app_->meeting(app_->selectedMeetingID()) : std::nullopt;
    const QString id = shown ? QString::fromStdString(shown->id.string()) : QString();
    if (id == detailMeetingID_) return;
    detailMeetingID_ = id;
    emit detailMeetingIDChanged();
}

}  // namespace quorvel
