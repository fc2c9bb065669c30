#include <fstream>
#include <sstream>

#include <QSignalSpy>

#include "AppModelFixture.hpp"
#include "Quorvel/app/RemindersError.hpp"

namespace quorvel {
namespace {

using testing::AppModelTest;

class AppModelActionsTest : public AppModelTest {
protected:
    void SetUp() override {
        make();
        meeting = addMeeting("Roadmap review", Date(1743422400));
        addTranscript(meeting, {"We decided to ship the beta in June.", "Dana will send the launch plan by Friday."});
        other = addMeeting("Hiring sync", Date(1743422400 - 90 * 86400), MeetingSource::imported);
        addTranscript(other, {"The hiring budget is forty thousand dollars."});
        model->reloadLibrary();
    }

    void giveActionItems(const std::vector<std::string>& texts) {
        MeetingInsights insights;
        insights.summary = "Shipping plans.";
        for (std::size_t index = 0; index < texts.size(); ++index)
            insights.actionItems.push_back({texts[index], "Dana", "A", {}, {}, 5.0 * index});
        model->store().saveInsights(meeting.id, insights, std::nullopt);
        model->reloadLibrary();
    }

    AskAnswer ask(const QString& question) {
        std::optional<AskAnswer> answer;
        model->ask(question, [&](const AskAnswer& given) { answer = given; });
        EXPECT_TRUE(model->isAsking());
        EXPECT_TRUE(waitFor([&] { return answer.has_value(); }));
        return answer.value_or(AskAnswer{});
    }

    std::optional<AppAlert> alertAfter(const std::function<void()>& action) {
        model->dismissAlert();
        QSignalSpy alerts(model.get(), &AppModel::alertChanged);
        action();
        waitFor([&] { return alerts.count() > 0; });
        return model->alert();
    }

    static std::string contents(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        return buffer.str();
    }

    Meeting meeting, other;
};

TEST_F(AppModelActionsTest, QuestionsAreAnsweredOnTheDeviceWithoutAKeyAndTheKeyIsUnreadWhenClaudeIsOff) {
    struct Case {
        bool useClaude;
        std::optional<std::string> key;
        int keyReads;
    };
    for (const auto& c : std::vector<Case>{{true, std::nullopt, 1}, {false, "sk-ant-test", 0}}) {
        model->settings()->setUseClaudeForAsk(c.useClaude);
        keys->key = c.key;
        keys->reads = 0;
        const auto answer = ask("When do we ship the beta?");
        EXPECT_EQ(answer.origin, InsightsOrigin::onDevice) << c.useClaude;
        EXPECT_EQ(keys->reads, c.keyReads) << c.useClaude;
        EXPECT_FALSE(model->isAsking());
    }
}

TEST_F(AppModelActionsTest, AQuestionIsTrimmedAndCoversTheWholeLibraryWhateverTheListShows) {
    model->setSidebarSelection(SidebarItem::forSource(MeetingSource::recorded));
    model->setDateFilter(DateFilter::pastWeek);
    const auto answer = ask("  What is the hiring budget?\n ");
    EXPECT_EQ(answer.question, "What is the hiring budget?");
    ASSERT_FALSE(answer.isEmpty());
    ASSERT_FALSE(answer.claims.front().citations.empty());
    EXPECT_EQ(answer.claims.front().citations.front().meetingID, other.id);
}

TEST_F(AppModelActionsTest, TheNewestAnswerComesFirstAndClearingAlwaysNotifies) {
    const auto first = ask("When do we ship the beta?");
    const auto second = ask("What is the hiring budget?");
    ASSERT_EQ(model->answers().size(), 2u);
    EXPECT_EQ(model->answers()[0].id, second.id);
    EXPECT_EQ(model->answers()[1].id, first.id);

    QSignalSpy answers(model.get(), &AppModel::answersChanged);
    model->clearAnswers();
    model->clearAnswers();
    EXPECT_TRUE(model->answers().empty());
    EXPECT_EQ(answers.count(), 2);
}

TEST_F(AppModelActionsTest, RemindersAreCountedInTheAlertAndRememberedInTheLibrary) {
    struct Case {
        std::vector<std::string> items;
        std::string title;
        std::string message;
    };
    const std::vector<Case> cases{
        {{"Send the launch plan"}, "Added to Reminders", "1 action item added to your default Reminders list."},
        {{"Send the launch plan", "Book the venue"},
         "Added to Reminders",
         "1 action item added to your default Reminders list."},
        {{"Send the launch plan", "Book the venue", "Draft the press note", "Call the printer"},
         "Added to Reminders",
         "2 action items added to your default Reminders list."},
        {{"Send the launch plan", "Book the venue", "Draft the press note", "Call the printer"},
         "Already in Reminders",
         "Every open action item from this meeting is already in Reminders."},
    };
    for (const auto& c : cases) {
        giveActionItems(c.items);
        const auto alert = alertAfter([&] { model->addToReminders(meeting.id); });
        ASSERT_TRUE(alert.has_value()) << c.items.size();
        EXPECT_EQ(alert->title, c.title) << c.items.size();
        EXPECT_EQ(alert->message, c.message) << c.items.size();
    }
    for (const auto& item : model->store().actionItems(meeting.id)) EXPECT_TRUE(item.reminderID.has_value());
}

TEST_F(AppModelActionsTest, AReminderFailureIsShownAndNothingIsRecorded) {
    std::filesystem::remove_all(root.path() / "calendars");
    std::ofstream(root.path() / "calendars") << "not a folder";
    giveActionItems({"Send the launch plan"});
    const auto alert = alertAfter([&] { model->addToReminders(meeting.id); });
    ASSERT_TRUE(alert.has_value());
    EXPECT_EQ(alert->title, "Reminders");
    EXPECT_EQ(alert->message, RemindersError::deniedText);
    EXPECT_FALSE(model->store().actionItems(meeting.id).front().reminderID.has_value());
}

// The first use of a reminders folder without a list makes the "Reminders" list and adds to it.
TEST_F(AppModelActionsTest, TheFirstReminderMakesTheRemindersList) {
    std::filesystem::remove_all(root.path() / "calendars" / "personal");
    giveActionItems({"Send the launch plan"});
    const auto alert = alertAfter([&] { model->addToReminders(meeting.id); });
    ASSERT_TRUE(alert.has_value());
    EXPECT_EQ(alert->title, "Added to Reminders");
    EXPECT_EQ(alert->message, "1 action item added to your default Reminders list.");
    const auto reminder = model->store().actionItems(meeting.id).front().reminderID;
    ASSERT_TRUE(reminder.has_value());
    EXPECT_TRUE(std::filesystem::exists(root.path() / "calendars" / "reminders" / (*reminder + ".ics")));
}

TEST_F(AppModelActionsTest, RemindersWhoseIdsCannotBeStoredAreReported) {
    giveActionItems({"Send the launch plan"});
    SQLiteDatabase(model->folders().databaseFile().string())
        .execute("CREATE TRIGGER refuse BEFORE UPDATE ON action_items BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const auto alert = alertAfter([&] { model->addToReminders(meeting.id); });
    ASSERT_TRUE(alert.has_value());
    EXPECT_EQ(alert->title, "Reminders");
    EXPECT_NE(alert->message.find("refused"), std::string::npos);
    EXPECT_FALSE(model->store().actionItems(meeting.id).front().reminderID.has_value());
}

TEST_F(AppModelActionsTest, AMeetingThatIsNotLoadedDoesNothingForEitherAction) {
    QSignalSpy alerts(model.get(), &AppModel::alertChanged);
    model->addToReminders(Uuid::random());
    model->exportNote(Uuid::random());
    QTest::qWait(20);
    EXPECT_EQ(alerts.count(), 0);
    EXPECT_TRUE(desktop->saveRequests.empty());
    EXPECT_FALSE(model->markdownNote(Uuid::random()).has_value());
}

TEST_F(AppModelActionsTest, TheNoteIsWrittenWithItsTranscriptWhereTheUserChose) {
    const auto target = root.path() / "files" / "note.md";
    desktop->saveLocation = target;
    model->exportNote(meeting.id);
    ASSERT_EQ(desktop->saveRequests.size(), 1u);
    EXPECT_EQ(desktop->saveRequests.front(), "Export Meeting Note|2025-03-31 Roadmap review.md|md");
    const auto written = contents(target);
    EXPECT_NE(written.find("Dana will send the launch plan by Friday."), std::string::npos);
    EXPECT_NE(written.find("Roadmap review"), std::string::npos);
    EXPECT_FALSE(model->alert().has_value());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()), {}), 1);
}

TEST_F(AppModelActionsTest, ACancelledSaveWritesNothingAndAFailedWriteSaysSo) {
    model->exportNote(meeting.id);
    EXPECT_FALSE(model->alert().has_value());
    EXPECT_TRUE(std::filesystem::is_empty(root.path() / "files"));

    desktop->saveLocation = root.path() / "files" / "missing folder" / "note.md";
    model->exportNote(meeting.id);
    ASSERT_TRUE(model->alert().has_value());
    EXPECT_EQ(model->alert()->title, "Export failed");
    EXPECT_FALSE(model->alert()->message.empty());
    EXPECT_TRUE(std::filesystem::is_empty(root.path() / "files"));
}

}  // namespace
}  // namespace quorvel
