/*
 * Mirrors the speakers of a meeting as list rows and runs the renaming of one speaker at a time.
 * Changes of the meeting data update the rows by key; changes of the draft, the speakers, the
 * renamed speaker or the library recompute the suggestions. Beginning a rename fills the draft and
 * keeps a copy of the speaker, and committing hands key and draft to the app. The new name is not
 * written to the rows here: it arrives with the next reload of the meeting data.
 */
#include "Quorvel/views/SpeakerChipsModel.hpp"

#include <algorithm>

#include "Platform/language/DottedI.hpp"
#include "Quorvel/views/kit/Retarget.hpp"

namespace quorvel {

namespace {

// Qt's case-insensitive comparison takes I for the capital of i only; with the dotted and dotless i's
// written plain first, Turkish names match in every case, as voice memory groups them.
QString withPlainIs(const std::string& text) { return QString::fromStdString(platform::DottedI::plain(text)); }

}  // namespace

// With Anna, Ben and Hanna known, Ben already a speaker and "ann" typed, the result is Anna and
// Hanna. An empty draft filters nothing, so it gives the first unused names.
QStringList SpeakerChipsModel::suggestions(const std::vector<std::string>& knownNames,
                                           const std::vector<Speaker>& speakers, const QString& draft) {
    const QString typed = withPlainIs(draft.toStdString());
    QStringList names;
    for (const std::string& known : knownNames) {
        const QString name = withPlainIs(known);
        // Compares whole names, so a speaker called Ann does not take Anna off the list.
        const bool used = std::any_of(speakers.begin(), speakers.end(), [&](const Speaker& speaker) {
            return name.compare(withPlainIs(speaker.name), Qt::CaseInsensitive) == 0;
        });
        if (used || (!typed.isEmpty() && !name.contains(typed, Qt::CaseInsensitive))) continue;
        // The name goes out in its known spelling; the form with plain i's serves the comparisons
        // alone.
        names.push_back(QString::fromStdString(known));
        if (names.size() == maxSuggestions) break;
    }
    return names;
}

QString SpeakerChipsModel::popoverTitle(const std::string& name) {
    return QStringLiteral("Who is %1?").arg(QString::fromStdString(name));
}

// An empty result starts the field blank, so the user need not delete a default name first.
QString SpeakerChipsModel::initialDraft(const Speaker& speaker) {
    return speaker.isUserNamed || speaker.isRecognized ? QString::fromStdString(speaker.name) : QString();
}

// A tab is a control character and not in the space separator category, hence its own test. An
// empty draft has no character to find and gives false.
bool SpeakerChipsModel::canRename(const QString& draft) {
    return std::any_of(draft.begin(), draft.end(),
                       [](QChar c) { return c != u'\t' && c.category() != QChar::Separator_Space; });
}

SpeakerChipsModel::SpeakerChipsModel(QObject* parent) : KeyedListModel(parent) {}

// The app is followed before the speakers are reloaded, so the suggestions computed at the end
// already belong to the new detail.
void SpeakerChipsModel::setDetail(MeetingDetailData* detail) {
    if (!retarget(detail_, detail, this)) return;
    if (detail_) {
        connect(detail_, &MeetingDetailData::dataChanged, this, &SpeakerChipsModel::reloadSpeakers);
        // The detail can change its app while it stays the same object, so the library connection
        // has to move with it.
        connect(detail_, &MeetingDetailData::appChanged, this, &SpeakerChipsModel::followApp);
    }
    followApp();
    emit detailChanged();
    reloadSpeakers();
}

void SpeakerChipsModel::followApp() {
    // Ends when the app is unchanged, which avoids a second connection, and also when the new app
    // is null, as there is nothing to connect to.
    if (!followedApp_.retarget(detail_ ? detail_->app() : nullptr) || !followedApp_) return;
    followedApp_.keep(
        {connect(followedApp_, &AppModel::libraryRevisionChanged, this, &SpeakerChipsModel::updateSuggestions)});
}

void SpeakerChipsModel::reloadSpeakers() {
    std::vector<Speaker> speakers = detail_ ? detail_->speakers() : std::vector<Speaker>{};
    if (speakers == speakers_) return;
    // Row by row, so that a chip stays through its own renaming: with the keyboard focus it holds, and an
    // open popover with it.
    updateRows(speakers_, std::move(speakers), [](const Speaker& speaker) { return speaker.key; });
    // The speakers decide which known names count as used, so a change to them can add or remove
    // suggestions.
    updateSuggestions();
}

QString SpeakerChipsModel::renamingKey() const {
    return renaming_ ? QString::fromStdString(renaming_->key) : QString();
}

QString SpeakerChipsModel::popoverTitle() const { return renaming_ ? popoverTitle(renaming_->name) : QString(); }

void SpeakerChipsModel::setDraft(const QString& draft) {
    if (draft == draft_) return;
    draft_ = draft;
    emit draftChanged();
    updateSuggestions();
}

// The speaker is kept as a copy, not as a reference into speakers_, so key and title survive a
// reload that replaces the rows.
void SpeakerChipsModel::setRenaming(std::optional<Speaker> speaker) {
    renaming_ = std::move(speaker);
    emit renamingChanged();
    updateSuggestions();
}

void SpeakerChipsModel::beginRename(const QString& key) {
    const auto found = std::find_if(speakers_.begin(), speakers_.end(),
                                    [&](const Speaker& speaker) { return speaker.key == key.toStdString(); });
    if (found == speakers_.end()) return;
    // The draft is set first, so whoever reacts to renamingChanged already finds the text for this
    // speaker. An unknown key returns earlier and leaves an open popover as it was.
    setDraft(initialDraft(*found));
    setRenaming(*found);
}

void SpeakerChipsModel::cancelRename() {
    if (renaming_) setRenaming(std::nullopt);
}

void SpeakerChipsModel::commitRename() {
    if (!renaming_) return;
    // A local copy keeps the key valid through renameSpeaker, even if that call leads back here
    // and changes renaming_. Without an app or a meeting nothing is sent, but the popover still
    // closes.
    const Speaker speaker = *renaming_;
    if (detail_ && detail_->app() && detail_->meetingID())
        detail_->app()->renameSpeaker(*detail_->meetingID(), speaker.key, draft_);
    setRenaming(std::nullopt);
}

void SpeakerChipsModel::applySuggestion(const QString& name) {
    // Has to come before the commit, which sends draft_ and not an argument.
    setDraft(name);
    commitRename();
}

// With no rename open the list is empty, so closing the popover clears the suggestions as well.
void SpeakerChipsModel::updateSuggestions() {
    // The known voices are read only while a popover shows them.
    QStringList names;
    if (renaming_ && detail_ && detail_->app())
        names = suggestions(detail_->app()->knownVoiceNames(), speakers_, draft_);
    if (names == suggestions_) return;
    suggestions_ = std::move(names);
    emit suggestionsChanged();
}

int SpeakerChipsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(speakers_.size());
}

QVariant SpeakerChipsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const Speaker& speaker = speakers_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case keyRole:
            return QString::fromStdString(speaker.key);
        case nameRole:
            return QString::fromStdString(speaker.name);
        case colorIndexRole:
            return speaker.colorIndex;
        // Recognition comes first: a speaker who is both recognized and named by the user gets the
        // checkmark. One named by the user alone gets no symbol, and the rest get the pencil.
        case symbolRole:
            if (speaker.isRecognized) return QString::fromUtf8(recognizedSymbol);
            return speaker.isUserNamed ? QString() : QString::fromUtf8(unnamedSymbol);
        case symbolHelpRole:
            return speaker.isRecognized ? QString::fromUtf8(recognizedHelp) : QString();
        default:
            return {};
    }
}

QHash<int, QByteArray> SpeakerChipsModel::roleNames() const {
    return {{keyRole, "key"},
            {nameRole, "name"},
            {colorIndexRole, "colorIndex"},
            {symbolRole, "symbol"},
            {symbolHelpRole, "symbolHelp"}};
}

}  // namespace quorvel
