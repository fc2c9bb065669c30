/*
 * Sets up a meeting library in a temporary folder and runs meetings through the processor on
 * scripted speech backends. SetUp() builds the store, the search engine and the settings; a test
 * then calls start() or startScripted(), which add the speech models and the processor, and can
 * wait in prepareModels() until the models are ready. An observer on the store records what each
 * write left behind, and writesOf(), stepsOf() and statusesOf() read that record in falling
 * detail. TearDown() opens the gates that makeGate() handed out, so work held at one does not
 * outlast its test.
 */
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Quorvel/app/AppSettings.hpp"
#include "Quorvel/speech/MeetingProcessor.hpp"
#include "Quorvel/speech/SpeechModels.hpp"
#include "QuorvelKit/library/MeetingStore.hpp"
#include "QuorvelKit/search/HashingEmbedder.hpp"
#include "QuorvelKit/search/SearchEngine.hpp"
#include "support/TemporaryFolder.hpp"
#include "tests/Platform/media/MediaFiles.hpp"
#include "tests/Quorvel/speech/SpeechFakes.hpp"
#include "tests/QuorvelKit/library/StoreTestSupport.hpp"

namespace quorvel::testing {

// A meeting as the store showed it after one of its writes (status or anything else).
struct StatusWrite {
    ProcessingStatus status;
    double progress;
    std::optional<std::string> error;
    bool operator==(const StatusWrite&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const StatusWrite& write) {
    return out << caseName(write.status) << " " << write.progress << (write.error ? " " + *write.error : "");
}

// A library on disk with its store, search engine, speech models over the given backends and a
// processor; every status write of every meeting is recorded.
class PipelineFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(library / "Audio");
        store = std::make_unique<MeetingStore>((library / "Library.sqlite").string());
        search = std::make_unique<SearchEngine>(*store, std::make_shared<HashingEmbedder>(64));
        settings = std::make_unique<AppSettings>(std::make_shared<UserDefaults>(temporary.path() / "defaults.json"));
        settings->setSpeechModel(SpeechModelChoice::compact);
        store->addObserver([this](const MeetingStore::Change& change) {
            // Changes that name no meeting are skipped, and so is a meeting the store no longer
            // returns, so a removed meeting adds no entry.
            if (!change.meetingID()) return;
            const auto meeting = store->meeting(*change.meetingID());
            if (!meeting) return;
            // The lock is taken after the store has been read, so this observer makes no store
            // call while it holds writesMutex.
            std::lock_guard lock(writesMutex);
            writes[meeting->id].push_back({meeting->status, meeting->progress, meeting->errorMessage});
        });
    }
    void TearDown() override {
        // Work waiting at a gate must be let go before the processor is destroyed. The processor
        // goes before the models because it was built on a reference to them.
        for (const auto& gate : gates) gate->open();
        processor.reset();
        models.reset();
    }

    void start(SpeechEngine::Backends backends) {
        // On a second call the old processor has to go before the models it refers to are
        // replaced.
        processor.reset();
        models = std::make_unique<SpeechModels>(*settings, temporary.path() / "Models", std::move(backends));
        processor = std::make_unique<MeetingProcessor>(
            *store, *search, *models, [] { return InsightsService{}; }, library);
    }
    void startScripted() { start(scriptedBackends(script, hub.server.baseUrl())); }
    bool prepareModels() {
        const auto ready = models->ensureReady();
        return settle([&] { return isReady(ready); }) && models->state() == SpeechModels::State::ready();
    }

    // A queued meeting whose audio is `samples` at 16 kHz in a WAV file.
    Meeting addMeeting(const std::vector<float>& samples, double storedDuration = 0) {
        Meeting meeting = makeMeeting();
        meeting.audioFile = "Audio/" + meeting.id.string() + ".wav";
        meeting.duration = storedDuration;
        // The audio is on disk before the insert, so whoever hears of the new meeting from the
        // store finds its file.
        MediaFiles::writeFloatWav(library / meeting.audioFile, 16000, 1, samples);
        store->insert(meeting);
        return meeting;
    }
    static std::vector<float> tone(double seconds) { return MediaFiles::sine(220, 0.3, seconds, 16000); }

    // A gate for the fakes, opened at the latest when the test ends.
    std::shared_ptr<Gate> makeGate() { return gates.emplace_back(std::make_shared<Gate>()); }
    bool reached(const std::shared_ptr<Gate>& gate) {
        return settle([&] { return gate->reached(); }, std::chrono::seconds(30));
    }

    bool processAll(std::chrono::seconds limit = std::chrono::seconds(120)) {
        return settle([&] { return processor->isIdle() && processor->queue().empty(); }, limit);
    }
    std::vector<StatusWrite> writesOf(const Uuid& id) {
        std::lock_guard lock(writesMutex);
        // Returns a copy made under the lock. A meeting without writes gives an empty list.
        return writes[id];
    }
    // The writes with repeats of the same state left out.
    std::vector<StatusWrite> stepsOf(const Uuid& id) {
        std::vector<StatusWrite> steps;
        // Only neighbours are compared, by status, progress and error. One status written with
        // progress 0.1, 0.1 and 0.2 gives two steps here but a single entry in statusesOf(); a
        // state that comes back after another one is listed again.
        for (const auto& write : writesOf(id))
            if (steps.empty() || steps.back() != write) steps.push_back(write);
        return steps;
    }
    std::vector<ProcessingStatus> statusesOf(const Uuid& id) {
        std::vector<ProcessingStatus> statuses;
        for (const auto& write : writesOf(id))
            if (statuses.empty() || statuses.back() != write.status) statuses.push_back(write.status);
        return statuses;
    }
    Meeting stored(const Uuid& id) { return store->meeting(id).value(); }

    TemporaryFolder temporary;
    // Built from temporary, so it has to be declared after it.
    std::filesystem::path library = temporary.path() / "Library";
    FakeHub hub;
    std::shared_ptr<SpeechScript> script = std::make_shared<SpeechScript>();
    std::unique_ptr<MeetingStore> store;
    std::unique_ptr<SearchEngine> search;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<SpeechModels> models;
    std::unique_ptr<MeetingProcessor> processor;

    std::vector<std::shared_ptr<Gate>> gates;
    std::mutex writesMutex;
    std::map<Uuid, std::vector<StatusWrite>> writes;
};

}  // namespace quorvel::testing
