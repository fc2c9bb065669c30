// The whole pipeline over the real recognizer and diarizer, with the reference models served by a
// loopback hub.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "Platform/media/AudioLoader.hpp"
#include "tests/Quorvel/speech/PipelineFixture.hpp"

namespace quorvel {
namespace {

using Status = ProcessingStatus;
using testing::settle;

// Compared as an ending, so it matches both the hub's path and the same path under "/cdn", where
// the content is served.
const std::string recognizerFile = "/openai/whisper-base/resolve/main/model.safetensors";
const std::string networkText = "Couldn't download the speech model. Check your internet connection and try again.";

// The address of a hub that is gone: connections to it are refused.
std::string refusingHub() {
    // The server stops when this function returns, after its address has been copied into the
    // result. Nothing listens on that port afterwards, so connections fail quickly and do not time
    // out.
    testing::LoopbackServer gone;
    return gone.baseUrl();
}

// A hub that takes every request and never answers it.
class SilentHub {
public:
    SilentHub() {
        server.onAny(
            [](const testing::ReceivedRequest&) { return testing::ServedResponse{.delay = std::chrono::hours(1)}; });
    }
    testing::LoopbackServer server;
};

// Runs the real on-device backends on top of the shared pipeline fixture, with the small reference
// models hosted under the names the engine asks for.
class SpeechPipelineTest : public testing::PipelineFixture {
protected:
    void SetUp() override {
        PipelineFixture::SetUp();
        testing::hostFixtureModels(hub);
    }
    // May be called several times in one test: a later call stands for starting the app again,
    // with the settings, library and downloaded files of the earlier one. An empty address means
    // the fixture's hub.
    void startOnDevice(const std::string& hubBaseUrl = {}) {
        start(SpeechEngine::Backends::onDevice(hubBaseUrl.empty() ? hub.server.baseUrl() : hubBaseUrl));
    }
    // Eleven seconds of real speech.
    Meeting addSpeechMeeting() {
        Meeting meeting = testing::makeMeeting();
        meeting.audioFile = "Audio/" + meeting.id.string() + ".flac";
        // The meeting stores its audio path relative to the library, and the file is put there
        // before the meeting is inserted, so a stored meeting never points at a missing recording.
        std::filesystem::copy_file(speechFile(), library / meeting.audioFile);
        store->insert(meeting);
        return meeting;
    }
    static std::filesystem::path speechFile() {
        const char* data = std::getenv("QUORVEL_TESTDATA");
        // Without the environment variable the path becomes relative, "whisper/jfk.flac", and the
        // test depends on the working directory.
        return std::filesystem::path(data ? data : "") / "whisper" / "jfk.flac";
    }
    // Returns the meeting as stored after processing, since the one passed in still holds its old
    // status. The time limit is generous because real models run here.
    Meeting processed(const Meeting& meeting) {
        processor->enqueue(meeting.id);
        EXPECT_TRUE(processAll(std::chrono::seconds(240)));
        return stored(meeting.id);
    }
    std::filesystem::path modelsFolder() const { return temporary.path() / "Models"; }
    std::filesystem::path standardFolder() const {
        // The last part is the variant name, the same one that ends the "modelFolder." settings
        // key.
        return modelsFolder() / "models" / "openai" / "whisper-base" / "openai_whisper-base";
    }
    // One complete download appears twice: the GET to the hub and the redirected GET to the
    // content server. Callers count in pairs, and the last entry is the one that carries a resume
    // range.
    std::vector<testing::ReceivedRequest> recognizerDownloads() const {
        std::vector<testing::ReceivedRequest> gets;
        for (const auto& request : hub.requests("GET"))
            if (request.path.ends_with(recognizerFile)) gets.push_back(request);
        return gets;
    }
};

TEST_F(SpeechPipelineTest, DownloadsModelsAndTakesAMeetingToReady) {
    startOnDevice();
    const Meeting meeting = processed(addSpeechMeeting());

    EXPECT_EQ(meeting.status, Status::ready);
    EXPECT_EQ(meeting.progress, 1.0);
    EXPECT_EQ(statusesOf(meeting.id),
              (std::vector<Status>{Status::queued, Status::waitingForModels, Status::transcribing,
                                   Status::identifyingSpeakers, Status::indexing, Status::summarizing, Status::ready}));
    // Within each step progress only rises.
    const auto steps = stepsOf(meeting.id);
    // Progress starts again with each step, so only neighbours with the same status are compared:
    // transcribing at 1.0 followed by identifying speakers at 0 is no step back.
    for (std::size_t i = 1; i < steps.size(); ++i)
        if (steps[i].status == steps[i - 1].status) {
            EXPECT_GE(steps[i].progress, steps[i - 1].progress) << i;
        }
    // The recording lasts about eleven seconds; the margin leaves room for how its length is
    // measured.
    EXPECT_GT(meeting.duration, 10.5);
    EXPECT_TRUE(meeting.language.has_value());

    const auto segments = store->segments(meeting.id);
    const auto speakers = store->speakers(meeting.id);
    ASSERT_FALSE(segments.empty());
    ASSERT_FALSE(speakers.empty());
    for (std::size_t i = 0; i < speakers.size(); ++i) {
        // Colours follow the order in which the store returns the speakers: the first has index 0,
        // the second 1.
        EXPECT_EQ(speakers[i].colorIndex, static_cast<int>(i));
        EXPECT_EQ(speakers[i].name, Speaker::defaultName(speakers[i].key));
        EXPECT_TRUE(speakers[i].key.starts_with("S"));
    }
    EXPECT_EQ(models->state(), SpeechModels::State::ready());
    EXPECT_EQ(settings->defaults()->string("modelFolder.openai_whisper-base"), standardFolder().string());
}

// The models change while the diarizer works through a long recording (speech, then minutes of
// silence that it still windows): the diarization under way keeps its own models and finishes.
TEST_F(SpeechPipelineTest, ModelsChangedWhileSpeakersAreIdentifiedLeaveTheRunningDiarizationWhole) {
    // The switched case prepares the accurate choice after the change, so its repository has to be
    // on the hub as well.
    testing::hostFixtureModels(hub, "openai/whisper-large-v3-turbo");
    const struct {
        const char* name;
        std::function<void(SpeechModels&)> change;
    } cases[] = {
        {"switched", [](SpeechModels& speech) { speech.setModelChoice(SpeechModelChoice::accurate); }},
        {"deleted", [](SpeechModels& speech) { speech.deleteModels(); }},
    };
    auto samples = platform::AudioLoader::loadMonoSamples(speechFile());
    // The added silence keeps the diarizer busy for longer, which leaves time to make the change
    // while it is still working.
    samples.resize(samples.size() + 60 * SpeechEngine::sampleRate, 0.0f);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The switched case leaves the accurate choice behind, and both cases are meant to begin
        // with the same model.
        settings->setSpeechModel(SpeechModelChoice::compact);
        startOnDevice();
        const Meeting meeting = addMeeting(samples);
        processor->enqueue(meeting.id);
        ASSERT_TRUE(settle(
            [&] {
                // Waits for progress above zero and not just for the status, so the diarizer has
                // certainly begun when the models change.
                for (const auto& write : writesOf(meeting.id))
                    if (write.status == Status::identifyingSpeakers && write.progress > 0) return true;
                return false;
            },
            std::chrono::seconds(240)));
        // Guards the premise: if the diarization had already finished, the change would test
        // nothing and the case would pass without meaning.
        ASSERT_EQ(stored(meeting.id).status, Status::identifyingSpeakers) << "the diarization ended before the change";
        c.change(*models);

        EXPECT_TRUE(processAll(std::chrono::seconds(240)));
        EXPECT_EQ(stored(meeting.id).status, Status::ready);
        EXPECT_FALSE(store->speakers(meeting.id).empty());
    }
}

// Offline from the first start: no download ever began, so every meeting says the network could not be used.
TEST_F(SpeechPipelineTest, HubDownFailsEveryMeetingWithTheNetworkText) {
    startOnDevice(refusingHub());
    const Meeting first = addSpeechMeeting();
    // A plain tone is enough, since the meeting fails before its audio matters.
    const Meeting second = addMeeting(tone(2));
    processor->enqueue(first.id);
    processor->enqueue(second.id);
    ASSERT_TRUE(processAll());

    // Both meetings are checked, so the second gets the real cause too and not some follow-on
    // error from the first one's failed preparation.
    for (const Meeting& meeting : {stored(first.id), stored(second.id)}) {
        EXPECT_EQ(meeting.status, Status::failed);
        EXPECT_EQ(meeting.errorMessage, networkText);
    }
    EXPECT_EQ(models->state(), SpeechModels::State::failed(networkText));
}

// Once everything is downloaded, a start with the hub gone (refused, or taking requests and never
// answering) loads the models from disk and takes a meeting all the way to ready, asking nothing.
TEST_F(SpeechPipelineTest, DownloadedModelsNeedNoNetworkAgain) {
    startOnDevice();
    ASSERT_TRUE(prepareModels());
    // Taken once all downloads are done; the comparison at the end shows that later starts did not
    // turn to this hub either.
    const auto downloadRequests = hub.server.requestCount();
    // Created outside the loop so that its request count can still be read after both cases.
    SilentHub silent;
    const std::vector<std::pair<const char*, std::string>> downHubs = {{"connection refused", refusingHub()},
                                                                       {"never answers", silent.server.baseUrl()}};
    for (const auto& [name, address] : downHubs) {
        SCOPED_TRACE(name);
        startOnDevice(address);
        const Meeting meeting = processed(addSpeechMeeting());

        EXPECT_EQ(meeting.status, Status::ready);
        EXPECT_FALSE(store->segments(meeting.id).empty());
        EXPECT_FALSE(store->speakers(meeting.id).empty());
        EXPECT_EQ(models->state(), SpeechModels::State::ready());
    }
    // The refusing hub cannot count connections, so this one proves that nothing was asked: a
    // start that tried the network and then fell back to disk would leave a request here.
    EXPECT_EQ(silent.server.requestCount(), 0u);
    EXPECT_EQ(hub.server.requestCount(), downloadRequests);
}

// A file of any model that went missing needs the hub: with the hub down the meeting fails with the
// network text; with the hub back, a transfer cut short is taken up where it stopped.
TEST_F(SpeechPipelineTest, MissingModelFileNeedsTheHubAndResumesWhenItIsBack) {
    // Fills the disk with every model first, so each case below lacks exactly the one file it
    // removes.
    startOnDevice();
    ASSERT_TRUE(prepareModels());
    struct Case {
        const char* name;
        std::string hubPath;
        std::filesystem::path file;
    };
    const auto repositoryFolder = [&](const std::string& repository) { return modelsFolder() / "models" / repository; };
    const std::vector<Case> cases = {
        {"recognizer", recognizerFile, standardFolder() / "model.safetensors"},
        {"diarizer", "/hbredin/wespeaker-voxceleb-resnet34-LM/resolve/main/speaker-embedding.onnx",
         repositoryFolder("hbredin/wespeaker-voxceleb-resnet34-LM") / "speaker-embedding.onnx"},
        {"sentence embedding", "/sentence-transformers/all-MiniLM-L6-v2/resolve/main/model.safetensors",
         repositoryFolder("sentence-transformers/all-MiniLM-L6-v2") / "model.safetensors"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Read while the file is still whole: it places the cut and later confirms that the
        // resumed file has its full length.
        const auto size = std::filesystem::file_size(c.file);
        std::filesystem::remove(c.file);

        startOnDevice(refusingHub());
        const Meeting offline = processed(addMeeting(tone(2)));
        EXPECT_EQ(offline.status, Status::failed);
        EXPECT_EQ(offline.errorMessage, networkText);
        EXPECT_EQ(models->state(), SpeechModels::State::failed(networkText));

        // The hub is back, but the transfer breaks off halfway: that meeting says so.
        const auto cut = size / 2;
        // Applies to the content path, because the hub's own path only redirects. It works once,
        // so the preparation that follows can complete.
        hub.cutOnce("/cdn" + c.hubPath, cut);
        startOnDevice();
        const Meeting interrupted = processed(addMeeting(tone(2)));
        EXPECT_EQ(interrupted.status, Status::failed);
        // The meeting names the interruption, while the models' state below uses the general
        // network text; the same failure is worded differently in the two places.
        EXPECT_EQ(interrupted.errorMessage,
                  "The model download was interrupted. Check your internet connection and try again.");
        EXPECT_EQ(models->state(), SpeechModels::State::failed(networkText));

        const auto requests = hub.server.requestCount();
        EXPECT_TRUE(prepareModels());
        EXPECT_EQ(std::filesystem::file_size(c.file), size);
        const auto asked = hub.server.requests();
        // If 10 requests came before, these are entries 10 to 12: the HEAD at 10, the redirected
        // GET at 11 and the content GET at 12. The assertion stops the test before the indexing
        // below could run past the end. It also shows that only the missing file was requested and
        // that the models still on disk were left alone.
        ASSERT_EQ(asked.size(), requests + 3);  // its size, and the GET the hub redirects to its content
        EXPECT_EQ(asked[requests].method, "HEAD");
        EXPECT_EQ(asked[requests].path, c.hubPath);
        EXPECT_EQ(asked.back().path, "/cdn" + c.hubPath);
        EXPECT_EQ(asked.back().header("range"), "bytes=" + std::to_string(cut) + "-");
    }
    // The three repaired models are now used together, which shows that the resumed files are
    // right in content and not only in length.
    EXPECT_EQ(processed(addSpeechMeeting()).status, Status::ready);
}

// The model files' troubles show in the preparation; the models are the real ones, loaded for real.
TEST_F(SpeechPipelineTest, DamagedOrHostileModelFileIsDownloadedAgain) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> damage;
    };
    // In this file format an 8-byte little-endian header length comes first, then a JSON header,
    // then the tensor data. Each case breaks a different part: the total length, the header
    // length, or the range a tensor claims.
    const std::vector<Case> cases = {
        {"truncated", [](const auto& file) { std::filesystem::resize_file(file, 1000); }},
        {"header claims a terabyte",
         [](const auto& file) {
             std::ofstream out(file, std::ios::binary | std::ios::trunc);
             // 2^40 is 1,099,511,627,776 bytes, while the file holds well under a kilobyte. A
             // loader that reserved memory by this number before comparing it with the file size
             // would fail badly.
             const std::uint64_t length = std::uint64_t{1} << 40;
             out.write(reinterpret_cast<const char*>(&length), sizeof length);
             out << R"({"a":{"dtype":"F32","shape":[1000000000000],"data_offsets":[0,4000000000000]}})";
         }},
        {"tensor outside the data",
         [](const auto& file) {
             // Four F32 values take 16 bytes, which is what the file holds, but the offsets claim
             // 1600. The header length is correct here, so the fault shows only when the range is
             // checked against the data.
             const std::string header = R"({"a":{"dtype":"F32","shape":[4],"data_offsets":[0,1600]}})";
             std::ofstream out(file, std::ios::binary | std::ios::trunc);
             const std::uint64_t length = header.size();
             out.write(reinterpret_cast<const char*>(&length), sizeof length);
             out << header << std::string(16, '\0');
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy is damaged, so the reference models other tests are served stay as they are.
        const auto damaged = temporary.path() / "damaged";
        std::filesystem::remove_all(damaged);
        // Clears the standard folder left by the previous case; a complete model there could be
        // loaded without a download.
        std::filesystem::remove_all(modelsFolder());
        std::filesystem::copy(std::filesystem::path(QUORVEL_TESTMODELS) / "whisper" / "tiny", damaged);
        c.damage(damaged / "model.safetensors");
        // The damaged folder contains all its files, so a lookup by presence accepts it and only
        // the load reveals the problem.
        settings->defaults()->setString("modelFolder.openai_whisper-base", damaged.string());
        const auto downloads = recognizerDownloads().size();
        startOnDevice();

        EXPECT_TRUE(prepareModels());
        EXPECT_EQ(recognizerDownloads().size(), downloads + 2);  // the hub's GET and the content server's
        // The remembered folder has moved from the damaged copy to the fresh download, so the next
        // start does not run into the bad file again.
        EXPECT_EQ(settings->defaults()->string("modelFolder.openai_whisper-base"), standardFolder().string());
    }
}

TEST_F(SpeechPipelineTest, TransferCutShortIsResumedByTheNextPreparation) {
    // The cut is armed before the first start and is used up by it, so the second preparation gets
    // an undisturbed transfer.
    hub.cutOnce("/cdn" + recognizerFile, 400000);
    startOnDevice();
    EXPECT_FALSE(prepareModels());
    EXPECT_EQ(models->state(),
              SpeechModels::State::failed(
                  "Couldn't download the speech model. Check your internet connection and try again."));

    EXPECT_TRUE(prepareModels());
    const auto gets = recognizerDownloads();
    ASSERT_EQ(gets.size(), 4u);  // each GET is redirected to the content server
    // Exactly where the first transfer stopped: the 400000 bytes received are numbered 0 to
    // 399999, so the next one is 400000.
    EXPECT_EQ(gets.back().header("range"), "bytes=400000-");
}

TEST_F(SpeechPipelineTest, StalledTransferIsResumedAfterARestart) {
    // Slows the transfer so that the restart below finds it unfinished; at full speed the file
    // could be complete before the test looked.
    hub.slowDown(std::chrono::milliseconds(300));
    startOnDevice();
    const Meeting meeting = addMeeting(tone(2));
    processor->enqueue(meeting.id);
    const auto partial = standardFolder() / "model.safetensors.incomplete";
    ASSERT_TRUE(settle([&] {
        std::error_code error;
        // The error has to be checked too: for a file that does not exist yet, file_size returns
        // the largest possible value, which is also greater than zero.
        return std::filesystem::file_size(partial, error) > 0 && !error;
    }));

    // Quitting stops the download; the meeting stays unfinished for the next start.
    processor.reset();
    // The models go after the processor that was waiting for them, and their end is what stops the
    // transfer with the partial file left on disk.
    models.reset();
    EXPECT_EQ(stored(meeting.id).status, Status::waitingForModels);
    hub.slowDown(std::chrono::milliseconds(0));
    startOnDevice();

    EXPECT_TRUE(prepareModels());
    const auto gets = recognizerDownloads();
    ASSERT_FALSE(gets.empty());
    // Only the presence of a range is checked, since how many bytes had arrived at the moment of
    // quitting differs from run to run.
    EXPECT_TRUE(gets.back().header("range").has_value());
}

}  // namespace
}  // namespace quorvel
