/*
 * Presents one meeting's insights to QML from a MeetingDetailData that it doesn't own. Most
 * getters read the meeting's own fields and are refreshed by meetingChanged; decisions and action
 * items come from the detail's lists and are refreshed by reloadLists. The action items are also
 * pushed into a child list model, which lives as long as this object while its contents change.
 * Without a detail or a meeting the getters fall back to empty values or placeholders.
 */
#include "InsightsModel.hpp"

namespace quorvel {
namespace {

QVariantMap moment(const std::string& text, double timestamp) {
    return {{QStringLiteral("text"), QString::fromStdString(text)}, {QStringLiteral("timestamp"), timestamp}};
}

}  // namespace

InsightsModel::InsightsModel(QObject* parent) : QObject(parent), actionItems_(new ActionItemListModel(this)) {}

void InsightsModel::setDetail(MeetingDetailData* detail) {
    if (detail_ == detail) return;
    // The former detail may live on, and its signals must no longer refresh this panel.
    for (const auto& connection : connections_) disconnect(connection);
    connections_.clear();
    detail_ = detail;
    if (detail_) {
        // When its model changes, the detail emits appChanged before it reads its lists again, so
        // reloadLists first passes on the new model with the old items, and the dataChanged that
        // follows brings the new ones.
        connections_ = {
            connect(detail_, &MeetingDetailData::meetingChanged, this, &InsightsModel::meetingChanged),
            connect(detail_, &MeetingDetailData::dataChanged, this, &InsightsModel::reloadLists),
            connect(detail_, &MeetingDetailData::appChanged, this, &InsightsModel::reloadLists),
        };
    }
    emit detailChanged();
    emit meetingChanged();
    reloadLists();
}

void InsightsModel::reloadLists() {
    // The list model gets its app before its items, and a missing detail clears both.
    actionItems_->setApp(detail_ ? detail_->app() : nullptr);
    actionItems_->setItems(detail_ ? detail_->actionItems() : std::vector<ActionItem>{});
    emit listsChanged();
}

// Points into the detail's own optional, so the result holds only until the detail refreshes its
// meeting; use it at once and don't store it. The QPointer turns null when the detail is
// destroyed, which gives null here too.
const Meeting* InsightsModel::meeting() const { return detail_ && detail_->meeting() ? &*detail_->meeting() : nullptr; }

bool InsightsModel::isReady() const { return meeting() && meeting()->status == ProcessingStatus::ready; }

InsightsModel::OriginIndicator InsightsModel::originIndicator() const {
    const Meeting* shown = meeting();
    if (!shown) return OriginIndicator::None;
    // Tested before the origin, so a meeting being summarized again shows progress even if it
    // still has an origin from an earlier run.
    if (shown->status == ProcessingStatus::summarizing) return OriginIndicator::Progress;
    if (!shown->insightsOrigin) return OriginIndicator::None;
    return *shown->insightsOrigin == InsightsOrigin::claude ? OriginIndicator::Claude : OriginIndicator::OnDevice;
}

QString InsightsModel::summary() const {
    const Meeting* shown = meeting();
    return shown && shown->summary ? QString::fromStdString(*shown->summary) : QString();
}

// Chosen by status alone: a ready meeting without a summary won't get one by waiting, while in any
// other status the text says it is still to come.
QString InsightsModel::summaryPlaceholder() const { return QString::fromUtf8(isReady() ? noSummary : summaryLater); }

bool InsightsModel::hasNote() const { return meeting() && meeting()->insightsNote.has_value(); }

QString InsightsModel::note() const { return hasNote() ? QString::fromStdString(*meeting()->insightsNote) : QString(); }

QStringList InsightsModel::topics() const {
    QStringList topics;
    if (const Meeting* shown = meeting()) {
        for (const std::string& topic : shown->topics) topics.push_back(QString::fromStdString(topic));
    }
    return topics;
}

QVariantList InsightsModel::keyPoints() const {
    QVariantList points;
    if (const Meeting* shown = meeting()) {
        for (const KeyPoint& point : shown->keyPoints) points.push_back(moment(point.text, point.timestamp));
    }
    return points;
}

QVariantList InsightsModel::decisions() const {
    QVariantList decisions;
    // Decisions are stored apart from the meeting, so they can be listed even when the detail has
    // no loaded meeting.
    if (detail_) {
        for (const Decision& decision : detail_->decisions())
            decisions.push_back(moment(decision.text, decision.timestamp));
    }
    return decisions;
}

QString InsightsModel::decisionsPlaceholder() const {
    return QString::fromUtf8(isReady() ? noDecisions : waitingForTranscript);
}

QString InsightsModel::actionItemsPlaceholder() const {
    return QString::fromUtf8(isReady() ? noActionItems : waitingForTranscript);
}

void InsightsModel::playFrom(double seconds) {
    // Needs only the id, not the loaded meeting; without a detail, model or id the click does
    // nothing.
    if (detail_ && detail_->app() && detail_->meetingID()) detail_->app()->open(*detail_->meetingID(), seconds, true);
}

void InsightsModel::addToReminders() {
    if (detail_ && detail_->app() && detail_->meetingID()) detail_->app()->addToReminders(*detail_->meetingID());
}

void InsightsModel::exportNote() {
    if (detail_ && detail_->app() && detail_->meetingID()) detail_->app()->exportNote(*detail_->meetingID());
}

}  // namespace quorvel
