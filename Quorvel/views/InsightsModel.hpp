#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>

#include "Quorvel/views/ActionItemListModel.hpp"
#include "Quorvel/views/MeetingDetailData.hpp"

namespace quorvel {

// What the insights panel shows of one meeting: the summary with its origin, the note and topics, the
// key points, decisions and action items, the placeholders that stand in for missing ones, and the
// operations behind its buttons.
class InsightsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quorvel::MeetingDetailData* detail READ detail WRITE setDetail NOTIFY detailChanged)
    Q_PROPERTY(OriginIndicator originIndicator READ originIndicator NOTIFY meetingChanged)
    // Empty when the placeholder stands in for it.
    Q_PROPERTY(QString summary READ summary NOTIFY meetingChanged)
    Q_PROPERTY(QString summaryPlaceholder READ summaryPlaceholder NOTIFY meetingChanged)
    Q_PROPERTY(bool hasNote READ hasNote NOTIFY meetingChanged)
    Q_PROPERTY(QString note READ note NOTIFY meetingChanged)
    Q_PROPERTY(QStringList topics READ topics NOTIFY meetingChanged)
    // Each {text, timestamp}.
    Q_PROPERTY(QVariantList keyPoints READ keyPoints NOTIFY meetingChanged)
    // Each {text, timestamp}.
    Q_PROPERTY(QVariantList decisions READ decisions NOTIFY listsChanged)
    Q_PROPERTY(QString decisionsPlaceholder READ decisionsPlaceholder NOTIFY meetingChanged)
    Q_PROPERTY(quorvel::ActionItemListModel* actionItems READ actionItems CONSTANT)
    Q_PROPERTY(bool hasActionItems READ hasActionItems NOTIFY listsChanged)
    Q_PROPERTY(QString actionItemsPlaceholder READ actionItemsPlaceholder NOTIFY meetingChanged)

public:
    enum class OriginIndicator { None, Progress, Claude, OnDevice };
    Q_ENUM(OriginIndicator)

    static constexpr const char* noSummary = "No summary yet.";
    static constexpr const char* summaryLater = "The summary appears when transcription finishes.";
    static constexpr const char* noDecisions = "No decisions were stated.";
    static constexpr const char* noActionItems = "No action items were assigned.";
    static constexpr const char* waitingForTranscript = "Waiting for the transcript…";

    explicit InsightsModel(QObject* parent = nullptr);

    MeetingDetailData* detail() const { return detail_; }
    void setDetail(MeetingDetailData* detail);

    OriginIndicator originIndicator() const;
    QString summary() const;
    QString summaryPlaceholder() const;
    bool hasNote() const;
    QString note() const;
    QStringList topics() const;
    QVariantList keyPoints() const;
    QVariantList decisions() const;
    QString decisionsPlaceholder() const;
    ActionItemListModel* actionItems() const { return actionItems_; }
    bool hasActionItems() const { return actionItems_->rowCount() > 0; }
    QString actionItemsPlaceholder() const;

    // Opens the meeting at that moment and plays.
    Q_INVOKABLE void playFrom(double seconds);
    Q_INVOKABLE void addToReminders();
    Q_INVOKABLE void exportNote();

signals:
    void detailChanged();
    void meetingChanged();
    void listsChanged();

private:
    const Meeting* meeting() const;
    bool isReady() const;
    void reloadLists();

    QPointer<MeetingDetailData> detail_;
    ActionItemListModel* actionItems_;
    std::vector<QMetaObject::Connection> connections_;
};

}  // namespace quorvel
