/*
 * Hands action items to the exporter and checks which become reminders, in which list, with what
 * wording and due day. Most tests use a fake store whose fields are set before the call to add and
 * read after it, so staging, committing and discarding can be told apart. Two tests write to a
 * real calendar folder instead, to follow a reminder as far as its file.
 */
#include "Quorvel/app/RemindersExporter.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include <gtest/gtest.h>
#include <unicode/datefmt.h>

#include "Platform/tasks/VdirReminderStore.hpp"
#include "Quorvel/app/RemindersError.hpp"
#include "QuorvelKit/text/DueDateParser.hpp"
#include "support/TemporaryFolder.hpp"

namespace quorvel {
namespace {

using platform::CalendarDay;
using platform::ReminderAccess;
using platform::ReminderDraft;
using platform::ReminderList;

// Records what the exporter asks of the store; saves fail from `failingSave` on.
struct FakeReminderStore final : platform::ReminderStore {
    // The defaults let a plain fixture get as far as saving: full access, one list and no failing
    // save.
    ReminderAccess status = ReminderAccess::fullAccess;
    bool grants = true;
    // Empty unless a test sets it, so the exporter has to fall back on the lists.
    std::optional<ReminderList> defaultOne;
    std::vector<ReminderList> all{{"inbox", "Inbox"}};
    std::vector<std::string> existing;
    // Negative means that no save fails.
    int failingSave = -1;

    int accessRequests = 0;
    // Drafts stay here after a commit, so tests can read them once add has returned; only
    // discardStaged empties it.
    std::vector<std::pair<ReminderList, ReminderDraft>> saved;
    int commits = 0;
    int discards = 0;

    ReminderAccess access() const override { return status; }
    // Answers with `grants` but leaves `status` as it was, so access() still gives the old value
    // after a grant.
    bool requestAccess() override {
        ++accessRequests;
        return grants;
    }
    std::optional<ReminderList> defaultList() override { return defaultOne; }
    std::vector<ReminderList> lists() const override { return all; }
    // Looks only at `existing`: a draft saved through this fake doesn't count as an existing
    // reminder unless the test lists it.
    bool reminderExists(const std::string& identifier) const override {
        return std::find(existing.begin(), existing.end(), identifier) != existing.end();
    }
    void save(const ReminderList& list, const ReminderDraft& reminder) override {
        // Compares with the number already staged: with failingSave at 1, the first save finds 0
        // and passes, the second finds 1 and throws.
        if (failingSave >= 0 && int(saved.size()) >= failingSave) throw std::runtime_error("disk full");
        saved.emplace_back(list, reminder);
    }
    void commit() override { ++commits; }
    void discardStaged() override {
        ++discards;
        saved.clear();
    }
};

// Owns an exporter and keeps a view of the store inside it, so a test can set up and inspect the
// fake after handing it over.
struct Exporter {
    // Not owned: it points into `exporter` and is valid only as long as that lives. It is declared
    // first because members are initialized in this order, and the pointer must be taken before
    // the store is moved away.
    FakeReminderStore* store;
    RemindersExporter exporter;

    explicit Exporter(const char* zone = "UTC", const char* locale = "en_US")
        : Exporter(std::make_unique<FakeReminderStore>(), zone, locale) {}

private:
    // The public constructor delegates here so that the new store has a name from which both
    // members can be initialized.
    Exporter(std::unique_ptr<FakeReminderStore> owned, const char* zone, const char* locale)
        : store(owned.get()),
          exporter(std::move(owned), icu::Locale(locale),
                   std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(zone))) {}
};

// The date is fixed so that the notes can be compared word for word; the id is new on each call.
Meeting meeting() {
    Meeting m;
    m.id = Uuid::random();
    m.title = "Launch planning";
    m.date = Date(1803999600);  // 2027-03-01 15:00 UTC
    return m;
}

ActionItem item(std::string text) {
    ActionItem a;
    a.id = Uuid::random();
    a.text = std::move(text);
    // The fraction shows that seconds are cut, not rounded: 75.9 becomes 1:15 in the notes.
    a.timestamp = 75.9;
    return a;
}

// Asks ICU for the expected date text instead of spelling it out, because its wording and spacing
// depend on the locale data in use. The zone is GMT, so it matches only exporters made with "UTC".
std::string mediumDateTime(Date date, const char* locale = "en_US") {
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateTimeInstance(
        icu::DateFormat::kMedium, icu::DateFormat::kShort, icu::Locale(locale)));
    format->setTimeZone(*icu::TimeZone::getGMT());
    icu::UnicodeString text;
    // ICU counts in milliseconds, Date here in seconds.
    format->format(date.secondsSince1970() * 1000, text);
    std::string utf8;
    return text.toUTF8String(utf8);
}

// Four items cover the cases: done, linked to an existing reminder, linked to one that is gone,
// and never linked. Only the last two are saved, in the order given, and the returned map links
// each item's id to its new reminder.
TEST(RemindersExporter, OnlyOpenItemsWithoutALivingReminderAreAdded) {
    Exporter fixture;
    fixture.store->existing = {"STILL-THERE"};
    auto done = item("Done already");
    done.isDone = true;
    auto present = item("Has one");
    present.reminderID = "STILL-THERE";
    auto deleted = item("Was deleted in Reminders");
    deleted.reminderID = "GONE";
    auto fresh = item("Never added");

    const auto created = fixture.exporter.add({done, present, deleted, fresh}, meeting());

    ASSERT_EQ(fixture.store->saved.size(), 2u);
    EXPECT_EQ(fixture.store->saved[0].second.title, "Was deleted in Reminders");
    EXPECT_EQ(fixture.store->saved[1].second.title, "Never added");
    EXPECT_EQ(created, (std::map<Uuid, std::string>{{deleted.id, fixture.store->saved[0].second.identifier},
                                                    {fresh.id, fixture.store->saved[1].second.identifier}}));
    // The old identifier is not used again: the item gets a new reminder with its own.
    EXPECT_NE(created.at(deleted.id), "GONE");
    // Both saves go into a single commit.
    EXPECT_EQ(fixture.store->commits, 1);
}

TEST(RemindersExporter, NothingPendingStillChecksAccessAndListButCommitsNothing) {
    Exporter fixture;
    auto done = item("Done");
    done.isDone = true;
    EXPECT_TRUE(fixture.exporter.add({done}, meeting()).empty());
    EXPECT_EQ(fixture.store->commits, 0);

    fixture.store->all.clear();
    // The inner catch checks the kind and text, then rethrows so that EXPECT_THROW still sees the
    // exception.
    EXPECT_THROW(
        try { fixture.exporter.add({done}, meeting()); } catch (const RemindersError& error) {
            EXPECT_EQ(error.kind(), RemindersError::Kind::noList);
            EXPECT_EQ(error.description(), "There's no reminders list to add to. Create a list first.");
            throw;
        },
        RemindersError);

    fixture.store->status = ReminderAccess::denied;
    // A call without items throws as well; an empty list is no way past the checks.
    EXPECT_THROW(fixture.exporter.add({}, meeting()), RemindersError);
}

TEST(RemindersExporter, AccessIsAskedOnlyWhenNotDetermined) {
    struct Case {
        ReminderAccess status;
        bool grants;
        bool succeeds;
        int requests;
    };
    // In the first two rows `grants` contradicts the status, which shows that a settled status
    // decides by itself and no request is made.
    for (const Case c :
         {Case{ReminderAccess::fullAccess, false, true, 0}, Case{ReminderAccess::denied, true, false, 0},
          Case{ReminderAccess::notDetermined, false, false, 1}, Case{ReminderAccess::notDetermined, true, true, 1}}) {
        Exporter fixture;
        fixture.store->status = c.status;
        fixture.store->grants = c.grants;
        if (c.succeeds) {
            EXPECT_EQ(fixture.exporter.add({item("Go on")}, meeting()).size(), 1u);
        } else {
            try {
                fixture.exporter.add({item("Go on")}, meeting());
                // Reached only if add returns normally, which would otherwise go unnoticed.
                ADD_FAILURE() << "no error";
            } catch (const RemindersError& error) {
                EXPECT_EQ(error.kind(), RemindersError::Kind::denied);
                EXPECT_EQ(error.description(),
                          "Quorvel isn't allowed to add reminders. Check that your reminders folder can be written.");
            }
        }
        EXPECT_EQ(fixture.store->accessRequests, c.requests);
    }
}

// Both calls share one store, whose drafts pile up, so back() is the newest. The default is the
// second list, "b", which the fall-back to the first could not have picked.
TEST(RemindersExporter, TheDefaultListElseTheFirstListIsUsed) {
    Exporter fixture;
    fixture.store->all = {{"a", "Errands"}, {"b", "Work"}};
    fixture.exporter.add({item("One")}, meeting());
    EXPECT_EQ(fixture.store->saved.back().first.identifier, "a");
    fixture.store->defaultOne = ReminderList{"b", "Work"};
    fixture.exporter.add({item("Two")}, meeting());
    EXPECT_EQ(fixture.store->saved.back().first.identifier, "b");
}

TEST(RemindersExporter, TitlesAndNotesByOwnerAndDuePhrase) {
    const Meeting m = meeting();
    // The notes' common beginning, up to the position in the recording.
    const std::string first = "From \u201cLaunch planning\u201d (" + mediumDateTime(m.date) + ") at ";
    struct Case {
        std::optional<std::string> owner;
        std::optional<std::string> duePhrase;
        double timestamp;
        std::string title;
        std::string notes;
    };
    // Hours appear only when needed: 3725 seconds is 1 hour, 2 minutes and 5 seconds, so 1:02:05,
    // while 59.99 gives 0:59. An empty owner is not the same as none: it still yields the brackets
    // in the title and the owner line in the notes.
    const Case cases[] = {
        {std::nullopt, std::nullopt, 75.9, "Send the kit", first + "1:15."},
        {"Ana", "by Friday", 3725, "Send the kit (Ana)", first + "1:02:05.\nOwner: Ana\nSaid: \u201cby Friday\u201d"},
        {"", std::nullopt, 0, "Send the kit ()", first + "0:00.\nOwner: "},
        {std::nullopt, "next week", 59.99, "Send the kit", first + "0:59.\nSaid: \u201cnext week\u201d"},
    };
    for (const Case& c : cases) {
        Exporter fixture;
        auto a = item("Send the kit");
        a.owner = c.owner;
        a.duePhrase = c.duePhrase;
        a.timestamp = c.timestamp;
        fixture.exporter.add({a}, m);
        ASSERT_EQ(fixture.store->saved.size(), 1u);
        EXPECT_EQ(fixture.store->saved[0].second.title, c.title);
        EXPECT_EQ(fixture.store->saved[0].second.notes, c.notes);
        EXPECT_EQ(fixture.store->saved[0].second.due, std::nullopt) << "a due phrase alone sets no date";
    }
}

// In a right-to-left locale the date is Arabic, and the title, task and owner may be either: each piece
// stands in its own isolate, so that it keeps its order and direction in the reminder.
TEST(RemindersExporter, PiecesOfMixedDirectionKeepTheirOwnOrder) {
    Meeting m = meeting();
    m.title = "الميزانية";
    auto a = item("Send the kit");
    a.owner = "سارة";
    Exporter fixture("UTC", "ar_EG");
    fixture.exporter.add({a}, m);
    ASSERT_EQ(fixture.store->saved.size(), 1u);
    // U+2068 opens an isolate that takes its direction from its first strong character, and U+2069
    // closes it.
    const auto isolated = [](const std::string& piece) { return "\u2068" + piece + "\u2069"; };
    EXPECT_EQ(fixture.store->saved[0].second.title, isolated("Send the kit") + " (" + isolated("سارة") + ")");
    // The owner's line ends with the bare name; unlike in the title, no isolate is expected around
    // it.
    EXPECT_EQ(fixture.store->saved[0].second.notes, "From \u201c" + isolated("الميزانية") + "\u201d (" +
                                                        isolated(mediumDateTime(m.date, "ar_EG")) + ") at " +
                                                        isolated("1:15") + ".\nOwner: سارة");
}

TEST(RemindersExporter, DueDatesAreTheirDayInTheUsersZone) {
    // Daylight saving time has begun there by the 16th, so the zone is 7 hours behind UTC and
    // 05:30 becomes 22:30 the day before. Taking the day in UTC would give the 16th.
    Exporter fixture("America/Los_Angeles");
    auto late = item("Late");
    late.dueDate = Date(1805175000);  // 2027-03-16 05:30 UTC: the evening of the 15th in Los Angeles
    fixture.exporter.add({late}, meeting());
    EXPECT_EQ(fixture.store->saved.at(0).second.due, (CalendarDay{2027, 3, 15}));
}

TEST(RemindersExporter, ADueDateMillionsOfYearsAwayKeepsOnlyItsPhrase) {
    testing::TemporaryFolder folder;
    // The subfolder serves as the reminders list; the store finds its lists under "calendars".
    std::filesystem::create_directories(folder.path() / "calendars" / "personal");
    RemindersExporter exporter(std::make_unique<platform::VdirReminderStore>(folder.path() / "calendars"),
                               icu::Locale("en_US"),
                               std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone("UTC")));
    UErrorCode status = U_ZERO_ERROR;
    // The calendar takes ownership of the time zone passed to it.
    std::unique_ptr<icu::Calendar> calendar(
        icu::Calendar::createInstance(icu::TimeZone::createTimeZone("UTC"), icu::Locale("en_US"), status));
    ASSERT_TRUE(U_SUCCESS(status));
    // Some 2.7 million years on.
    const auto due = DueDateParser(*calendar).parse("Ship it in 999999999 days", meeting().date);
    // The parser does return a date this far off, so it is the export that has to leave it out.
    ASSERT_TRUE(due.has_value());
    auto a = item("Ship it");
    a.dueDate = due->date;
    a.duePhrase = due->phrase;

    const auto created = exporter.add({a}, meeting());

    ASSERT_EQ(created.size(), 1u);
    // The reminder's identifier is also its file name, with ".ics" added.
    std::ifstream file(folder.path() / "calendars" / "personal" / (created.at(a.id) + ".ics"));
    std::string text{std::istreambuf_iterator<char>(file), {}};
    // Long lines are folded: a line break and a space.
    for (auto fold = text.find("\r\n "); fold != std::string::npos; fold = text.find("\r\n ", fold))
        text.erase(fold, 3);
    // The search is case-sensitive and covers the whole file, so no due property may appear under
    // any form of that name.
    EXPECT_EQ(text.find("DUE"), std::string::npos) << text;
    EXPECT_NE(text.find("Said: “in 999999999 days”"), std::string::npos) << text;
}

// With failingSave at 1, "One" is staged, "Two" throws and "Three" is never saved. The error
// reaches the caller, but only after the staged draft has been discarded, and nothing is
// committed.
TEST(RemindersExporter, AFailedSaveAddsNothingAndDiscardsWhatWasStaged) {
    Exporter fixture;
    fixture.store->failingSave = 1;
    EXPECT_THROW(fixture.exporter.add({item("One"), item("Two"), item("Three")}, meeting()), std::runtime_error);
    EXPECT_EQ(fixture.store->commits, 0);
    EXPECT_EQ(fixture.store->discards, 1);
    EXPECT_TRUE(fixture.store->saved.empty());
}

TEST(RemindersExporter, WritesIntoARealReminderFolderAndSkipsThemNextTime) {
    testing::TemporaryFolder folder;
    std::filesystem::create_directories(folder.path() / "calendars" / "personal");
    auto store = std::make_unique<platform::VdirReminderStore>(folder.path() / "calendars");
    // Taken before the move, since `store` is null afterwards; the exporter owns the object from
    // then on.
    auto* vdir = store.get();
    RemindersExporter exporter(std::move(store), icu::Locale("en_US"),
                               std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone("UTC")));
    auto a = item("Book the venue");
    const auto created = exporter.add({a}, meeting());
    ASSERT_EQ(created.size(), 1u);
    EXPECT_TRUE(vdir->reminderExists(created.at(a.id)));

    // The braced list gave add a copy, so the caller has to put the new identifier on the item
    // itself. Without this step the item would still count as never added and get a second
    // reminder.
    a.reminderID = created.at(a.id);
    EXPECT_TRUE(exporter.add({a}, meeting()).empty());
}

}  // namespace
}  // namespace quorvel
