/*
 * Manages the stored API key: saving, testing and removing it, with a message about the result.
 * Saving and testing build a client and give the work to check(), which runs it on a pool thread
 * and posts its Outcome back to the application's thread, where finish() applies it. The work uses
 * captured values, not members of this object. Removing runs directly in the caller's thread.
 */
#include "SummariesSettingsModel.hpp"

#include <exception>
#include <utility>

#include <QCoreApplication>
#include <QThreadPool>

#include "Quorvel/app/ClaudeClientFactory.hpp"
#include "QuorvelKit/claude/AnthropicClient.hpp"
#include "QuorvelKit/claude/LLMError.hpp"

namespace quorvel {
namespace {

QString describe(const std::exception& error) { return QString::fromUtf8(error.what()); }

}  // namespace

SummariesSettingsModel::SummariesSettingsModel(QObject* parent) : QObject(parent) {}

void SummariesSettingsModel::setApp(AppModel* app) {
    if (!app_.retarget(app)) return;
    emit appChanged();
    // Asks the keyring whether a key exists, but keeps just that fact and not the key.
    setHasKey(app_ && app_->keys()->load().has_value());
}

void SummariesSettingsModel::setKeyDraft(const QString& text) {
    if (text == keyDraft_) return;
    // canSave() depends on the draft and on checking_, so it is compared before and after. Going
    // from an empty draft to "a" emits canSaveChanged; going from "a" to "ab" does not.
    const bool couldSave = canSave();
    keyDraft_ = text;
    emit keyDraftChanged();
    if (canSave() != couldSave) emit canSaveChanged();
}

bool SummariesSettingsModel::canSave() const {
    if (checking_) return false;
    for (const QChar character : keyDraft_) {
        if (character != u' ' && character != u'\t') return true;
    }
    return false;
}

QString SummariesSettingsModel::summariesUse() const { return QString::fromUtf8(hasKey_ ? summariesOn : summariesOff); }

QString SummariesSettingsModel::keyFieldTitle() {
    return QString::fromUtf8(AnthropicClient::keyPrefix.data(), AnthropicClient::keyPrefix.size()) + u'\u2026';
}

QString SummariesSettingsModel::implausibleKeyMessage() {
    return QStringLiteral("That doesn't look like a Claude API key (they start with \u201c") +
           QString::fromUtf8(AnthropicClient::keyPrefix.data(), AnthropicClient::keyPrefix.size()) +
           QStringLiteral("\u201d).");
}

QString SummariesSettingsModel::unverifiedMessage(const QString& description) {
    return QStringLiteral("Saved. Couldn't reach Anthropic to check it right now (") + description +
           QStringLiteral(").");
}

// The client is shared so that the work on the pool thread can hold it for as long as it runs. An
// endpoint set in endpoint_ replaces the standard one.
std::shared_ptr<const AnthropicClient> SummariesSettingsModel::clientFor(std::string key) const {
    auto configuration = AnthropicConfiguration::standard(std::move(key));
    if (endpoint_) configuration.endpoint = *endpoint_;
    return makeClaudeClient(std::move(configuration));
}

// The work must return an Outcome and should catch its own exceptions, since nothing here catches
// them on the pool thread. It must not touch this object, which can be destroyed while the work
// runs.
template <class Work>
void SummariesSettingsModel::check(Work work) {
    // Set before the work starts, so canSave() is already false while it is pending.
    setChecking(true);
    QThreadPool::globalInstance()->start([self = QPointer(this), work = std::move(work)]() mutable {
        Outcome outcome = work();
        // The application object is the context because this model may be gone by now. The
        // QPointer is tested inside the queued call, and if the model no longer exists the outcome
        // is dropped.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, outcome = std::move(outcome)] {
                if (self) self->finish(outcome);
            },
            Qt::QueuedConnection);
    });
}

void SummariesSettingsModel::saveKey() {
    if (!app_) return;
    // Spaces and line breaks around a pasted key are removed before it is checked and stored.
    std::string key = keyDraft_.trimmed().toStdString();
    if (!AnthropicClient::isPlausibleKey(key)) {
        setMessage(implausibleKeyMessage(), true);
        return;
    }
    // Captures are initialised in the order written: clientFor(key) copies the key before the last
    // capture moves it away. Swapping the two would build the client with a moved-from string.
    check([client = clientFor(key), keys = app_->keys(), key = std::move(key)] {
        std::optional<QString> unverified;
        try {
            client->verifyKey();
        } catch (const LLMError& error) {
            // A rejected key ends the work before anything is stored. Other errors, such as a
            // failed connection, are remembered and the key is saved all the same. This handler
            // has to stand before the one for std::exception, which would otherwise take the error
            // first.
            if (error.errorCase() == LLMError::Case::invalidKey) return Outcome{notAcceptedMessage, true, false};
            unverified = describe(error);
        } catch (const std::exception& error) {
            unverified = describe(error);
        }
        // The keyring can refuse (locked, or no Secret Service): then the key is not saved, and the
        // user keeps it in the field to try again.
        if (!keys->save(key)) return Outcome{saveFailedMessage, true, false};
        if (unverified) return Outcome{unverifiedMessage(*unverified), false, true};
        return Outcome{savedMessage, false, true};
    });
}

// Tests the stored key, not the draft. Both outcomes have stored set to false, so finish() changes
// neither the draft nor hasKey_.
void SummariesSettingsModel::testKey() {
    if (!app_) return;
    auto key = app_->keys()->load();
    if (!key) return;
    check([client = clientFor(std::move(*key))] {
        try {
            client->verifyKey();
            return Outcome{worksMessage, false, false};
        } catch (const std::exception& error) {
            return Outcome{describe(error), true, false};
        }
    });
}

void SummariesSettingsModel::removeKey() {
    if (!app_) return;
    // A keyring that refuses to delete (a locked one) keeps using the key: saying it was removed would be false.
    if (!app_->keys()->remove() && app_->keys()->load()) {
        setMessage(QString::fromUtf8(removeFailedMessage), true);
        return;
    }
    setHasKey(false);
    setMessage(QString::fromUtf8(removedMessage), false);
}

void SummariesSettingsModel::openKeyPage() {
    if (app_) app_->desktop().openWebPage(keyPageAddress);
}

void SummariesSettingsModel::finish(const Outcome& outcome) {
    // The draft is cleared only once the key is stored, so after a failed save the user can
    // correct it or try again.
    if (outcome.stored) {
        setKeyDraft({});
        setHasKey(true);
    }
    setMessage(outcome.message, outcome.isError);
    // Comes last, so the message is in place when the check ends. After a successful save the
    // draft is empty and canSave() stays false; after a failed one it turns true again and
    // canSaveChanged goes out.
    setChecking(false);
}

void SummariesSettingsModel::setChecking(bool value) {
    if (value == checking_) return;
    const bool couldSave = canSave();
    checking_ = value;
    emit checkingChanged();
    if (canSave() != couldSave) emit canSaveChanged();
}

void SummariesSettingsModel::setHasKey(bool value) {
    if (value == hasKey_) return;
    hasKey_ = value;
    emit hasKeyChanged();
}

void SummariesSettingsModel::setMessage(const QString& text, bool isError) {
    // Text and error flag are compared together, as the same text with another flag is still a
    // change. A repeated identical result emits nothing.
    if (text == message_ && isError == messageIsError_) return;
    message_ = text;
    messageIsError_ = isError;
    emit messageChanged();
}

}  // namespace quorvel
