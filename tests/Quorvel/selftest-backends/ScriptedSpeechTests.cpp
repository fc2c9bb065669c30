/*
 * Runs the speech engine and the model states on scripted backends, which answer with a dialogue
 * read from a file. One parsed dialogue is both what the backends play and what the results are
 * compared with, so transcript and turns are checked line by line against it. The engine has to be
 * prepared before it transcribes or diarizes, which the fixture does for its tests. The other
 * tests look at the dialogue's parsing and at the states passed through while the models become
 * ready.
 */
#include "Quorvel/selftest-backends/ScriptedSpeech.hpp"

#include <QFile>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../speech/SpeechFakes.hpp"
#include "Platform/speech/ModelLoadError.hpp"
#include "Quorvel/app/AppSettings.hpp"
#include "Quorvel/app/SpeechModelChoice.hpp"
#include "Quorvel/speech/SpeechModels.hpp"
#include "support/TemporaryFolder.hpp"

namespace quorvel {
namespace {

using testing::waited;

std::shared_ptr<const SampleDialogue> builtInDialogue() {
    return std::make_shared<const SampleDialogue>(SampleDialogue::fromFile(SampleDialogue::builtInFile));
}

TEST(SampleDialogueTests, BuiltInCopyIsTheFixture) {
    QFile builtIn(SampleDialogue::builtInFile);
    QFile fixture(QUORVEL_FIXTURES "/SampleMeeting.json");
    ASSERT_TRUE(builtIn.open(QIODevice::ReadOnly));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    EXPECT_EQ(builtIn.readAll(), fixture.readAll());
}

TEST(SampleDialogueTests, RefusesWhatIsNoDialogue) {
    const std::vector<std::pair<const char*, QByteArray>> cases{
        {"not JSON", "{"},
        {"an array", "[]"},
        {"no lines", R"({"duration": 3, "lines": []})"},
        {"a line without text", R"({"duration": 3, "lines": [{"speaker": 1, "start": 0, "end": 1}]})"},
        {"a word without times",
         R"({"duration": 3, "lines": [{"speaker": 1, "start": 0, "end": 1, "text": "Hi", "words": [{"word": "Hi"}]}]})"},
    };
    for (const auto& [name, json] : cases) {
        SCOPED_TRACE(name);
        EXPECT_THROW(SampleDialogue::fromJson(json), platform::ModelLoadError);
    }
    // A path that can't be opened gives the same exception type as unusable content, so a caller
    // has one failure to handle.
    EXPECT_THROW(SampleDialogue::fromFile("/nonexistent/SampleMeeting.json"), platform::ModelLoadError);
}

// Through the speech engine's own loaders, as the test variant of the application uses them. No hub
// is served: the scripted loaders must not download anything.
class ScriptedSpeechTest : public ::testing::Test {
protected:
    // Each test prepares the engine in a temporary folder of its own and waits for the end of it,
    // so the test bodies can transcribe or diarize straight away.
    void SetUp() override {
        waited(engine.prepare(std::string(modelVariant(SpeechModelChoice::compact)), std::nullopt,
                              temporary.path() / "Models", [](const std::string&, double) {}));
    }

    // The order of these members matters: the engine and the samples are both built from the
    // dialogue, and members are initialized in the order they are declared.
    std::shared_ptr<const SampleDialogue> dialogue = builtInDialogue();
    testing::TemporaryFolder temporary;
    SpeechEngine engine{ScriptedSpeech::backends(dialogue)};
    // Silence as long as the dialogue, at 16000 samples a second: 3 seconds would give 48000
    // zeros. Any text in the result therefore comes from the script and not from the sound.
    SpeechEngine::Samples samples =
        std::make_shared<const std::vector<float>>(static_cast<std::size_t>(dialogue->duration * 16000), 0.0f);
};

TEST_F(ScriptedSpeechTest, TranscriptIsTheWrittenDialogueAtItsTimes) {
    const auto transcript = waited(engine.transcribe(samples, [](double) {}));

    ASSERT_EQ(transcript.segments.size(), dialogue->lines.size());
    // Equal sizes would also hold for a nearly empty dialogue, which would leave the loop below
    // with little to compare.
    ASSERT_GE(transcript.segments.size(), 5u);
    std::string joined;
    for (std::size_t i = 0; i < transcript.segments.size(); ++i) {
        const auto& segment = transcript.segments[i];
        const auto& line = dialogue->lines[i];
        EXPECT_EQ(segment.text, line.text);
        EXPECT_NEAR(segment.start, line.start, 1e-3);
        EXPECT_NEAR(segment.end, line.end, 1e-3);
        EXPECT_EQ(segment.words.size(), line.words.size());
        joined += segment.text + " ";
    }
    const auto& first = transcript.segments.front();
    EXPECT_TRUE(first.text.starts_with("Good morning"));
    ASSERT_FALSE(first.words.empty());
    // A word keeps the space before it, while the segment's text starts without one.
    EXPECT_EQ(first.words.front().text, " Good");
    EXPECT_NEAR(first.words.front().end, 0.307, 1e-3);
    // Taking an unsigned char matters, as std::tolower is undefined for negative values other than
    // EOF. In lower case the phrases below are found however the dialogue capitalizes them.
    std::transform(joined.begin(), joined.end(), joined.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_NE(joined.find("press kit"), std::string::npos);
    EXPECT_NE(joined.find("onboarding checklist"), std::string::npos);
    EXPECT_LE(transcript.segments.back().end, dialogue->duration);
}

TEST_F(ScriptedSpeechTest, TurnsAreTheDialoguesSpeakers) {
    const auto diarization = waited(engine.diarize(samples, [](double) {}));

    ASSERT_EQ(diarization.turns.size(), dialogue->lines.size());
    std::set<std::int64_t> speakers;
    for (std::size_t i = 0; i < diarization.turns.size(); ++i) {
        EXPECT_EQ(diarization.turns[i].speaker, dialogue->lines[i].speaker);
        EXPECT_NEAR(diarization.turns[i].start, dialogue->lines[i].start, 1e-3);
        speakers.insert(diarization.turns[i].speaker);
    }
    // The set drops repeats, so this counts distinct speakers however often they take turns.
    EXPECT_EQ(speakers.size(), 2u);
}

TEST(ScriptedSpeechModels, LoadWithoutDownloadingAndBecomeReady) {
    testing::TemporaryFolder temporary;
    AppSettings settings(std::make_shared<UserDefaults>(temporary.path() / "defaults.json"));
    const auto modelsFolder = temporary.path() / "Models";
    SpeechModels models(settings, modelsFolder, ScriptedSpeech::backends(builtInDialogue()));
    // The signal tells of later changes only, so the list starts with the state from before the
    // connection.
    std::vector<SpeechModels::State> states{models.state()};
    QObject::connect(&models, &SpeechModels::stateChanged, [&] { states.push_back(models.state()); });

    EXPECT_EQ(models.state(), SpeechModels::State::working(0.92, "Loading speech models"));
    const auto ready = models.ensureReady();
    ASSERT_TRUE(testing::settle([&] { return testing::isReady(ready); }));
    // A finished future may still hold an exception, which get() throws again here.
    EXPECT_NO_THROW(ready.get());

    EXPECT_EQ(models.state(), SpeechModels::State::ready());
    for (const auto& state : states) EXPECT_NE(state.text, SpeechEngine::downloadingSpeechModel);
    // Loading leaves neither a models folder on disk nor a remembered model folder in the
    // settings.
    EXPECT_FALSE(std::filesystem::exists(modelsFolder / "models"));
    EXPECT_FALSE(settings.defaults()->string("modelFolder." + std::string(modelVariant(SpeechModelChoice::compact))));
}

}  // namespace
}  // namespace quorvel
