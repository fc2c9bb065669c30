#pragma once

#include <QtQml/qqmlregistration.h>
#include <QKeySequence>
#include <QObject>
#include <QString>
#include <QStringList>

#include "Quorvel/app/AppModel.hpp"
#include "Quorvel/views/kit/AppLink.hpp"

namespace quorvel {

// What the main window's columns and hosts show, from the model's selection, library and alert.
class ContentModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quorvel::AppModel* app READ app WRITE setApp NOTIFY appChanged)
    // "ask", "actionItems" or "meetingList"; the list serves all meetings, each source and no selection.
    Q_PROPERTY(QString contentScreen READ contentScreen NOTIFY contentScreenChanged)
    // The selected meeting's id while it is among the loaded meetings, else empty.
    Q_PROPERTY(QString detailMeetingID READ detailMeetingID NOTIFY detailMeetingIDChanged)
    Q_PROPERTY(bool hasAlert READ hasAlert NOTIFY alertChanged)
    Q_PROPERTY(QStringList askSuggestions READ askSuggestions CONSTANT)
    Q_PROPERTY(QString importHelp READ importHelp CONSTANT)

public:
    static constexpr const char* askScreen = "ask";
    static constexpr const char* actionItemsScreen = "actionItems";
    static constexpr const char* meetingListScreen = "meetingList";

    explicit ContentModel(QObject* parent = nullptr);

    AppModel* app() const { return app_; }
    void setApp(AppModel* app);

    // The key of the "Import Audio or Video…" command, which the Import button's help text names.
    static QKeySequence importShortcut() { return QKeySequence(Qt::CTRL | Qt::Key_I); }
    static QString screenFor(const std::optional<SidebarItem>& selection);

    QString contentScreen() const { return contentScreen_; }
    QString detailMeetingID() const { return detailMeetingID_; }
    bool hasAlert() const { return app_ && app_->alert().has_value(); }
    static QStringList askSuggestions();
    // "Import audio or video (Ctrl+I)".
    static QString importHelp();

signals:
    void appChanged();
    void contentScreenChanged();
    void detailMeetingIDChanged();
    // On every alert the model raises or clears, even one with the same texts as before.
    void alertChanged();

private:
    void followSelection();
    void followDetail();

    AppLink app_;
    QString contentScreen_ = QString::fromUtf8(meetingListScreen);
    QString detailMeetingID_;
};

}  // namespace quorvel
