#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include "Quorvel/app/AppModel.hpp"
#include "Quorvel/capture/ICloudInboxWatcher.hpp"
#include "Quorvel/speech/SpeechModels.hpp"
#include "Quorvel/views/kit/AppLink.hpp"
#include "QuorvelKit/library/Meeting.hpp"

namespace quorvel {

// What the status area under the sidebar shows: the speech models' progress or failure, the meeting
// being processed right now and the phone inbox. Each block is there or not on its own.
class SidebarStatusModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quorvel::AppModel* app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(bool showsModelProgress READ showsModelProgress NOTIFY modelsChanged)
    Q_PROPERTY(bool showsModelFailure READ showsModelFailure NOTIFY modelsChanged)
    // The step text while working, the failure's message once failed.
    Q_PROPERTY(QString modelsText READ modelsText NOTIFY modelsChanged)
    Q_PROPERTY(double modelsProgress READ modelsProgress NOTIFY modelsChanged)
    Q_PROPERTY(QString modelsPercentText READ modelsPercentText NOTIFY modelsChanged)
    // Empty while no meeting is being processed.
    Q_PROPERTY(QString processingText READ processingText NOTIFY processingChanged)
    // Empty while the inbox is off.
    Q_PROPERTY(QString inboxText READ inboxText NOTIFY inboxChanged)
    Q_PROPERTY(QString inboxSymbol READ inboxSymbol NOTIFY inboxChanged)
    Q_PROPERTY(QString inboxHelp READ inboxHelp NOTIFY inboxChanged)

public:
    static constexpr const char* percentSuffix = "% · stays on this computer";
    static constexpr const char* driveUnavailableText = "iCloud Drive is off";
    static constexpr const char* driveUnavailableHelp =
        "Set up iCloud Drive on this computer to receive recordings from the iPhone app.";
    static constexpr const char* watchingText = "Watching iPhone uploads";
    static constexpr const char* importingPrefix = "Importing ";

    struct InboxLabel {
        QString text;
        QString symbol;
        QString help;
        bool operator==(const InboxLabel&) const = default;
    };

    explicit SidebarStatusModel(QObject* parent = nullptr);

    AppModel* app() const { return app_; }
    void setApp(AppModel* app);

    // "<n>% · stays on this computer", n the whole percentage, truncated and kept within 0…100.
    static QString percentText(double progress);
    // The first meeting, in list order, that is being worked on (not waiting in the queue), as
    // "<status>…"; empty when there is none.
    static QString processingText(const std::vector<Meeting>& meetings);
    // Nothing while off; the watched folder is the help text while watching.
    static InboxLabel inboxLabel(const ICloudInboxWatcher::Status& status, const std::filesystem::path& inboxFolder);

    bool showsModelProgress() const { return models_.kind == SpeechModels::State::Case::working; }
    bool showsModelFailure() const { return models_.kind == SpeechModels::State::Case::failed; }
    QString modelsText() const { return QString::fromStdString(models_.text); }
    double modelsProgress() const;
    QString modelsPercentText() const { return percentText(models_.progress); }
    QString processingText() const { return processing_; }
    QString inboxText() const { return inbox_.text; }
    QString inboxSymbol() const { return inbox_.symbol; }
    QString inboxHelp() const { return inbox_.help; }

    // Starts preparing the speech models again.
    Q_INVOKABLE void tryAgain();

signals:
    void appChanged();
    void modelsChanged();
    void processingChanged();
    void inboxChanged();

private:
    void followModels();
    void followMeetings();
    void followInbox();

    AppLink app_;
    SpeechModels::State models_ = SpeechModels::State::ready();
    QString processing_;
    InboxLabel inbox_;
};

}  // namespace quorvel
