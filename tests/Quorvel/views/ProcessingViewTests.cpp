/*
 * Checks what is shown for a meeting that is still being processed. A table first runs the
 * function that turns a meeting's status and progress and the speech models' state into a
 * fraction, a title and a subtitle. The screen test then stores such a meeting, opens its detail
 * screen and changes the status, to see that the same texts and the progress bar follow the store.
 */
#include <cmath>
#include <limits>

#include <QQuickItem>

#include <gtest/gtest.h>

#include "DetailScreenFixture.hpp"
#include "Quorvel/views/ProcessingText.hpp"

namespace quorvel {
namespace {

using testing::DetailScreenTest;
using testing::QmlScene;
using State = SpeechModels::State;

TEST(ProcessingText, FractionTitleAndSubtitleFollowStatusAndModels) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // One row of inputs and the expected outcome. An empty fraction means the progress is unknown,
    // and the name is printed when a check fails.
    struct Case {
        const char* name;
        ProcessingStatus status;
        double progress;
        State speech;
        std::optional<double> fraction;
        const char* title;
        const char* subtitle;
    };
    // Percentages are cut, not rounded: 0.257 gives 25% and 0.999 gives 99%, so 100% appears only
    // when the work is done. A progress of 0 counts as unknown, except when it comes from models
    // at work, where it shows as 0%. While waiting for models, their own fraction and message
    // replace the meeting's; in the other statuses they are ignored.
    const Case cases[] = {
        {"queued", ProcessingStatus::queued, 0, State::ready(), std::nullopt, "Waiting to start",
         "Waiting for another meeting to finish"},
        {"models downloading", ProcessingStatus::waitingForModels, 0, State::working(0.4, "Downloading speech model"),
         0.4, "Downloading speech model", "40%"},
        {"models at 0 still count", ProcessingStatus::waitingForModels, 0,
         State::working(0, "Preparing models for this computer"), 0.0, "Preparing models for this computer", "0%"},
        {"models not downloaded", ProcessingStatus::waitingForModels, 0, State::notDownloaded(), std::nullopt,
         "Waiting for speech models", "Working…"},
        {"models failed", ProcessingStatus::waitingForModels, 0, State::failed("offline"), std::nullopt,
         "Waiting for speech models", "Working…"},
        {"models ready", ProcessingStatus::waitingForModels, 0.3, State::ready(), 0.3, "Waiting for speech models",
         "30%"},
        {"transcribing", ProcessingStatus::transcribing, 0.257, State::ready(), 0.257, "Transcribing", "25%"},
        {"the models' state only counts while waiting for them", ProcessingStatus::transcribing, 0.5,
         State::working(0.9, "Loading speech models"), 0.5, "Transcribing", "50%"},
        {"identifying", ProcessingStatus::identifyingSpeakers, 0.999, State::ready(), 0.999, "Identifying speakers",
         "99%"},
        {"indexing", ProcessingStatus::indexing, 0.6, State::ready(), 0.6, "Indexing for search", "60%"},
        {"summarizing", ProcessingStatus::summarizing, 0, State::ready(), std::nullopt, "Writing summary", "Working…"},
        {"negative progress", ProcessingStatus::transcribing, -0.2, State::ready(), std::nullopt, "Transcribing",
         "Working…"},
        {"not a number", ProcessingStatus::transcribing, nan, State::ready(), std::nullopt, "Transcribing", "Working…"},
        {"models not a number", ProcessingStatus::waitingForModels, 0, State::working(nan, "Downloading speech model"),
         std::nullopt, "Downloading speech model", "Working…"},
        {"ready, lines not loaded", ProcessingStatus::ready, 1, State::ready(), 1.0, "Loading…", "100%"},
    };
    for (const Case& c : cases) {
        Meeting meeting;
        meeting.status = c.status;
        meeting.progress = c.progress;
        const auto description = ProcessingText::describe(meeting, c.speech);
        // Compares the optionals as a whole, so an unknown fraction differs from 0. The rows with
        // NaN expect an empty value, as NaN would not even equal itself.
        EXPECT_EQ(description.fraction, c.fraction) << c.name;
        EXPECT_EQ(description.title, QString::fromUtf8(c.title)) << c.name;
        EXPECT_EQ(description.subtitle, QString::fromUtf8(c.subtitle)) << c.name;
    }
}

class ProcessingViewTest : public DetailScreenTest {};

TEST_F(ProcessingViewTest, ShowsTheMeetingsProgressAsItMovesOn) {
    Meeting meeting = addMeeting("Transcribing", Date(meetingDate));
    meeting.status = ProcessingStatus::transcribing;
    meeting.progress = 0.257;
    // The stored meeting has to carry its status before the scene is built, since the detail
    // screen looks it up in the app model.
    model->store().update(meeting);
    drainChanges();
    QmlScene scene(detailScene(meeting, 800, 420), model.get());
    ASSERT_NE(scene.find("processingView"), nullptr);
    QQuickItem* progress = scene.find("processingProgress");
    EXPECT_FALSE(progress->property("indeterminate").toBool());
    EXPECT_DOUBLE_EQ(progress->property("value").toDouble(), 0.257);
    EXPECT_EQ(scene.find("processingSubtitle")->property("text").toString(), "25%");
    // The bar stays at 360 or less although the window is 800 wide.
    EXPECT_LE(progress->width(), 360);
    scene.saveScreenshot("processing-view");

    // The view follows the meeting as processing moves on.
    model->store().updateStatus(meeting.id, ProcessingStatus::queued, 0, std::nullopt);
    drainChanges();
    scene.settle();
    // Reads the item found before the change, so the view must update its bar in place; a rebuilt
    // one would leave this pointer dangling.
    EXPECT_TRUE(progress->property("indeterminate").toBool());
    EXPECT_EQ(scene.find("processingTitle")->property("text").toString(), "Waiting to start");
    EXPECT_EQ(scene.find("processingSubtitle")->property("text").toString(), "Waiting for another meeting to finish");
}

}  // namespace
}  // namespace quorvel
