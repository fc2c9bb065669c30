#include <QQuickItem>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "DetailScreenFixture.hpp"
#include "Quorvel/views/MeetingDetailLayout.hpp"
#include "Quorvel/views/MeetingDetailModel.hpp"

namespace quorvel {
namespace {

using testing::DetailScreenTest;
using testing::QmlScene;

TEST(MeetingDetailLayout, SideBySideOnlyAbove760Points) {
    struct Case {
        double width;
        bool wide;
        double insights;
    };
    for (const Case c : {Case{760, false, 319.2}, {761, true, 319.62}, {800, true, 336}, {1000, true, 380}}) {
        EXPECT_EQ(MeetingDetailLayout::isWide(c.width), c.wide) << c.width;
        EXPECT_DOUBLE_EQ(MeetingDetailLayout::insightsWidth(c.width), c.insights) << c.width;
    }
}

TEST(MeetingDetailModelTexts, SourcesDatesAndLanguages) {
    EXPECT_EQ(MeetingDetailModel::sourceText(MeetingSource::recorded), "Recorded on This Computer");
    EXPECT_EQ(MeetingDetailModel::sourceText(MeetingSource::imported), "Imported");
    EXPECT_EQ(MeetingDetailModel::sourceText(MeetingSource::iphone), "From iPhone");
    EXPECT_EQ(MeetingDetailModel::sourceText(MeetingSource::sample), "Sample");

    // 2024-03-05 15:04 UTC; the tests run in UTC with an English locale.
    EXPECT_EQ(MeetingDetailModel::relativeDate(Date(1709651040)).toStdString(), "Mar 5, 2024, 3:04\u202FPM");
    EXPECT_EQ(MeetingDetailModel::relativeDate(Date(QDateTime::currentSecsSinceEpoch())).left(5).toStdString(),
              "Today");

    struct Case {
        std::optional<std::string> code;
        const char* name;
    };
    for (const Case& c :
         {Case{std::nullopt, ""}, {"", ""}, {"en", ""}, {"de", "German"}, {"en-GB", "English"}, {"qqq", "qqq"}}) {
        EXPECT_EQ(MeetingDetailModel::languageName(c.code), c.name) << c.code.value_or("(none)");
    }
}

class MeetingDetailViewTest : public DetailScreenTest {
protected:
    // The meeting's decision at 5 s, the start of its second line.
    void storeDecision(const Meeting& meeting) {
        MeetingInsights insights;
        insights.summary = "We start.";
        insights.decisions = {{"Start on time", 5}};
        model->store().saveInsights(meeting.id, insights, std::nullopt);
        drainChanges();
    }
};

// In the narrow layout a decision's moment plays and shows the transcript in its pane: the keyboard goes on
// from the line it plays, not from the window's top.
TEST_F(MeetingDetailViewTest, PlayingASummaryMomentHandsTheFocusToItsLine) {
    const Meeting meeting = readyMeetingWithTranscript("Moments");
    storeDecision(meeting);
    QmlScene scene(detailScene(meeting, 700), model.get());
    QQuickItem* moment = scene.findText("0:05");
    ASSERT_NE(moment, nullptr);
    ASSERT_TRUE(scene.tabTo(moment));
    scene.pressKey(Qt::Key_Space);
    ASSERT_TRUE(waitFor([&] { return scene.find("transcriptPane") != nullptr; }));
    QQuickItem* transcript = scene.find("transcript");
    ASSERT_TRUE(waitFor([&] { return transcript->hasActiveFocus(); }));
    EXPECT_EQ(transcript->property("currentIndex").toInt(), 1);
    EXPECT_TRUE(model->player()->isPlaying());
    EXPECT_TRUE(scene.showsFocusRing(transcript));
    scene.saveScreenshot("meeting-detail-narrow-moment-focus");
}

// The tabs of the narrow layout show the focus however it came to them: Tab or an arrow key.
TEST_F(MeetingDetailViewTest, TheNarrowTabsShowTheFocusAfterAnArrowKey) {
    const Meeting meeting = readyMeetingWithTranscript("Tabs");
    QmlScene scene(detailScene(meeting, 700), model.get());
    QQuickItem* summaryTab = scene.find("summaryTab");
    QQuickItem* transcriptTab = scene.find("transcriptTab");
    ASSERT_TRUE(scene.tabTo(summaryTab));
    EXPECT_TRUE(scene.showsFocusRing(summaryTab));
    scene.pressKey(Qt::Key_Right);
    ASSERT_EQ(scene.focused(), transcriptTab);
    EXPECT_TRUE(scene.showsFocusRing(transcriptTab));
    EXPECT_FALSE(scene.showsFocusRing(summaryTab));
    scene.saveScreenshot("meeting-detail-narrow-tab-focus");
}

// Export from the More menu by the keyboard: the focus comes back to the More button.
TEST_F(MeetingDetailViewTest, TheFocusComesBackToMoreAfterTheExportDialog) {
    const Meeting meeting = readyMeetingWithTranscript("Export");
    QmlScene scene(detailScene(meeting), model.get());
    QQuickItem* more = scene.find("moreMenuButton");
    ASSERT_TRUE(scene.tabTo(more));
    scene.pressKey(Qt::Key_Space);
    ASSERT_TRUE(waitFor([&] { return scene.find("exportNoteItem") && scene.find("exportNoteItem")->isVisible(); }));
    scene.pressKey(Qt::Key_Down);
    scene.pressKey(Qt::Key_Return);
    ASSERT_EQ(desktop->saveRequests.size(), 1u);
    EXPECT_TRUE(waitFor([&] { return scene.focused() == more; }))
        << (scene.focused() ? scene.focused()->metaObject()->className() : "nothing");
}

// A speaker renamed with Return in the popover: the focus is back on that speaker's chip.
TEST_F(MeetingDetailViewTest, TheFocusComesBackToTheRenamedSpeakersChip) {
    const Meeting meeting = readyMeetingWithTranscript("Speakers");
    QmlScene scene(detailScene(meeting), model.get());
    QQuickItem* chip = scene.find("speakerChip");
    ASSERT_TRUE(scene.tabTo(chip));
    const QString key = chip->property("key").toString();
    scene.pressKey(Qt::Key_Space);
    ASSERT_EQ(scene.focused(), scene.find("speakerNameField"));
    scene.typeText("Priya\n");
    const auto named = [&] {
        for (const Speaker& speaker : model->store().speakers(meeting.id))
            if (speaker.key == key.toStdString()) return speaker.name == "Priya";
        return false;
    };
    ASSERT_TRUE(waitFor(named));
    scene.settle();
    QQuickItem* focused = scene.focused();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->objectName(), "speakerChip");
    EXPECT_EQ(focused->property("key").toString(), key);
    EXPECT_EQ(focused->property("name").toString(), "Priya");
    EXPECT_TRUE(scene.showsFocusRing(focused));
}

// The insights column takes 0.42 of the width up to 380 points; at 760 points and below the two panes
// become tabs, starting at the summary.
TEST_F(MeetingDetailViewTest, WidthChoosesTheLayout) {
    const Meeting meeting = readyMeetingWithTranscript("Layout");
    struct Case {
        int width;
        double insights;  // 0: the tabs
    };
    for (const Case c : {Case{760, 0}, {761, 319.62}, {800, 336}, {1000, 380}}) {
        QmlScene scene(detailScene(meeting, c.width), model.get());
        QQuickItem* insights = scene.find("insightsColumn");
        if (c.insights > 0) {
            ASSERT_NE(insights, nullptr) << c.width;
            EXPECT_NEAR(insights->width(), c.insights, 1e-9) << c.width;
            EXPECT_EQ(scene.find("narrowDetail"), nullptr) << c.width;
            ASSERT_NE(scene.find("transcriptColumn"), nullptr) << c.width;
            // The transcript takes the rest, in whole points.
            EXPECT_NEAR(scene.find("transcriptColumn")->width() + 1 + c.insights, c.width, 1) << c.width;
        } else {
            EXPECT_EQ(insights, nullptr);
            ASSERT_NE(scene.find("narrowDetail"), nullptr);
            EXPECT_TRUE(scene.find("summaryTab")->property("checked").toBool());
            EXPECT_NE(scene.find("insightsPanel"), nullptr);
            EXPECT_EQ(scene.find("transcriptPane"), nullptr);
            scene.click(scene.find("transcriptTab"));
            EXPECT_NE(scene.find("transcriptPane"), nullptr);
            EXPECT_EQ(scene.find("insightsPanel"), nullptr);
            scene.saveScreenshot("meeting-detail-narrow");

            // Crossing to wide and back starts again at the summary.
            scene.window().setWidth(900);
            scene.settle();
            EXPECT_NE(scene.find("insightsColumn"), nullptr);
            scene.window().setWidth(700);
            scene.settle();
            EXPECT_TRUE(scene.find("summaryTab")->property("checked").toBool());
        }
    }
}

// In the narrow layout a moment asked for (a search hit, a citation) shows the transcript tab, also
// when the request came before the screen.
TEST_F(MeetingDetailViewTest, AMomentAskedForInTheNarrowLayoutShowsTheTranscript) {
    const Meeting meeting = readyMeetingWithTranscript("Narrow");
    {
        QmlScene scene(detailScene(meeting, 741), model.get());
        ASSERT_TRUE(scene.find("summaryTab")->property("checked").toBool());
        model->open(meeting.id, 4.0, false);
        scene.settle();
        EXPECT_TRUE(scene.find("transcriptTab")->property("checked").toBool());
        EXPECT_NE(scene.find("transcriptPane"), nullptr);
        scene.saveScreenshot("meeting-detail-narrow-focus");
    }
    model->open(meeting.id, 8.0, false);
    QmlScene later(detailScene(meeting, 741), model.get());
    EXPECT_TRUE(later.find("transcriptTab")->property("checked").toBool());
}

TEST_F(MeetingDetailViewTest, HeaderShowsTitleSourceDateAndSpeakers) {
    Meeting meeting = readyMeetingWithTranscript("<b>Budget</b> review", 5400);
    meeting.language = "de";
    model->store().update(meeting);
    drainChanges();
    QmlScene scene(detailScene(meeting), model.get());

    EXPECT_EQ(scene.find("meetingTitle")->property("text").toString(), "<b>Budget</b> review");
    EXPECT_EQ(scene.find("meetingTitle")->property("textFormat").toInt(), Qt::PlainText);
    EXPECT_EQ(scene.find("sourceBadge")->property("text").toString(), "Recorded on This Computer");
    EXPECT_EQ(scene.find("dateText")->property("text").toString().toStdString(), "Mar 5, 2024, 3:04\u202FPM");
    EXPECT_EQ(scene.find("durationText")->property("text").toString(), "1 hr 30 min");
    EXPECT_EQ(scene.find("languageText")->property("text").toString(), "German");
    EXPECT_TRUE(scene.find("speakerChips")->isVisible());
    EXPECT_EQ(scene.findAll("speakerChip").size(), 2);
    scene.saveScreenshot("meeting-detail-wide");

    // No length, English and no speakers: the parts and their separators go.
    meeting.duration = 0;
    meeting.language = "en";
    model->store().update(meeting);
    model->store().saveTranscript(meeting.id, {{0, 4, "A", "Only a line.", {}}}, {});
    drainChanges();
    scene.settle();
    int shownParts = 0;
    for (QQuickItem* part : scene.find("dateLine")->childItems()) shownParts += part->isVisible();
    EXPECT_EQ(shownParts, 2);  // the calendar symbol and the date
    EXPECT_FALSE(scene.find("speakerChips")->isVisible());
}

TEST_F(MeetingDetailViewTest, FailedMeetingShowsItsErrorAndNoPlayer) {
    Meeting meeting = readyMeetingWithTranscript("Broken");
    struct Case {
        std::optional<std::string> error;
        const char* description;
    };
    // The last case also tries again, which sets the processor going.
    for (const Case& c : {Case{"The audio file is damaged.", "The audio file is damaged."},
                          {"", ""},
                          {std::nullopt, "Something went wrong."}}) {
        meeting.status = ProcessingStatus::failed;
        meeting.errorMessage = c.error;
        model->store().update(meeting);
        drainChanges();
        QmlScene scene(detailScene(meeting), model.get());
        ASSERT_NE(scene.find("failedPlaceholder"), nullptr);
        EXPECT_EQ(scene.find("failedPlaceholder")->property("description").toString(), c.description);
        EXPECT_FALSE(scene.find("playerBar")->isVisible());
        EXPECT_EQ(scene.find("transcriptColumn"), nullptr);
        if (!c.error) {
            scene.saveScreenshot("meeting-detail-failed");
            scene.click(scene.find("tryAgainButton"));
            // Without an audio file the processor fails again, this time saying why.
            ASSERT_TRUE(waitFor([&] {
                const auto now = model->meeting(meeting.id);
                return now->status != ProcessingStatus::failed || now->errorMessage.has_value();
            }));
        }
    }
}

TEST_F(MeetingDetailViewTest, AReadyMeetingWithoutLinesKeepsLoading) {
    Meeting meeting = addMeeting("No lines yet", Date(meetingDate));
    meeting.progress = 1;
    model->store().update(meeting);
    drainChanges();
    QmlScene scene(detailScene(meeting), model.get());
    ASSERT_NE(scene.find("processingView"), nullptr);
    EXPECT_EQ(scene.find("processingTitle")->property("text").toString(), "Loading…");
    EXPECT_EQ(scene.find("processingSubtitle")->property("text").toString(), "100%");
    EXPECT_TRUE(scene.find("playerBar")->isVisible());
}

// The screen reads the lists again for every change to its meeting, and only for those.
TEST_F(MeetingDetailViewTest, ReloadsOnChangesToItsMeetingOnly) {
    const Meeting shown = readyMeetingWithTranscript("Shown");
    const Meeting other = readyMeetingWithTranscript("Other");
    QmlScene scene(detailScene(shown), model.get());
    auto* data = scene.window().findChild<MeetingDetailData*>("meetingDetailData");
    ASSERT_NE(data, nullptr);
    QSignalSpy reloads(data, &MeetingDetailData::dataChanged);

    model->store().renameSpeaker(other.id, "S1", "Olga");
    model->store().notify(MeetingStore::Change::library());
    drainChanges();
    EXPECT_EQ(reloads.count(), 0);

    model->store().renameSpeaker(shown.id, "S1", "Priya");
    ASSERT_TRUE(waitFor([&] { return reloads.count() == 1; }));
    scene.settle();
    bool named = false;
    for (QQuickItem* chip : scene.findAll("speakerChip")) named |= chip->property("name").toString() == "Priya";
    EXPECT_TRUE(named);
}

TEST_F(MeetingDetailViewTest, DoubleClickRenamesTheMeeting) {
    const Meeting meeting = readyMeetingWithTranscript("Old title");
    QmlScene scene(detailScene(meeting), model.get());
    QQuickItem* title = scene.find("meetingTitle");
    QQuickItem* field = scene.find("meetingTitleField");
    const auto selectAll = [&] {
        QTest::keySequence(&scene.window(), QKeySequence::SelectAll);
        scene.settle();
    };

    // Only spaces: nothing is stored, and the field closes.
    scene.doubleClick(title);
    ASSERT_TRUE(field->isVisible());
    EXPECT_EQ(field->property("text").toString(), "Old title");
    selectAll();
    scene.typeText("   ");
    scene.pressKey(Qt::Key_Return);
    EXPECT_FALSE(field->isVisible());
    EXPECT_TRUE(title->isVisible());

    // Escape closes without a rename.
    scene.doubleClick(title);
    selectAll();
    scene.typeText("Discarded");
    scene.pressKey(Qt::Key_Escape);
    EXPECT_FALSE(field->isVisible());

    scene.doubleClick(title);
    EXPECT_EQ(field->property("text").toString(), "Old title");  // the draft starts from the title again
    selectAll();
    scene.typeText("  Launch plan  ");
    scene.pressKey(Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return model->meeting(meeting.id)->title == "Launch plan"; }));
    scene.settle();
    EXPECT_EQ(title->property("text").toString(), "Launch plan");
    EXPECT_EQ(model->store().meeting(meeting.id)->title, "Launch plan");
}

TEST_F(MeetingDetailViewTest, MoreMenuFollowsStatusAndKey) {
    Meeting meeting = readyMeetingWithTranscript("Menu");
    struct Case {
        ProcessingStatus status;
        bool storedKey;
        bool transcribeAgain;
        const char* rewrite;  // empty: no item
    };
    for (const Case c : {Case{ProcessingStatus::ready, false, true, "Rewrite Summary"},
                         {ProcessingStatus::ready, true, true, "Rewrite Summary with Claude"},
                         {ProcessingStatus::queued, true, false, ""},
                         {ProcessingStatus::transcribing, false, false, ""},
                         {ProcessingStatus::failed, true, true, ""}}) {
        meeting.status = c.status;
        model->store().update(meeting);
        drainChanges();
        keys->save(c.storedKey ? std::optional<std::string>("sk-ant-test") : std::nullopt);
        const std::string name(caseName(c.status));
        // The key store is asked when the menu opens, not before.
        const int reads = keys->reads;
        QmlScene scene(detailScene(meeting), model.get());
        EXPECT_EQ(keys->reads, reads) << name;
        scene.click(scene.find("moreMenuButton"));
        EXPECT_EQ(keys->reads, reads + 1) << name;
        QQuickItem* rewrite = scene.find("rewriteSummaryItem");
        ASSERT_NE(rewrite, nullptr) << name;
        EXPECT_TRUE(scene.find("exportNoteItem")->isVisible()) << name;
        for (const char* always : {"exportNoteItem", "addToRemindersItem", "showAudioItem"})
            EXPECT_TRUE(scene.find(always)->isEnabled()) << name << " " << always;
        EXPECT_EQ(scene.find("transcribeAgainItem")->isEnabled(), c.transcribeAgain) << name;
        EXPECT_EQ(rewrite->isVisible(), *c.rewrite != '\0') << name;
        EXPECT_EQ(rewrite->property("text").toString(), c.rewrite) << name;
        if (c.status == ProcessingStatus::ready && c.storedKey) scene.saveScreenshot("meeting-detail-more-menu");
    }
}

TEST_F(MeetingDetailViewTest, MenuActionsReachTheModel) {
    const Meeting meeting = readyMeetingWithTranscript("Actions");
    QmlScene scene(detailScene(meeting), model.get());
    scene.click(scene.find("moreMenuButton"));
    scene.click(scene.find("showAudioItem"));
    ASSERT_EQ(desktop->revealed.size(), 1u);
    EXPECT_EQ(desktop->revealed[0].filename(), meeting.id.string() + ".m4a");

    scene.click(scene.find("moreMenuButton"));
    scene.click(scene.find("exportNoteItem"));
    ASSERT_EQ(desktop->saveRequests.size(), 1u);
    EXPECT_EQ(desktop->saveRequests[0].substr(0, 20), "Export Meeting Note|");
}

// Showing a meeting loads its audio, paused, unless the player holds it already.
TEST_F(MeetingDetailViewTest, AudioIsLoadedOnAppear) {
    const Meeting playing = readyMeetingWithTranscript("Playing");
    const Meeting next = readyMeetingWithTranscript("Next");
    model->open(playing.id, std::nullopt, true);
    ASSERT_TRUE(model->player()->isPlaying());
    playerLog->clear();
    {
        QmlScene scene(detailScene(playing), model.get());
        EXPECT_TRUE(playerLog->empty());
        EXPECT_TRUE(model->player()->isPlaying());
    }
    QmlScene scene(detailScene(next), model.get());
    EXPECT_EQ(*playerLog, (std::vector<std::string>{"pause", "load " + next.id.string() + ".m4a"}));
    EXPECT_EQ(model->player()->meetingID(), next.id);
    EXPECT_FALSE(model->player()->isPlaying());
}

}  // namespace
}  // namespace quorvel
