/*
 * Drives the settings panes with clicks and Tab in a QML scene, then checks what is shown against
 * what the app model, the stored settings and the file system hold. Most tests open one tab
 * through the fixture and look items up by object name, while two plain tests run tables of cases
 * on a path function and on a lone status row. Tests about a failed download wait for the failed
 * state before they read its texts. Item pointers belong to the scene they were found in, so a
 * test looks them up again after opening another tab.
 */
#include <chrono>
#include <filesystem>
#include <fstream>

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "Quorvel/views/GeneralSettingsModel.hpp"
#include "Quorvel/views/SpeechSettingsModel.hpp"
#include "SettingsFixture.hpp"

namespace quorvel {
namespace {

using testing::QmlScene;
using testing::SettingsViewTest;

// An item without a text property gives an invalid variant, which reads as an empty string. The
// item itself must not be null.
QString text(const QQuickItem* item) { return item->property("text").toString(); }

// The home folder counts as whole path components at the start: /home/ab is not inside /home/a,
// and a second /home/a later in the path stays as it is. A trailing slash on the home changes
// nothing, and a home of / or an empty one leaves /x alone.
TEST(SettingsLocation, OnlyALeadingHomeFolderBecomesATilde) {
    struct Case {
        const char* path;
        const char* home;
        const char* shown;
    };
    // The first entry spells out Case because it fixes the element type of the list; the bare
    // braces after it convert to that type.
    for (const Case c : {Case{"/home/a", "/home/a", "~"},
                         {"/home/a/x", "/home/a", "~/x"},
                         {"/home/ab", "/home/a", "/home/ab"},
                         {"/home/ab/x", "/home/a", "/home/ab/x"},
                         {"/home/a/x", "/home/a/", "~/x"},
                         {"/srv/home/a/x", "/home/a", "/srv/home/a/x"},
                         {"/home/a/x/home/a", "/home/a", "~/x/home/a"},
                         {"/tmp/QuorvelTests-1", "/home/a", "/tmp/QuorvelTests-1"},
                         {"/x", "/", "/x"},
                         {"/x", "", "/x"}}) {
        EXPECT_EQ(GeneralSettingsModel::abbreviatedPath(c.path, c.home), QString(c.shown)) << c.path << " " << c.home;
    }
}

// The expected width is 560 + 2 * 20 = 600 on the first tab. The height isn't a fixed number, so
// it is compared before and after a change of tab.
TEST_F(SettingsViewTest, TheWindowIs560WideAndFollowsThePaneHeight) {
    QmlScene& shown = open(general);
    QQuickItem* view = shown.find("settingsView");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->implicitWidth(), 560 + 2 * 20);
    // Kept as a copy, because the view's own value changes with the click below.
    const double generalHeight = view->implicitHeight();
    shown.click(shown.find("privacyTab"));
    EXPECT_EQ(view->property("currentIndex").toInt(), privacy);
    EXPECT_NE(view->implicitHeight(), generalHeight);
    // The view must report the new pane's own implicit height, which ties the changed window
    // height to the pane now shown.
    const double paneHeight = shown.find("privacyPane")->implicitHeight();
    EXPECT_DOUBLE_EQ(view->property("paneHeight").toDouble(), paneHeight);
}

TEST_F(SettingsViewTest, TheSystemAudioSwitchOnlyStoresTheSetting) {
    QmlScene& shown = open(general);
    ASSERT_TRUE(model->settings()->recordSystemAudio());
    // The named item wraps the switch, and the part that takes the click is reached through its
    // control property.
    shown.click(shown.find("systemAudioSwitch")->property("control").value<QQuickItem*>());
    EXPECT_FALSE(model->settings()->recordSystemAudio());
    // A second AppSettings on the same defaults reads the value back, so the answer can't come
    // from the first object's own state.
    EXPECT_FALSE(AppSettings(model->settings()->defaults()).recordSystemAudio());
    shown.click(shown.find("systemAudioSwitch")->property("control").value<QQuickItem*>());
    EXPECT_TRUE(model->settings()->recordSystemAudio());
}

// Four clicks take the switch off, on without a drive folder, off again, and on with the folder in
// place. The setting and the watcher's status are checked apart, because the setting can be on
// while nothing is being watched.
TEST_F(SettingsViewTest, TheInboxSwitchStartsAndStopsTheWatcher) {
    QmlScene& shown = open(general);
    auto* toggle = shown.find("inboxSwitch")->property("control").value<QQuickItem*>();
    auto* showInbox = shown.find("showInboxButton");
    // Import is on from the start, so the first click turns it off.
    ASSERT_TRUE(model->settings()->importFromICloud());
    EXPECT_TRUE(toggle->property("checked").toBool());

    shown.click(toggle);
    EXPECT_FALSE(model->settings()->importFromICloud());
    EXPECT_FALSE(toggle->property("checked").toBool());
    EXPECT_EQ(model->inbox()->statusCase(), ICloudInboxWatcher::StatusCase::off);
    // An off watcher leaves the button usable; it is the unavailable status further down that
    // disables it.
    EXPECT_TRUE(showInbox->isEnabled());

    // Without iCloud Drive the switch stays on and the folder cannot be shown.
    shown.click(toggle);
    EXPECT_TRUE(model->settings()->importFromICloud());
    EXPECT_TRUE(toggle->property("checked").toBool());
    EXPECT_EQ(model->inbox()->statusCase(), ICloudInboxWatcher::StatusCase::iCloudDriveUnavailable);
    EXPECT_FALSE(showInbox->isEnabled());

    // The folder appears while the switch is still on. The next click turns the watcher off and
    // the one after starts it again, this time with a folder to find.
    std::filesystem::create_directories(model->inbox()->iCloudDriveFolder());
    shown.click(toggle);
    EXPECT_EQ(model->inbox()->statusCase(), ICloudInboxWatcher::StatusCase::off);
    EXPECT_FALSE(model->inbox()->isRunning());
    shown.click(toggle);
    EXPECT_TRUE(model->inbox()->isRunning());
    EXPECT_TRUE(showInbox->isEnabled());
    EXPECT_TRUE(AppSettings(model->settings()->defaults()).importFromICloud());
}

// The inbox is made only inside an iCloud Drive folder that is already there.
TEST_F(SettingsViewTest, ShowFolderMakesOnlyTheInboxInsideICloudDrive) {
    // The last flag is the expected outcome: whether the inbox folder exists afterwards and has
    // been opened.
    struct Case {
        const char* name;
        bool iCloudDrive;
        bool inbox;
        bool shown;
    };
    for (const Case c : {Case{"no iCloud Drive", false, false, false},
                         {"iCloud Drive without the inbox", true, false, true},
                         {"the inbox already there", true, true, true}}) {
        SCOPED_TRACE(c.name);
        // The old model goes before its home folder is deleted. Each case then begins with no home
        // folder left over, no recorded openings and a new model.
        model.reset();
        std::filesystem::remove_all(root.path() / "home");
        desktop->opened.clear();
        make();
        // Taken after make(), since the reference points into the model just built.
        const ICloudInboxWatcher& inbox = *model->inbox();
        if (c.iCloudDrive) std::filesystem::create_directories(inbox.iCloudDriveFolder());
        if (c.inbox) std::filesystem::create_directories(inbox.inboxFolder());

        // Inside the loop this local hides the fixture's tab of the same name.
        GeneralSettingsModel general;
        general.setApp(model.get());
        ASSERT_TRUE(general.canShowInbox());  // the watcher is off
        general.showInbox();

        EXPECT_EQ(std::filesystem::exists(inbox.inboxFolder()), c.shown);
        // Looks at the top of the tree as well: without a drive folder, showInbox() must not leave
        // even an empty Library behind.
        EXPECT_EQ(std::filesystem::exists(root.path() / "home" / "Library"), c.iCloudDrive);
        // Both branches need one type, so the empty list spells it out.
        EXPECT_EQ(desktop->opened, c.shown ? std::vector{inbox.inboxFolder()} : std::vector<std::filesystem::path>{});
    }
}

// The row must give the path exactly as library() does, with no tilde, and the button must open
// that one folder.
TEST_F(SettingsViewTest, TheLibraryRowShowsTheTemporaryFolderInFull) {
    QmlScene& shown = open(general);
    QQuickItem* location = shown.find("locationRow")->property("valueItem").value<QQuickItem*>();
    EXPECT_EQ(text(location), QString::fromStdString(library().string()));
    EXPECT_TRUE(shown.visibleTexts().contains("iCloud Drive \u203a Quorvel"));
    shown.click(shown.find("showLibraryButton"));
    EXPECT_EQ(desktop->opened, std::vector{library()});
}

// Switches and radio buttons reached with Tab show the focus ring; one clicked doesn't.
TEST_F(SettingsViewTest, SwitchesAndChoicesShowTheFocusRing) {
    struct Case {
        Tab tab;
        const char* control;
        const char* screenshot;
    };
    for (const Case c : {Case{general, "systemAudioSwitch", "settings-general-switch-focus"},
                         {speech, "speechChoiceAccurate", "settings-speech-choice-focus"}}) {
        // Both ways of giving focus start from a newly opened scene, so the focus left by the
        // click can't carry over into the Tab run.
        for (const bool byTab : {false, true}) {
            QmlScene& shown = open(c.tab);
            QQuickItem* control = shown.find(c.control);
            ASSERT_NE(control, nullptr) << c.control;
            // Where the named item wraps its control, the inner one takes the focus. An item
            // without that property converts to null here and is used itself.
            if (QQuickItem* inside = control->property("control").value<QQuickItem*>()) control = inside;
            if (byTab) {
                ASSERT_TRUE(shown.tabTo(control)) << c.control;
                shown.saveScreenshot(c.screenshot);
            } else {
                shown.click(control);
                // The click does give focus, so the missing ring checked below depends on how the
                // focus arrived and not on its absence.
                ASSERT_TRUE(control->hasActiveFocus()) << c.control;
            }
            EXPECT_EQ(shown.showsFocusRing(control), byTab) << c.control;
        }
    }
}

// A pick moves the setting and both check marks together. Picking the model that is already chosen
// must not start another preparation, even after a failed one.
TEST_F(SettingsViewTest, PickingAModelSwitchesTheChoiceOnce) {
    QmlScene& shown = open(speech);
    auto* accurate = shown.find("speechChoiceAccurate");
    auto* compact = shown.find("speechChoiceCompact");
    ASSERT_NE(compact, nullptr);
    EXPECT_TRUE(accurate->property("checked").toBool());
    EXPECT_FALSE(compact->property("checked").toBool());

    shown.click(compact);
    EXPECT_EQ(model->settings()->speechModel(), SpeechModelChoice::compact);
    EXPECT_TRUE(compact->property("checked").toBool());
    EXPECT_FALSE(accurate->property("checked").toBool());
    // The new model prepares at once; here its download fails for want of a network.
    ASSERT_TRUE(waitFor([&] { return model->speech()->state().kind == SpeechModels::State::Case::failed; }));

    // The spy is attached once the first preparation has failed, so a change it counts comes from
    // the second click.
    QSignalSpy changes(model->speech(), &SpeechModels::stateChanged);
    shown.click(compact);
    // Nothing can be awaited when no change is expected, so the event loop runs for 100 ms to let
    // a late one arrive.
    QTest::qWait(100);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_TRUE(compact->property("checked").toBool());
}

// The card drawn behind an item: the nearest outlined rectangle it sits in.
QQuickItem* cardOf(QQuickItem* item) {
    // The walk starts at the parent, so an item's own outline isn't taken for its card. A null
    // item goes straight to the null result.
    for (QQuickItem* up = item ? item->parentItem() : nullptr; up != nullptr; up = up->parentItem()) {
        // Items without a border property give null here and are passed over on the way up.
        const QObject* border = up->property("border").value<QObject*>();
        if (border != nullptr && border->property("width").toDouble() > 0) return up;
    }
    return nullptr;
}

// When a newly chosen model fails to download, the longer status and its Try Again button stay inside
// their card, clear of the outline.
TEST_F(SettingsViewTest, TheStatusRowStaysInsideItsCardAfterAChoice) {
    QmlScene& shown = open(speech);
    shown.click(shown.find("speechChoiceCompact"));
    ASSERT_TRUE(waitFor([&] { return model->speech()->state().kind == SpeechModels::State::Case::failed; }));
    // The wait ends on the model's state; the scene then gets time to lay out the new text before
    // positions are read.
    shown.settle();
    shown.saveScreenshot("settings-speech-compact-failed");
    for (const char* name : {"prepareModelsButton", "speechStatusText"}) {
        QQuickItem* item = shown.find(name);
        ASSERT_NE(item, nullptr) << name;
        ASSERT_TRUE(item->isVisible()) << name;
        QQuickItem* card = cardOf(item);
        ASSERT_NE(card, nullptr) << name;
        // Drawing the area in by 4 on each side keeps items off the outline too. A card of 300 by
        // 100 leaves x from 4 to 296 and y from 4 to 96.
        const QRectF inner = QRectF(0, 0, card->width(), card->height()).adjusted(4, 4, -4, -4);
        // An item's x and y are relative to its direct parent, which may lie several levels below
        // the card, so its rectangle is mapped into the card's coordinates.
        const QRectF placed = item->mapRectToItem(card, QRectF(0, 0, item->width(), item->height()));
        EXPECT_TRUE(inner.contains(placed))
            << name << " at " << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height()
            << " in " << card->width() << "x" << card->height();
    }
}

// "Try Again" shows the attempt: the status row works for a moment, then the failure is back.
TEST_F(SettingsViewTest, TryAgainShowsTheAttemptBeforeTheFailureComesBack) {
    QmlScene& shown = open(speech);
    // The button reads Try Again after a failure, so a first failed attempt comes before the one
    // being tested.
    model->speech()->prepareInBackground();
    ASSERT_TRUE(waitFor([&] { return model->speech()->state().kind == SpeechModels::State::Case::failed; }));
    shown.settle();
    ASSERT_EQ(text(shown.find("prepareModelsButton")), "Try Again");

    // The working state is over by the time the wait below returns, so its text is collected while
    // the state changes arrive.
    std::vector<QString> working;
    QObject::connect(model->speech(), &SpeechModels::stateChanged, [&] {
        // Checks the item as well as the state, so an attempt that the pane doesn't show isn't
        // counted.
        if (model->speech()->stateName() == "working" && shown.find("speechWorkingText")->isVisible())
            working.push_back(text(shown.find("speechWorkingText")));
    });
    const auto clicked = std::chrono::steady_clock::now();
    shown.click(shown.find("prepareModelsButton"));
    ASSERT_TRUE(waitFor([&] { return !model->speech()->isPreparing(); }));

    // A failed attempt has to last at least the model's minimum; 10 ms of slack lets one that ends
    // slightly early pass.
    EXPECT_GE(std::chrono::steady_clock::now() - clicked,
              SpeechModels::shortestFailedAttempt - std::chrono::milliseconds(10));
    // Stops the test when nothing was collected, because front() needs an element.
    ASSERT_FALSE(working.empty());
    EXPECT_EQ(working.front(), "Downloading speech model");
    shown.settle();
    EXPECT_EQ(text(shown.find("speechStatusText")),
              "Couldn't download the speech model. Check your internet connection and try again.");
}

// Each state is given to a bare row in its own window, with no app model behind it, so progress
// and text come straight from the table.
TEST(SpeechStatusRow, EachStateShowsItsRow) {
    // An empty button means that the button must be hidden, while an empty shownText means that no
    // text is looked for.
    struct Case {
        const char* state;
        double progress;
        const char* text;
        bool progressShown;
        const char* shownText;
        const char* button;
    };
    for (const Case c :
         {Case{"working", 0.92, "Preparing models for this computer", true, "Preparing models for this computer", ""},
          {"failed", 0, "Couldn't download the speech model.", false, "Couldn't download the speech model.",
           "Try Again"},
          {"ready", 0, "", false, "Ready", ""},
          {"notDownloaded", 0, "", false, "", "Download Now"}}) {
        SCOPED_TRACE(c.state);
        // The values are spliced in as QML literals, so a quote or backslash in a table text would
        // break the source. The window counts the row's requests, which gives the click a result
        // to check.
        QmlScene scene(
            "import QtQuick\nimport Quorvel\nWindow { id: window; width: 400; height: 120\n"
            "  property int requests: 0\n"
            "  SpeechStatusRow { objectName: \"row\"; width: 380; stateName: \"" +
            QByteArray(c.state) + "\"; progress: " + QByteArray::number(c.progress) + "; text: \"" +
            QByteArray(c.text) + "\"; onPrepareRequested: window.requests++ }\n}\n");
        auto* progress = scene.find("speechProgress");
        EXPECT_EQ(progress->isVisible(), c.progressShown);
        // Only the working case shows the bar, which is why the expected position is the fixed
        // 0.92.
        if (c.progressShown) {
            EXPECT_DOUBLE_EQ(progress->property("position").toDouble(), 0.92);
        }
        // Taken before the click, so the checks at the end judge the row as it first appeared.
        const QStringList texts = scene.visibleTexts();
        if (*c.shownText != 0) {
            EXPECT_TRUE(texts.contains(c.shownText)) << texts.join('|').toStdString();
        }
        auto* button = scene.find("prepareModelsButton");
        EXPECT_EQ(button->isVisible(), *c.button != 0);
        if (*c.button != 0) {
            EXPECT_EQ(text(button), QString(c.button));
            scene.click(button);
            EXPECT_EQ(scene.window().property("requests").toInt(), 1);
        }
        scene.saveScreenshot(QStringLiteral("settings-speech-status-") + c.state);
        // The bar alone carries the progress. The list matches whole texts, so these lines rule
        // out a label that is exactly the fraction or the percentage.
        EXPECT_FALSE(texts.contains("0.92"));
        EXPECT_FALSE(texts.contains("92 %"));
    }
}

TEST_F(SettingsViewTest, DeletingModelsAsksFirst) {
    QmlScene& shown = open(speech);
    const auto downloaded = model->speech()->modelsFolder() / "models" / "weights.bin";
    std::filesystem::create_directories(downloaded.parent_path());
    // The temporary stream closes at the end of the statement, so the file is written before the
    // dialog opens.
    std::ofstream(downloaded) << "weights";
    // A Qt Quick popup is a QObject but not an item, so it is looked up from the window instead of
    // with find().
    auto* dialog = shown.window().findChild<QObject*>("deleteModelsDialog");
    ASSERT_NE(dialog, nullptr);

    shown.click(shown.find("deleteModelsButton"));
    // A popup reports opened once its enter transition is over, so the next click meets a dialog
    // at rest.
    ASSERT_TRUE(waitFor([&] { return dialog->property("opened").toBool(); }));
    EXPECT_TRUE(shown.visibleTexts().contains("They download again the next time you transcribe a meeting."));
    shown.saveScreenshot("settings-speech-delete-confirmation");
    shown.click(shown.find("cancelDeleteModelsButton"));
    ASSERT_TRUE(waitFor([&] { return !dialog->property("visible").toBool(); }));
    // Gives a deletion that should not happen 50 ms to show itself before the file is checked.
    QTest::qWait(50);
    EXPECT_TRUE(std::filesystem::exists(downloaded));

    shown.click(shown.find("deleteModelsButton"));
    ASSERT_TRUE(waitFor([&] { return dialog->property("opened").toBool(); }));
    shown.click(shown.find("confirmDeleteModelsButton"));
    // The removal need not be finished when the click returns, so the file is polled.
    ASSERT_TRUE(waitFor([&] { return !std::filesystem::exists(downloaded); }));
    EXPECT_FALSE(dialog->property("visible").toBool());
    EXPECT_EQ(model->speech()->state().kind, SpeechModels::State::Case::notDownloaded);
    shown.settle();
    EXPECT_EQ(text(shown.find("prepareModelsButton")), "Download Now");
}

// Each sentence has to appear as one whole visible text, so a reworded or split line in the pane
// fails here.
TEST_F(SettingsViewTest, ThePrivacyPaneSaysWhatStaysAndWhatCanLeave) {
    open(privacy);
    for (const char* expected :
         {"What stays on this computer", "Audio recordings and imported files",
          "Transcripts, speakers and voice fingerprints", "Search index and embeddings",
          "On-device summaries, decisions and action items", "What can leave it \u2014 only if you choose",
          "Transcript text, sent to Anthropic when you add a Claude API key",
          "Recordings from the iPhone app, carried by your own iCloud Drive", "Action items you add to Reminders",
          "Quorvel has no account, no analytics and no servers of its own."}) {
        EXPECT_TRUE(scene->visibleTexts().contains(expected)) << expected;
    }
    scene->saveScreenshot("settings-privacy");
}

// On every pane each text reads against what is behind it, the selected tab's name and the Summaries pane's
// link to the key page included.
TEST_F(SettingsViewTest, EveryPaneTextStandsOutFromWhatIsBehindIt) {
    for (const Tab tab : {general, speech, summaries, voices, privacy}) {
        SCOPED_TRACE(static_cast<int>(tab));
        QmlScene& shown = open(tab);
        if (tab == summaries) {
            // A missing link would leave nothing to measure and the contrast check would still
            // pass, so its presence is asserted first.
            ASSERT_NE(shown.findText("Get a key"), nullptr);
        }
        const QStringList low = shown.lowContrastTexts();
        EXPECT_TRUE(low.isEmpty()) << low.join(" | ").toStdString();
    }
}

// Saves pictures and checks nothing itself. The second open() destroys the first scene, so the
// general pane is saved before it.
TEST_F(SettingsViewTest, ScreenshotsOfTheGeneralAndSpeechPanes) {
    open(general).saveScreenshot("settings-general");
    open(speech).saveScreenshot("settings-speech");
}

}  // namespace
}  // namespace quorvel
