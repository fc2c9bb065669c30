#include "Platform/tasks/VdirReminderStore.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <libical/ical.h>
#include <nlohmann/json.hpp>

#include "Platform/tasks/ReminderStoreError.hpp"
#include "support/TemporaryFolder.hpp"

namespace quorvel::platform {
namespace {

// Both have the UUID shape, which the store demands before it uses an identifier as a file name.
constexpr const char* firstID = "0E3A6C1D-2F4B-4C5D-8E6F-7A8B9C0D1E2F";
constexpr const char* secondID = "1F4B7D2E-3A5C-4D6E-9F70-8B9CAD0E1F30";

// Binary mode leaves line endings as they are in the file, which matters because iCalendar lines
// end in CR LF.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The members depend on each other in the order they are declared: root is built from folder and
// store from root. They are destroyed in reverse, so the temporary folder outlives the store.
struct Vdir {
    testing::TemporaryFolder folder;
    std::filesystem::path root = folder.path() / "calendars";
    VdirReminderStore store{root};

    // The title goes into a displayname file with a line break after it, which the store must
    // strip to match the value returned here. Without a title no such file is written, and the
    // folder's name serves as the title.
    ReminderList makeList(const std::string& name, const std::string& title = {}) {
        std::filesystem::create_directories(root / name);
        if (!title.empty()) writeFile(root / name / "displayname", title + "\n");
        return {name, title.empty() ? name : title};
    }
};

TEST(VdirReminderStore, ListsAreTheRootsVisibleFoldersInNameOrder) {
    Vdir vdir;
    EXPECT_EQ(vdir.store.access(), ReminderAccess::fullAccess);  // no root yet: nothing forbids it
    EXPECT_TRUE(vdir.store.lists().empty());

    vdir.makeList("work", "Work");
    vdir.makeList("home");
    vdir.makeList(".hidden");
    writeFile(vdir.root / "stray.ics", "");
    // The folders were made in the other order, so this checks the sorting as well. The hidden
    // folder and the loose file are left out.
    EXPECT_EQ(vdir.store.lists(), (std::vector<ReminderList>{{"home", "home"}, {"work", "Work"}}));
    // With two lists made by others, the store does not pick one of them as the default.
    EXPECT_EQ(vdir.store.defaultList(), std::nullopt);
}

TEST(VdirReminderStore, ARootThatIsNoFolderIsDenied) {
    testing::TemporaryFolder folder;
    writeFile(folder.path() / "calendars", "not a folder");
    VdirReminderStore store(folder.path() / "calendars");
    EXPECT_EQ(store.access(), ReminderAccess::denied);
    EXPECT_FALSE(store.requestAccess());
}

TEST(VdirReminderStore, CommittedRemindersAreOneVtodoEachWithEveryFieldAsText) {
    Vdir vdir;
    const auto list = vdir.makeList("work", "Work");
    // Text from a transcript must never become iCalendar lines of its own.
    const std::string title = "Close it\nEND:VTODO\nBEGIN:VEVENT; really, yes";
    vdir.store.save(list, {firstID, title, "From \u201cPlanning\u201d.\nOwner: Ana", CalendarDay{2027, 3, 15}});
    vdir.store.save(list, {secondID, "No due date", "One line.", std::nullopt});
    EXPECT_FALSE(vdir.store.reminderExists(firstID));  // staged only
    vdir.store.commit();

    ASSERT_TRUE(vdir.store.reminderExists(firstID));
    ASSERT_TRUE(vdir.store.reminderExists(secondID));
    const std::string text = readFile(vdir.root / "work" / (std::string(firstID) + ".ics"));
    // The first and the last match being the same means that only one line begins with END:VTODO;
    // the one in the title must have stayed inside its own line.
    EXPECT_EQ(text.find("\nEND:VTODO"), text.rfind("\nEND:VTODO"));
    icalcomponent* calendar = icalparser_parse_string(text.c_str());
    ASSERT_NE(calendar, nullptr);
    // The BEGIN:VEVENT in the title would show up here as a second component.
    EXPECT_EQ(icalcomponent_count_components(calendar, ICAL_ANY_COMPONENT), 1);
    icalcomponent* todo = icalcomponent_get_first_component(calendar, ICAL_VTODO_COMPONENT);
    ASSERT_NE(todo, nullptr);
    EXPECT_STREQ(icalcomponent_get_uid(todo), firstID);
    // Parsing undoes the escaping, so the line breaks, the semicolon and the comma must all come
    // back.
    EXPECT_EQ(std::string(icalcomponent_get_summary(todo)), title);
    EXPECT_EQ(std::string(icalcomponent_get_description(todo)), "From \u201cPlanning\u201d.\nOwner: Ana");
    const icaltimetype due = icalcomponent_get_due(todo);
    EXPECT_TRUE(due.is_date);
    EXPECT_EQ(std::vector<int>({due.year, due.month, due.day}), std::vector<int>({2027, 3, 15}));
    EXPECT_EQ(icalcomponent_get_status(todo), ICAL_STATUS_NEEDSACTION);
    EXPECT_NE(icalcomponent_get_first_property(todo, ICAL_DTSTAMP_PROPERTY), nullptr);
    icalcomponent_free(calendar);

    const std::string undated = readFile(vdir.root / "work" / (std::string(secondID) + ".ics"));
    // The search is case-sensitive, so the words "No due date" in the title do not match.
    EXPECT_EQ(undated.find("DUE"), std::string::npos);
}

TEST(VdirReminderStore, ADueDayThatICalendarCannotHoldIsNoDueDate) {
    struct Case {
        CalendarDay day;
        const char* due;  // the DUE line's value, or none
    };
    // libical writes the years 0 to 3000; beyond them it writes DUE:00000000T000000, and a day it takes
    // for "no time" (1 January of the year 1) it writes without its date type.
    for (const Case& c : {Case{{2027, 3, 15}, "20270315"}, Case{{0, 6, 1}, "00000601"},
                          Case{{3000, 12, 31}, "30001231"}, Case{{3001, 1, 1}, nullptr}, Case{{9999, 12, 31}, nullptr},
                          Case{{2'740'000, 6, 1}, nullptr}, Case{{1, 1, 1}, nullptr}, Case{{-1, 12, 31}, nullptr}}) {
        // calendarText is static and only builds the text, so these cases need no folder and no
        // commit.
        const std::string text = VdirReminderStore::calendarText({firstID, "Ship it", "Said: soon", c.day});
        if (c.due) {
            // The line breaks on both sides make this match a whole line: the day must be written
            // with eight digits, as in 00000601, and with nothing after it.
            EXPECT_NE(text.find(std::string("\r\nDUE;VALUE=DATE:") + c.due + "\r\n"), std::string::npos) << text;
        } else {
            EXPECT_EQ(text.find("DUE"), std::string::npos) << c.day.year << "\n" << text;
        }
        // A day that cannot be written costs only the due date; the rest of the reminder stays.
        EXPECT_NE(text.find("SUMMARY:Ship it"), std::string::npos) << c.day.year;
    }
}

TEST(VdirReminderStore, IdentifiersBecomeFileNamesOnlyWhenUuidShaped) {
    Vdir vdir;
    const auto list = vdir.makeList("work");
    // The file exists, so "notes" below is turned down for its shape and not because nothing is
    // there.
    writeFile(vdir.root / "work" / "notes.ics", "");
    // The last identifier has the right length and its hyphens in the right places, but ends in a
    // slash, so each character has to be checked too.
    for (const std::string identifier : {"../../outside", "notes", "", "0E3A6C1D-2F4B-4C5D-8E6F-7A8B9C0D1E2/"}) {
        EXPECT_FALSE(vdir.store.reminderExists(identifier)) << identifier;
        EXPECT_THROW(vdir.store.save(list, {identifier, "x", "y", std::nullopt}), ReminderStoreError) << identifier;
    }
    // The list's name becomes part of the path as well, so it is checked even when the identifier
    // is good. The error comes from save(), before anything is staged.
    EXPECT_THROW(vdir.store.save({"../work", "x"}, {firstID, "x", "y", std::nullopt}), ReminderStoreError);
}

TEST(VdirReminderStore, DiscardedAndFailedCommitsLeaveNothingBehind) {
    Vdir vdir;
    const auto list = vdir.makeList("work");
    vdir.store.save(list, {firstID, "a", "b", std::nullopt});
    vdir.store.discardStaged();
    // With nothing staged, a commit does nothing and does not throw.
    vdir.store.commit();
    EXPECT_TRUE(std::filesystem::is_empty(vdir.root / "work"));

    // A reminder of that name appears before the commit: the commit fails and undoes its other renames.
    vdir.store.save(list, {firstID, "a", "b", std::nullopt});
    vdir.store.save(list, {secondID, "c", "d", std::nullopt});
    writeFile(vdir.root / "work" / (std::string(secondID) + ".ics"), "someone else's");
    EXPECT_THROW(vdir.store.commit(), ReminderStoreError);
    EXPECT_FALSE(vdir.store.reminderExists(firstID));
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(vdir.root / "work")) ++files;
    // The count takes in every entry, hidden ones too, so a staging file left behind would also
    // fail the test.
    EXPECT_EQ(files, 1u);
    EXPECT_EQ(readFile(vdir.root / "work" / (std::string(secondID) + ".ics")), "someone else's");
}

// What todoman lists from the store's root, as its JSON output.
nlohmann::json todomanList(const Vdir& vdir) {
    const auto config = vdir.folder.path() / "todoman.py";
    writeFile(config, "path = \"" + vdir.root.string() + "/*\"\ndate_format = \"%Y-%m-%d\"\ntime_format = \"%H:%M\"\n");
    const auto output = vdir.folder.path() / "todoman.json";
    // HOME and the cache folder point into the temporary folder so that the user's own settings
    // and cached tasks play no part, and TZ fixes the zone for due dates. Error output goes into
    // the same file, so a failure message can show it.
    const std::string command = "TZ=UTC HOME='" + vdir.folder.path().string() + "' XDG_CACHE_HOME='" +
                                vdir.folder.path().string() + "/cache' /usr/bin/todoman --config '" + config.string() +
                                "' --porcelain list > '" + output.string() + "' 2>&1";
    // An ASSERT cannot be used in a function that returns a value, so a failure is recorded and
    // the function goes on.
    EXPECT_EQ(std::system(command.c_str()), 0) << readFile(output);
    // The last argument turns off exceptions, so output that is not JSON gives a discarded value.
    return nlohmann::json::parse(readFile(output), nullptr, false);
}

TEST(VdirReminderStore, TodomanReadsTheReminders) {
    Vdir vdir;
    const auto list = vdir.makeList("work", "Work");
    vdir.store.save(list, {firstID, "Send the press kit (Ana)",
                           "From \u201cLaunch\u201d (Mar 1, 2027) at 1:15.\nOwner: Ana", CalendarDay{2027, 3, 15}});
    vdir.store.commit();

    const auto listed = todomanList(vdir);
    ASSERT_EQ(listed.size(), 1u) << listed.dump();
    EXPECT_EQ(listed[0]["summary"], "Send the press kit (Ana)");
    EXPECT_EQ(listed[0]["description"], "From \u201cLaunch\u201d (Mar 1, 2027) at 1:15.\nOwner: Ana");
    // Midnight UTC of that day, 20892 days of 86400 seconds after 1 January 1970; it holds because
    // the command sets TZ to UTC.
    EXPECT_EQ(listed[0]["due"], 1805068800);  // 2027-03-15, a day without a time
    EXPECT_EQ(listed[0]["completed"], false);
    EXPECT_EQ(listed[0]["list"], "Work");
}

// A folder without a list gets one on first use, which stays the default once others are added.
TEST(VdirReminderStore, TheFirstUseMakesARemindersListThatTodomanReads) {
    Vdir vdir;
    const auto made = vdir.store.defaultList();
    // Stops here if no list was made, because the lines below dereference the result.
    ASSERT_EQ(made, (ReminderList{"reminders", "Reminders"}));
    EXPECT_EQ(vdir.store.lists(), std::vector<ReminderList>{*made});
    vdir.store.save(*made, {firstID, "Send the notes", "", std::nullopt});
    vdir.store.commit();

    const auto listed = todomanList(vdir);
    ASSERT_EQ(listed.size(), 1u) << listed.dump();
    EXPECT_EQ(listed[0]["summary"], "Send the notes");
    EXPECT_EQ(listed[0]["list"], "Reminders");

    vdir.makeList("archive", "Archive");
    // "archive" sorts ahead of "reminders", so the default cannot simply be the first list by
    // name.
    EXPECT_EQ(vdir.store.defaultList(), made);
}

}  // namespace
}  // namespace quorvel::platform
