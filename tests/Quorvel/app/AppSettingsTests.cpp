/*
 * Checks that the app's settings fall back to defaults, cope with odd stored values, write what
 * they are given to a JSON file and signal changes. Each settings object sits on a new store over
 * the same file, so making a second one plays the part of a relaunch. Data runs one of two ways:
 * JSON text put in the file and read through the getters, or values given to the setters and read
 * back from the file. Pending writes have to be waited for before the file's content is compared,
 * which stored() does.
 */
#include "Quorvel/app/AppSettings.hpp"

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QSignalSpy>

#include "support/TemporaryFolder.hpp"

namespace quorvel {
namespace {

using quorvel::testing::TemporaryFolder;

class AppSettingsTests : public ::testing::Test {
protected:
    std::filesystem::path file() const { return folder.path() / "defaults.json"; }

    // Settings over a store whose file holds `json` (or no file).
    std::unique_ptr<AppSettings> settingsOver(const std::string& json) {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the store opens the file. Opening truncates, so a later case in a loop replaces the
        // earlier one, while empty text leaves the file as it was.
        if (!json.empty()) std::ofstream(file(), std::ios::binary) << json;
        return settings();
    }
    std::unique_ptr<AppSettings> settings() {
        auto defaults = std::make_shared<UserDefaults>(file());
        // Kept weakly, so this list does not hold a store alive once its settings are gone.
        made.push_back(defaults);
        return std::make_unique<AppSettings>(defaults);
    }
    // Once the settings made so far have written what they were given.
    nlohmann::json stored() const {
        // Locking keeps a store alive while it is waited for; a store that has already gone is
        // skipped.
        for (const auto& defaults : made)
            if (const auto alive = defaults.lock()) alive->waitForWrites();
        std::ifstream input(file());
        // A missing or broken file makes parse throw, so the test fails instead of comparing
        // against an empty object.
        return nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(input), {}));
    }

    TemporaryFolder folder;
    std::vector<std::weak_ptr<UserDefaults>> made;
};

TEST_F(AppSettingsTests, FreshStoreGivesTheDefaultsAndStaysEmpty) {
    auto fresh = settings();
    EXPECT_EQ(fresh->speechModel(), SpeechModelChoice::accurate);
    EXPECT_TRUE(fresh->recordSystemAudio());
    EXPECT_TRUE(fresh->importFromICloud());
    EXPECT_FALSE(fresh->hasSeenWelcome());
    EXPECT_TRUE(fresh->useClaudeForAsk());
    // Reading the defaults must not write them back.
    EXPECT_FALSE(std::filesystem::exists(file()));
    EXPECT_EQ(fresh->defaults()->file(), file());
}

TEST_F(AppSettingsTests, SpeechModelIsCompactOnlyForThatExactText) {
    // The texts are raw JSON, quotes included: "true" here is a boolean, not a string. Case and
    // leading spaces count, so " compact" reads as accurate.
    const std::vector<std::pair<std::string, SpeechModelChoice>> cases{
        {R"("compact")", SpeechModelChoice::compact},
        {R"("accurate")", SpeechModelChoice::accurate},
        {R"("Compact")", SpeechModelChoice::accurate},
        {R"("base")", SpeechModelChoice::accurate},
        {R"(" compact")", SpeechModelChoice::accurate},
        {"true", SpeechModelChoice::accurate},
        {"1", SpeechModelChoice::accurate},
        {"null", SpeechModelChoice::accurate},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(settingsOver(R"({"speechModel": )" + value + "}")->speechModel(), expected) << value;
}

TEST_F(AppSettingsTests, BooleansDefaultingToTrueFollowOnlyStoredBooleans) {
    struct Case {
        const char* stored;
        bool expected;
    };
    // Numbers count as booleans too: 0 and 0.0 are false, while 2 and -1 are true. Text, null,
    // arrays and objects fall back to the default, so even the string "false" and [false] give
    // true.
    const std::vector<Case> cases{
        {"false", false}, {"true", true},      {"0", false},   {"1", true},    {"0.0", false},    {"2", true},
        {"-1", true},     {"\"false\"", true}, {"\"\"", true}, {"null", true}, {"[false]", true}, {"{}", true},
    };
    for (const auto& c : cases) {
        const std::string value = c.stored;
        auto read = settingsOver(R"({"recordSystemAudio": )" + value + R"(, "importFromICloud": )" + value +
                                 R"(, "useClaudeForAsk": )" + value + "}");
        EXPECT_EQ(read->recordSystemAudio(), c.expected) << value;
        EXPECT_EQ(read->importFromICloud(), c.expected) << value;
        EXPECT_EQ(read->useClaudeForAsk(), c.expected) << value;
    }
}

TEST_F(AppSettingsTests, HasSeenWelcomeIsThePlainBooleanReading) {
    // The fallback is false here, so the string "true" reads as false, while the number 2 still
    // reads as true.
    const std::vector<std::pair<std::string, bool>> cases{
        {"true", true}, {"false", false}, {"1", true}, {"0", false}, {"2", true}, {"\"true\"", false}, {"null", false},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(settingsOver(R"({"hasSeenWelcome": )" + value + "}")->hasSeenWelcome(), expected) << value;
}

TEST_F(AppSettingsTests, CorruptOrNonObjectFileGivesTheDefaults) {
    // One text that does not parse and two that do but hold no object at the top level.
    for (const std::string text : {"{broken", "[false, false]", "\"compact\""}) {
        auto read = settingsOver(text);
        EXPECT_EQ(read->speechModel(), SpeechModelChoice::accurate) << text;
        EXPECT_TRUE(read->recordSystemAudio()) << text;
        EXPECT_FALSE(read->hasSeenWelcome()) << text;
    }
}

TEST_F(AppSettingsTests, SetsWriteThroughAndLastAcrossLaunches) {
    {
        // Every value set differs from its default, so a lost write shows up. The block ends
        // before the next settings are made, which leaves them nothing but the file to read from.
        auto first = settings();
        first->setHasSeenWelcome(true);
        first->setSpeechModel(SpeechModelChoice::compact);
        first->setRecordSystemAudio(false);
        first->setImportFromICloud(false);
        first->setUseClaudeForAsk(false);
        // Comparing the whole object also catches stray keys.
        EXPECT_EQ(stored(), (nlohmann::json{{"hasSeenWelcome", true},
                                            {"speechModel", "compact"},
                                            {"recordSystemAudio", false},
                                            {"importFromICloud", false},
                                            {"useClaudeForAsk", false}}));
    }
    auto next = settings();
    EXPECT_TRUE(next->hasSeenWelcome());
    EXPECT_EQ(next->speechModel(), SpeechModelChoice::compact);
    EXPECT_FALSE(next->recordSystemAudio());
    EXPECT_FALSE(next->importFromICloud());
    EXPECT_FALSE(next->useClaudeForAsk());
}

TEST_F(AppSettingsTests, ObserversHearOnlyRealChangesWhileEverySetIsWritten) {
    auto observed = settings();
    QSignalSpy changes(observed.get(), &AppSettings::useClaudeForAskChanged);

    observed->setUseClaudeForAsk(true);  // equal to the default
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(stored(), (nlohmann::json{{"useClaudeForAsk", true}}));

    observed->setUseClaudeForAsk(false);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_FALSE(observed->useClaudeForAsk());
    // This also waits for the write, so it cannot land on top of the text put in the file next.
    EXPECT_EQ(stored()["useClaudeForAsk"], false);

    // Rewritten even when unchanged in memory: a value changed in the file behind our back is overwritten.
    std::ofstream(file()) << R"({"useClaudeForAsk": "tampered"})";
    // Memory still holds false, so no signal is sent and the count stays at 1, yet the file goes
    // from "tampered" back to false.
    observed->setUseClaudeForAsk(false);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(stored()["useClaudeForAsk"], false);
}

TEST_F(AppSettingsTests, EveryPropertyNotifiesThroughItsOwnSignal) {
    auto observed = settings();
    QSignalSpy model(observed.get(), &AppSettings::speechModelChanged);
    QSignalSpy system(observed.get(), &AppSettings::recordSystemAudioChanged);
    QSignalSpy icloud(observed.get(), &AppSettings::importFromICloudChanged);
    QSignalSpy welcome(observed.get(), &AppSettings::hasSeenWelcomeChanged);

    observed->setSpeechModel(SpeechModelChoice::accurate);
    observed->setRecordSystemAudio(true);
    observed->setImportFromICloud(true);
    observed->setHasSeenWelcome(false);
    // Counts cannot be negative, so a sum of 0 means that none of the four signals was sent.
    EXPECT_EQ(model.count() + system.count() + icloud.count() + welcome.count(), 0);

    observed->setSpeechModel(SpeechModelChoice::compact);
    observed->setRecordSystemAudio(false);
    observed->setImportFromICloud(false);
    observed->setHasSeenWelcome(true);
    // A setter sending another property's signal would leave its own count at 0.
    EXPECT_EQ(model.count(), 1);
    EXPECT_EQ(system.count(), 1);
    EXPECT_EQ(icloud.count(), 1);
    EXPECT_EQ(welcome.count(), 1);

    // The properties are the ones the views bind to.
    EXPECT_EQ(observed->property("hasSeenWelcome").toBool(), true);
    // Qt returns true here for a declared property; an undeclared name would become a dynamic one
    // and return false. The value goes from false back to true, hence the second signal.
    EXPECT_TRUE(observed->setProperty("recordSystemAudio", true));
    EXPECT_EQ(system.count(), 2);
}

TEST_F(AppSettingsTests, AnUnknownModelTextStaysUntilTheModelIsSet) {
    auto read = settingsOver(R"({"speechModel": "base", "modelFolder.openai_whisper-base": "/m"})");
    read->setHasSeenWelcome(true);
    EXPECT_EQ(stored()["speechModel"], "base");
    // The unknown text already reads as accurate, so this set changes nothing in memory but still
    // replaces "base" in the file.
    read->setSpeechModel(SpeechModelChoice::accurate);
    EXPECT_EQ(stored()["speechModel"], "accurate");
    // A key that is none of the settings' own outlasts both writes.
    EXPECT_EQ(read->defaults()->string("modelFolder.openai_whisper-base"), "/m");
}

TEST(SpeechModelChoiceTests, CaseNamesAndVariants) {
    EXPECT_EQ(allSpeechModelChoices, (std::array{SpeechModelChoice::accurate, SpeechModelChoice::compact}));
    EXPECT_EQ(caseName(SpeechModelChoice::accurate), "accurate");
    EXPECT_EQ(caseName(SpeechModelChoice::compact), "compact");
    EXPECT_EQ(fromSpeechModelChoiceCaseName("compact"), SpeechModelChoice::compact);
    // The lookup by name reports an unknown text as nullopt; falling back to accurate belongs to
    // the stored setting.
    EXPECT_EQ(fromSpeechModelChoiceCaseName("Compact"), std::nullopt);
    EXPECT_EQ(modelVariant(SpeechModelChoice::accurate), "openai_whisper-large-v3-v20240930_626MB");
    EXPECT_EQ(modelVariant(SpeechModelChoice::compact), "openai_whisper-base");
}

}  // namespace
}  // namespace quorvel
