#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>

#include "Quorvel/views/MeetingDetailData.hpp"
#include "QuorvelKit/library/Meeting.hpp"

namespace quorvel {

// The texts and decisions of one meeting's detail screen: the header, which content to show, the
// "More" menu, and the operations the screen hands to the model.
class MeetingDetailModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quorvel::MeetingDetailData* detail READ detail WRITE setDetail NOTIFY detailChanged)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString sourceText READ sourceText NOTIFY changed)
    Q_PROPERTY(QString sourceSymbol READ sourceSymbol NOTIFY changed)
    Q_PROPERTY(QString dateText READ dateText NOTIFY changed)
    Q_PROPERTY(QString durationText READ durationText NOTIFY changed)
    Q_PROPERTY(QString languageText READ languageText NOTIFY changed)
    Q_PROPERTY(bool hasSpeakers READ hasSpeakers NOTIFY changed)
    // "failed", "transcript" or "processing".
    Q_PROPERTY(QString content READ content NOTIFY changed)
    Q_PROPERTY(QString failureDescription READ failureDescription NOTIFY changed)
    Q_PROPERTY(bool showsPlayer READ showsPlayer NOTIFY changed)
    Q_PROPERTY(bool canTranscribeAgain READ canTranscribeAgain NOTIFY changed)
    // Empty while the menu has no rewrite item.
    Q_PROPERTY(QString rewriteSummaryTitle READ rewriteSummaryTitle NOTIFY changed)

public:
    static constexpr const char* failureFallback = "Something went wrong.";
    static constexpr const char* rewriteWithClaudeTitle = "Rewrite Summary with Claude";
    static constexpr const char* rewriteTitle = "Rewrite Summary";

    explicit MeetingDetailModel(QObject* parent = nullptr);

    MeetingDetailData* detail() const { return detail_; }
    void setDetail(MeetingDetailData* detail);

    QString title() const;
    QString sourceText() const;
    QString sourceSymbol() const;
    QString dateText() const;
    QString durationText() const;
    QString languageText() const;
    bool hasSpeakers() const;
    QString content() const;
    QString failureDescription() const;
    bool showsPlayer() const;
    bool canTranscribeAgain() const;
    QString rewriteSummaryTitle() const;

    // The badge text of a source, in this system's words.
    static QString sourceText(MeetingSource source);
    // Medium date and short time, with today and yesterday in words, in the user's zone and locale.
    static QString relativeDate(Date date);
    // The user's locale's name for a language code; nothing for no code, an empty one or English ("en").
    static QString languageName(const std::optional<std::string>& code);

    // Sends the typed title as it is; the model trims it and ignores a blank one.
    Q_INVOKABLE void rename(const QString& draft);
    Q_INVOKABLE void retranscribe();
    Q_INVOKABLE void exportNote();
    Q_INVOKABLE void addToReminders();
    Q_INVOKABLE void revealInFinder();
    Q_INVOKABLE void rewriteSummary();
    // Loads the meeting's audio into the player unless the player holds it already.
    Q_INVOKABLE void loadAudioIfNeeded();
    // Asks the key store again, for the menu's wording; called each time the menu opens, and only then,
    // as the keyring is a round trip to another process.
    Q_INVOKABLE void refreshMenu();
    // Whether a request to show a moment of this meeting came that the screen has not taken yet;
    // taking it marks it taken.
    Q_INVOKABLE bool takeFocusRequest();

signals:
    void detailChanged();
    void changed();
    // A request to show a moment of this meeting came in.
    void focusRequested();

private:
    const Meeting* meeting() const;
    AppModel* app() const;
    void followApp();

    QPointer<MeetingDetailData> detail_;
    AppLink followedApp_;
    std::optional<Uuid> takenFocus_;
    bool keyStored_ = false;  // as the key store said when last asked
};

}  // namespace quorvel
