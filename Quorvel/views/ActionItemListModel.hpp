#pragma once

#include <vector>

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QPointer>
#include <QString>

#include <unicode/locid.h>
#include <unicode/timezone.h>

#include "Quorvel/app/AppModel.hpp"
#include "QuorvelKit/library/ActionItem.hpp"

namespace quorvel {

// Action items as rows: text, done flag, owner, due date or phrase, whether it is in Reminders and its
// moment. Ticking a row writes the store; the row shows the new state once its owner hands in the
// reloaded items.
class ActionItemListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the insights and action item models")

public:
    enum Role {
        MeetingIDRole = Qt::UserRole + 1,
        TextRole,
        IsDoneRole,
        OwnerRole,
        DueTextRole,
        IsOverdueRole,
        InRemindersRole,
        TimestampRole,
    };
    Q_ENUM(Role)

    explicit ActionItemListModel(QObject* parent = nullptr);

    // The abbreviated weekday, abbreviated month and day, arranged for the locale; no year, no time.
    static QString dueDateText(Date date, const icu::Locale& locale, const icu::TimeZone& zone);
    // Due before the start of today and not done.
    static bool isOverdue(const ActionItem& item, Date now, const icu::TimeZone& zone);

    AppModel* app() const { return app_; }
    void setApp(AppModel* app);
    void setItems(std::vector<ActionItem> items);
    const std::vector<ActionItem>& items() const { return items_; }

    // Writes the new done flag of the row's item; a failed write is ignored.
    Q_INVOKABLE void setDone(int row, bool done);
    // Opens the item's meeting at its moment and plays.
    Q_INVOKABLE void jump(int row);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    const ActionItem* at(int row) const;

    QPointer<AppModel> app_;
    std::vector<ActionItem> items_;
    // Worked out when the items are handed in.
    std::vector<QString> dueTexts_;
    std::vector<bool> overdue_;
};

}  // namespace quorvel
