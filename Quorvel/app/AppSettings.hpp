#pragma once

#include <memory>

#include <QObject>

#include "Quorvel/app/SpeechModelChoice.hpp"
#include "Quorvel/app/UserDefaults.hpp"

namespace quorvel {

// The user's five settings, read once from the defaults at construction and written through to them on
// every set (also when the value is unchanged); observers hear only of real changes. GUI thread only.
class AppSettings final : public QObject {
    Q_OBJECT
    Q_PROPERTY(quorvel::SpeechModelChoice speechModel READ speechModel WRITE setSpeechModel NOTIFY speechModelChanged)
    Q_PROPERTY(bool recordSystemAudio READ recordSystemAudio WRITE setRecordSystemAudio NOTIFY recordSystemAudioChanged)
    Q_PROPERTY(bool importFromICloud READ importFromICloud WRITE setImportFromICloud NOTIFY importFromICloudChanged)
    Q_PROPERTY(bool hasSeenWelcome READ hasSeenWelcome WRITE setHasSeenWelcome NOTIFY hasSeenWelcomeChanged)
    Q_PROPERTY(bool useClaudeForAsk READ useClaudeForAsk WRITE setUseClaudeForAsk NOTIFY useClaudeForAskChanged)

public:
    static constexpr const char* speechModelKey = "speechModel";
    static constexpr const char* recordSystemAudioKey = "recordSystemAudio";
    static constexpr const char* importFromICloudKey = "importFromICloud";
    static constexpr const char* hasSeenWelcomeKey = "hasSeenWelcome";
    static constexpr const char* useClaudeForAskKey = "useClaudeForAsk";

    explicit AppSettings(std::shared_ptr<UserDefaults> defaults, QObject* parent = nullptr);

    // Others keep their own keys in the same store.
    const std::shared_ptr<UserDefaults>& defaults() const { return defaults_; }

    SpeechModelChoice speechModel() const { return speechModel_; }
    bool recordSystemAudio() const { return recordSystemAudio_; }
    bool importFromICloud() const { return importFromICloud_; }
    bool hasSeenWelcome() const { return hasSeenWelcome_; }
    bool useClaudeForAsk() const { return useClaudeForAsk_; }

    void setSpeechModel(SpeechModelChoice value);
    void setRecordSystemAudio(bool value);
    void setImportFromICloud(bool value);
    void setHasSeenWelcome(bool value);
    void setUseClaudeForAsk(bool value);

signals:
    void speechModelChanged();
    void recordSystemAudioChanged();
    void importFromICloudChanged();
    void hasSeenWelcomeChanged();
    void useClaudeForAskChanged();

private:
    // Stores the value, writes it through, then notifies when it differs from the old one.
    template <class T, class Write>
    void assign(T& field, T value, Write write, void (AppSettings::*changed)());
    void assignBoolean(bool& field, bool value, const char* key, void (AppSettings::*changed)());

    std::shared_ptr<UserDefaults> defaults_;
    SpeechModelChoice speechModel_;
    bool recordSystemAudio_;
    bool importFromICloud_;
    bool hasSeenWelcome_;
    bool useClaudeForAsk_;
};

}  // namespace quorvel
