/*
 * Runs at most one preparation of the chosen speech model at a time and shares its outcome with
 * every caller waiting for it. ensureReady creates the promise, prepare hands the work to the
 * engine, and the result comes back through the mailbox to prepared, which settles the promise. A
 * choice change or a deletion only marks the running attempt as superseded; when that attempt
 * ends, another follows under the same promise. The flags and counters have no lock, so engine
 * threads must go through the mailbox instead of touching them.
 */
#include "Quorvel/speech/SpeechModels.hpp"

#include <QTimer>

#include <system_error>

#include "Platform/hub/ModelHubError.hpp"
#include "Quorvel/speech/ErrorText.hpp"

namespace quorvel {

namespace {

std::string folderKey(std::string_view variant) {
    return std::string(SpeechModels::folderKeyPrefix) + std::string(variant);
}

std::shared_future<void> finished() {
    std::promise<void> promise;
    promise.set_value();
    return promise.get_future().share();
}

}  // namespace

SpeechModels::SpeechModels(AppSettings& settings, std::filesystem::path modelsFolder, SpeechEngine::Backends backends,
                           QObject* parent)
    : QObject(parent),
      settings_(settings),
      modelsFolder_(std::move(modelsFolder)),
      engine_(std::make_unique<SpeechEngine>(std::move(backends))),
      mailbox_(MainThreadMailbox::make()) {
    // Only the shown state is set here; loading begins with the first ensureReady or
    // prepareInBackground.
    if (!engine_->needsModelFiles() || modelFolder(modelVariant(settings_.speechModel())))
        state_ = State::working(0.92, std::string(loadingText));
}

SpeechModels::~SpeechModels() {
    mailbox_->close();
    // promise_ is set only while a preparation is unsettled. Its waiters then get Closed instead
    // of the broken-promise error that dropping the promise would give them.
    if (promise_) promise_->set_exception(std::make_exception_ptr(MainThreadMailbox::Closed()));
}

QString SpeechModels::stateName() const {
    switch (state_.kind) {
        case State::Case::working:
            return QStringLiteral("working");
        case State::Case::failed:
            return QStringLiteral("failed");
        case State::Case::notDownloaded:
            return QStringLiteral("notDownloaded");
        case State::Case::ready:
            return QStringLiteral("ready");
    }
    return {};
}

void SpeechModels::setState(State state) {
    if (state == state_) return;
    state_ = std::move(state);
    emit stateChanged();
}

std::optional<std::filesystem::path> SpeechModels::modelFolder(std::string_view variant) const {
    // A remembered folder whose files are no longer complete is passed over, and the standard
    // download folder is tried instead.
    if (const auto remembered = settings_.defaults()->string(folderKey(variant)))
        if (SpeechEngine::hasModelFiles(*remembered)) return std::filesystem::path(*remembered);
    return SpeechEngine::downloadedModelPath(variant, modelsFolder_);
}

std::shared_future<void> SpeechModels::ensureReady() {
    if (state_ == State::ready()) return finished();
    if (preparing_) return *preparing_;
    // The promise and future exist before the signal and prepare, so a slot that calls ensureReady
    // again joins this preparation instead of starting a second.
    promise_ = std::make_shared<std::promise<void>>();
    preparing_ = promise_->get_future().share();
    emit preparingChanged();
    prepare();
    return *preparing_;
}

void SpeechModels::prepare() {
    // The choice is read afresh just below, so an earlier change is already covered by this
    // attempt.
    superseded_ = false;
    const std::string chosen(modelVariant(settings_.speechModel()));
    const auto folder = modelFolder(chosen);
    const bool download = engine_->needsModelFiles() && !folder;
    setState(State::working(0, std::string(download ? SpeechEngine::downloadingSpeechModel : loadingText)));
    const auto started = std::chrono::steady_clock::now();
    auto outcome = engine_->prepare(chosen, folder, modelsFolder_,
                                    [this, mailbox = mailbox_](const std::string& text, double fraction) {
                                        mailbox->post([this, text, fraction] {
                                            // Checked on arrival, not when posted: a late report
                                            // must not turn a state such as notDownloaded back
                                            // into working.
                                            if (state_.kind == State::Case::working)
                                                setState(State::working(fraction, text));
                                        });
                                    });
    mailbox_->whenReady(std::move(outcome), [this, chosen, started](std::future<std::string>& result) {
        std::exception_ptr error;
        std::string folder;
        try {
            folder = result.get();
        } catch (...) {
            error = std::current_exception();
        }
        const auto shown = std::chrono::steady_clock::now() - started;
        // A failure after 200 ms is held back for another 800 ms. preparing_ stays set meanwhile,
        // so ensureReady joins this attempt, and rounding up keeps the wait from falling short.
        // With this object as the timer's context, the call is dropped if the object goes first.
        if (error && shown < shortestFailedAttempt) {
            QTimer::singleShot(std::chrono::ceil<std::chrono::milliseconds>(shortestFailedAttempt - shown),
                               Qt::PreciseTimer, this, [this, error, chosen] { prepared({}, error, chosen); });
            return;
        }
        prepared(folder, error, chosen);
    });
}

void SpeechModels::prepared(const std::string& folder, const std::exception_ptr& error, const std::string& variant) {
    // What was prepared is no longer what the user chose, or its files were deleted: drop it and
    // prepare again, so that ready always means the chosen model is loaded.
    if (superseded_) {
        // The outcome is discarded even if it was an error, and promise_ stays unsettled: callers
        // already waiting get the result of the next attempt.
        superseded_ = false;
        mailbox_->whenReady(engine_->unload(), [this](std::future<void>&) { prepareAfterDeletions(); });
        return;
    }
    if (error) {
        setState(State::failed(failureMessage(error)));
        // endPreparation clears promise_ and emits a signal whose slots may start a new
        // preparation, so this promise is moved out first. It is settled last, when preparing_ no
        // longer refers to it.
        auto promise = std::move(promise_);
        endPreparation();
        promise->set_exception(error);
        return;
    }
    // The folder is empty when the loaders need no files, and then there is nothing to remember.
    if (!folder.empty()) settings_.defaults()->setString(folderKey(variant), folder);
    setState(State::ready());
    auto promise = std::move(promise_);
    endPreparation();
    promise->set_value();
}

void SpeechModels::endPreparation() {
    promise_.reset();
    preparing_.reset();
    emit preparingChanged();
}

void SpeechModels::supersedePreparation() {
    if (preparing_) superseded_ = true;
}

void SpeechModels::prepareAfterDeletions() {
    if (deletionsUnderWay_ > 0)
        prepareWhenDeleted_ = true;
    else
        prepare();
}

void SpeechModels::prepareInBackground() {
    if (state_ == State::ready() || preparing_) return;
    ensureReady();
}

void SpeechModels::setModelChoice(SpeechModelChoice choice) {
    if (settings_.speechModel() == choice) return;
    // Saved before anything else, because prepare reads the choice from the settings. The state
    // must also leave ready before ensureReady runs, or that would return a finished future
    // without loading the new model.
    settings_.setSpeechModel(choice);
    ++choiceChanges_;
    supersedePreparation();
    setState(State::notDownloaded());
    mailbox_->whenReady(engine_->unload(), [this](std::future<void>&) { ensureReady(); });
}

std::shared_future<void> SpeechModels::deleteModels() {
    supersedePreparation();
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future().share();
    ++deletionsUnderWay_;
    mailbox_->whenReady(engine_->unload(), [this, done](std::future<void>&) {
        // Runs only after the unload has ended. The remembered folders of all variants go, not
        // just the chosen one's.
        for (const SpeechModelChoice choice : allSpeechModelChoices)
            settings_.defaults()->remove(folderKey(modelVariant(choice)));
        std::error_code error;
        std::filesystem::remove_all(modelsFolder_, error);
        std::filesystem::create_directories(modelsFolder_, error);
        setState(State::notDownloaded());
        done->set_value();
        // With two deletions under way the first to finish leaves the count at 1 and starts
        // nothing; the second brings it to 0 and starts the preparation that was put off, if there
        // is one.
        if (--deletionsUnderWay_ == 0 && prepareWhenDeleted_) {
            prepareWhenDeleted_ = false;
            prepare();
        }
    });
    return future;
}

bool SpeechModels::shutDown(std::chrono::steady_clock::time_point deadline) {
    mailbox_->close();
    return engine_->shutDown(deadline);
}

std::string SpeechModels::failureMessage(const std::exception_ptr& error) {
    try {
        // Rethrowing is how the stored error's type is recovered. A hub error that is no network
        // failure, like any other error, goes on to errorText.
        std::rethrow_exception(error);
    } catch (const platform::ModelHubError& failure) {
        if (failure.isNetworkFailure()) return std::string(networkFailureText);
    } catch (...) {
    }
    return errorText(error);
}

}  // namespace quorvel
