#include "WelcomeModel.hpp"

#include <algorithm>
#include <cmath>

#include "Quorvel/views/kit/ViewFormat.hpp"

namespace quorvel {

WelcomeModel::WelcomeModel(QObject* parent) : QObject(parent) {}

void WelcomeModel::setApp(AppModel* app) {
    if (!app_.retarget(app)) return;
    if (app) {
        app_.keep({
            connect(app->speech(), &SpeechModels::stateChanged, this, &WelcomeModel::modelsChanged),
            connect(app->settings(), &AppSettings::speechModelChanged, this, &WelcomeModel::captionChanged),
        });
    }
    emit appChanged();
    emit modelsChanged();
    emit captionChanged();
}

QString WelcomeModel::state() const { return app_ ? app_->speech()->stateName() : QStringLiteral("notDownloaded"); }

QString WelcomeModel::stateText() const { return app_ ? app_->speech()->text() : QString(); }

double WelcomeModel::progress() const {
    const double value = app_ ? app_->speech()->progress() : 0;
    return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0;
}

QString WelcomeModel::caption() const {
    return caption(app_ ? app_->settings()->speechModel() : SpeechModelChoice::accurate);
}

QString WelcomeModel::percentText(double fraction) { return QString::number(ViewFormat::percent(fraction)) + u'%'; }

QString WelcomeModel::downloadSize(std::string_view detail) {
    const QStringList parts = QString::fromUtf8(detail.data(), qsizetype(detail.size())).split(QStringLiteral(" · "));
    return parts.size() >= 2 ? parts[1] : QString();
}

QString WelcomeModel::caption(SpeechModelChoice choice) {
    return QStringLiteral("One-time download (%1). You can start using the app now.")
        .arg(downloadSize(displayDetail(choice)));
}

void WelcomeModel::close() {
    app_->settings()->setHasSeenWelcome(true);
    app_->setShowWelcome(false);
}

void WelcomeModel::getStarted() {
    if (app_) close();
}

void WelcomeModel::trySample() {
    if (!app_) return;
    close();
    // After the sheet has gone; the model selects the meeting or shows its alert.
    QMetaObject::invokeMethod(
        app_, [app = app_] { app->importSample(); }, Qt::QueuedConnection);
}

void WelcomeModel::prepareModels() {
    if (app_) app_->speech()->prepareInBackground();
}

}  // namespace quorvel
