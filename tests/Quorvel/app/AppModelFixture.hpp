#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QTest>

#include <gtest/gtest.h>

#include "FakeEnvironment.hpp"
#include "MemoryKeyStore.hpp"
#include "Platform/tasks/VdirReminderStore.hpp"
#include "Quorvel/app/AppModel.hpp"
#include "Quorvel/capture/AudioPlayer.hpp"
#include "support/TemporaryFolder.hpp"

namespace quorvel::testing {

// Choosers that answer what the test says, and a file manager that only writes down what it showed.
class FakeDesktop final : public DesktopServices {
public:
    std::vector<std::filesystem::path> chooseFilesToImport() override { return filesToImport; }
    std::optional<std::filesystem::path> chooseSaveLocation(const std::string& title, const std::string& proposedName,
                                                            const std::string& extension) override {
        saveRequests.push_back(title + "|" + proposedName + "|" + extension);
        return saveLocation;
    }
    void revealFile(const std::filesystem::path& file) override { revealed.push_back(file); }
    void openFolder(const std::filesystem::path& folder) override { opened.push_back(folder); }
    void openWebPage(const std::string& address) override { webPages.push_back(address); }

    std::vector<std::filesystem::path> filesToImport;
    std::optional<std::filesystem::path> saveLocation;
    std::vector<std::string> saveRequests;
    std::vector<std::filesystem::path> revealed;
    std::vector<std::filesystem::path> opened;
    std::vector<std::string> webPages;
};

// A player that writes down what it is asked to do. It is ready for sound while `ready` says so.
class FakePlayer final : public AudioPlayer {
public:
    FakePlayer(std::shared_ptr<std::vector<std::string>> log, std::shared_ptr<const bool> ready)
        : log_(std::move(log)), ready_(std::move(ready)) {}
    void play(float) override { log_->push_back("play"); }
    void pause() override { log_->push_back("pause"); }
    void setRate(float) override {}
    void seek(double seconds) override { log_->push_back("seek " + std::to_string(static_cast<int>(seconds))); }
    double duration() const override { return 600; }
    bool isReady() const override { return *ready_; }

private:
    std::shared_ptr<std::vector<std::string>> log_;
    std::shared_ptr<const bool> ready_;
};

// A model on a real library in a temporary folder, with fakes for the desktop, the key store and the player.
class AppModelTest : public ::testing::Test {
protected:
    static constexpr const char* unreachableHub = "http://127.0.0.1:9";

    // A new meeting is inserted queued and handed to the processor at once, which here finds no models:
    // by the time a test looks it may already wait for them or have failed for want of them.
    static bool enteredThePipeline(const Meeting& meeting) {
        return meeting.status == ProcessingStatus::queued || meeting.status == ProcessingStatus::waitingForModels ||
               (meeting.status == ProcessingStatus::failed && meeting.errorMessage &&
                meeting.errorMessage->find("download") != std::string::npos);
    }

    AppModelTest() {
        std::filesystem::create_directories(root.path() / "calendars" / "personal");
        std::filesystem::create_directories(root.path() / "files");
    }

    Environment environment() const {
        return fakeEnvironment({{"HOME", (root.path() / "home").string()},
                                {"XDG_DATA_HOME", (root.path() / "data").string()},
                                {"TMPDIR", (root.path() / "tmp").string()}});
    }

    AppModel::Services services() {
        AppModel::Services services;
        services.isTesting = true;
        services.folders = LibraryFolders::forRun(false, environment(), getpid());
        services.defaultsFile = root.path() / "defaults.json";
        services.keys = keys;
        services.reminderStore = std::make_unique<platform::VdirReminderStore>(root.path() / "calendars");
        services.makePlayer = [log = playerLog, ready = playerReady](const std::filesystem::path& file) {
            log->push_back("load " + file.filename().string());
            return std::make_unique<FakePlayer>(log, ready);
        };
        services.desktop = desktop;
        services.searchDelay = std::chrono::milliseconds(150);
        services.launchArguments = std::vector<std::string>{"quorvel"};
        services.bundledSample = [] { return std::nullopt; };
        services.inbox.homeFolder = root.path() / "home";
        // Model downloads fail at once: no test reaches the network.
        services.speech = SpeechEngine::Backends::onDevice(unreachableHub);
        // The tests' files are written just before they are imported, and are done by then.
        services.importPatience.settle = std::chrono::milliseconds(100);
        return services;
    }

    AppModel& make() { return make(services()); }
    // The model before goes first, so that what it still had to write is in its files.
    AppModel& make(AppModel::Services services) {
        model.reset();
        model = std::make_unique<AppModel>(std::move(services));
        return *model;
    }

    std::filesystem::path library() const { return model->folders().libraryFolder(); }

    // A meeting stored directly, with an audio file of its own in "Audio" when asked.
    Meeting addMeeting(const std::string& title, Date date, MeetingSource source = MeetingSource::recorded,
                       bool withAudio = false) {
        Meeting meeting;
        meeting.id = Uuid::random();
        meeting.title = title;
        meeting.date = date;
        meeting.duration = 60;
        meeting.source = source;
        meeting.audioFile = "Audio/" + meeting.id.string() + ".m4a";
        meeting.status = ProcessingStatus::ready;
        meeting.createdAt = date;
        meeting.updatedAt = date;
        if (withAudio) std::ofstream(library() / meeting.audioFile) << "audio";
        model->store().insert(meeting);
        return meeting;
    }

    // Stores the lines as the meeting's transcript, one speaker "A", and indexes it for search.
    void addTranscript(const Meeting& meeting, const std::vector<std::string>& lines) {
        std::vector<SegmentDraft> drafts;
        for (std::size_t index = 0; index < lines.size(); ++index)
            drafts.push_back({index * 5.0, index * 5.0 + 4, "A", lines[index], {}});
        model->store().saveTranscript(meeting.id, drafts, {Speaker{meeting.id, "A", "Speaker A", false, false, 0, {}}});
        model->search().index(meeting.id);
    }

    // Runs the event loop until `done` holds or five seconds have passed.
    template <class Predicate>
    static bool waitFor(Predicate done) {
        return QTest::qWaitFor(done, 5000);
    }

    quorvel::testing::TemporaryFolder root;
    std::shared_ptr<MemoryKeyStore> keys = std::make_shared<MemoryKeyStore>();
    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
    std::shared_ptr<std::vector<std::string>> playerLog = std::make_shared<std::vector<std::string>>();
    // Whether the players made from now on are ready for sound.
    std::shared_ptr<bool> playerReady = std::make_shared<bool>(true);
    std::unique_ptr<AppModel> model;
};

}  // namespace quorvel::testing
