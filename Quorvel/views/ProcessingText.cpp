/*
 * Derives the progress fraction, title and subtitle for a meeting from its status and progress and
 * from the speech models' state. The derivation itself keeps no state. The object around it holds
 * the two inputs and the last result, and a change of either input or a signal from one of them
 * leads to update(), which recomputes the whole result before it announces the change.
 */
#include "Quorvel/views/ProcessingText.hpp"

#include <algorithm>
#include <cmath>

#include "Quorvel/views/kit/Retarget.hpp"
#include "Quorvel/views/kit/ViewFormat.hpp"

namespace quorvel {
namespace {

// The models' progress is looked at first and returned even when it has no value, so a waiting
// meeting's own number never stands in for it.
std::optional<double> stepFraction(const Meeting& meeting, const SpeechModels::State& speechState) {
    // The models' own progress, 0 included, while the meeting waits for them.
    if (meeting.status == ProcessingStatus::waitingForModels && speechState.kind == SpeechModels::State::Case::working)
        return speechState.progress;
    // Zero counts as unknown, so a step that has just begun gets an indeterminate indicator
    // instead of 0 %.
    if (meeting.progress > 0) return meeting.progress;
    return std::nullopt;
}

QString stepTitle(const Meeting& meeting, const SpeechModels::State& speechState) {
    switch (meeting.status) {
        case ProcessingStatus::waitingForModels:
            if (speechState.kind == SpeechModels::State::Case::working) return QString::fromStdString(speechState.text);
            break;
        // A ready meeting has no step left to name, so it gets the loading title instead of its
        // status name.
        case ProcessingStatus::ready:
            return QString::fromUtf8(ProcessingText::loadingTitle);
        default:
            break;
    }
    return QString::fromUtf8(displayName(meeting.status));
}

}  // namespace

ProcessingText::Description ProcessingText::describe(const Meeting& meeting, const SpeechModels::State& speechState) {
    Description description;
    // NaN and infinity are dropped here, before they can reach the percent text or the clamp in
    // fraction(), which would let NaN through.
    if (const auto fraction = stepFraction(meeting, speechState); fraction && std::isfinite(*fraction))
        description.fraction = fraction;
    description.title = stepTitle(meeting, speechState);
    if (description.fraction)
        description.subtitle = QString::number(ViewFormat::percent(*description.fraction)) + u'%';
    else
        description.subtitle =
            QString::fromUtf8(meeting.status == ProcessingStatus::queued ? queuedSubtitle : workingSubtitle);
    return description;
}

ProcessingText::ProcessingText(QObject* parent) : QObject(parent) {}

void ProcessingText::setDetail(MeetingDetailData* detail) {
    if (!retarget(detail_, detail, this)) return;
    if (detail_) connect(detail_, &MeetingDetailData::meetingChanged, this, &ProcessingText::update);
    emit inputsChanged();
    update();
}

void ProcessingText::setSpeech(SpeechModels* speech) {
    if (!retarget(speech_, speech, this)) return;
    if (speech_) connect(speech_, &SpeechModels::stateChanged, this, &ProcessingText::update);
    emit inputsChanged();
    update();
}

// The description keeps the value as it came; only this getter limits it, so 1.2 is given out as
// 1.0.
double ProcessingText::fraction() const { return std::clamp(description_.fraction.value_or(0), 0.0, 1.0); }

void ProcessingText::update() {
    // Without a detail or a loaded meeting, a default meeting and the not-downloaded state stand
    // in, so describe() needs no null cases.
    const Meeting meeting = detail_ && detail_->meeting() ? *detail_->meeting() : Meeting{};
    const SpeechModels::State state = speech_ ? speech_->state() : SpeechModels::State::notDownloaded();
    description_ = describe(meeting, state);
    emit changed();
}

}  // namespace quorvel
