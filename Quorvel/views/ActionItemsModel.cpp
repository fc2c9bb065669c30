/*
 * Turns the store's action items into list rows in two stages: load fetches the items into all_,
 * and regroup filters that copy by the done switch, orders it by meeting and hands it to setItems.
 * A new library revision runs both stages, while a change of the meetings or of the switch runs
 * only regroup and leaves the store unread.
 */
#include "ActionItemsModel.hpp"

#include <exception>
#include <unordered_map>

namespace quorvel {

ActionItemsModel::ActionItemsModel(QObject* parent) : ActionItemListModel(parent) {}

// Items of meetings A, B, A and X, with X not in meetings, give group 0 for A and 1 for B, so the
// rows are A, A, B.
std::vector<ActionItem> ActionItemsModel::grouped(const std::vector<ActionItem>& visible,
                                                  const std::vector<Meeting>& meetings) {
    std::unordered_map<Uuid, std::size_t> known;
    for (const Meeting& meeting : meetings) known.emplace(meeting.id, known.size());
    std::unordered_map<Uuid, std::size_t> groupOf;
    std::vector<std::vector<ActionItem>> groups;
    for (const ActionItem& item : visible) {
        if (!known.contains(item.meetingID)) continue;
        // emplace leaves an existing entry alone, so groups.size() becomes the index only for a
        // meeting met for the first time, and the group must be appended right after.
        const auto [at, isNew] = groupOf.emplace(item.meetingID, groups.size());
        if (isNew) groups.emplace_back();
        groups[at->second].push_back(item);
    }
    std::vector<ActionItem> rows;
    for (auto& group : groups) rows.insert(rows.end(), group.begin(), group.end());
    return rows;
}

void ActionItemsModel::setApp(AppModel* app) {
    if (!app_.retarget(app)) return;
    if (app) {
        app_.keep({
            connect(app, &AppModel::libraryRevisionChanged, this, &ActionItemsModel::load),
            connect(app, &AppModel::meetingsChanged, this, &ActionItemsModel::regroup),
        });
    }
    emit appChanged();
    load();
}

void ActionItemsModel::setShowDone(bool showDone) {
    if (showDone == showDone_) return;
    showDone_ = showDone;
    emit showDoneChanged();
    regroup();
}

void ActionItemsModel::load() {
    // Cleared before the read, so a store that throws leaves an empty list and not the previous
    // items.
    all_.clear();
    if (app()) {
        try {
            all_ = app()->store().allActionItems();
        } catch (const std::exception&) {
            // Shown as a library without action items.
        }
    }
    regroup();
}

void ActionItemsModel::regroup() {
    std::vector<ActionItem> visible;
    for (const ActionItem& item : all_) {
        if (showDone_ || !item.isDone) visible.push_back(item);
    }
    // Counted before grouped drops the items of unknown meetings, since the placeholder depends on
    // items and not on rows.
    const std::size_t count = visible.size();
    setItems(grouped(visible, app() ? app()->meetings() : std::vector<Meeting>{}));
    if (count != visibleCount_) {
        visibleCount_ = count;
        emit visibleItemsChanged();
    }
}

QString ActionItemsModel::meetingTitle(const QString& meetingID) const {
    const auto meeting = app() ? app()->meeting(Uuid::fromString(meetingID.toStdString())) : std::nullopt;
    return meeting ? QString::fromStdString(meeting->title) : QString();
}

void ActionItemsModel::openMeeting(const QString& meetingID) {
    if (const auto id = Uuid::fromString(meetingID.toStdString()); id && app()) app()->open(*id);
}

void ActionItemsModel::addToReminders(const QString& meetingID) {
    if (const auto id = Uuid::fromString(meetingID.toStdString()); id && app()) app()->addToReminders(*id);
}

}  // namespace quorvel
