/*
 * Presents action items as a flat list model for Qt views. setItems works out each row's due text
 * and overdue flag once, and data only reads them back, so neither changes with the clock until
 * setItems runs again. Time and zone come from the app when one is set, which is why setApp
 * belongs before setItems. setDone and jump pass the request to the app and leave the rows as they
 * are.
 */
#include "ActionItemListModel.hpp"

#include <memory>

#include <unicode/calendar.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>

namespace quorvel {
namespace {

// ICU takes dates as milliseconds since 1970, while Date gives seconds: 1.5 becomes 1500.
constexpr double millisecondsPerSecond = 1000;

QString toQString(const icu::UnicodeString& text) {
    // Both sides hold UTF-16, so the units are copied as they are. The length is passed because
    // ICU's buffer need not end in a null.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

}  // namespace

ActionItemListModel::ActionItemListModel(QObject* parent) : KeyedListModel(parent) {}

QString ActionItemListModel::dueDateText(Date date, const icu::Locale& locale, const icu::TimeZone& zone) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    // The skeleton names only the wanted fields; the generator picks their order and punctuation
    // for the locale.
    icu::UnicodeString pattern =
        U_SUCCESS(status) ? generator->getBestPattern(icu::UnicodeString("EEEMMMd"), status) : icu::UnicodeString();
    if (U_FAILURE(status) || pattern.isEmpty()) {
        // ICU calls do nothing when handed a failed status, so it is reset before the fallback
        // pattern is used.
        status = U_ZERO_ERROR;
        pattern = icu::UnicodeString("EEE, MMM d");
    }
    icu::SimpleDateFormat formatter(pattern, locale, status);
    if (U_FAILURE(status)) return {};
    formatter.setTimeZone(zone);
    icu::UnicodeString formatted;
    formatter.format(date.secondsSince1970() * millisecondsPerSecond, formatted);
    return toQString(formatted);
}

bool ActionItemListModel::isOverdue(const ActionItem& item, Date now, const icu::TimeZone& zone) {
    if (item.isDone || !item.dueDate) return false;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(zone, status));
    if (U_FAILURE(status)) return false;
    // Midnight is found by clearing the time fields in the given zone, which also holds on days
    // that are not 24 hours long. With now at 15:00 on 10 March, an item due at 23:59 on 9 March
    // is overdue, one due at 08:00 on 10 March is not.
    calendar->setTime(now.secondsSince1970() * millisecondsPerSecond, status);
    calendar->set(UCAL_HOUR_OF_DAY, 0);
    calendar->set(UCAL_MINUTE, 0);
    calendar->set(UCAL_SECOND, 0);
    calendar->set(UCAL_MILLISECOND, 0);
    const UDate startOfToday = calendar->getTime(status);
    return U_SUCCESS(status) && item.dueDate->secondsSince1970() * millisecondsPerSecond < startOfToday;
}

void ActionItemListModel::setApp(AppModel* app) { app_.retarget(app); }

void ActionItemListModel::setItems(const std::vector<ActionItem>& items) {
    const Date now = app_ ? app_->now() : Date::now();
    // Owns a zone only when there is no app, so the reference below has an owner until the rows
    // are built.
    const std::unique_ptr<icu::TimeZone> defaultZone(app_ ? nullptr : icu::TimeZone::createDefault());
    const icu::TimeZone& zone = app_ ? app_->timeZone() : *defaultZone;
    std::vector<Row> rows;
    rows.reserve(items.size());
    for (const ActionItem& item : items) {
        // Without a due date the row shows the item's due phrase, or nothing when that is missing
        // too.
        const QString dueText = item.dueDate ? dueDateText(*item.dueDate, icu::Locale::getDefault(), zone)
                                             : QString::fromStdString(item.duePhrase.value_or(""));
        rows.push_back({item, dueText, isOverdue(item, now, zone)});
    }
    updateRows(rows_, std::move(rows), [](const Row& row) { return row.item.id; });
}

const ActionItem* ActionItemListModel::at(int row) const {
    // Null for a row out of range, which setDone, jump and data rely on. The pointer leads into
    // rows_, so it must not be kept across setItems.
    return row >= 0 && row < rowCount() ? &rows_[static_cast<std::size_t>(row)].item : nullptr;
}

void ActionItemListModel::setDone(int row, bool done) {
    const ActionItem* item = at(row);
    if (item && app_) app_->setActionItemDone(item->id, item->meetingID, done);
}

void ActionItemListModel::jump(int row) {
    const ActionItem* item = at(row);
    if (item && app_) app_->open(item->meetingID, item->timestamp, true);
}

int ActionItemListModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a list row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant ActionItemListModel::data(const QModelIndex& index, int role) const {
    const ActionItem* item = index.isValid() ? at(index.row()) : nullptr;
    if (!item) return {};
    // In range, since at has already checked it.
    const auto row = static_cast<std::size_t>(index.row());
    switch (role) {
        case MeetingIDRole:
            return QString::fromStdString(item->meetingID.string());
        case TextRole:
            return QString::fromStdString(item->text);
        case IsDoneRole:
            return item->isDone;
        case OwnerRole:
            return QString::fromStdString(item->owner.value_or(""));
        case DueTextRole:
            return rows_[row].dueText;
        case IsOverdueRole:
            return rows_[row].overdue;
        case InRemindersRole:
            return item->reminderID.has_value();
        case TimestampRole:
            return item->timestamp;
        default:
            return {};
    }
}

QHash<int, QByteArray> ActionItemListModel::roleNames() const {
    // A role added to data needs its name here too, or delegates cannot read it by name.
    return {{MeetingIDRole, "meetingID"},     {TextRole, "text"},
            {IsDoneRole, "isDone"},           {OwnerRole, "owner"},
            {DueTextRole, "dueText"},         {IsOverdueRole, "isOverdue"},
            {InRemindersRole, "inReminders"}, {TimestampRole, "timestamp"}};
}

}  // namespace quorvel
