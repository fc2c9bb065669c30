/*
 * Passes the General settings pane's reads and actions on to the app model's settings, inbox
 * watcher, folders and desktop. It caches none of these values: the getters ask the model on each
 * call, and the model's signals are forwarded as the pane's own. Without a model the getters that
 * need one return false or an empty string, and the actions do nothing.
 */
#include "GeneralSettingsModel.hpp"

#include <system_error>

#include <QDir>

#include "QuorvelKit/text/RecordingNaming.hpp"

namespace quorvel {

GeneralSettingsModel::GeneralSettingsModel(QObject* parent) : QObject(parent) {}

void GeneralSettingsModel::setApp(AppModel* app) {
    if (!app_.retarget(app)) return;
    if (app) {
        app_.keep({
            connect(app->settings(), &AppSettings::importFromICloudChanged, this,
                    &GeneralSettingsModel::importFromICloudChanged),
            connect(app->inbox(), &ICloudInboxWatcher::statusChanged, this, &GeneralSettingsModel::canShowInboxChanged),
        });
    }
    emit appChanged();
    // With no stored values to compare, both are announced on each change of model.
    emit importFromICloudChanged();
    emit canShowInboxChanged();
}

bool GeneralSettingsModel::importFromICloud() const { return app_ && app_->settings()->importFromICloud(); }

void GeneralSettingsModel::setImportFromICloud(bool value) {
    if (!app_) return;
    app_->settings()->setImportFromICloud(value);
    if (value)
        app_->inbox()->start();
    else
        app_->inbox()->stop();
}

bool GeneralSettingsModel::canShowInbox() const {
    return app_ && app_->inbox()->statusCase() != ICloudInboxWatcher::StatusCase::iCloudDriveUnavailable;
}

QString GeneralSettingsModel::watchedFolder() {
    return QStringLiteral("iCloud Drive \u203a ") + QString::fromUtf8(RecordingNaming::folderName);
}

QString GeneralSettingsModel::location() const {
    if (!app_) return {};
    return abbreviatedPath(QString::fromStdString(app_->folders().libraryFolder().string()), QDir::homePath());
}

void GeneralSettingsModel::showInbox() {
    if (!app_) return;
    const ICloudInboxWatcher& inbox = *app_->inbox();
    // Only the inbox itself is made: a missing iCloud Drive folder means iCloud Drive is not set up, and
    // making it here would leave a folder that no sync client fills.
    std::error_code error;
    // The overloads that take an error code report failure through it instead of throwing, so a
    // folder that can't be read simply ends the call here.
    if (!std::filesystem::is_directory(inbox.iCloudDriveFolder(), error)) return;
    std::filesystem::create_directory(inbox.inboxFolder(), error);
    // create_directory also returns false when the folder already exists, so success is judged by
    // whether the folder is there now.
    if (!std::filesystem::is_directory(inbox.inboxFolder(), error)) return;
    app_->desktop().openFolder(inbox.inboxFolder());
}

void GeneralSettingsModel::showLibrary() {
    if (app_) app_->desktop().openFolder(app_->folders().libraryFolder());
}

QString GeneralSettingsModel::abbreviatedPath(const QString& path, const QString& home) {
    QString prefix = home;
    while (prefix.endsWith(u'/')) prefix.chop(1);
    // A home of "/" is trimmed to nothing, and an empty prefix would match any path, turning
    // "/srv" into "~/srv".
    if (prefix.isEmpty() || !path.startsWith(prefix)) return path;
    // The match must end at a folder boundary: with home "/home/me", "/home/media" has "d" after
    // the prefix and is returned unchanged, while "/home/me/Notes" becomes "~/Notes".
    if (path.size() != prefix.size() && path.at(prefix.size()) != u'/') return path;
    return u'~' + path.mid(prefix.size());
}

}  // namespace quorvel
