/*
 * Checks a settings store kept as one JSON object in a file: where the file lies, how typed reads
 * treat stored values, and what becomes of damaged, deep or large files. A change counts in memory
 * at once while the rewrite may come later, so tests call waitForWrites() or destroy the store
 * before they look at the finished file. A second store on the same file stands for the next
 * program start. An unusable file reads as empty and is kept under an .unreadable name once
 * something is set. Tests of failures and warnings count log messages through a handler installed
 * for the whole process.
 */
#include "Quorvel/app/UserDefaults.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QString>
#include <QtGlobal>

#include "FakeEnvironment.hpp"
#include "support/SlowDisk.hpp"
#include "support/TemporaryFolder.hpp"

namespace quorvel {
namespace {

using quorvel::testing::fakeEnvironment;
using quorvel::testing::TemporaryFolder;

// Binary mode, so that bytes compare exactly. A file that cannot be opened gives an empty string,
// not an error.
std::string contents(const std::filesystem::path& file) {
    std::ifstream input(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(input), {}};
}

// Makes the parent folder and replaces the whole file. The stream is a temporary, so the file is
// closed by the end of the statement, before a store opens it.
void write(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// The suffix follows the full name: defaults.json becomes defaults.json.unreadable.
std::filesystem::path unreadableCopy(const std::filesystem::path& file) { return file.string() + ".unreadable"; }

// What the program logs while one lives.
class LogMessages {
public:
    // Qt has one handler per process, so the previous one gets no messages while this object
    // lives. Nested objects have to end in the reverse order of their making.
    LogMessages() { previous_ = qInstallMessageHandler(&LogMessages::collect); }
    ~LogMessages() {
        qInstallMessageHandler(previous_);
        // The list is static and would otherwise carry its messages over to the next object.
        collected().clear();
    }
    // A copy would put the handler back and empty the list a second time.
    LogMessages(const LogMessages&) = delete;
    LogMessages& operator=(const LogMessages&) = delete;

    std::size_t countContaining(const std::string& text) const {
        return static_cast<std::size_t>(std::ranges::count_if(
            collected(), [&](const std::string& message) { return message.find(text) != std::string::npos; }));
    }

private:
    // Qt takes a plain function pointer, so collect() has no object to reach and the list has to
    // be static. As a local it is made at first use.
    static std::vector<std::string>& collected() {
        static std::vector<std::string> messages;
        return messages;
    }
    static void collect(QtMsgType, const QMessageLogContext&, const QString& message) {
        collected().push_back(message.toStdString());
    }

    QtMessageHandler previous_;
};

// directory_iterator promises no order, so compare the result directly only where a single entry
// is expected.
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

    // An empty or relative XDG_CONFIG_HOME counts as unset, and the file goes below .config in
    // HOME.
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
    // boolean() gives false for a missing key as for a stored false. This read tells the two
    // apart.
    EXPECT_EQ(defaults.storedBoolean("anything"), std::nullopt);
    EXPECT_EQ(defaults.string("anything"), std::nullopt);
    // Removing a key that is not there changes nothing, so it must not even create the folder.
    defaults.remove("anything");
    EXPECT_FALSE(std::filesystem::exists(file.parent_path()));

    defaults.setBoolean("flag", false);
    // The dot is part of the key and does not lead into a nested object, as the parsed file below
    // shows.
    defaults.setString("modelFolder.openai_whisper-base", "/models/base");
    defaults.waitForWrites();
    EXPECT_EQ(nlohmann::json::parse(contents(file)),
              (nlohmann::json{{"flag", false}, {"modelFolder.openai_whisper-base", "/models/base"}}));
    // The rewrite leaves no temporary file behind.
    EXPECT_EQ(folderEntries(file.parent_path()), std::vector<std::string>{"defaults.json"});
}

// On a disk whose every sync takes a second, a change waits for none, and a start after a kill while
// its rewrite still waits for the disk finds it, with the values before it.
TEST(UserDefaultsTests, AChangeSurvivesAKillWhileItsRewriteWaitsForTheDisk) {
    TemporaryFolder folder;
    const auto file = folder.path() / "defaults.json";
    write(file, R"({"kept": 1})");
    testing::SlowDisk disk;
    UserDefaults defaults(file);
    defaults.setBoolean("on", true);
    EXPECT_EQ(disk.mainThreadSyncs(), 0);
    {
        // Opened before waitForWrites(), so it finds what a killed run would have left. It only
        // reads and is gone before the wait, so it has no part in the final contents.
        const UserDefaults afterAKill(file);
        EXPECT_EQ(afterAKill.storedBoolean("on"), true);
        EXPECT_EQ(afterAKill.value("kept"), nlohmann::json(1));
    }
    defaults.waitForWrites();
    EXPECT_EQ(nlohmann::json::parse(contents(file)), (nlohmann::json{{"kept", 1}, {"on", true}}));
    // Whatever carried the change until the rewrite was done has to be gone by now.
    EXPECT_EQ(folderEntries(folder.path()), std::vector<std::string>{"defaults.json"});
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
    // The first store was destroyed at the end of the block. No waitForWrites() is needed, as its
    // destruction must leave the changes where the next store finds them.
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
    // storedBoolean() takes true, false and numbers equal to 1 or 0, so 1.0 and -0.0 count.
    // boolean() takes each number other than zero as true: 2 has no stored boolean and still reads
    // as true. A text is no boolean for either, not even "true", and an empty text is still a
    // text.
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
        // The table's entry goes in as raw JSON, so 2 is stored as a number and only entries with
        // inner quotes become texts.
        write(file, std::string("{\"key\": ") + c.stored + "}");
        UserDefaults defaults(file);
        EXPECT_EQ(defaults.storedBoolean("key"), c.storedBoolean) << c.stored;
        EXPECT_EQ(defaults.boolean("key"), c.boolean) << c.stored;
        EXPECT_EQ(defaults.string("key"), c.string) << c.stored;
        // The raw value stays available for kinds that the typed reads turn down. A stored null
        // comes back as a JSON null, not as a missing key.
        EXPECT_EQ(defaults.value("key"), nlohmann::json::parse(c.stored)) << c.stored;
    }
}

TEST(UserDefaultsTests, UnusableFileReadsEmptyAndIsKeptBesideAtTheFirstSet) {
    // Three kinds of damage: text that is not valid JSON (empty, cut off, with a trailing comma or
    // trailing words), valid JSON whose top level is not an object, and an object holding a byte
    // that is not UTF-8. The whole file is given up in each case, even where a key such as
    // recordSystemAudio could still be made out.
    const std::vector<std::string> unusable{
        "",
        "not json",
        "{\"recordSystemAudio\": false",
        "{\"recordSystemAudio\": false,}",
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
        // The store reads as empty, so there is nothing to remove and no reason to touch the
        // damaged file yet.
        defaults.remove("a");
        EXPECT_EQ(contents(file), text) << "reading or removing must not replace it";

        defaults.setBoolean("hasSeenWelcome", true);
        defaults.waitForWrites();
        // Only the new value is in the file. Nothing is salvaged from the damaged text, which is
        // why that has to be kept beside it.
        EXPECT_EQ(nlohmann::json::parse(contents(file)), (nlohmann::json{{"hasSeenWelcome", true}})) << text;
        // Each one takes the place of the one kept before.
        EXPECT_EQ(contents(unreadableCopy(file)), text);
    }
}

TEST(UserDefaultsTests, TheKeptFileIsSaidOnceInTheLog) {
    TemporaryFolder folder;
    const auto file = folder.path() / "defaults.json";
    write(file, "{\"recordSystemAudio\": false, \"claudeEnabled\": false,}");
    UserDefaults defaults(file);
    EXPECT_EQ(defaults.value("recordSystemAudio"), std::nullopt);

    const LogMessages log;
    // The first set puts the damaged file aside. By the second the store has contents of its own,
    // which must be neither put aside nor reported.
    defaults.setBoolean("hasSeenWelcome", true);
    defaults.setBoolean("hasSeenWelcome", false);
    // Checked before waitForWrites(), so the keeping and its message belong to the set itself, not
    // to a later rewrite.
    EXPECT_EQ(log.countContaining("kept as " + unreadableCopy(file).string()), 1u);
    EXPECT_EQ(contents(unreadableCopy(file)), "{\"recordSystemAudio\": false, \"claudeEnabled\": false,}");
    defaults.waitForWrites();
    EXPECT_EQ(UserDefaults(file).storedBoolean("hasSeenWelcome"), false);
}

TEST(UserDefaultsTests, NestingDeeperThanTheReaderTakesReadsEmpty) {
    TemporaryFolder folder;
    const auto file = folder.path() / "defaults.json";
    // A few kilobytes that once overflowed the stack when copied or written.
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // nested(2) gives [[]]. 3000 levels take only 6000 bytes, so the depth and not the size gets
    // this file turned down.
    write(file, "{\"recordSystemAudio\": false, \"deep\": " + nested(3000) + "}");
    UserDefaults defaults(file);
    // One value that is too deep makes the whole file unusable, so the shallow key beside it is
    // not served either.
    EXPECT_EQ(defaults.value("recordSystemAudio"), std::nullopt);
    defaults.setBoolean("hasSeenWelcome", true);
    defaults.waitForWrites();
    EXPECT_EQ(UserDefaults(file).storedBoolean("hasSeenWelcome"), true);

    // The deepest the reader takes: a value nested in the object to the bound.
    write(file, "{\"deep\": " + nested(63) + "}");
    // 63 arrays and the object around them make 64 levels. Such a file has to survive the rewrite
    // as well as the read, or a later start would lose it.
    UserDefaults deepest(file);
    ASSERT_NE(deepest.value("deep"), std::nullopt);
    deepest.setBoolean("hasSeenWelcome", true);
    deepest.waitForWrites();
    UserDefaults reread(file);
    EXPECT_EQ(reread.value("deep"), deepest.value("deep"));
    EXPECT_EQ(reread.storedBoolean("hasSeenWelcome"), true);
}

TEST(UserDefaultsTests, OversizedFileIsNotRead) {
    TemporaryFolder folder;
    const auto file = folder.path() / "defaults.json";
    // The letters alone fill the limit, and the nine bytes around them put the file over it.
    const auto text = "{\"a\": \"" + std::string(UserDefaults::maximumFileSize, 'x') + "\"}";
    write(file, text);
    UserDefaults defaults(file);
    EXPECT_EQ(defaults.value("a"), std::nullopt);
    defaults.setBoolean("hasSeenWelcome", true);
    // A file too large to be read is still kept whole. No waitForWrites() comes before this check,
    // so it has to be in place when the set returns.
    EXPECT_EQ(std::filesystem::file_size(unreadableCopy(file)), text.size());
}

// Indenting a file near the limit would make it one the reader refuses, and every setting would be lost.
TEST(UserDefaultsTests, NoRewriteIsLargerThanTheReaderTakes) {
    // The new setting takes 22 bytes in compact form, which fits in the 100. A line break for each
    // of a thousand texts would not.
    constexpr auto nearTheLimit = UserDefaults::maximumFileSize - 100;
    TemporaryFolder folder;
    const auto file = folder.path() / "defaults.json";

    // A thousand texts, which an indent puts on lines of their own; the first fills up to the size.
    std::string rest;
    // Each round adds exactly nearTheLimit / 1000 bytes: a comma, two quotes and the rest in
    // letters.
    for (int i = 0; i < 999; ++i) rest += ",\"" + std::string(nearTheLimit / 1000 - 3, 'x') + "\"";
    const std::string head = "{\"texts\": [\"", tail = "]}";
    // The first text takes the bytes left over, including the remainder of the division above. The
    // 1 is its closing quote, as the opening one belongs to head.
    const auto texts = head + std::string(nearTheLimit - head.size() - 1 - rest.size() - tail.size(), 'x') + "\"" +
                       rest + tail;
    ASSERT_EQ(texts.size(), nearTheLimit);
    write(file, texts);
    UserDefaults defaults(file);
    ASSERT_NE(defaults.value("texts"), std::nullopt);
    defaults.setBoolean("hasSeenWelcome", true);
    defaults.waitForWrites();
    // The indented form would be too large, so the writer has to fall back on a more compact one.
    EXPECT_LE(std::filesystem::file_size(file), UserDefaults::maximumFileSize);
    UserDefaults reread(file);
    EXPECT_EQ(reread.value("texts"), defaults.value("texts"));
    EXPECT_EQ(reread.storedBoolean("hasSeenWelcome"), true);
}

// Numbers are written back no longer than they were read: "9e9" stays "9e9", not "9000000000.0".
TEST(UserDefaultsTests, WhateverTheReaderTakesIsWrittenBack) {
    TemporaryFolder folder;
    const auto file = folder.path() / "defaults.json";
    // Repeats the number with separators between while one more still fits, so the list does not
    // end in a separator. With 10 bytes, "9e9" and "," the result is 9e9,9e9: that is 7 bytes, and
    // a third number would make 11.
    const auto numbers = [](std::size_t bytes, const std::string& number, const std::string& separator) {
        std::string text = number;
        while (text.size() + separator.size() + number.size() <= bytes) text += separator + number;
        return text;
    };

    // About 1.6 MB of them, with the settings beside.
    const auto spaced = "{\"numbers\": [" + numbers(1'600'000, "9e9", ", ") + "], \"recordSystemAudio\": false}";
    write(file, spaced);
    UserDefaults defaults(file);
    ASSERT_NE(defaults.value("numbers"), std::nullopt);
    defaults.setBoolean("hasSeenWelcome", true);
    defaults.waitForWrites();
    UserDefaults reread(file);
    EXPECT_EQ(reread.storedBoolean("hasSeenWelcome"), true);
    EXPECT_EQ(reread.storedBoolean("recordSystemAudio"), false);
    EXPECT_EQ(reread.value("numbers"), defaults.value("numbers"));
    // Dropping the blank after each comma frees far more than the new key needs. Written as
    // 9000000000.0, each number would take 12 bytes in place of 3 and the file would grow instead.
    EXPECT_LE(std::filesystem::file_size(file), spaced.size());

    // A file of exactly the largest size read, as the writer writes it but for the closing line break,
    // is written back as it is.
    const std::string head = "{\"a\":\"", middle = "\",\"hasSeenWelcome\":true,\"numbers\":[", tail = "]}";
    const auto listed = numbers(UserDefaults::maximumFileSize / 2, "9e9", ",");
    // The value of "a" is filled with what the other pieces leave over, so that the sum comes out
    // at the limit exactly.
    const auto padding = UserDefaults::maximumFileSize - head.size() - middle.size() - listed.size() - tail.size();
    const auto full = head + std::string(padding, 'x') + middle + listed + tail;
    ASSERT_EQ(full.size(), UserDefaults::maximumFileSize);
    write(file, full);
    UserDefaults atTheLimit(file);
    ASSERT_NE(atTheLimit.value("numbers"), std::nullopt);
    const LogMessages log;
    atTheLimit.setBoolean("hasSeenWelcome", true);
    atTheLimit.waitForWrites();
    // There is no room for one more byte. The writer has to leave out the closing line break
    // rather than give up the save.
    EXPECT_EQ(log.countContaining("could not be saved"), 0u);
    EXPECT_EQ(contents(file), full);
}

// The file is one people edit: indented, with its numbers as they would write them.
TEST(UserDefaultsTests, TheFileIsWrittenForPeopleToRead) {
    TemporaryFolder folder;
    const auto file = folder.path() / "defaults.json";
    write(file, R"({"windowWidth": 128e1, "volume": 1e2, "gain": 0.5, "threshold": 1e-7, "frames": 9e9})");
    // The store is a temporary, destroyed at the end of the statement. That has to finish the
    // write, as the file is read right after.
    UserDefaults(file).setBoolean("hasSeenWelcome", true);
    // Keys come out sorted, whatever order they had. 1e2 becomes 100.0 and 128e1 becomes 1280.0,
    // with a decimal point that keeps them floating-point at the next read. 9e9 and 1e-7 keep
    // their exponents, as the plain forms would be much longer.
    EXPECT_EQ(contents(file),
              "{\n"
              "  \"frames\": 9e9,\n"
              "  \"gain\": 0.5,\n"
              "  \"hasSeenWelcome\": true,\n"
              "  \"threshold\": 1e-7,\n"
              "  \"volume\": 100.0,\n"
              "  \"windowWidth\": 1280.0\n"
              "}\n");
}

// Just under the size up to which anyone else's file is read, and with numbers that plain decimals would
// lengthen: the program's own settings and model folders are still written beside what it holds, compact,
// and all is read again at the next start.
TEST(UserDefaultsTests, AForeignFileJustUnderTheLimitTakesTheProgramsValues) {
    TemporaryFolder folder;
    const auto file = folder.path() / "defaults.json";
    // As 1280.0 each number would take six bytes in place of five. With about 100,000 of them the
    // file would grow by some 100,000 bytes.
    std::string numbers = "128e1";
    while (numbers.size() < 600'000) numbers += ",128e1";
    const std::string head = "{\"numbers\":[" + numbers + "],\"text\":\"", tail = "\"}";
    // The text is compact already, so a rewrite gains no room from it. The values set below, 8190
    // bytes for the two paths alone, have to fit between largestForeignFile and maximumFileSize.
    const auto size = UserDefaults::largestForeignFile - 8;
    const auto foreign = head + std::string(size - head.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(foreign.size(), size);
    write(file, foreign);

    const LogMessages log;
    UserDefaults defaults(file);
    ASSERT_NE(defaults.value("numbers"), std::nullopt);
    // The comparison makes hasSeenWelcome true and the other three false, so mixed-up keys would
    // show when read again.
    for (const char* key : {"hasSeenWelcome", "recordSystemAudio", "importFromICloud", "useClaudeForAsk"})
        defaults.setBoolean(key, std::string(key) == "hasSeenWelcome");
    defaults.setString("speechModel", "compact");
    // Folder paths as long as Linux takes.
    const std::string path = "/" + std::string(4094, 'p');
    defaults.setString("modelFolder.openai_whisper-base", path);
    defaults.setString("modelFolder.openai_whisper-large-v3-v20240930_626MB", path);
    defaults.waitForWrites();
    EXPECT_EQ(log.countContaining("could not be saved"), 0u);

    UserDefaults reread(file);
    EXPECT_EQ(reread.storedBoolean("hasSeenWelcome"), true);
    for (const char* key : {"recordSystemAudio", "importFromICloud", "useClaudeForAsk"})
        EXPECT_EQ(reread.storedBoolean(key), false) << key;
    EXPECT_EQ(reread.string("speechModel"), "compact");
    EXPECT_EQ(reread.string("modelFolder.openai_whisper-base"), path);
    EXPECT_EQ(reread.string("modelFolder.openai_whisper-large-v3-v20240930_626MB"), path);
    EXPECT_EQ(reread.value("numbers"), defaults.value("numbers"));
    EXPECT_EQ(reread.value("text"), defaults.value("text"));
    EXPECT_LE(std::filesystem::file_size(file), UserDefaults::maximumFileSize);
}

TEST(UserDefaultsTests, RemovingAKeyRewritesTheFileWithoutIt) {
    TemporaryFolder folder;
    const auto file = folder.path() / "defaults.json";
    write(file, R"({"modelFolder.openai_whisper-base": "/m", "unknown": [1]})");
    UserDefaults defaults(file);
    // Unlike the removal of an absent key, this one changes the store and so has to rewrite the
    // file.
    defaults.remove("modelFolder.openai_whisper-base");
    defaults.waitForWrites();
    // The inner {1} builds the array [1], not a number. The key the program does not know stays as
    // it was.
    EXPECT_EQ(nlohmann::json::parse(contents(file)), (nlohmann::json{{"unknown", {1}}}));
    EXPECT_FALSE(std::filesystem::exists(unreadableCopy(file))) << "a file that was read is not kept";
}

TEST(UserDefaultsTests, AFailedWriteKeepsTheValueForThisRunAndIsRetried) {
    TemporaryFolder folder;
    // A plain file in the folder's place makes writes below it fail even for root, whom
    // permissions would not stop.
    const auto blocker = folder.path() / "blocker";
    write(blocker, "a file where the folder should be");
    UserDefaults defaults(blocker / "defaults.json");
    defaults.setBoolean("first", true);
    EXPECT_EQ(defaults.storedBoolean("first"), true);

    // Has to return after a failed write too. Waiting here also makes sure the first attempt is
    // over before the blocker goes, so it cannot succeed late.
    defaults.waitForWrites();
    std::filesystem::remove(blocker);
    defaults.setBoolean("second", false);
    defaults.waitForWrites();
    // The write for "second" carries the whole store, so "first", which never reached the disk,
    // arrives with it.
    EXPECT_EQ(nlohmann::json::parse(contents(blocker / "defaults.json")),
              (nlohmann::json{{"first", true}, {"second", false}}));
}

TEST(UserDefaultsTests, TextsThatAreNotUtf8DoNotStopLaterWrites) {
    TemporaryFolder folder;
    const auto file = folder.path() / "defaults.json";
    UserDefaults defaults(file);
    // The byte 0xFF occurs in no UTF-8 text, and nlohmann's dump() throws on it unless told
    // otherwise. One such value could then keep the whole file from being written, later settings
    // included.
    defaults.setString("broken", "a\xff");
    defaults.setBoolean("after", true);
    defaults.waitForWrites();
    // Only the later setting is checked. What the next start reads for "broken" is left open here.
    EXPECT_EQ(UserDefaults(file).storedBoolean("after"), true);
}

}  // namespace
}  // namespace quorvel
