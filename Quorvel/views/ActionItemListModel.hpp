#pragma once

#include <vector>

#include <QtQml/qqmlregistration.h>
#include <QString>

#include <unicode/locid.h>
#include <unicode/timezone.h>

#include "Quorvel/app/AppModel.hpp"
#include "Quorvel/views/kit/AppLink.hpp"
#include "Quorvel/views/kit/KeyedListModel.hpp"
#include "QuorvelKit/library/ActionItem.hpp"

namespace quorvel {

// Action items as rows: text, done flag, owner, due date or phrase, whether it is in Reminders and its
// moment. Ticking a row writes the store; the row shows the new state once its owner hands in the
// reloaded items.
class ActionItemListModel : public KeyedListModel {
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
    void setItems(const std::vector<ActionItem>& items);

    // Writes the new done flag of the row's item; a failed write is ignored.
    Q_INVOKABLE void setDone(int row, bool done);
    // Opens the item's meeting at its moment and plays.
    Q_INVOKABLE void jump(int row);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    // The item with what is worked out for it when the items are handed in.
    struct Row {
        ActionItem item;
        QString dueText;
        bool overdue = false;

        bool operator==(const Row&) const = default;
    };

    const ActionItem* at(int row) const;

protected:
    AppLink app_;

private:
    std::vector<Row> rows_;
};

}  // namespace quorvel
