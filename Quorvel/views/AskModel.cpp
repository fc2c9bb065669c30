/*
 * Prepares the Ask screen's data and passes its actions on to the model. A question travels from
 * the draft through submit to the model's ask; the resulting answers come back by answersChanged,
 * on which reloadAnswers converts them all into nested maps of answers, claims and citations. The
 * draft itself lives in the model, so this object holds only the converted answers.
 */
#include "AskModel.hpp"

#include <memory>

#include <unicode/datefmt.h>
#include <unicode/unistr.h>

#include "Quorvel/views/kit/ViewFormat.hpp"

namespace quorvel {
namespace {

QString fromStd(const std::string& text) { return QString::fromStdString(text); }

QString mediumDate(Date date) {
    const std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateInstance(icu::DateFormat::kMedium));
    if (!format) return {};
    icu::UnicodeString text;
    // ICU counts dates in milliseconds since 1970, hence the factor: 2 seconds become 2000.0.
    format->format(date.secondsSince1970() * 1000.0, text);
    std::string utf8;
    text.toUTF8String(utf8);
    return fromStd(utf8);
}

}  // namespace

AskModel::AskModel(QObject* parent) : QObject(parent) {}

void AskModel::setApp(AppModel* app) {
    if (!app_.retarget(app)) return;
    if (app) {
        // The footer also depends on the stored key, which has no connection here; refresh lets
        // the screen ask for a new reading.
        app_.keep({
            connect(app, &AppModel::answersChanged, this, &AskModel::reloadAnswers),
            connect(app, &AppModel::meetingsChanged, this, &AskModel::meetingsChanged),
            connect(app, &AppModel::askDraftChanged, this, &AskModel::draftChanged),
            connect(app->settings(), &AppSettings::useClaudeForAskChanged, this, &AskModel::footerChanged),
        });
    }
    // Every property that depends on the model is announced, as a new model may differ in all of
    // them; reloadAnswers emits answersChanged itself.
    emit appChanged();
    reloadAnswers();
    emit meetingsChanged();
    emit draftChanged();
    emit footerChanged();
}

bool AskModel::hasMeetings() const { return app_ && !app_->meetings().empty(); }

bool AskModel::canSend() const {
    if (!app_) return false;
    const QString draft = app_->askDraft();
    // An empty draft never enters the loop and gives false. This only drives the button; submit
    // makes its own check on the trimmed text.
    for (const QChar c : draft) {
        if (c != u' ' && c != u'\t') return true;
    }
    return false;
}

QString AskModel::footerText() const {
    if (!app_) return onDeviceFooter;
    const bool useClaude = app_->settings()->useClaudeForAsk();
    // The key store is read only when the Claude setting is on, since the on-device text needs no
    // key.
    return footerText(useClaude, useClaude && app_->keys()->load().has_value());
}

QString AskModel::footerText(bool useClaudeForAsk, bool hasKey) {
    return useClaudeForAsk && hasKey ? claudeFooter : onDeviceFooter;
}

// An origin other than Claude is shown as on-device, and a missing note becomes an empty string,
// so QML finds the same keys in every map.
QVariantMap AskModel::answerMap(const AskAnswer& answer) {
    QVariantList claims;
    for (const AnswerClaim& claim : answer.claims) {
        QVariantList citations;
        for (const Citation& citation : claim.citations) citations.append(citationMap(citation));
        claims.append(
            QVariantMap{{"id", fromStd(claim.id.string())}, {"text", claimText(claim)}, {"citations", citations}});
    }
    const bool byClaude = answer.origin == InsightsOrigin::claude;
    return {{"id", fromStd(answer.id.string())},
            {"question", fromStd(answer.question)},
            {"byClaude", byClaude},
            {"originText", byClaude ? QStringLiteral("Claude") : QStringLiteral("On-device")},
            {"originSymbol", byClaude ? QStringLiteral("sparkles") : QStringLiteral("lock.fill")},
            {"isEmpty", answer.isEmpty()},
            {"notFoundMessage", QString::fromUtf8(AskAnswer::notFoundMessage)},
            {"note", answer.note ? fromStd(*answer.note) : QString()},
            {"claims", claims}};
}

QString AskModel::claimText(const AnswerClaim& claim) {
    // Escaped before the markup is put around it, so "a < b" becomes "a &lt; b" and shows as
    // written. The speaker's name needs the same treatment, as both come from data and end up in
    // rich text.
    const QString text = fromStd(claim.text).toHtmlEscaped();
    // Kept as typed: rich text would otherwise fold runs of spaces and line breaks.
    const QString body = claim.speakerName ? QStringLiteral("<span style=\"font-weight:600\">") +
                                                 fromStd(*claim.speakerName).toHtmlEscaped() +
                                                 QStringLiteral(": </span>“") + text + QStringLiteral("”")
                                           : text;
    return QStringLiteral("<span style=\"white-space:pre-wrap\">") + body + QStringLiteral("</span>");
}

QVariantMap AskModel::citationMap(const Citation& citation) {
    // The raw timestamp goes along for play to seek to, next to the clock text made for reading.
    return {{"id", fromStd(citation.id())},
            {"meetingID", fromStd(citation.meetingID.string())},
            {"timestamp", citation.timestamp},
            {"title", fromStd(citation.meetingTitle)},
            {"clock", ViewFormat::clock(citation.timestamp)},
            {"toolTip", citationToolTip(citation)},
            {"accessibleName", citationAccessibleName(citation)}};
}

QString AskModel::citationToolTip(const Citation& citation) {
    // The arg overload with several strings fills the places in one pass, so a title that contains
    // "%2" stays intact. Chained arg calls would replace it with the clock.
    return QStringLiteral("Play “%1” from %2 (%3)")
        .arg(fromStd(citation.meetingTitle), ViewFormat::clock(citation.timestamp), mediumDate(citation.meetingDate));
}

QString AskModel::citationAccessibleName(const Citation& citation) {
    return QStringLiteral("Play %1 at %2").arg(fromStd(citation.meetingTitle), ViewFormat::clock(citation.timestamp));
}

void AskModel::submit() {
    // One ask at a time: a second submit is dropped, not queued.
    if (!app_ || app_->isAsking()) return;
    const QString question = app_->askDraft().trimmed();
    if (question.isEmpty()) return;
    // The draft goes when the ask ends, whatever was typed meanwhile, even if this screen is gone by then.
    AppModel* app = app_;
    // The callback captures the model and not this, which may be destroyed before the answer
    // arrives.
    app->ask(question, [app](const AskAnswer&) { app->setAskDraft(QString()); });
}

void AskModel::askSuggestion(const QString& suggestion) {
    if (!app_) return;
    // The draft must be set first, because submit takes its question from there. If an ask is
    // already running, submit returns and the suggestion merely replaces the draft.
    app_->setAskDraft(suggestion);
    submit();
}

void AskModel::clear() {
    if (app_) app_->clearAnswers();
}

void AskModel::play(const QString& meetingID, double time) {
    if (!app_) return;
    // An ID that does not parse opens nothing.
    if (const auto id = Uuid::fromString(meetingID.toStdString())) app_->open(*id, time, true);
}

// Builds the whole list anew; without a model it becomes empty, which clears the answers of the
// previous one.
void AskModel::reloadAnswers() {
    QVariantList answers;
    if (app_) {
        for (const AskAnswer& answer : app_->answers()) answers.append(answerMap(answer));
    }
    answers_ = std::move(answers);
    emit answersChanged();
}

}  // namespace quorvel
