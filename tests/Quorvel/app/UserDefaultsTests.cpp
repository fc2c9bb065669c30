#include "Quorvel/app/UserDefaults.hpp"

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FakeEnvironment.hpp"
#include "support/TemporaryFolder.hpp"

namespace quorvel {
namespace {

using quorvel::testing::fakeEnvironment;
using quorvel::testing::TemporaryFolder;

std::string contents(const std::filesystem::path& file) {
    std::ifstream input(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(input), {}};
}

void write(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

std::vector<std::string> folderEntries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    return names;
}

TEST(UserDefaultsTests, FilesFollowTheConfigurationFolder) {
    const auto configured = fakeEnvironment({{"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/home/u"}});
    EXPECT_EQ(UserDefaults::standardFile(configured), "/cfg/Quorvel/defaults.json");
    EXPECT_EQ(UserDefaults::testingFile(configured), "/cfg/Quorvel/org.quorvel.Quorvel.testing.json");
    EXPECT_EQ(UserDefaults::fileForRun(true, configured), UserDefaults::testingFile(configured));
    EXPECT_EQ(UserDefaults::fileForRun(false, configured), UserDefaults::standardFile(configured));

    for (const auto& unusable : {std::string(), std::string("relative/cfg")}) {
        const auto environment = fakeEnvironment({{"XDG_CONFIG_HOME", unusable}, {"HOME", "/home/u"}});
        EXPECT_EQ(UserDefaults::standardFile(environment), "/home/u/.config/Quorvel/defaults.json") << unusable;
    }
    EXPECT_EQ(UserDefaults::standardFile(fakeEnvironment({{"HOME", "/home/u"}})),
              "/home/u/.config/Quorvel/defaults.json");
}

TEST(UserDefaultsTests, FreshStoreIsEmptyAndWritesNothingUntilSet) {
    TemporaryFolder folder;
    const auto file = folder.path() / "Quorvel" / "defaults.json";
    UserDefaults defaults(file);
    EXPECT_EQ(defaults.value("anything"), std::nullopt);
    EXPECT_FALSE(defaults.boolean("anything"));
    EXPECT_EQ(defaults.storedBoolean("anything"), std::nullopt);
    EXPECT_EQ(defaults.string("anything"), std::nullopt);
    defaults.remove("anything");
    EXPECT_FALSE(std::filesystem::exists(file.parent_path()));

    defaults.setBoolean("flag", false);
    defaults.setString("modelFolder.openai_whisper-base", "/models/base");
    EXPECT_EQ(nlohmann::json::parse(contents(file)),
              (nlohmann::json{{"flag", false}, {"modelFolder.openai_whisper-base", "/models/base"}}));
    // The rewrite leaves no temporary file behind.
    EXPECT_EQ(folderEntries(file.parent_path()), std::vector<std::string>{"defaults.json"});
}

TEST(UserDefaultsTests, ValuesSurviveANewStore) {
    TemporaryFolder folder;
    const auto file = folder.path() / "defaults.json";
    {
        UserDefaults defaults(file);
        defaults.setBoolean("on", true);
        defaults.setString("text", "caf\xc3\xa9 \"quoted\"");
        defaults.setString("replaced", "old");
        defaults.setString("replaced", "new");
        defaults.setString("gone", "soon");
        defaults.remove("gone");
    }
    UserDefaults reread(file);
    EXPECT_EQ(reread.storedBoolean("on"), true);
    EXPECT_EQ(reread.string("text"), "caf\xc3\xa9 \"quoted\"");
    EXPECT_EQ(reread.string("replaced"), "new");
    EXPECT_EQ(reread.value("gone"), std::nullopt);
}

TEST(UserDefaultsTests, TypedReadsByKindOfStoredValue) {
    struct Case {
        const char* stored;
        std::optional<bool> storedBoolean;
        bool boolean;
        std::optional<std::string> string;
    };
    const std::vector<Case> cases{
        {"true", true, true, std::nullopt},
        {"false", false, false, std::nullopt},
        {"1", true, true, std::nullopt},
        {"0", false, false, std::nullopt},
        {"1.0", true, true, std::nullopt},
        {"-0.0", false, false, std::nullopt},
        {"2", std::nullopt, true, std::nullopt},
        {"0.5", std::nullopt, true, std::nullopt},
        {"-1", std::nullopt, true, std::nullopt},
        {"\"true\"", std::nullopt, false, "true"},
        {"\"YES\"", std::nullopt, false, "YES"},
        {"\"\"", std::nullopt, false, ""},
        {"null", std::nullopt, false, std::nullopt},
        {"[true]", std::nullopt, false, std::nullopt},
        {"{\"a\": true}", std::nullopt, false, std::nullopt},
    };
    TemporaryFolder folder;
    for (const auto& c : cases) {
        const auto file = folder.path() / "defaults.json";
        write(file, std::string("{\"key\": ") + c.stored + "}");
        UserDefaults defaults(file);
        EXPECT_EQ(defaults.storedBoolean("key"), c.storedBoolean) << c.stored;
        EXPECT_EQ(defaults.boolean("key"), c.boolean) << c.stored;
        EXPECT_EQ(defaults.string("key"), c.string) << c.stored;
        EXPECT_EQ(defaults.value("key"), nlohmann::json::parse(c.stored)) << c.stored;
    }
}

TEST(UserDefaultsTests, UnusableFileReadsEmptyAndIsKeptUntilTheFirstSet) {
    const std::vector<std::string> unusable{
        "",
        "not json",
        "{\"recordSystemAudio\": false",
        "[1, 2]",
        "42",
        "\"text\"",
        "null",
        "{\"a\": 1} trailing",
        std::string("{\"a\": \"\xff\"}"),
    };
    TemporaryFolder folder;
    for (const auto& text : unusable) {
        const auto file = folder.path() / "defaults.json";
        write(file, text);
        UserDefaults defaults(file);
        EXPECT_EQ(defaults.value("recordSystemAudio"), std::nullopt) << text;
        EXPECT_EQ(defaults.value("a"), std::nullopt) << text;
        defaults.remove("a");
        EXPECT_EQ(contents(file), text) << "reading or removing must not replace it";

        defaults.setBoolean("hasSeenWelcome", true);
        EXPECT_EQ(nlohmann::json::parse(contents(file)), (nlohmann::json{{"hasSeenWelcome", true}})) << text;
    }
}

TEST(UserDefaultsTests, OversizedFileIsNotRead) {
    TemporaryFolder folder;
    const auto file = folder.path() / "defaults.json";
    write(file, "{\"a\": \"" + std::string(UserDefaults::maximumFileSize, 'x') + "\"}");
    UserDefaults defaults(file);
    EXPECT_EQ(defaults.value("a"), std::nullopt);
}

TEST(UserDefaultsTests, RemovingAKeyRewritesTheFileWithoutIt) {
    TemporaryFolder folder;
    const auto file = folder.path() / "defaults.json";
    write(file, R"({"modelFolder.openai_whisper-base": "/m", "unknown": [1]})");
    UserDefaults defaults(file);
    defaults.remove("modelFolder.openai_whisper-base");
    EXPECT_EQ(nlohmann::json::parse(contents(file)), (nlohmann::json{{"unknown", {1}}}));
}

TEST(UserDefaultsTests, AFailedWriteKeepsTheValueForThisRunAndIsRetried) {
    TemporaryFolder folder;
    const auto blocker = folder.path() / "blocker";
    write(blocker, "a file where the folder should be");
    UserDefaults defaults(blocker / "defaults.json");
    defaults.setBoolean("first", true);
    EXPECT_EQ(defaults.storedBoolean("first"), true);

    std::filesystem::remove(blocker);
    defaults.setBoolean("second", false);
    EXPECT_EQ(nlohmann::json::parse(contents(blocker / "defaults.json")),
              (nlohmann::json{{"first", true}, {"second", false}}));
}

TEST(UserDefaultsTests, TextsThatAreNotUtf8DoNotStopLaterWrites) {
    TemporaryFolder folder;
    const auto file = folder.path() / "defaults.json";
    UserDefaults defaults(file);
    defaults.setString("broken", "a\xff");
    defaults.setBoolean("after", true);
    EXPECT_EQ(UserDefaults(file).storedBoolean("after"), true);
}

}  // namespace
}  // namespace quorvel
