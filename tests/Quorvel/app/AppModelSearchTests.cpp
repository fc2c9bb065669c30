#include <set>

#include <QSignalSpy>

#include "AppModelFixture.hpp"

namespace quorvel {
namespace {

using testing::AppModelTest;

class AppModelSearchTest : public AppModelTest {
protected:
    void SetUp() override {
        auto services = this->services();
        services.now = [this] { return now; };
        make(std::move(services));
        recorded = addMeeting("Budget review", Date(now.secondsSince1970() - 86400), MeetingSource::recorded);
        imported = addMeeting("Vendor call", Date(now.secondsSince1970() - 2 * 86400), MeetingSource::imported);
        sample = addMeeting("Launch Planning Sync", Date(now.secondsSince1970() - 3 * 86400), MeetingSource::sample);
        addTranscript(recorded, {"We agreed the budget for the launch.", "Marketing gets more budget."});
        addTranscript(imported, {"The vendor raised the budget question.", "Shipping starts in May."});
        addTranscript(sample, {"The launch budget needs a final number."});
        model->reloadLibrary();
    }

    std::set<Uuid> hitMeetings() const {
        std::set<Uuid> ids;
        for (const auto& hit : model->searchResults()) ids.insert(hit.meetingID);
        return ids;
    }

    Date now{1743422400};  // 2025-03-31 12:00 UTC
    Meeting recorded, imported, sample;
};

TEST_F(AppModelSearchTest, FourFastKeystrokesStartOneSearchForTheWholeWord) {
    QSignalSpy started(model.get(), &AppModel::searchStarted);
    QSignalSpy busy(model.get(), &AppModel::isSearchingChanged);
    for (const auto* text : {"b", "bu", "bud", "budg"}) {
        model->setSearchText(text);
        EXPECT_TRUE(model->isSearching()) << text;
        QTest::qWait(30);
    }
    ASSERT_TRUE(waitFor([&] { return !model->isSearching(); }));
    ASSERT_EQ(started.count(), 1);
    EXPECT_EQ(started.front().front().toString(), "budg");
    EXPECT_EQ(busy.count(), 2);  // true once, false once
    EXPECT_EQ(hitMeetings(), (std::set<Uuid>{recorded.id, imported.id, sample.id}));
}

TEST_F(AppModelSearchTest, BlankTextClearsTheHitsAtOnceAndSearchesNothing) {
    model->setSearchText("budget");
    ASSERT_TRUE(waitFor([&] { return !model->isSearching(); }));
    ASSERT_FALSE(model->searchResults().empty());

    QSignalSpy started(model.get(), &AppModel::searchStarted);
    model->setSearchText("  \n ");
    EXPECT_TRUE(model->searchResults().empty());
    EXPECT_FALSE(model->isSearching());
    QTest::qWait(250);
    EXPECT_EQ(started.count(), 0);
}

TEST_F(AppModelSearchTest, TheSameDateFilterSearchesAgainButTheOpenActionsToggleDoesNot) {
    model->setSearchText("budget");
    ASSERT_TRUE(waitFor([&] { return !model->isSearching(); }));
    QSignalSpy started(model.get(), &AppModel::searchStarted);
    QSignalSpy filterChanged(model.get(), &AppModel::dateFilterChanged);

    model->setDateFilter(DateFilter::anyTime);
    EXPECT_EQ(filterChanged.count(), 0);
    EXPECT_TRUE(model->isSearching());
    ASSERT_TRUE(waitFor([&] { return started.count() == 1 && !model->isSearching(); }));

    model->setOnlyWithOpenActions(true);
    EXPECT_FALSE(model->isSearching());
    QTest::qWait(250);
    EXPECT_EQ(started.count(), 1);
}

TEST_F(AppModelSearchTest, TheSidebarRowDecidesTheSourcesSearched) {
    struct Case {
        std::optional<SidebarItem> row;
        std::optional<std::set<MeetingSource>> sources;
    };
    const std::vector<Case> cases{
        {SidebarItem::forSource(MeetingSource::recorded), std::set{MeetingSource::recorded}},
        {SidebarItem::forSource(MeetingSource::imported), std::set{MeetingSource::imported, MeetingSource::sample}},
        {SidebarItem::forSource(MeetingSource::iphone), std::set{MeetingSource::iphone}},
        {SidebarItem::forSource(MeetingSource::sample), std::set{MeetingSource::sample}},
        {SidebarItem::allMeetings(), std::nullopt},
        {SidebarItem::actionItems(), std::nullopt},
        {SidebarItem::ask(), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        model->setSidebarSelection(c.row);
        const auto filter = model->currentSearchFilter();
        const auto name = c.row ? c.row->name() : "none";
        EXPECT_EQ(filter.sources, c.sources) << name;
        EXPECT_FALSE(filter.meetingIDs.has_value()) << name;
        EXPECT_FALSE(filter.from.has_value()) << name;
        EXPECT_FALSE(filter.to.has_value()) << name;
    }

    model->setSidebarSelection(SidebarItem::allMeetings());
    model->setSearchText("budget");
    ASSERT_TRUE(waitFor([&] { return !model->isSearching(); }));
    model->setSidebarSelection(SidebarItem::forSource(MeetingSource::imported));
    EXPECT_TRUE(model->isSearching());
    ASSERT_TRUE(waitFor([&] { return !model->isSearching(); }));
    EXPECT_EQ(hitMeetings(), (std::set<Uuid>{imported.id, sample.id}));
}

TEST_F(AppModelSearchTest, TheDateFilterReachesTheSearchAsItsStart) {
    model->setDateFilter(DateFilter::pastMonth);
    EXPECT_EQ(model->currentSearchFilter().from, Date(1740744000));  // 28 February, 12:00
}

TEST_F(AppModelSearchTest, AStaleResultNeverReplacesANewerText) {
    model->setSearchText("budget");
    ASSERT_TRUE(waitFor([&] { return !model->isSearching(); }));
    const auto budgetHits = model->searchResults();
    ASSERT_FALSE(budgetHits.empty());

    // A search for "vendor" is under way when the text becomes "shipping".
    bool vendorDone = false;
    model->setSearchText("vendor");
    model->performSearch([&] { vendorDone = true; });
    model->setSearchText("shipping");
    ASSERT_TRUE(waitFor([&] { return vendorDone; }));
    EXPECT_EQ(model->searchResults(), budgetHits);
    EXPECT_TRUE(model->isSearching());

    ASSERT_TRUE(waitFor([&] { return !model->isSearching(); }));
    ASSERT_EQ(model->searchResults().size(), 1u);
    EXPECT_EQ(model->searchResults().front().text, "Shipping starts in May.");
}

TEST_F(AppModelSearchTest, AFailedSearchForTheCurrentTextEndsWithNoHits) {
    model->setSearchText("budget");
    ASSERT_TRUE(waitFor([&] { return !model->isSearching(); }));
    ASSERT_FALSE(model->searchResults().empty());
    // Without its full-text table every search of the library fails.
    SQLiteDatabase(model->folders().databaseFile().string()).execute("DROP TABLE segments_fts");
    model->setSearchText("launch");
    ASSERT_TRUE(waitFor([&] { return !model->isSearching(); }));
    EXPECT_TRUE(model->searchResults().empty());
}

TEST_F(AppModelSearchTest, TheListKeepsTheRowsSourcesDatesAndOpenActions) {
    // Exactly a week back at the current time of day is kept; a second older is not.
    addMeeting("Week old", Date(now.secondsSince1970() - 7 * 86400));
    addMeeting("Week and a second old", Date(now.secondsSince1970() - 7 * 86400 - 1));
    MeetingInsights insights;
    insights.actionItems = {ActionItemDraft{"Send the numbers", {}, {}, {}, {}, 3}};
    model->store().saveInsights(sample.id, insights, std::nullopt);
    model->reloadLibrary();

    const auto titles = [&] {
        std::vector<std::string> result;
        for (const auto& meeting : model->filteredMeetings()) result.push_back(meeting.title);
        return result;
    };
    model->setDateFilter(DateFilter::pastWeek);
    EXPECT_EQ(titles(), (std::vector<std::string>{"Budget review", "Vendor call", "Launch Planning Sync", "Week old"}));
    model->setSidebarSelection(SidebarItem::forSource(MeetingSource::imported));
    EXPECT_EQ(titles(), (std::vector<std::string>{"Vendor call", "Launch Planning Sync"}));
    model->setSidebarSelection(SidebarItem::forSource(MeetingSource::sample));
    model->setOnlyWithOpenActions(true);
    EXPECT_EQ(titles(), (std::vector<std::string>{"Launch Planning Sync"}));
    model->setSidebarSelection(SidebarItem::forSource(MeetingSource::recorded));
    EXPECT_TRUE(titles().empty());
    model->setSidebarSelection(std::nullopt);
    model->setOnlyWithOpenActions(false);
    model->setDateFilter(DateFilter::anyTime);
    EXPECT_EQ(titles().size(), 5u);
}

}  // namespace
}  // namespace quorvel
