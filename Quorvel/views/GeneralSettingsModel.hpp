#pragma once

#include <filesystem>

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include "Quorvel/app/AppModel.hpp"
#include "Quorvel/views/kit/AppLink.hpp"

namespace quorvel {

// The General settings pane: the iPhone inbox switch, which also starts or stops the watcher, the inbox
// and library folders and the buttons that show them.
class GeneralSettingsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quorvel::AppModel* app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(bool importFromICloud READ importFromICloud WRITE setImportFromICloud NOTIFY importFromICloudChanged)
    Q_PROPERTY(bool canShowInbox READ canShowInbox NOTIFY canShowInboxChanged)
    Q_PROPERTY(QString watchedFolder READ watchedFolder CONSTANT)
    Q_PROPERTY(QString location READ location NOTIFY appChanged)

public:
    explicit GeneralSettingsModel(QObject* parent = nullptr);

    AppModel* app() const { return app_; }
    void setApp(AppModel* app);

    bool importFromICloud() const;
    // Stores the setting, then starts or stops the watcher.
    void setImportFromICloud(bool value);
    // Not while the watcher reports that iCloud Drive is missing.
    bool canShowInbox() const;
    static QString watchedFolder();
    // The library folder, under the home folder written from "~".
    QString location() const;

    // Creates the inbox folder when iCloud Drive's folder exists and shows it; without iCloud Drive it
    // creates and shows nothing.
    Q_INVOKABLE void showInbox();
    Q_INVOKABLE void showLibrary();

    // `path` with a leading `home` (followed by "/" or the end) written as "~".
    static QString abbreviatedPath(const QString& path, const QString& home);

signals:
    void appChanged();
    void importFromICloudChanged();
    void canShowInboxChanged();

private:
    AppLink app_;
};

}  // namespace quorvel
