#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include "Quorvel/app/AppModel.hpp"
#include "Quorvel/views/kit/AppLink.hpp"
#include "QuorvelKit/search/AskAnswer.hpp"

namespace quorvel {

// What the Ask screen shows of the model's question, answers and settings, and what its controls do.
// Answers reach QML as plain maps whose texts are ready to show; the one styled text (a claim with its
// speaker) is built from escaped pieces.
class AskModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quorvel::AppModel* app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(QVariantList answers READ answers NOTIFY answersChanged)
    Q_PROPERTY(bool hasAnswers READ hasAnswers NOTIFY answersChanged)
    Q_PROPERTY(bool hasMeetings READ hasMeetings NOTIFY meetingsChanged)
    Q_PROPERTY(QString emptyStateText READ emptyStateText NOTIFY meetingsChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY draftChanged)
    Q_PROPERTY(QString footerText READ footerText NOTIFY footerChanged)

public:
    static inline const QString placeholder = QStringLiteral("Ask anything about your meetings…");
    static inline const QString claudeFooter =
        QStringLiteral("Answers only from your meetings. Claude writes them from matching transcript lines.");
    static inline const QString onDeviceFooter =
        QStringLiteral("Answers only from your meetings, found on this computer.");
    static inline const QString noMeetingsText = QStringLiteral("Add a meeting first, then ask about it.");
    static inline const QString askAboutText =
        QStringLiteral("Ask about decisions, owners, dates or anything that was said.");

    explicit AskModel(QObject* parent = nullptr);

    AppModel* app() const { return app_; }
    void setApp(AppModel* app);

    QVariantList answers() const { return answers_; }
    bool hasAnswers() const { return !answers_.isEmpty(); }
    bool hasMeetings() const;
    QString emptyStateText() const { return hasMeetings() ? askAboutText : noMeetingsText; }
    // Only spaces and tabs count as empty here; a pasted line break enables the button.
    bool canSend() const;
    // Reads the key store at every call.
    QString footerText() const;

    static QString footerText(bool useClaudeForAsk, bool hasKey);
    static QVariantMap answerMap(const AskAnswer& answer);
    // "<speaker>: “<text>”" with the speaker's part in semibold, or the text alone, as rich text.
    static QString claimText(const AnswerClaim& claim);
    static QVariantMap citationMap(const Citation& citation);
    // "Play “<title>” from <clock> (<date>)", the date in the medium style of the user's locale.
    static QString citationToolTip(const Citation& citation);
    // "Play <title> at <clock>".
    static QString citationAccessibleName(const Citation& citation);

    // Asks the draft, trimmed, unless it is empty or an ask runs; the draft is emptied when the ask ends.
    Q_INVOKABLE void submit();
    Q_INVOKABLE void askSuggestion(const QString& suggestion);
    Q_INVOKABLE void clear();
    // Opens the meeting at the moment and plays it.
    Q_INVOKABLE void play(const QString& meetingID, double time);
    // The screen is drawn again: the footer may word itself differently now.
    Q_INVOKABLE void refresh() { emit footerChanged(); }

signals:
    void appChanged();
    void answersChanged();
    void meetingsChanged();
    void draftChanged();
    void footerChanged();

private:
    void reloadAnswers();

    AppLink app_;
    QVariantList answers_;
};

}  // namespace quorvel
