#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include "Quorvel/app/AppModel.hpp"
#include "Quorvel/views/kit/AppLink.hpp"
#include "QuorvelKit/claude/AnthropicConfiguration.hpp"

namespace quorvel {

class AnthropicClient;

// The Summaries settings pane: saves the Claude API key after checking it with the service, tests the
// stored key and removes it. The key itself is only ever in the draft the user types; no message
// carries it. A check that has begun runs to its end even when the pane goes away.
class SummariesSettingsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quorvel::AppModel* app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(QString keyDraft READ keyDraft WRITE setKeyDraft NOTIFY keyDraftChanged)
    Q_PROPERTY(bool hasKey READ hasKey NOTIFY hasKeyChanged)
    Q_PROPERTY(bool checking READ checking NOTIFY checkingChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY canSaveChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(bool messageIsError READ messageIsError NOTIFY messageChanged)
    Q_PROPERTY(QString summariesUse READ summariesUse NOTIFY hasKeyChanged)
    Q_PROPERTY(QString keyFieldTitle READ keyFieldTitle CONSTANT)
    Q_PROPERTY(QString keyPage READ keyPage CONSTANT)

public:
    static constexpr const char* keyPageAddress = "https://console.anthropic.com/settings/keys";
    static constexpr const char* notAcceptedMessage = "Anthropic didn't accept that key.";
    static constexpr const char* savedMessage =
        "Key saved. New meetings get Claude summaries; use \u201cRewrite Summary with Claude\u201d for older ones.";
    static constexpr const char* saveFailedMessage = "Couldn't save the key in your keyring.";
    static constexpr const char* worksMessage = "The key works.";
    static constexpr const char* removedMessage = "Key removed. Summaries are written on this computer.";
    static constexpr const char* removeFailedMessage = "Couldn't remove the key from your keyring.";
    static constexpr const char* summariesOn = "On";
    static constexpr const char* summariesOff = "Off \u2014 on-device";

    explicit SummariesSettingsModel(QObject* parent = nullptr);

    AppModel* app() const { return app_; }
    // Looks once whether a key is stored.
    void setApp(AppModel* app);
    // Where the checks send their requests instead of the API's own address; tests use a local server.
    void setEndpoint(std::string endpoint) { endpoint_ = std::move(endpoint); }

    QString keyDraft() const { return keyDraft_; }
    void setKeyDraft(const QString& text);
    bool hasKey() const { return hasKey_; }
    bool checking() const { return checking_; }
    // Something other than spaces and tabs typed, and no check running.
    bool canSave() const;
    QString message() const { return message_; }
    bool messageIsError() const { return messageIsError_; }
    QString summariesUse() const;
    static QString keyFieldTitle();
    static QString keyPage() { return QString::fromUtf8(keyPageAddress); }

    // "That doesn't look like a Claude API key (they start with “sk-ant-”)."
    static QString implausibleKeyMessage();
    // "Saved. Couldn't reach Anthropic to check it right now (<description>)."
    static QString unverifiedMessage(const QString& description);

    // Checks the trimmed draft with the service and stores it unless the service refuses it.
    Q_INVOKABLE void saveKey();
    // Checks the stored key; does nothing while none is stored.
    Q_INVOKABLE void testKey();
    Q_INVOKABLE void removeKey();
    // Opens the page where Anthropic hands out keys, in the browser.
    Q_INVOKABLE void openKeyPage();

signals:
    void appChanged();
    void keyDraftChanged();
    void hasKeyChanged();
    void checkingChanged();
    void canSaveChanged();
    void messageChanged();

private:
    struct Outcome {
        QString message;
        bool isError = false;
        bool stored = false;
    };

    std::shared_ptr<const AnthropicClient> clientFor(std::string key) const;
    // Runs `work` on a worker thread and shows its outcome back on the GUI thread, if the pane is still there.
    template <class Work>
    void check(Work work);
    void finish(const Outcome& outcome);
    void setChecking(bool value);
    void setHasKey(bool value);
    void setMessage(const QString& text, bool isError);

    AppLink app_;
    std::optional<std::string> endpoint_;
    QString keyDraft_;
    bool hasKey_ = false;
    bool checking_ = false;
    QString message_;
    bool messageIsError_ = false;
};

}  // namespace quorvel
