#pragma once

#include <vector>

#include <QtQml/qqmlregistration.h>
#include <QPointer>
#include <QString>

#include "Quorvel/views/ActionItemListModel.hpp"

namespace quorvel {

// Every action item of the library, open ones only unless done ones are asked for, grouped under their
// meetings: the rows come group after group, a group where its first item stands in the store's order.
// Items whose meeting is not among the loaded meetings are left out.
class ActionItemsModel : public ActionItemListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quorvel::AppModel* app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(bool showDone READ showDone WRITE setShowDone NOTIFY showDoneChanged)
    // No item to list, which is not the same as no row: items of unknown meetings leave no row.
    Q_PROPERTY(bool showsPlaceholder READ showsPlaceholder NOTIFY visibleItemsChanged)
    Q_PROPERTY(QString placeholderTitle READ placeholderTitle NOTIFY showDoneChanged)
    Q_PROPERTY(QString placeholderDescription READ placeholderDescriptionText CONSTANT)

public:
    static constexpr const char* allCaughtUp = "All Caught Up";
    static constexpr const char* noActionItems = "No Action Items";
    static constexpr const char* placeholderDescription =
        "Action items from your meetings appear here, with owners and due dates when they were said.";

    explicit ActionItemsModel(QObject* parent = nullptr);

    // The visible items in group order.
    static std::vector<ActionItem> grouped(const std::vector<ActionItem>& visible,
                                           const std::vector<Meeting>& meetings);

    void setApp(AppModel* app);
    bool showDone() const { return showDone_; }
    void setShowDone(bool showDone);
    bool showsPlaceholder() const { return visibleCount_ == 0; }
    QString placeholderTitle() const { return QString::fromUtf8(showDone_ ? noActionItems : allCaughtUp); }
    static QString placeholderDescriptionText() { return QString::fromUtf8(placeholderDescription); }

    Q_INVOKABLE QString meetingTitle(const QString& meetingID) const;
    // Selects the meeting without seeking or playing.
    Q_INVOKABLE void openMeeting(const QString& meetingID);
    Q_INVOKABLE void addToReminders(const QString& meetingID);

signals:
    void appChanged();
    void showDoneChanged();
    void visibleItemsChanged();

private:
    void load();
    void regroup();

    std::vector<ActionItem> all_;
    bool showDone_ = false;
    std::size_t visibleCount_ = 0;
};

}  // namespace quorvel
