/*
 * Tests what the store does when insights are saved for a meeting: items, decisions, summary and
 * note are replaced together, and items whose text matches an earlier one keep their id, done mark
 * and reminder. Each test starts with one inserted meeting, saves insights through the store and
 * reads them back through it, or through raw() where the table itself matters. A ChangeRecorder is
 * created after the preparing saves, so it holds only the changes posted by the calls under test.
 */
#include <gtest/gtest.h>

#include <set>

#include "StoreTestSupport.hpp"

namespace quorvel {

using testing::ChangeRecorder;
using testing::FileStoreTest;
using testing::makeMeeting;
using Change = MeetingStore::Change;

namespace {

// The timestamp is fixed at 10, and the speaker key and due phrase stay absent; tests that compare
// whole items rely on this.
ActionItemDraft item(const std::string& text, std::optional<std::string> owner = std::nullopt,
                     std::optional<Date> dueDate = std::nullopt) {
    return ActionItemDraft{text, std::move(owner), std::nullopt, dueDate, std::nullopt, 10};
}

// Summary, key point and topic are fixed so that a test can tell these insights from ones it has
// altered.
MeetingInsights insightsWith(std::vector<ActionItemDraft> items, std::vector<DecisionDraft> decisions = {},
                             InsightsOrigin origin = InsightsOrigin::onDevice) {
    return MeetingInsights{"Summary", {{"Point", 3}}, {"topic"}, std::move(decisions), std::move(items), origin};
}

// Keeps the order in which the store returned the items, so comparing the result checks order as
// well as content.
std::vector<std::string> texts(const std::vector<ActionItem>& items) {
    std::vector<std::string> result;
    for (const ActionItem& item : items) result.push_back(item.text);
    return result;
}

}  // namespace

// Holds one meeting that is already in the store when a test body begins. GoogleTest builds a new
// fixture for each test, so neither the meeting nor its items carry over.
class MeetingStoreInsights : public FileStoreTest {
protected:
    void SetUp() override { store->insert(meeting); }

    // Stores items and marks them as the user left them: done, with or without a reminder.
    std::vector<ActionItem> storeItems(const std::vector<std::string>& itemTexts,
                                       const std::vector<std::pair<bool, std::optional<std::string>>>& states) {
        std::vector<ActionItemDraft> drafts;
        for (const auto& text : itemTexts) drafts.push_back(item(text));
        store->saveInsights(meeting.id, insightsWith(drafts), std::nullopt);
        // Ids exist only once the drafts are saved, so the items are read back first. They come in
        // draft order, which lets states[i] belong to itemTexts[i]; states must be at least as
        // long as itemTexts.
        auto items = store->actionItems(meeting.id);
        std::unordered_map<Uuid, std::string> reminders;
        for (std::size_t i = 0; i < items.size(); ++i) {
            store->setActionItemDone(items[i].id, meeting.id, states[i].first);
            if (states[i].second) reminders.emplace(items[i].id, *states[i].second);
        }
        store->setReminderIDs(reminders, meeting.id);
        // Read again, because the list above was taken before the done marks and reminders were
        // set.
        return store->actionItems(meeting.id);
    }

    const Meeting meeting = makeMeeting();
};

TEST_F(MeetingStoreInsights, RewritingKeepsTheStateOfMatchingItems) {
    // The first text differs from its successor only in the capital letter, which still counts as
    // a match. "Call Bob" has no successor and disappears with the save.
    const auto old = storeItems({"send the deck", "Call Bob"}, {{true, "reminder-1"}, {false, std::nullopt}});
    const Date due(1'700'100'000);
    store->saveInsights(meeting.id, insightsWith({item("Send the deck", "Ann", due), item("Book a room")}),
                        std::nullopt);

    const auto items = store->actionItems(meeting.id);
    ASSERT_EQ(items.size(), 2u);
    // The id, done mark and reminder come from the old item, while the text, owner and due date
    // come from the new draft.
    EXPECT_EQ(items[0], (ActionItem{old[0].id, meeting.id, "Send the deck", "Ann", std::nullopt, due, std::nullopt, 10,
                                    true, "reminder-1", InsightsOrigin::onDevice}));
    // An item without a match gets a new id; it must not take over that of the dropped "Call Bob",
    // or it would inherit a stranger's state.
    EXPECT_NE(items[1].id, old[0].id);
    EXPECT_NE(items[1].id, old[1].id);
    EXPECT_FALSE(items[1].isDone);
    EXPECT_EQ(items[1].reminderID, std::nullopt);
    EXPECT_EQ(texts(items), (std::vector<std::string>{"Send the deck", "Book a room"}));
}

TEST_F(MeetingStoreInsights, EachOldItemPassesItsStateOnAtMostOnce) {
    const auto old = storeItems({"Send the deck", "send the deck", "Call Bob"},
                                {{true, "first"}, {false, "second"}, {true, std::nullopt}});
    // Three new items match two old ones by text. Old items are handed out in order: the first new
    // one takes "first", the second takes "second", and the third finds none left and starts
    // afresh. An exact spelling gets no preference, since "SEND THE DECK" takes the old "Send the
    // deck". "call bob" finds its match although its position moved from 2 to 4.
    store->saveInsights(meeting.id,
                        insightsWith({item("SEND THE DECK"), item("Send the deck"), item("send the deck"),
                                      item("Straße"), item("call bob")}),
                        std::nullopt);
    const auto items = store->actionItems(meeting.id);
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0].id, old[0].id);
    EXPECT_EQ(items[0].reminderID, "first");
    EXPECT_EQ(items[1].id, old[1].id);
    EXPECT_EQ(items[1].reminderID, "second");
    EXPECT_FALSE(items[2].isDone);
    EXPECT_EQ(items[2].reminderID, std::nullopt);
    for (const Uuid& id : {old[0].id, old[1].id, old[2].id}) EXPECT_NE(items[2].id, id);
    EXPECT_EQ(items[4].id, old[2].id);
    EXPECT_TRUE(items[4].isDone);
}

TEST_F(MeetingStoreInsights, ItemsKeepTheirIdsWhileDecisionsAreNewEverySave) {
    const auto insights =
        insightsWith({item("One"), item("Two"), item("Three")}, {{"Go", 1}, {"Wait", 2}}, InsightsOrigin::claude);
    store->saveInsights(meeting.id, insights, std::nullopt);
    const auto firstItems = store->actionItems(meeting.id);
    const auto firstDecisions = store->decisions(meeting.id);
    // Saving the same insights again must give equal items, ids included, as each matches its own
    // earlier self. Decisions have no done mark or reminder to carry over and are written anew.
    store->saveInsights(meeting.id, insights, std::nullopt);
    const auto items = store->actionItems(meeting.id);
    const auto decisions = store->decisions(meeting.id);

    EXPECT_EQ(items, firstItems);
    EXPECT_EQ(texts(items), (std::vector<std::string>{"One", "Two", "Three"}));
    // Positions 0 to 2 after two saves show that the second replaced the rows instead of adding to
    // them. The query covers the whole table, which holds items of this meeting alone.
    EXPECT_EQ(raw().query("SELECT position FROM action_items ORDER BY position", {},
                          [](const SQLRow& row) { return row.int64(0); }),
              (std::vector<std::int64_t>{0, 1, 2}));
    for (const ActionItem& item : items) EXPECT_EQ(item.origin, InsightsOrigin::claude);
    ASSERT_EQ(decisions.size(), 2u);
    EXPECT_EQ(decisions[0].text, "Go");
    EXPECT_EQ(decisions[1].text, "Wait");
    EXPECT_EQ(decisions[1].origin, InsightsOrigin::claude);
    for (const Decision& decision : decisions) {
        for (const Decision& earlier : firstDecisions) EXPECT_NE(decision.id, earlier.id);
    }
}

TEST_F(MeetingStoreInsights, TheMeetingTakesTheInsightsAndTheNote) {
    struct Case {
        const char* name;
        std::string summary;
        std::optional<std::string> note;
    };
    // The cases run in order on the same meeting, each overwriting the one before. An empty note
    // must come back as empty, not as absent.
    for (const Case& c : std::vector<Case>{
             {"no note", "Short", std::nullopt}, {"empty note", "", ""}, {"note", "S", "Claude was unavailable."}}) {
        SCOPED_TRACE(c.name);
        MeetingInsights insights = insightsWith({});
        insights.summary = c.summary;
        insights.origin = InsightsOrigin::claude;
        const Date before = Date::now();
        store->saveInsights(meeting.id, insights, c.note);
        const Meeting stored = store->meeting(meeting.id).value();
        EXPECT_EQ(stored.summary, c.summary);
        EXPECT_EQ(stored.insightsNote, c.note);
        EXPECT_EQ(stored.keyPoints, insights.keyPoints);
        EXPECT_EQ(stored.topics, insights.topics);
        EXPECT_EQ(stored.insightsOrigin, InsightsOrigin::claude);
        // Not strictly greater, because the save can fall on the same clock reading as the moment
        // taken before it.
        EXPECT_GE(stored.updatedAt, before);
        EXPECT_EQ(stored.status, meeting.status);
    }
    // The last case saved a note, so the column must hold a value; adding a case after it without
    // a note would change this answer.
    EXPECT_EQ(raw().scalarInt("SELECT insights_note IS NULL FROM meetings"), 0);
}

TEST_F(MeetingStoreInsights, AFailedSaveKeepsThePreviousInsights) {
    store->saveInsights(meeting.id, insightsWith({item("Keep")}, {{"Kept", 1}}), "old note");
    // The trigger makes SQLite itself refuse one particular decision, so the save fails inside the
    // database while other decisions can still be stored.
    raw().execute(
        "CREATE TRIGGER refuse BEFORE INSERT ON decisions WHEN new.text = 'boom' BEGIN SELECT RAISE(ABORT, 'refused'); "
        "END");
    ChangeRecorder recorder(*store);
    MeetingInsights failing = insightsWith({item("New")}, {{"boom", 1}});
    failing.summary = "New summary";
    EXPECT_THROW(store->saveInsights(meeting.id, failing, std::nullopt), SQLiteError);
    // Note, summary, items and decisions must all be the old ones: the save is one transaction,
    // and a part of it must not survive. No change is posted either, as nothing changed.
    EXPECT_EQ(store->meeting(meeting.id)->insightsNote, "old note");
    EXPECT_EQ(store->meeting(meeting.id)->summary, "Summary");
    EXPECT_EQ(texts(store->actionItems(meeting.id)), std::vector<std::string>{"Keep"});
    EXPECT_EQ(store->decisions(meeting.id).at(0).text, "Kept");
    EXPECT_TRUE(recorder.changes().empty());

    const Uuid missing = Uuid::random();
    // An item for a meeting that is not in the store is refused. Without items or decisions there
    // is no row to refuse, so the same id goes through below and a change is posted for it.
    EXPECT_THROW(store->saveInsights(missing, insightsWith({item("x")}), std::nullopt), SQLiteError);
    EXPECT_TRUE(recorder.changes().empty());
    store->saveInsights(missing, insightsWith({}), std::nullopt);
    EXPECT_EQ(recorder.changes(), std::vector{Change::meeting(missing)});
}

TEST_F(MeetingStoreInsights, AllItemsComeNewestMeetingFirstThenByPosition) {
    const Meeting yesterday = makeMeeting("Yesterday", meeting.date.addingSeconds(-86400));
    const Meeting sameDay = makeMeeting("Same day", meeting.date);
    store->insert(yesterday);
    store->insert(sameDay);
    // Yesterday's items are saved first, so the order in which rows were written cannot produce
    // the expected result.
    store->saveInsights(yesterday.id, insightsWith({item("y0"), item("y1")}), std::nullopt);
    store->saveInsights(meeting.id, insightsWith({item("t0"), item("t1")}), std::nullopt);
    store->saveInsights(sameDay.id, insightsWith({item("s0"), item("s1")}), std::nullopt);
    const auto all = texts(store->allActionItems());
    ASSERT_EQ(all.size(), 6u);
    // Two meetings share a date, so their items interleave by position: both items at 0, then both
    // at 1, then yesterday's. Sets are compared because the order within such a pair is not fixed.
    EXPECT_EQ(std::set<std::string>(all.begin(), all.begin() + 2), (std::set<std::string>{"t0", "s0"}));
    EXPECT_EQ(std::set<std::string>(all.begin() + 2, all.begin() + 4), (std::set<std::string>{"t1", "s1"}));
    EXPECT_EQ(std::vector<std::string>(all.begin() + 4, all.end()), (std::vector<std::string>{"y0", "y1"}));
}

TEST_F(MeetingStoreInsights, OpenCountsSkipMeetingsWithNothingOpen) {
    const Meeting allDone = makeMeeting("Done");
    const Meeting empty = makeMeeting("Empty");
    store->insert(allDone);
    store->insert(empty);
    store->saveInsights(meeting.id, insightsWith({item("a"), item("b"), item("c")}), std::nullopt);
    store->saveInsights(allDone.id, insightsWith({item("x")}), std::nullopt);
    store->setActionItemDone(store->actionItems(allDone.id).at(0).id, allDone.id, true);
    store->setActionItemDone(store->actionItems(meeting.id).at(1).id, meeting.id, true);
    // One of three items is done, which leaves 2. The meeting whose only item is done and the one
    // without items are missing from the map, not listed with 0.
    EXPECT_EQ(store->openActionItemCounts(), (std::unordered_map<Uuid, int>{{meeting.id, 2}}));

    // Unticking the item brings it back into the count, from 2 to 3.
    store->setActionItemDone(store->actionItems(meeting.id).at(1).id, meeting.id, false);
    EXPECT_EQ(store->openActionItemCounts().at(meeting.id), 3);
}

TEST_F(MeetingStoreInsights, TickingAndRemindersPostForTheMeetingGiven) {
    store->saveInsights(meeting.id, insightsWith({item("a"), item("b")}), std::nullopt);
    const auto items = store->actionItems(meeting.id);
    ChangeRecorder recorder(*store);
    // No item has this id, so nothing is ticked, yet a change is still posted for the meeting
    // given.
    store->setActionItemDone(Uuid::random(), meeting.id, true);
    store->setReminderIDs({{items[0].id, "r-a"}, {items[1].id, "r-b"}, {Uuid::random(), "r-none"}}, meeting.id);
    store->setReminderIDs({}, meeting.id);
    // One change for each call, not for each item: the call with three reminders posts one, and so
    // does the call with none.
    EXPECT_EQ(recorder.changes(), std::vector<Change>(3, Change::meeting(meeting.id)));
    const auto stored = store->actionItems(meeting.id);
    EXPECT_EQ(stored[0].reminderID, "r-a");
    EXPECT_EQ(stored[1].reminderID, "r-b");
    EXPECT_FALSE(stored[0].isDone);

    raw().execute(
        "CREATE TRIGGER refuse BEFORE UPDATE ON action_items WHEN new.reminder_id = 'boom' BEGIN SELECT RAISE(ABORT, "
        "'refused'); END");
    // The map has no fixed order, so "r-new" may be written before "boom" is refused. In either
    // order the first item must still have "r-a", which needs all reminders of a call to be saved
    // or undone together.
    EXPECT_THROW(store->setReminderIDs({{items[0].id, "r-new"}, {items[1].id, "boom"}}, meeting.id), SQLiteError);
    EXPECT_EQ(store->actionItems(meeting.id)[0].reminderID, "r-a");
    // Still the three changes from before, so the failed call posted nothing.
    EXPECT_EQ(recorder.changes().size(), 3u);
}

}  // namespace quorvel
