/*
 * Checks the welcome sheet's percentage and caption texts as plain functions, then the whole view
 * in a QML scene bound to an app model. The view tests click a button or press Return, wait for
 * the speech models or the meeting list to reach a state, and look items up by object name. The
 * working state of a download can pass quickly, so it is captured inside stateChanged handlers
 * instead of being looked for afterwards. Closing the sheet is also confirmed in the defaults file
 * on disk.
 */
#include <chrono>
#include <cmath>
#include <limits>

#include <QQuickItem>

#include <gtest/gtest.h>

#include "../app/AppModelFixture.hpp"
#include "../speech/SpeechFakes.hpp"
#include "QmlScene.hpp"
#include "Quorvel/app/UserDefaults.hpp"
#include "Quorvel/selftest-backends/ScriptedSpeech.hpp"
#include "Quorvel/views/WelcomeModel.hpp"

namespace quorvel {
namespace {

using testing::QmlScene;

constexpr const char* scene = R"(
    import QtQuick
    import Quorvel
    Window {
        width: 560; height: 720; color: Theme.windowBackground
        WelcomeView { width: parent.width }
    }
)";

// A missing item counts as not shown, so a false result doesn't tell a hidden item from a name
// that matches nothing.
bool shows(const QmlScene& view, const char* objectName) {
    const QQuickItem* item = view.find(objectName);
    return item && item->isVisible();
}

TEST(WelcomeModelTexts, PercentagesAreTruncatedAndStayWithinBounds) {
    struct Case {
        double progress;
        const char* text;
    };
    // Truncation turns 0.999 into 99%, so 100% doesn't appear before the end. Values outside 0 to
    // 1 are clamped, as 1.7 and -0.3 show. NaN needs its own handling because it has no defined
    // conversion to an integer.
    for (const Case c : {Case{0.5, "50%"},
                         {0.999, "99%"},
                         {0, "0%"},
                         {1, "100%"},
                         {1.7, "100%"},
                         {-0.3, "0%"},
                         {std::numeric_limits<double>::quiet_NaN(), "0%"}}) {
        EXPECT_EQ(WelcomeModel::percentText(c.progress).toStdString(), c.text) << c.progress;
    }
}

TEST(WelcomeModelTexts, TheCaptionNamesTheChosenModelsDownloadSize) {
    EXPECT_EQ(WelcomeModel::caption(SpeechModelChoice::compact).toStdString(),
              "One-time download (about 290 MB download). You can start using the app now.");
    EXPECT_EQ(WelcomeModel::caption(SpeechModelChoice::accurate).toStdString(),
              "One-time download (about 1.6 GB download). You can start using the app now.");
    // The size is the second part of a text split at the middle dots: "b" out of four parts, and
    // empty when there is no dot at all.
    EXPECT_EQ(WelcomeModel::downloadSize("Whisper Base").toStdString(), "");
    EXPECT_EQ(WelcomeModel::downloadSize("a · b · c · d").toStdString(), "b");
}

class WelcomeViewTest : public testing::AppModelTest {
protected:
    bool hasSeenWelcomeOnDisk() const {
        // Pending writes must finish before the file is read. A fresh UserDefaults then loads the
        // file itself, so the answer doesn't come from the model's own settings object.
        model->settings()->defaults()->waitForWrites();
        return UserDefaults(root.path() / "defaults.json").boolean(AppSettings::hasSeenWelcomeKey);
    }
};

TEST_F(WelcomeViewTest, TheModelsBlockFollowsTheDownloadUntilTheModelsAreReady) {
    testing::FakeHub hub;
    testing::hostFixtureModels(hub);
    // The new local hides the method of the same name even within its own initializer, so the call
    // needs this->.
    auto services = this->services();
    // The scripted models, fetched from the fake hub as real ones are, so that the block shows the download.
    auto speech = ScriptedSpeech::backends(
        std::make_shared<const SampleDialogue>(SampleDialogue::fromFile(SampleDialogue::builtInFile)));
    speech.needsModelFiles = true;
    speech.hubBaseUrl = hub.server.baseUrl();
    services.speech = std::move(speech);
    make(std::move(services));
    // This choice leads to the 290 MB caption expected below. The failed download test leaves the
    // setting alone and gets the 1.6 GB one.
    model->settings()->setSpeechModel(SpeechModelChoice::compact);
    QmlScene view(scene, model.get());

    // Nothing downloaded: only the button, no caption.
    EXPECT_TRUE(shows(view, "welcomeDownloadButton"));
    EXPECT_FALSE(shows(view, "welcomeModelCaption"));
    EXPECT_FALSE(shows(view, "welcomeModelFailure"));
    view.saveScreenshot("welcome-not-downloaded");

    // The download is quick here: the working state is looked at, once, as it reports progress.
    struct Working {
        // Copies taken during the download, compared once it is over and the items have changed.
        // The expected texts are read in the same handler call as the shown ones, so both sides
        // belong to the same progress value.
        bool downloadButton, caption;
        std::string captionText, step, percent, expectedStep, expectedPercent;
    };
    std::optional<Working> working;
    QObject::connect(model->speech(), &SpeechModels::stateChanged, [&] {
        SpeechModels& speech = *model->speech();
        // Keeps the first working report that has reached 5%: a report at 0.04 is passed over, one
        // at 0.06 is taken, and later ones are ignored because working is then set.
        if (working || speech.stateName() != "working" || speech.progress() < 0.05) return;
        working = Working{shows(view, "welcomeDownloadButton"),
                          shows(view, "welcomeModelCaption"),
                          view.find("welcomeModelCaption")->property("text").toString().toStdString(),
                          view.find("welcomeModelStep")->property("text").toString().toStdString(),
                          view.find("welcomeModelPercent")->property("text").toString().toStdString(),
                          speech.text().toStdString(),
                          WelcomeModel::percentText(speech.progress()).toStdString()};
        view.saveScreenshot("welcome-downloading");
    });
    view.click(view.find("welcomeDownloadButton"));
    // Waiting for the end of "working" rather than for "ready" lets a failed download stop the
    // wait and print its message on the next line. The click must already have started the
    // download, or the wait would end at once.
    ASSERT_TRUE(testing::settle([&] { return model->speech()->stateName() != "working"; }));
    ASSERT_EQ(model->speech()->stateName().toStdString(), "ready") << model->speech()->text().toStdString();
    ASSERT_TRUE(working.has_value());
    EXPECT_FALSE(working->downloadButton);
    EXPECT_TRUE(working->caption);
    EXPECT_EQ(working->captionText, "One-time download (about 290 MB download). You can start using the app now.");
    EXPECT_EQ(working->step, working->expectedStep);
    EXPECT_EQ(working->percent, working->expectedPercent);
    // The model is ready at this point, but the view may still need to catch up before its visible
    // items are read.
    view.settle();
    EXPECT_TRUE(shows(view, "welcomeModelsReady"));
    EXPECT_FALSE(shows(view, "welcomeModelCaption"));
    view.saveScreenshot("welcome-ready");
}

TEST_F(WelcomeViewTest, AFailedDownloadShowsItsMessageAndTryAgainWorksAgain) {
    // With the fixture's default services the download ends in "failed", which this test depends
    // on.
    make();
    QmlScene view(scene, model.get());
    view.click(view.find("welcomeDownloadButton"));
    ASSERT_TRUE(waitFor([&] { return model->speech()->stateName() == "failed"; }));
    view.settle();
    EXPECT_TRUE(shows(view, "welcomeModelFailure"));
    EXPECT_TRUE(shows(view, "welcomeTryAgainButton"));
    EXPECT_FALSE(shows(view, "welcomeModelCaption"));
    view.saveScreenshot("welcome-failed");

    // The working state may be brief here: what the block shows is taken as the state changes.
    std::vector<std::string> captions;
    QObject::connect(model->speech(), &SpeechModels::stateChanged, [&] {
        // Each working change with a visible caption adds an entry, so the first entry shows the
        // block early in the new attempt.
        if (model->speech()->stateName() == "working" && shows(view, "welcomeModelCaption"))
            captions.push_back(view.find("welcomeModelCaption")->property("text").toString().toStdString());
    });
    // Taken before the click so that the measured time covers the whole attempt; the check below
    // allows 10 ms of slack.
    const auto clicked = std::chrono::steady_clock::now();
    view.click(view.find("welcomeTryAgainButton"));
    // The state is "failed" from the first attempt already, so that alone would prove nothing. A
    // recorded caption shows that a second attempt has run in between.
    ASSERT_TRUE(waitFor([&] { return !captions.empty() && model->speech()->stateName() == "failed"; }));
    EXPECT_EQ(captions.front(), "One-time download (about 1.6 GB download). You can start using the app now.");
    // The attempt stays in view for a moment before its failure comes back.
    EXPECT_GE(std::chrono::steady_clock::now() - clicked,
              SpeechModels::shortestFailedAttempt - std::chrono::milliseconds(10));
}

TEST_F(WelcomeViewTest, EitherButtonClosesTheSheetForGood) {
    make();
    model->setShowWelcome(true);
    {
        // The inner block ends this scene before make() is called again, so no view stays bound to
        // the earlier model.
        QmlScene view(scene, model.get());
        // Without a sample only "Get Started" is offered, and Return chooses it.
        EXPECT_FALSE(shows(view, "welcomeSampleButton"));
        EXPECT_TRUE(shows(view, "getStartedButton"));
        view.pressKey(Qt::Key_Return);
        EXPECT_TRUE(model->settings()->hasSeenWelcome());
        EXPECT_FALSE(model->showWelcome());
        EXPECT_TRUE(hasSeenWelcomeOnDisk());
    }

    // Return has just saved the flag as true. Left in place, the file would satisfy the later
    // check on disk even if the sample button saved nothing.
    std::filesystem::remove(root.path() / "defaults.json");
    auto services = this->services();
    // Supplying a sample path is what makes the second button appear.
    services.bundledSample = [] { return std::filesystem::path(QUORVEL_FIXTURES) / "SampleMeeting.m4a"; };
    make(std::move(services));
    model->setShowWelcome(true);
    QmlScene view(scene, model.get());
    ASSERT_TRUE(shows(view, "welcomeSampleButton"));
    view.click(view.find("welcomeSampleButton"));
    EXPECT_TRUE(hasSeenWelcomeOnDisk());
    EXPECT_FALSE(model->showWelcome());
    // The sheet is expected to be closed right after the click, whereas the meeting may arrive
    // later and has to be waited for.
    ASSERT_TRUE(waitFor([&] { return !model->meetings().empty(); }));
    EXPECT_EQ(model->meetings().front().source, MeetingSource::sample);
    EXPECT_EQ(model->selectedMeetingID(), model->meetings().front().id);
}

}  // namespace
}  // namespace quorvel
