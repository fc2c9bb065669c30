/*
 * Derives the texts and choices of a detail view from a shared MeetingDetailData, reading the
 * meeting afresh in each getter instead of keeping a copy. setDetail joins the data object's
 * signals into one broad changed signal, and followApp listens for focus requests on whichever app
 * the data belongs to. The commands need both a meeting and an app, and otherwise quietly do
 * nothing. Only two results are remembered: the token of the last focus request taken, and whether
 * a key was stored when refreshMenu last asked.
 */
#include "Quorvel/views/MeetingDetailModel.hpp"

#include <memory>

#include <unicode/datefmt.h>
#include <unicode/locid.h>

#include "Quorvel/views/kit/Retarget.hpp"
#include "QuorvelKit/text/TimeFormat.hpp"

namespace quorvel {
namespace {

// Both types hold UTF-16 code units, so the buffer can be read as QChar. The length is passed
// because an ICU buffer need not end in a null, and QString copies the units, so the result
// outlives the ICU string.
QString toQString(const icu::UnicodeString& text) {
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

}  // namespace

MeetingDetailModel::MeetingDetailModel(QObject* parent) : QObject(parent) {}

void MeetingDetailModel::setDetail(MeetingDetailData* detail) {
    if (!retarget(detail_, detail, this)) return;
    if (detail_) {
        connect(detail_, &MeetingDetailData::meetingChanged, this, &MeetingDetailModel::changed);
        connect(detail_, &MeetingDetailData::dataChanged, this, &MeetingDetailModel::changed);
        connect(detail_, &MeetingDetailData::appChanged, this, &MeetingDetailModel::followApp);
    }
    // Runs for a null detail too: app() is then null, so the link is moved off the former app. It
    // comes before the signals, so that whoever handles them finds the new app already followed.
    followApp();
    emit detailChanged();
    emit changed();
}

// Called from setDetail and again when the detail changes its app. The handler is connected only
// when the link reports a new target and that target is not null.
void MeetingDetailModel::followApp() {
    if (!followedApp_.retarget(app()) || !followedApp_) return;
    followedApp_.keep({connect(followedApp_, &AppModel::focusRequestChanged, this, [this] {
        const auto& request = followedApp_->focusRequest();
        // Compares with the detail held when the signal arrives, not when it was connected. A
        // signal for a cleared request, or for another meeting, is dropped.
        if (request && detail_ && request->meetingID == detail_->meetingID()) emit focusRequested();
    })});
}

// The app's request is left in place; only its token is remembered. A request with token A gives
// true once and false afterwards, until one with token B arrives for this meeting. A request for
// another meeting leaves takenFocus_ as it was.
bool MeetingDetailModel::takeFocusRequest() {
    const auto* request = app() && app()->focusRequest() ? &*app()->focusRequest() : nullptr;
    if (!request || !detail_ || request->meetingID != detail_->meetingID() || request->token == takenFocus_)
        return false;
    takenFocus_ = request->token;
    return true;
}

// The pointer looks into the optional held by the detail, so use it at once and don't store it.
// Null stands for no detail, a destroyed one, or one without a meeting.
const Meeting* MeetingDetailModel::meeting() const {
    return detail_ && detail_->meeting() ? &*detail_->meeting() : nullptr;
}

AppModel* MeetingDetailModel::app() const { return detail_ ? detail_->app() : nullptr; }

QString MeetingDetailModel::title() const { return meeting() ? QString::fromStdString(meeting()->title) : QString(); }

QString MeetingDetailModel::sourceText(MeetingSource source) {
    return QString::fromUtf8(displayName(source));
}

QString MeetingDetailModel::sourceText() const { return meeting() ? sourceText(meeting()->source) : QString(); }

QString MeetingDetailModel::sourceSymbol() const {
    return meeting() ? QString::fromUtf8(symbolName(meeting()->source)) : QString();
}

QString MeetingDetailModel::relativeDate(Date date) {
    // Made anew each time, so that "Today" follows the clock.
    const std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateTimeInstance(
        icu::DateFormat::kMediumRelative, icu::DateFormat::kShort, icu::Locale::getDefault()));
    if (!format) return {};
    // The line starts with the date, so "Today", not "today".
    UErrorCode status = U_ZERO_ERROR;
    format->setContext(UDISPCTX_CAPITALIZATION_FOR_BEGINNING_OF_SENTENCE, status);
    icu::UnicodeString text;
    // ICU counts dates in milliseconds since 1970, so 90 seconds become 90000.
    format->format(date.secondsSince1970() * 1000.0, text);
    return toQString(text);
}

QString MeetingDetailModel::dateText() const { return meeting() ? relativeDate(meeting()->date) : QString(); }

QString MeetingDetailModel::durationText() const {
    // Zero and negative lengths give no text; the negated test would turn away a NaN as well.
    if (!meeting() || !(meeting()->duration > 0)) return {};
    return QString::fromStdString(TimeFormat::duration(meeting()->duration));
}

QString MeetingDetailModel::languageName(const std::optional<std::string>& code) {
    // Only the exact code "en" is left out. "en-GB" goes on to ICU and comes back as the
    // language's name without the region.
    if (!code || code->empty() || *code == "en") return {};
    icu::UnicodeString name;
    icu::Locale(code->c_str()).getDisplayLanguage(icu::Locale::getDefault(), name);
    // ICU gives the code back when it has no name for it; an unparsable code gives nothing.
    return name.isEmpty() ? QString::fromStdString(*code) : toQString(name);
}

QString MeetingDetailModel::languageText() const { return meeting() ? languageName(meeting()->language) : QString(); }

bool MeetingDetailModel::hasSpeakers() const { return detail_ && !detail_->speakers().empty(); }

// The order decides: a failed meeting shows the failure even when it has segments. "processing" is
// what remains, so it also covers a missing detail or meeting and a finished one without segments.
QString MeetingDetailModel::content() const {
    if (meeting() && meeting()->status == ProcessingStatus::failed) return QStringLiteral("failed");
    if (detail_ && !detail_->segments().empty()) return QStringLiteral("transcript");
    return QStringLiteral("processing");
}

QString MeetingDetailModel::failureDescription() const {
    if (!meeting()) return {};
    // The fallback replaces a missing message only; one that is present but empty stays empty.
    return QString::fromStdString(meeting()->errorMessage.value_or(failureFallback));
}

bool MeetingDetailModel::showsPlayer() const { return meeting() && meeting()->status != ProcessingStatus::failed; }

bool MeetingDetailModel::canTranscribeAgain() const { return meeting() && !isInProgress(meeting()->status); }

QString MeetingDetailModel::rewriteSummaryTitle() const {
    if (!meeting() || meeting()->status != ProcessingStatus::ready) return {};
    // keyStored_ starts as false, so the plain wording is used until refreshMenu has found a key.
    return QString::fromUtf8(keyStored_ ? rewriteWithClaudeTitle : rewriteTitle);
}

void MeetingDetailModel::refreshMenu() {
    // Only the presence of a key is kept, not the key itself. Without an app this counts as no
    // key.
    const bool stored = app() && app()->keys()->load().has_value();
    if (stored == keyStored_) return;
    keyStored_ = stored;
    emit changed();
}

void MeetingDetailModel::rename(const QString& draft) {
    if (meeting() && app()) app()->rename(meeting()->id, draft);
}

void MeetingDetailModel::retranscribe() {
    if (meeting() && app()) app()->transcribeAgain(meeting()->id);
}

void MeetingDetailModel::exportNote() {
    if (meeting() && app()) app()->exportNote(meeting()->id);
}

void MeetingDetailModel::addToReminders() {
    if (meeting() && app()) app()->addToReminders(meeting()->id);
}

void MeetingDetailModel::revealInFinder() {
    if (meeting() && app()) app()->revealInFinder(meeting()->id);
}

void MeetingDetailModel::rewriteSummary() {
    if (meeting() && app()) app()->refreshInsights(meeting()->id);
}

void MeetingDetailModel::loadAudioIfNeeded() {
    AppModel* model = app();
    const Meeting* shown = meeting();
    // Skipping a meeting the player already holds leaves its playback undisturbed, so this may be
    // called repeatedly.
    if (!model || !shown || model->player()->meetingID() == shown->id) return;
    // A stored path that leads out of the library folder is not played.
    if (const auto audio = model->audioLocation(*shown)) model->player()->load(shown->id, *audio, shown->duration);
}

}  // namespace quorvel
