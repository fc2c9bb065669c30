#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/hub/ModelHubError.hpp"
#include "Quorvel/app/AppSettings.hpp"
#include "Quorvel/speech/MainThreadMailbox.hpp"
#include "Quorvel/speech/SpeechEngine.hpp"

namespace quorvel {

// The observable owner of the speech models, on the GUI thread: the one engine, the state of the
// chosen model, the one preparation that may run at a time, where each variant's files lie, the
// switch to another model and the deletion of every downloaded one.
class SpeechModels : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString stateName READ stateName NOTIFY stateChanged)
    Q_PROPERTY(double progress READ progress NOTIFY stateChanged)
    Q_PROPERTY(QString text READ text NOTIFY stateChanged)
    Q_PROPERTY(bool preparing READ isPreparing NOTIFY preparingChanged)

public:
    struct State {
        enum class Case { working, failed, notDownloaded, ready };
        Case kind = Case::notDownloaded;
        double progress = 0;  // working
        std::string text;     // working: the step; failed: the message

        static State working(double progress, std::string text) { return {Case::working, progress, std::move(text)}; }
        static State failed(std::string message) { return {Case::failed, 0, std::move(message)}; }
        static State notDownloaded() { return {}; }
        static State ready() { return {Case::ready, 0, {}}; }

        bool operator==(const State&) const = default;
    };

    static constexpr std::string_view loadingText = "Loading speech models";
    // Also the hub's own text for a hub it could not reach, which a meeting waiting for the models shows.
    static constexpr std::string_view networkFailureText = platform::ModelHubError::unreachableText;
    static constexpr std::string_view folderKeyPrefix = "modelFolder.";
    // A preparation that fails sooner (an unreachable hub fails at once) still shows its working
    // state this long, so that trying again is seen to try.
    static constexpr std::chrono::milliseconds shortestFailedAttempt{1000};

    // `modelsFolder` is the "Models" folder of the application-support folder.
    SpeechModels(AppSettings& settings, std::filesystem::path modelsFolder,
                 SpeechEngine::Backends backends = SpeechEngine::Backends::onDevice(), QObject* parent = nullptr);
    ~SpeechModels() override;

    const State& state() const { return state_; }
    SpeechEngine& engine() { return *engine_; }
    const std::filesystem::path& modelsFolder() const { return modelsFolder_; }

    // The remembered folder of `variant` when it is complete, else its standard download folder when
    // complete, else none.
    std::optional<std::filesystem::path> modelFolder(std::string_view variant) const;

    // Ready at once when the state is ready; else joins the running preparation or starts one. The
    // future carries the preparation's own error.
    std::shared_future<void> ensureReady();
    void prepareInBackground();
    void setModelChoice(SpeechModelChoice choice);
    // Unloads, forgets the folders and empties the Models folder; never fails.
    std::shared_future<void> deleteModels();
    // At the application's end: stops the engine's work and waits for it until `deadline` (false when
    // some still runs then); nothing of it reaches this object any more.
    bool shutDown(std::chrono::steady_clock::time_point deadline);

    static std::string failureMessage(const std::exception_ptr& error);

    // How often the chosen model has changed. Speech work begun before a change used models that
    // the change dropped.
    std::uint64_t choiceChanges() const { return choiceChanges_; }

    QString stateName() const;
    double progress() const { return state_.progress; }
    QString text() const { return QString::fromStdString(state_.text); }
    bool isPreparing() const { return preparing_.has_value(); }

signals:
    void stateChanged();
    void preparingChanged();

private:
    struct Preparation;

    void setState(State state);
    void prepare();
    void prepared(const std::string& folder, const std::exception_ptr& error, const std::string& variant);
    void endPreparation();
    // A choice change or a deletion: the running preparation's result no longer describes the choice.
    void supersedePreparation();
    // Prepares again at once, or once the deletions under way have emptied the folder, so that a new
    // download never lands in a folder about to be removed.
    void prepareAfterDeletions();

    AppSettings& settings_;
    std::filesystem::path modelsFolder_;
    std::unique_ptr<SpeechEngine> engine_;
    State state_;
    std::optional<std::shared_future<void>> preparing_;
    std::shared_ptr<std::promise<void>> promise_;
    bool superseded_ = false;
    std::uint64_t choiceChanges_ = 0;
    int deletionsUnderWay_ = 0;
    bool prepareWhenDeleted_ = false;
    std::shared_ptr<MainThreadMailbox> mailbox_;
};

}  // namespace quorvel
