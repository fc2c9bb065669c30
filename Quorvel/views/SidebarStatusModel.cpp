/*
 * Keeps the last seen state of the speech models, the meeting in work and the inbox, each
 * independent of the others. A signal from the app leads to the matching follow method, which
 * reads the current state, compares it with the kept one and, if it differs, stores it before
 * emitting. The property getters answer from these kept values.
 */
#include "Quorvel/views/SidebarStatusModel.hpp"

#include <algorithm>
#include <cmath>

#include "Quorvel/views/kit/ViewFormat.hpp"

namespace quorvel {

SidebarStatusModel::SidebarStatusModel(QObject* parent) : QObject(parent) {}

void SidebarStatusModel::setApp(AppModel* app) {
    if (!app_.retarget(app)) return;
    if (app) {
        app_.keep({
            connect(app->speech(), &SpeechModels::stateChanged, this, &SidebarStatusModel::followModels),
            connect(app, &AppModel::meetingsChanged, this, &SidebarStatusModel::followMeetings),
            connect(app->inbox(), &ICloudInboxWatcher::statusChanged, this, &SidebarStatusModel::followInbox),
        });
    }
    emit appChanged();
    // All three run once by hand, as the connections report later changes only. With a null app
    // they replace what the former app showed by the ready state and empty texts.
    followModels();
    followMeetings();
    followInbox();
}

QString SidebarStatusModel::percentText(double progress) {
    return QString::number(ViewFormat::percent(progress)) + QString::fromUtf8(percentSuffix);
}

// The queued status is excluded separately from the isInProgress test. If the first meeting is
// queued and the second is being worked on, the text is the second one's status.
QString SidebarStatusModel::processingText(const std::vector<Meeting>& meetings) {
    const auto working = std::find_if(meetings.begin(), meetings.end(), [](const Meeting& meeting) {
        return isInProgress(meeting.status) && meeting.status != ProcessingStatus::queued;
    });
    if (working == meetings.end()) return {};
    // The length is passed along, so the name needs no terminating zero.
    return QString::fromUtf8(displayName(working->status).data(), displayName(working->status).size()) + u'…';
}

SidebarStatusModel::InboxLabel SidebarStatusModel::inboxLabel(const ICloudInboxWatcher::Status& status,
                                                              const std::filesystem::path& inboxFolder) {
    using Case = ICloudInboxWatcher::StatusCase;
    switch (status.state) {
        case Case::off:
            return {};
        case Case::iCloudDriveUnavailable:
            return {driveUnavailableText, "icloud.slash", driveUnavailableHelp};
        case Case::watching:
            return {watchingText, "icloud", QString::fromStdString(inboxFolder.string())};
        case Case::importing:
            return {importingPrefix + QString::fromStdString(status.fileName), "icloud.and.arrow.down", {}};
    }
    return {};
}

double SidebarStatusModel::modelsProgress() const {
    return std::isfinite(models_.progress) ? std::clamp(models_.progress, 0.0, 1.0) : 0.0;
}

void SidebarStatusModel::tryAgain() {
    if (app_) app_->speech()->prepareInBackground();
}

void SidebarStatusModel::followModels() {
    // This is also the starting value of models_, so a model that never had an app emits nothing
    // here.
    const auto state = app_ ? app_->speech()->state() : SpeechModels::State::ready();
    if (state == models_) return;
    models_ = state;
    emit modelsChanged();
}

void SidebarStatusModel::followMeetings() {
    const QString text = app_ ? processingText(app_->meetings()) : QString();
    if (text == processing_) return;
    processing_ = text;
    emit processingChanged();
}

void SidebarStatusModel::followInbox() {
    const auto label = app_ ? inboxLabel(app_->inbox()->status(), app_->inbox()->inboxFolder()) : InboxLabel{};
    if (label == inbox_) return;
    inbox_ = label;
    emit inboxChanged();
}

}  // namespace quorvel
