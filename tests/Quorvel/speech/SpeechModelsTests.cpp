/*
 * Checks how SpeechModels moves between not downloaded, working, failed and ready, and what it
 * leaves in the settings and on disk. Downloads go over a loopback hub while loading is scripted,
 * so a test can count loads, make one fail or hold one at a gate. The fixture records the state
 * after each stateChanged signal, and tests compare that list with the outcome of the future they
 * were given. Preparation needs the GUI thread's events, so they wait through settle() and not by
 * blocking on the future.
 */
#include "Quorvel/speech/SpeechModels.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "Platform/hub/ModelHubError.hpp"
#include "Quorvel/app/AppSettings.hpp"
#include "Quorvel/speech/ErrorText.hpp"
#include "Quorvel/speech/SpeechEngineError.hpp"
#include "support/TemporaryFolder.hpp"
#include "tests/Quorvel/speech/SpeechFakes.hpp"

namespace quorvel {
namespace {

using State = SpeechModels::State;
using testing::settle;

// The variant names serve twice: as the last part of the model's folder and as the ending of its
// "modelFolder." settings key.
const std::string compact(modelVariant(SpeechModelChoice::compact));
const std::string accurate(modelVariant(SpeechModelChoice::accurate));

// Each test gets its own hub, temporary folder, settings and script, and builds its SpeechModels
// with makeModels once the starting conditions are in place.
class SpeechModelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::hostFixtureModels(hub);
        // The second repository is hosted so that a switch to the accurate choice can download
        // too.
        testing::hostFixtureModels(hub, "openai/whisper-large-v3-turbo");
        settings->setSpeechModel(SpeechModelChoice::compact);
    }

    // An empty address means the fixture's own hub. The signal is connected after construction, so
    // `states` holds changes only and never the initial state, which tests read from state(). The
    // slot captures the fixture and the raw pointer; the connection ends with the models, which
    // each test destroys before the fixture goes.
    std::unique_ptr<SpeechModels> makeModels(std::string hubBaseUrl = {}) {
        auto models = std::make_unique<SpeechModels>(
            *settings, modelsFolder,
            testing::scriptedBackends(script, hubBaseUrl.empty() ? hub.server.baseUrl() : hubBaseUrl));
        QObject::connect(models.get(), &SpeechModels::stateChanged,
                         [this, raw = models.get()] { states.push_back(raw->state()); });
        return models;
    }
    std::filesystem::path standardFolder(const std::string& repository, const std::string& variant) const {
        return modelsFolder / "models" / repository / variant;
    }
    // Waits for the future on the GUI thread; whether it ended without an error.
    static bool outcome(const std::shared_future<void>& future) {
        EXPECT_TRUE(settle([&] { return testing::isReady(future); }));
        try {
            future.get();
            return true;
        } catch (...) {
            return false;
        }
    }
    // Empty when no folder is stored for the variant, which is how tests tell forgetting from
    // storing another path.
    std::optional<std::string> remembered(const std::string& variant) const {
        return settings->defaults()->string("modelFolder." + variant);
    }
    // Writes placeholder files, enough for a lookup that goes by which files are present and for a
    // fake recognizer that never opens them. `missing` names the one file to leave out; empty
    // leaves out none.
    void writeFolder(const std::filesystem::path& folder, const std::string& missing = {}) {
        std::filesystem::create_directories(folder);
        for (const char* file : {"config.json", "generation_config.json", "tokenizer.json", "model.safetensors"})
            if (file != missing) std::ofstream(folder / file) << "{}";
    }

    testing::FakeHub hub;
    // Declared before the folder path and the settings, whose initializers call temporary.path().
    // Members are built in this order, so moving it below them would use it before it exists.
    testing::TemporaryFolder temporary;
    std::filesystem::path modelsFolder = temporary.path() / "Models";
    std::unique_ptr<AppSettings> settings =
        std::make_unique<AppSettings>(std::make_shared<UserDefaults>(temporary.path() / "defaults.json"));
    std::shared_ptr<testing::SpeechScript> script = std::make_shared<testing::SpeechScript>();
    std::vector<State> states;
};

TEST_F(SpeechModelsTest, FirstPreparationDownloadsRemembersTheFolderAndIsReady) {
    auto models = makeModels();
    EXPECT_EQ(models->state(), State::notDownloaded());

    EXPECT_TRUE(outcome(models->ensureReady()));

    // The checks below need a first state, a last one and one before it; fewer entries would make
    // the index arithmetic meaningless.
    ASSERT_GE(states.size(), 3u);
    EXPECT_EQ(states.front(), State::working(0, "Downloading speech model"));
    EXPECT_EQ(states.back(), State::ready());
    EXPECT_EQ(states[states.size() - 2], State::working(1.0, "Ready"));
    // The last entry is left out because ready is not a working state with a progress to compare.
    // With five states, i runs from 1 to 3, which covers the first four.
    for (std::size_t i = 1; i + 1 < states.size(); ++i) EXPECT_GE(states[i].progress, states[i - 1].progress) << i;
    const auto folder = standardFolder("openai/whisper-base", compact);
    EXPECT_EQ(remembered(compact), folder.string());
    EXPECT_FALSE(models->isPreparing());
}

// Three requests overlap here: two futures and one background call. A single load at the end shows
// that the later ones joined the first and did not start their own.
TEST_F(SpeechModelsTest, CallersJoinTheRunningPreparation) {
    struct Case {
        const char* name;
        bool hubUp;
    };
    for (const Case& c : {Case{"succeeds", true}, Case{"fails", false}}) {
        SCOPED_TRACE(c.name);
        // The script is shared by both cases, so the loads of the first would otherwise be counted
        // in the second.
        script->loadedFolders.clear();
        auto models = makeModels(c.hubUp ? "" : "http://127.0.0.1:1");
        auto first = models->ensureReady();
        EXPECT_TRUE(models->isPreparing());
        auto second = models->ensureReady();
        models->prepareInBackground();

        EXPECT_EQ(outcome(first), c.hubUp);
        EXPECT_EQ(outcome(second), c.hubUp);
        // With the hub down the download fails before any load is tried, so the count is 0 and not
        // 1.
        EXPECT_EQ(script->loadedFolders.size(), c.hubUp ? 1u : 0u);
        EXPECT_FALSE(models->isPreparing());
        // The files and the remembered folder both have to go. If either were left, the next case
        // could find a model on disk and succeed without the hub.
        std::filesystem::remove_all(modelsFolder);
        settings->defaults()->remove("modelFolder." + compact);
    }
}

TEST_F(SpeechModelsTest, ReadyModelsAnswerAtOnce) {
    auto models = makeModels();
    ASSERT_TRUE(outcome(models->ensureReady()));
    // Taken after the first preparation, so the comparison below covers only what the repeated
    // calls ask for.
    const auto requests = hub.server.requestCount();
    states.clear();

    // No events run between the call and the check, so the future must already be complete when it
    // is returned.
    EXPECT_TRUE(testing::isReady(models->ensureReady()));
    models->prepareInBackground();
    // Gives anything the background call might have queued a chance to run; without this, the
    // empty state list would prove little.
    QCoreApplication::processEvents();

    EXPECT_EQ(hub.server.requestCount(), requests);
    EXPECT_EQ(script->loadedFolders.size(), 1u);
    EXPECT_TRUE(states.empty());
}

TEST_F(SpeechModelsTest, PresentFilesShowAsLoadingBeforeAnythingRuns) {
    writeFolder(standardFolder("openai/whisper-base", compact));
    auto models = makeModels();
    // Construction alone finds the files and reports loading at 0.92, with no request made. Once a
    // preparation really starts, its first state goes back to 0, as checked below.
    EXPECT_EQ(models->state(), State::working(0.92, "Loading speech models"));
    EXPECT_EQ(hub.server.requestCount(), 0u);

    auto ready = models->ensureReady();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.front(), State::working(0, "Loading speech models"));
    EXPECT_TRUE(outcome(ready));
}

// The remembered folder is tried first, then the standard one, and a folder counts only when its
// files are all there. The first case has both complete, which shows the order of preference.
TEST_F(SpeechModelsTest, FolderLookupSkipsIncompleteFolders) {
    const auto other = temporary.path() / "elsewhere";
    const auto standard = standardFolder("openai/whisper-base", compact);
    struct Case {
        const char* name;
        bool rememberedComplete;
        bool standardComplete;
        std::optional<std::filesystem::path> expected;
    };
    const std::vector<Case> cases = {
        {"remembered folder complete", true, true, other},
        {"remembered folder lacks a file", false, true, standard},
        {"nothing complete", false, false, std::nullopt},
    };
    // One object serves all the cases while the folders change under it, so the lookup has to read
    // the disk each time and may not keep an earlier answer.
    auto models = makeModels();
    settings->defaults()->setString("modelFolder." + compact, other.string());
    for (const Case& c : cases) {
        std::filesystem::remove_all(other);
        std::filesystem::remove_all(standard);
        // Leaving out a different file in each folder shows that both a small text file and the
        // weights are required.
        writeFolder(other, c.rememberedComplete ? "" : "tokenizer.json");
        writeFolder(standard, c.standardComplete ? "" : "model.safetensors");
        EXPECT_EQ(models->modelFolder(compact), c.expected) << c.name;
    }
}

TEST_F(SpeechModelsTest, AfterAFailureTheNextCallStartsOver) {
    auto models = makeModels();
    // One failing load: the first preparation uses it up, and the second finds the counter at 0.
    script->failingLoads = 1;
    EXPECT_FALSE(outcome(models->ensureReady()));
    EXPECT_EQ(models->state(), State::failed("the model file is truncated"));
    states.clear();

    EXPECT_TRUE(outcome(models->ensureReady()));
    ASSERT_FALSE(states.empty());
    // The first attempt's download stayed on disk, so the second begins with loading and not with
    // downloading.
    EXPECT_EQ(states.front(), State::working(0, "Loading speech models"));
    EXPECT_EQ(models->state(), State::ready());
}

TEST_F(SpeechModelsTest, HubDownFailsWithTheNetworkText) {
    auto models = makeModels("http://127.0.0.1:1");
    EXPECT_FALSE(outcome(models->ensureReady()));
    EXPECT_EQ(models->state(),
              State::failed("Couldn't download the speech model. Check your internet connection and try again."));
}

// A hub that cannot be reached fails at once; the attempt still shows as working for a moment, so
// that trying again is seen to try, and the failure comes back after it.
TEST_F(SpeechModelsTest, AFailedAttemptShowsItsWorkingStateForAMoment) {
    auto models = makeModels("http://127.0.0.1:1");
    // The second round starts from the failed state, so it shows that a retry also goes back to
    // working before it fails again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        states.clear();
        const auto started = std::chrono::steady_clock::now();
        const auto ready = models->ensureReady();
        // Read before any events run: the working state must be set within ensureReady itself.
        EXPECT_EQ(models->state(), State::working(0, "Downloading speech model"));

        EXPECT_FALSE(outcome(ready));
        // The 10 ms of slack allows for a timer that fires slightly early by this clock.
        EXPECT_GE(std::chrono::steady_clock::now() - started,
                  SpeechModels::shortestFailedAttempt - std::chrono::milliseconds(10));
        ASSERT_FALSE(states.empty());
        EXPECT_EQ(states.front(), State::working(0, "Downloading speech model"));
        EXPECT_EQ(states.back(), State::failed(std::string(SpeechModels::networkFailureText)));
    }
}

// Unreachable and interrupted share one text here, while the other hub errors and the engine's own
// errors keep their specific wording.
TEST(SpeechModelsFailureMessage, NetworkFailuresGetTheirOwnText) {
    struct Case {
        const char* name;
        std::exception_ptr error;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"unreachable", std::make_exception_ptr(platform::ModelHubError(platform::ModelHubError::Kind::unreachable)),
         "Couldn't download the speech model. Check your internet connection and try again."},
        {"interrupted", std::make_exception_ptr(platform::ModelHubError(platform::ModelHubError::Kind::interrupted)),
         "Couldn't download the speech model. Check your internet connection and try again."},
        // No connection brings back the certificates the hub is checked with.
        {"missing certificates",
         std::make_exception_ptr(platform::ModelHubError(platform::ModelHubError::Kind::certificatesMissing)),
         std::string(platform::ModelHubError::certificatesMissingText)},
        {"missing file", std::make_exception_ptr(platform::ModelHubError(platform::ModelHubError::Kind::fileNotFound)),
         "The model hub has no such model file."},
        {"ours", std::make_exception_ptr(SpeechEngineError(SpeechEngineError::Kind::notPrepared)),
         "The speech models are not ready yet."},
        // A bare library error's own wording is never shown.
        {"other", std::make_exception_ptr(std::runtime_error("disk full")), std::string(genericErrorText)},
    };
    for (const Case& c : cases) EXPECT_EQ(SpeechModels::failureMessage(c.error), c.message) << c.name;
}

TEST_F(SpeechModelsTest, SameChoiceChangesNothing) {
    auto models = makeModels();
    // SetUp already chose compact, so this repeats the current choice. It must neither unload nor
    // start a preparation, though nothing is loaded yet.
    models->setModelChoice(SpeechModelChoice::compact);
    QCoreApplication::processEvents();
    EXPECT_TRUE(states.empty());
    EXPECT_FALSE(models->isPreparing());
}

TEST_F(SpeechModelsTest, AnotherChoiceUnloadsAndPreparesIt) {
    auto models = makeModels();
    ASSERT_TRUE(outcome(models->ensureReady()));
    states.clear();

    models->setModelChoice(SpeechModelChoice::accurate);

    EXPECT_EQ(settings->speechModel(), SpeechModelChoice::accurate);
    ASSERT_FALSE(states.empty());
    // The first change comes during setModelChoice, before events run: the new model has no files
    // yet, whatever the old one had.
    EXPECT_EQ(states.front(), State::notDownloaded());
    // There is no future to wait for, since the change starts the preparation by itself; the state
    // is the only sign of its end.
    ASSERT_TRUE(settle([&] { return models->state() == State::ready(); }));
    EXPECT_EQ(script->loadedFolders.back(), standardFolder("openai/whisper-large-v3-turbo", accurate));
    // Recognizer and diarizer add to the same counter, so replacing both once gives 2.
    EXPECT_EQ(script->unloads, 2);
}

// A change of mind while a preparation runs ends with the new choice loaded, never "ready" with the old.
TEST_F(SpeechModelsTest, ChangesDuringAPreparationPrepareAgain) {
    struct Case {
        const char* name;
        std::function<void(SpeechModels&)> change;
        std::filesystem::path loadedAtTheEnd;
    };
    const std::vector<Case> cases = {
        {"choice changed", [](SpeechModels& models) { models.setModelChoice(SpeechModelChoice::accurate); },
         standardFolder("openai/whisper-large-v3-turbo", accurate)},
        {"models deleted", [](SpeechModels& models) { models.deleteModels(); },
         standardFolder("openai/whisper-base", compact)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case leaves the accurate choice in the settings; the second must start from
        // compact again.
        settings->setSpeechModel(SpeechModelChoice::compact);
        script->loadedFolders.clear();
        auto models = makeModels();
        auto gate = std::make_shared<testing::Gate>();
        // Holds only the first load. The load that follows the change finds no gate and can
        // finish.
        script->loadGate = gate;
        auto ready = models->ensureReady();
        // Blocks the GUI thread without running events, which works because the load reaches the
        // gate on another thread. From here the change is certain to land in the middle of a load.
        ASSERT_TRUE(gate->waitUntilReached());

        c.change(*models);
        QCoreApplication::processEvents();
        gate->open();

        // This future was handed out before the change, yet it completes only once the repeated
        // preparation is done, and without an error.
        EXPECT_TRUE(outcome(ready));
        EXPECT_EQ(models->state(), State::ready());
        // One load was held at the gate and then discarded, and one came after the change. In the
        // choice case these are the compact folder and then the accurate one; in the deletion
        // case, the compact folder twice.
        ASSERT_EQ(script->loadedFolders.size(), 2u);
        EXPECT_EQ(script->loadedFolders.back(), c.loadedAtTheEnd);
        std::filesystem::remove_all(modelsFolder);
    }
}

TEST_F(SpeechModelsTest, DeletingLeavesAnEmptyFolderAndNothingRemembered) {
    auto models = makeModels();
    ASSERT_TRUE(outcome(models->ensureReady()));
    // A folder stored for a variant that was never loaded, to show that deletion forgets every
    // choice and not just the current one.
    settings->defaults()->setString("modelFolder." + accurate, "/somewhere");

    EXPECT_TRUE(outcome(models->deleteModels()));

    // Only the contents go; the folder itself has to remain.
    EXPECT_TRUE(std::filesystem::is_directory(modelsFolder));
    EXPECT_TRUE(std::filesystem::is_empty(modelsFolder));
    EXPECT_EQ(remembered(compact), std::nullopt);
    EXPECT_EQ(remembered(accurate), std::nullopt);
    EXPECT_EQ(models->state(), State::notDownloaded());
    EXPECT_EQ(script->unloads, 2);
}

}  // namespace
}  // namespace quorvel
