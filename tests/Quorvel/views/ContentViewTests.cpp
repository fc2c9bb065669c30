#include <algorithm>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QPointer>
#include <QProcess>
#include <QQuickItem>
#include <QUrl>

#include <gtest/gtest.h>

#include "../app/AppModelFixture.hpp"
#include "DetailScreenFixture.hpp"
#include "QmlScene.hpp"
#include "Quorvel/views/ContentModel.hpp"
#include "Quorvel/views/DetailPlaceholderModel.hpp"
#include "support/MediaSamples.hpp"
#include "support/PrivateSoundServer.hpp"
#include "support/TestServices.hpp"

namespace quorvel {
namespace {

using testing::QmlScene;

constexpr const char* windowScene = R"(
import QtQuick
import Quorvel
Window {
    width: 1320; height: 840
    ContentView { anchors.fill: parent }
})";

bool shows(QQuickItem* item) { return item != nullptr && item->isVisible(); }
QString text(QQuickItem* item) { return item ? item->property("text").toString() : QString(); }

// Whether the focus is on a control of the main window a keyboard user can go on from, outside every popup:
// a Tab stop, or the row of one (a list hands the focus to its current row).
::testing::AssertionResult onAShownControlOfTheWindow(QmlScene& scene) {
    QQuickItem* focused = scene.focused();
    if (focused == nullptr) return ::testing::AssertionFailure() << "nothing has the focus";
    QQuickItem* stop = focused;
    while (stop != nullptr && !stop->property("activeFocusOnTab").toBool()) stop = stop->parentItem();
    if (stop == nullptr || !focused->isVisible() || !stop->isVisible()) {
        auto failure = ::testing::AssertionFailure() << focused->metaObject()->className() << " has the focus, in";
        for (QQuickItem* above = focused->parentItem(); above != nullptr; above = above->parentItem())
            failure << " " << above->metaObject()->className() << "/" << above->objectName().toStdString();
        return failure;
    }
    const char* type = stop->metaObject()->className();
    for (const char* popup : {"alertHost", "welcomeHost"}) {
        auto* host = scene.window().findChild<QObject*>(popup);
        auto* content = host ? host->property("contentItem").value<QQuickItem*>() : nullptr;
        if (content && content->parentItem() && content->parentItem()->isAncestorOf(focused))
            return ::testing::AssertionFailure() << type << " in " << popup << " has the focus";
    }
    return ::testing::AssertionSuccess() << type;
}

QMimeData* urls(const QList<QUrl>& list) {
    auto* data = new QMimeData;
    data->setUrls(list);
    return data;
}

class FixedMicrophone final : public MicrophonePermission {
public:
    explicit FixedMicrophone(Status status) : status_(status) {}
    Status status() const override { return status_; }
    bool request() override { return status_ == Status::authorized; }

private:
    Status status_;
};

class ContentViewTest : public testing::AppModelTest {
protected:
    ContentViewTest() { make(); }

    QQuickItem* column(QmlScene& scene, const char* name) const {
        QQuickItem* loader = scene.find(name);
        return loader ? loader->property("item").value<QQuickItem*>() : nullptr;
    }
    static QString typeOf(QQuickItem* item) {
        return item ? QString::fromUtf8(item->metaObject()->className()).section(u'_', 0, 0) : QString();
    }
    void select(const Meeting& meeting) { model->setSelectedMeetingID(meeting.id); }
    std::filesystem::path file(const std::string& name) const { return root.path() / "files" / name; }
    // A model that records the microphone alone from the given sound server.
    void makeRecordingOn(const testing::PrivateSoundServer& server) {
        auto services = this->services();
        services.microphone = std::make_shared<FixedMicrophone>(MicrophonePermission::Status::authorized);
        services.recording = platform::AudioCaptureSession::Options{server.address(), {}};
        make(std::move(services));
        model->settings()->setRecordSystemAudio(false);
    }
    // Starts a recording with the empty library's Record button and lets it run a while.
    void startRecordingFrom(QmlScene& scene, int milliseconds) {
        scene.click(scene.find("emptyLibraryRecordButton"));
        ASSERT_TRUE(waitFor([&] { return model->recorder()->state() == RecordingController::State::recording; }))
            << model->alertMessage().toStdString();
        QTest::qWait(milliseconds);
    }
};

TEST_F(ContentViewTest, ContentColumnByTheSidebar) {
    struct Case {
        std::optional<SidebarItem> selection;
        const char* screen;
    };
    for (const Case c : {Case{SidebarItem::allMeetings(), "meetingList"},
                         {SidebarItem::forSource(MeetingSource::imported), "meetingList"},
                         {std::nullopt, "meetingList"},
                         {SidebarItem::ask(), "ask"},
                         {SidebarItem::actionItems(), "actionItems"}}) {
        EXPECT_EQ(ContentModel::screenFor(c.selection), c.screen);
    }
    EXPECT_EQ(ContentModel::importHelp(), "Import audio or video (Ctrl+I)");
    EXPECT_EQ(ContentModel::askSuggestions(), (QStringList{"What did we decide?", "Who is doing what next?",
                                                           "When is the deadline?", "What did we say about pricing?"}));
}

// The list stays while the selection moves among all meetings, the sources and none; the other screens
// are made anew each time.
TEST_F(ContentViewTest, TheMeetingListSurvivesScopeChanges) {
    QmlScene scene(windowScene, model.get());
    QPointer<QQuickItem> list = column(scene, "contentColumn");
    ASSERT_EQ(typeOf(list), "MeetingListView");

    for (const auto& selection : {std::optional(SidebarItem::forSource(MeetingSource::iphone)),
                                  std::optional<SidebarItem>(), std::optional(SidebarItem::allMeetings())}) {
        model->setSidebarSelection(selection);
        scene.settle();
        EXPECT_EQ(column(scene, "contentColumn"), list.data());
    }

    model->setSidebarSelection(SidebarItem::ask());
    scene.settle();
    QQuickItem* ask = column(scene, "contentColumn");
    ASSERT_EQ(typeOf(ask), "AskView");
    EXPECT_EQ(ask->property("suggestions").toStringList(), ContentModel::askSuggestions());
    EXPECT_TRUE(list.isNull());

    model->setSidebarSelection(SidebarItem::actionItems());
    scene.settle();
    EXPECT_EQ(typeOf(column(scene, "contentColumn")), "ActionItemsView");
    model->setSidebarSelection(SidebarItem::forSource(MeetingSource::recorded));
    scene.settle();
    EXPECT_EQ(typeOf(column(scene, "contentColumn")), "MeetingListView");
}

TEST_F(ContentViewTest, ColumnsKeepTheirWidths) {
    QmlScene scene(windowScene, model.get());
    QQuickItem* sidebar = scene.find("sidebarColumn");
    QQuickItem* content = scene.find("contentColumn");
    QQuickItem* detail = scene.find("detailColumn");
    ASSERT_TRUE(sidebar && content && detail);
    EXPECT_EQ(sidebar->width(), 285);
    EXPECT_EQ(content->width(), 380);
    EXPECT_GT(detail->width(), 640);
    EXPECT_NEAR(detail->x() + detail->width(), 1320, 1);
    EXPECT_NEAR(sidebar->y(), content->y(), 0.5);

    scene.window().resize(960, 600);
    scene.settle();
    EXPECT_GE(sidebar->width(), 190);
    EXPECT_GE(content->width(), 300);
    EXPECT_NEAR(detail->x() + detail->width(), 960, 1);
}

TEST_F(ContentViewTest, EmptyLibraryWhateverTheSidebar) {
    QmlScene scene(windowScene, model.get());
    for (const auto& selection : {std::optional(SidebarItem::allMeetings()), std::optional(SidebarItem::ask()),
                                  std::optional(SidebarItem::actionItems()), std::optional<SidebarItem>()}) {
        model->setSidebarSelection(selection);
        scene.settle();
        EXPECT_EQ(typeOf(column(scene, "detailColumn")), "DetailPlaceholder");
        EXPECT_TRUE(shows(scene.find("emptyLibraryRecordButton")));
        EXPECT_EQ(scene.find("placeholderTitle"), nullptr);
    }
}

TEST_F(ContentViewTest, PlaceholderHintBySelection) {
    addMeeting("Standup", Date{1000});
    model->reloadLibrary();
    QmlScene scene(windowScene, model.get());
    struct Case {
        std::optional<SidebarItem> selection;
        const char* hint;
    };
    for (const Case c : {Case{SidebarItem::allMeetings(), DetailPlaceholderModel::chooseHint},
                         {std::nullopt, DetailPlaceholderModel::chooseHint},
                         {SidebarItem::actionItems(), DetailPlaceholderModel::chooseHint},
                         {SidebarItem::forSource(MeetingSource::imported), DetailPlaceholderModel::chooseHint},
                         {SidebarItem::ask(), DetailPlaceholderModel::askHint}}) {
        model->setSidebarSelection(c.selection);
        scene.settle();
        EXPECT_EQ(text(scene.find("placeholderTitle")), "No Meeting Selected");
        EXPECT_EQ(text(scene.find("placeholderHint")), c.hint);
        EXPECT_EQ(scene.find("emptyLibraryRecordButton"), nullptr);
    }
    EXPECT_STREQ(DetailPlaceholderModel::chooseHint,
                 "Choose a meeting to read its transcript, summary and action items.");
    EXPECT_STREQ(DetailPlaceholderModel::askHint, "Ask a question, then click a citation to hear that moment.");
}

TEST_F(ContentViewTest, SampleButtonOnlyWithASample) {
    {
        QmlScene scene(windowScene, model.get());
        EXPECT_TRUE(shows(scene.find("emptyLibraryRecordButton")));
        EXPECT_TRUE(shows(scene.find("emptyLibraryImportButton")));
        EXPECT_FALSE(shows(scene.find("importSampleButton")));
    }
    ASSERT_TRUE(testing::MediaSamples::write(file("SampleMeeting.m4a"), {}));
    auto services = this->services();
    services.bundledSample = [sample = file("SampleMeeting.m4a")] { return sample; };
    make(std::move(services));
    QmlScene scene(windowScene, model.get());
    QQuickItem* sample = scene.find("importSampleButton");
    ASSERT_TRUE(shows(sample));
    EXPECT_EQ(text(sample), "Try the Sample Meeting");
    EXPECT_EQ(text(scene.find("emptyLibraryRecordButton")), "Record");
    EXPECT_EQ(text(scene.find("emptyLibraryImportButton")), "Import Audio…");
    for (const char* button : {"emptyLibraryRecordButton", "emptyLibraryImportButton", "importSampleButton"})
        EXPECT_TRUE(scene.find(button)->isEnabled()) << button;
    scene.saveScreenshot("main-empty-library");

    // The sample is imported, selected and opened.
    scene.click(sample);
    ASSERT_TRUE(waitFor([&] { return model->selectedMeetingID().has_value(); }));
    scene.settle();
    QQuickItem* detail = column(scene, "detailColumn");
    ASSERT_EQ(typeOf(detail), "MeetingDetailView");
    EXPECT_EQ(detail->property("meetingID").toString(), model->selectedMeetingIDText());
}

// Space on either "Try the Sample Meeting" of the empty library shows the sample with the keyboard still in
// that column: on the list, whose row it now is, or on the detail screen that took the button's place.
TEST_F(ContentViewTest, TheSampleOpenedByTheKeyboardKeepsTheFocusInItsColumn) {
    ASSERT_TRUE(testing::MediaSamples::write(file("SampleMeeting.m4a"), {}));
    for (const auto& [button, columnName] :
         {std::pair{"importSampleButtonList", "contentColumn"}, {"importSampleButton", "detailColumn"}}) {
        SCOPED_TRACE(button);
        auto services = this->services();
        services.bundledSample = [sample = file("SampleMeeting.m4a")] { return sample; };
        make(std::move(services));
        // The library again as it was, without the sample of the round before.
        for (const Meeting& meeting : std::vector<Meeting>(model->meetings())) model->deleteMeeting(meeting.id);
        ASSERT_TRUE(waitFor([&] { return model->meetings().empty(); }));
        QmlScene scene(windowScene, model.get());
        ASSERT_TRUE(scene.tabTo(scene.find(button)));
        scene.pressKey(Qt::Key_Space);
        ASSERT_TRUE(waitFor([&] { return model->selectedMeetingID().has_value(); }));
        ASSERT_TRUE(waitFor([&] { return typeOf(column(scene, "detailColumn")) == "MeetingDetailView"; }));
        ASSERT_TRUE(waitFor([&] { return onAShownControlOfTheWindow(scene); }))
            << onAShownControlOfTheWindow(scene).message();
        EXPECT_TRUE(scene.find(columnName)->isAncestorOf(scene.focused())) << scene.focused()->metaObject()->className();
        // Our ring, or the style's own frame of a control the keyboard reached.
        EXPECT_TRUE(scene.showsFocusRing(scene.focused()) || scene.focused()->property("visualFocus").toBool())
            << scene.focused()->metaObject()->className() << " " << scene.focused()->objectName().toStdString();
        scene.saveScreenshot(QStringLiteral("sample-opened-by-the-keyboard-%1").arg(button));
    }
}

// The empty library's Record button is tinted with the recording red.
TEST_F(ContentViewTest, RecordButtonWearsTheRecordingRed) {
    QmlScene scene(windowScene, model.get());
    QQuickItem* fill = scene.find("emptyLibraryRecordFill");
    ASSERT_NE(fill, nullptr);
    const QImage picture = scene.grab();
    const QPointF corner = fill->mapToScene({4, fill->height() / 2});
    const QColor probe = picture.pixelColor(corner.toPoint());
    EXPECT_NEAR(probe.redF(), 0.93, 0.02);
    EXPECT_NEAR(probe.greenF(), 0.24, 0.02);
    EXPECT_NEAR(probe.blueF(), 0.26, 0.02);
}

// The empty library's Record button stops and saves the recording it started; the saved meeting ends
// the empty library.
TEST_F(ContentViewTest, RecordButtonTogglesTheRecorder) {
    QUORVEL_REQUIRE_SERVICE(testing::PrivateSoundServer::sharedServerAvailable(), "The test sound server");
    testing::PrivateSoundServer server;
    makeRecordingOn(server);
    QmlScene scene(windowScene, model.get());
    ASSERT_NO_FATAL_FAILURE(startRecordingFrom(scene, 300));
    ASSERT_TRUE(shows(scene.find("emptyLibraryRecordButton")));
    scene.click(scene.find("emptyLibraryRecordButton"));
    ASSERT_TRUE(waitFor([&] { return model->meetings().size() == 1; })) << model->alertMessage().toStdString();
    EXPECT_EQ(model->meetings().front().source, MeetingSource::recorded);
    EXPECT_EQ(model->recorder()->state(), RecordingController::State::idle);
    scene.settle();
    EXPECT_EQ(scene.find("emptyLibraryRecordButton"), nullptr);
}

TEST_F(ContentViewTest, RecorderFailuresReachTheAlert) {
    auto services = this->services();
    services.microphone = std::make_shared<FixedMicrophone>(MicrophonePermission::Status::denied);
    make(std::move(services));
    QmlScene scene(windowScene, model.get());
    scene.click(scene.find("emptyLibraryRecordButton"));
    ASSERT_TRUE(shows(scene.find("alertTitle")));
    EXPECT_EQ(text(scene.find("alertTitle")), "Recording");
}

// The sound server goes away mid-recording: what was recorded is saved, and the window says why the
// recording stopped once the indicator that held its notice has gone.
TEST_F(ContentViewTest, ARecordingTheSoundServerEndsIsSavedAndSaysWhy) {
    QUORVEL_REQUIRE_SERVICE(testing::PrivateSoundServer::sharedServerAvailable(), "The test sound server");
    testing::PrivateSoundServer server;
    makeRecordingOn(server);
    QmlScene scene(windowScene, model.get());
    ASSERT_NO_FATAL_FAILURE(startRecordingFrom(scene, 800));
    server.kill();
    ASSERT_TRUE(waitFor([&] { return model->meetings().size() == 1; })) << model->alertMessage().toStdString();
    ASSERT_TRUE(waitFor([&] { return model->recorder()->state() == RecordingController::State::idle; }));
    scene.settle();
    ASSERT_TRUE(shows(scene.find("alertTitle")));
    EXPECT_EQ(text(scene.find("alertTitle")), "Recording");
    EXPECT_EQ(text(scene.find("alertMessage")),
              RecordingController::captureStoppedPrefix + platform::AudioCaptureSession::serverStoppedReason);
    scene.saveScreenshot("recording-stopped-by-the-sound-server");
}

TEST_F(ContentViewTest, DetailColumnShowsTheSelectedMeetingWhileItIsLoaded) {
    const auto recorded = addMeeting("Recorded", Date{1000});
    addMeeting("Imported", Date{2000}, MeetingSource::imported);
    model->reloadLibrary();
    QmlScene scene(windowScene, model.get());

    select(recorded);
    // Hidden from the list by its scope and the search, it stays in the detail column.
    model->setSidebarSelection(SidebarItem::forSource(MeetingSource::imported));
    model->setSearchText("nothing matches this");
    scene.settle();
    QQuickItem* detail = column(scene, "detailColumn");
    ASSERT_EQ(typeOf(detail), "MeetingDetailView");
    EXPECT_EQ(detail->property("meetingID").toString(), QString::fromStdString(recorded.id.string()));

    model->deleteMeeting(recorded.id);
    scene.settle();
    EXPECT_EQ(typeOf(column(scene, "detailColumn")), "DetailPlaceholder");
    EXPECT_TRUE(shows(scene.find("placeholderTitle")));
}

TEST_F(ContentViewTest, EachSelectedMeetingGetsAFreshDetailScreen) {
    const auto a = addMeeting("A", Date{1000});
    const auto b = addMeeting("B", Date{2000});
    model->reloadLibrary();
    QmlScene scene(windowScene, model.get());

    // A marker on each screen tells a kept screen from a new one.
    const auto showAndMark = [&](const Meeting& meeting, const char* mark) {
        select(meeting);
        scene.settle();
        QQuickItem* detail = column(scene, "detailColumn");
        EXPECT_EQ(detail->property("meetingID").toString(), QString::fromStdString(meeting.id.string()));
        EXPECT_FALSE(detail->property("mark").isValid());
        detail->setProperty("mark", mark);
        return QPointer<QQuickItem>(detail);
    };
    const auto first = showAndMark(a, "first A");
    const auto second = showAndMark(b, "B");
    const auto third = showAndMark(a, "second A");
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(second.isNull());

    model->store().updateStatus(a.id, ProcessingStatus::summarizing, 0.5, std::nullopt);
    model->reloadLibrary();
    scene.settle();
    ASSERT_EQ(model->meeting(a.id)->status, ProcessingStatus::summarizing);
    ASSERT_FALSE(third.isNull());
    EXPECT_EQ(column(scene, "detailColumn"), third.data());
    EXPECT_EQ(third->property("mark").toString(), "second A");
}

TEST_F(ContentViewTest, DraggingFilesShowsTheOverlayAndLeavingHidesIt) {
    QmlScene scene(windowScene, model.get());
    QQuickItem* overlay = scene.find("dropOverlay");
    ASSERT_NE(overlay, nullptr);
    EXPECT_FALSE(overlay->isVisible());

    std::unique_ptr<QMimeData> files(urls({QUrl::fromLocalFile("/tmp/a.m4a")}));
    EXPECT_TRUE(scene.dragEnter(*files, {700, 400}));
    EXPECT_TRUE(model->isDropTargeted());
    ASSERT_TRUE(waitFor([&] { return overlay->opacity() == 1.0; }));
    EXPECT_TRUE(overlay->isVisible());

    scene.dragLeave();
    EXPECT_FALSE(model->isDropTargeted());
    ASSERT_TRUE(waitFor([&] { return !overlay->isVisible(); }));

    // A drag of plain text carries no files: no hint.
    QMimeData plain;
    plain.setText("just words");
    EXPECT_FALSE(scene.dragEnter(plain, {700, 400}));
    EXPECT_FALSE(model->isDropTargeted());
    scene.dragLeave();
}

TEST_F(ContentViewTest, DroppingWhatCannotBeImportedShowsTheAlert) {
    std::ofstream(file("notes.txt")) << "not audio";
    const QList<QList<QUrl>> drops{
        {QUrl::fromLocalFile(QString::fromStdString(file("notes.txt").string()))},
        // Only files on this computer are taken, whatever their names.
        {QUrl("https://example.com/talk.m4a")},
    };
    QmlScene scene(windowScene, model.get());
    for (const auto& dropped : drops) {
        std::unique_ptr<QMimeData> data(urls(dropped));
        ASSERT_TRUE(scene.dragEnter(*data, {700, 400}));
        EXPECT_FALSE(scene.drop(*data, {700, 400}));
        EXPECT_FALSE(model->isDropTargeted());
        ASSERT_TRUE(waitFor([&] { return !scene.find("dropOverlay")->isVisible(); }));
        ASSERT_TRUE(shows(scene.find("alertTitle")));
        EXPECT_EQ(text(scene.find("alertTitle")), "Can't import that");
        EXPECT_EQ(text(scene.find("alertMessage")), "Drop audio (m4a, mp3, wav) or video (mp4, mov) files.");
        scene.click(scene.find("alertOKButton"));
        EXPECT_FALSE(model->alert().has_value());
        EXPECT_FALSE(shows(scene.find("alertTitle")));
    }
    EXPECT_TRUE(model->meetings().empty());
}

TEST_F(ContentViewTest, DroppedAudioIsImported) {
    ASSERT_TRUE(testing::MediaSamples::write(file("talk.m4a"), {}));
    QmlScene scene(windowScene, model.get());
    std::unique_ptr<QMimeData> data(urls({QUrl::fromLocalFile(QString::fromStdString(file("talk.m4a").string()))}));
    ASSERT_TRUE(scene.dragEnter(*data, {700, 400}));
    EXPECT_TRUE(scene.drop(*data, {700, 400}));
    EXPECT_FALSE(model->isDropTargeted());
    ASSERT_TRUE(waitFor([&] { return model->meetings().size() == 1 && model->selectedMeetingID(); }));
    EXPECT_FALSE(model->alert().has_value());
}

TEST_F(ContentViewTest, AnAlertRaisedBeforeTheWindowShowsWithIt) {
    model->showAlert(AppAlert::make("Library unavailable", "Quorvel couldn't open its library."));
    QmlScene scene(windowScene, model.get());
    ASSERT_TRUE(shows(scene.find("alertTitle")));
    EXPECT_EQ(text(scene.find("alertMessage")), "Quorvel couldn't open its library.");
    scene.saveScreenshot("main-alert");
}

TEST_F(ContentViewTest, AnUnreadableSettingsFileIsToldInTheWindow) {
    std::ofstream(root.path() / "defaults.json") << "{\"recordSystemAudio\": false,}";
    make().start();
    QmlScene scene(windowScene, model.get());
    ASSERT_TRUE(shows(scene.find("alertTitle")));
    EXPECT_EQ(text(scene.find("alertTitle")), "Settings reset");
    EXPECT_TRUE(text(scene.find("alertMessage")).contains((root.path() / "defaults.json.unreadable").c_str()));
    scene.saveScreenshot("main-settings-reset");
}

TEST_F(ContentViewTest, AlertsShowVerbatimAndEachNewOneShowsAgain) {
    QmlScene scene(windowScene, model.get());
    EXPECT_FALSE(shows(scene.find("alertTitle")));

    for (int round = 0; round < 2; ++round) {
        model->showAlert(AppAlert::make("<b>Export</b> failed", "Disk <i>full</i>"));
        scene.settle();
        ASSERT_TRUE(shows(scene.find("alertTitle"))) << round;
        EXPECT_EQ(text(scene.find("alertTitle")), "<b>Export</b> failed");
        EXPECT_EQ(scene.find("alertTitle")->property("textFormat").toInt(), Qt::PlainText);
        EXPECT_EQ(scene.find("alertMessage")->property("textFormat").toInt(), Qt::PlainText);
        EXPECT_EQ(text(scene.find("alertOKButton")), "OK");
        // OK the first time, Escape the second: either way the alert is cleared.
        if (round == 0)
            scene.click(scene.find("alertOKButton"));
        else
            QTest::keyClick(&scene.window(), Qt::Key_Escape);
        scene.settle();
        EXPECT_FALSE(model->alert().has_value()) << round;
        EXPECT_FALSE(shows(scene.find("alertTitle"))) << round;
    }
}

TEST_F(ContentViewTest, WelcomeSheetWhileTheModelAsks) {
    QmlScene scene(windowScene, model.get());
    model->setShowWelcome(true);
    scene.settle();
    QQuickItem* welcome = scene.find("welcomeView");
    ASSERT_TRUE(shows(welcome));
    EXPECT_EQ(typeOf(welcome), "WelcomeView");

    model->setShowWelcome(false);
    scene.settle();
    EXPECT_FALSE(welcome->isVisible());
}

// The sheet holds the keyboard while open: it starts on "Get Started", Tab goes round its own buttons only,
// Escape leaves it open, Return gets started; it is read by its title.
TEST_F(ContentViewTest, TheWelcomeSheetHoldsTheKeyboardUntilGetStarted) {
    auto services = this->services();
    services.bundledSample = [] { return std::filesystem::path(QUORVEL_FIXTURES) / "SampleMeeting.m4a"; };
    make(std::move(services));
    model->setShowWelcome(true);
    QmlScene scene(windowScene, model.get());
    QQuickItem* welcome = scene.find("welcomeView");
    ASSERT_TRUE(shows(welcome));
    EXPECT_EQ(scene.window().findChild<QObject*>("welcomeHost")->property("title").toString(), "Welcome to Quorvel");
    QQuickItem* getStarted = scene.find("getStartedButton");
    ASSERT_EQ(scene.focused(), getStarted);
    EXPECT_TRUE(scene.showsFocusRing(getStarted));
    scene.saveScreenshot("welcome-sheet-focus");

    QStringList stops;
    for (int press = 0; press < 8; ++press) {
        scene.pressKey(Qt::Key_Tab);
        QQuickItem* focused = scene.focused();
        ASSERT_TRUE(focused && welcome->isAncestorOf(focused)) << press;
        EXPECT_TRUE(scene.showsFocusRing(focused)) << focused->objectName().toStdString();
        if (!stops.contains(focused->objectName())) stops << focused->objectName();
    }
    EXPECT_TRUE(stops.contains("getStartedButton")) << stops.join(", ").toStdString();
    EXPECT_TRUE(stops.contains("welcomeSampleButton")) << stops.join(", ").toStdString();
    ASSERT_TRUE(scene.tabTo(scene.find("welcomeSampleButton"), 3));
    scene.saveScreenshot("welcome-sheet-focus-sample");

    scene.pressKey(Qt::Key_Escape);
    EXPECT_TRUE(model->showWelcome());
    EXPECT_TRUE(shows(welcome));
    scene.pressKey(Qt::Key_Return);
    EXPECT_FALSE(model->showWelcome());
    EXPECT_TRUE(model->settings()->hasSeenWelcome());
    EXPECT_TRUE(model->meetings().empty());
    // The window behind has the keyboard now, from its first control on.
    QQuickItem* first = scene.focused();
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(welcome->isAncestorOf(first));
    EXPECT_TRUE(first->isVisible() && first->property("activeFocusOnTab").toBool())
        << first->metaObject()->className();
    EXPECT_TRUE(scene.find("mainToolbar")->isAncestorOf(first));
}

// An alert answered with Return gives the keyboard back to the control it came over.
TEST_F(ContentViewTest, TheFocusComesBackAfterAnAlert) {
    QmlScene scene(windowScene, model.get());
    QQuickItem* import = scene.find("importButton");
    ASSERT_TRUE(scene.tabTo(import));
    model->showAlert(AppAlert::make("Export failed", "Disk full"));
    scene.settle();
    QQuickItem* ok = scene.find("alertOKButton");
    ASSERT_EQ(scene.focused(), ok);
    EXPECT_TRUE(scene.showsFocusRing(ok));
    scene.pressKey(Qt::Key_Return);
    EXPECT_FALSE(model->alert().has_value());
    EXPECT_EQ(scene.focused(), import);
}

// At a start without the welcome sheet the window's first control has the keyboard, so that a screen
// reader says more than the window's title.
TEST_F(ContentViewTest, AStartWithoutAlertsFocusesTheFirstControl) {
    QmlScene scene(windowScene, model.get());
    ASSERT_TRUE(waitFor([&] { return onAShownControlOfTheWindow(scene); })) << onAShownControlOfTheWindow(scene).message();
    EXPECT_TRUE(scene.find("mainToolbar")->isAncestorOf(scene.focused()));
}

// An alert raised while another is on screen waits: the window keeps the one it shows, and shows the next
// once that is answered, with the keyboard on its button.
TEST_F(ContentViewTest, AnAlertRaisedWhileAnotherShowsComesNext) {
    model->tellAtStart("No file locks", "Told at the start.");
    model->start();
    QmlScene scene(windowScene, model.get());
    ASSERT_TRUE(waitFor([&] { return scene.focused() == scene.find("alertOKButton"); }));
    model->showAlert(AppAlert::make("Couldn't import a file", "The file \u201CGone.m4a\u201D isn't there any more."));
    scene.settle();
    EXPECT_EQ(text(scene.find("alertTitle")), "No file locks");
    EXPECT_EQ(text(scene.find("alertMessage")), "Told at the start.");
    scene.saveScreenshot("main-alert-waiting");

    scene.pressKey(Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] {
        return scene.focused() == scene.find("alertOKButton") && text(scene.find("alertTitle")) == "Couldn't import a file";
    }));
    EXPECT_TRUE(shows(scene.find("alertTitle")));
    EXPECT_EQ(text(scene.find("alertMessage")), "The file \u201CGone.m4a\u201D isn't there any more.");
    scene.saveScreenshot("main-alert-next");
    scene.pressKey(Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return !model->alert().has_value(); }));
    scene.settle();
    EXPECT_FALSE(shows(scene.find("alertTitle")));
}

// Start-up alerts and the welcome sheet show one at a time, in the order raised, each with the keyboard:
// Return answers each in turn; once the last is gone the window's first control has the keyboard.
TEST_F(ContentViewTest, StartUpAlertsAndTheWelcomeSheetTakeTheirTurns) {
    for (const int alerts : {1, 2, 3}) {
        SCOPED_TRACE(alerts);
        make();
        for (int alert = 1; alert <= alerts; ++alert)
            model->tellAtStart("Notice " + std::to_string(alert), "Something to know at the start.");
        model->start();
        model->setShowWelcome(true);
        QmlScene scene(windowScene, model.get());
        // The sheet's view is on the window once the sheet opens.
        const auto welcomeShown = [&] { return shows(scene.find("welcomeView")); };
        for (int alert = 1; alert <= alerts; ++alert) {
            ASSERT_TRUE(waitFor([&] { return scene.focused() == scene.find("alertOKButton"); })) << alert;
            EXPECT_EQ(text(scene.find("alertTitle")), QStringLiteral("Notice %1").arg(alert));
            EXPECT_FALSE(welcomeShown()) << alert;
            scene.pressKey(Qt::Key_Return);
        }
        ASSERT_TRUE(waitFor([&] { return scene.focused() == scene.find("getStartedButton"); }));
        EXPECT_FALSE(model->alert().has_value());
        EXPECT_TRUE(welcomeShown());
        scene.pressKey(Qt::Key_Return);
        EXPECT_FALSE(model->showWelcome());
        ASSERT_TRUE(waitFor([&] { return onAShownControlOfTheWindow(scene); })) << onAShownControlOfTheWindow(scene).message();
        EXPECT_TRUE(scene.find("mainToolbar")->isAncestorOf(scene.focused()));
    }
}

// After any number of start-up alerts in a row the keyboard goes on from where it was before the first;
// where nothing had it, from the window's first control.
TEST_F(ContentViewTest, AfterStartUpAlertsTheFocusGoesBackToWhereItWas) {
    for (const bool focusedBefore : {true, false}) {
        for (const int alerts : {1, 2, 3}) {
            SCOPED_TRACE(alerts);
            SCOPED_TRACE(focusedBefore ? "from the Import button" : "from nothing");
            make();
            for (int alert = 1; alert <= alerts; ++alert)
                model->tellAtStart("Notice " + std::to_string(alert), "Something to know at the start.");
            if (!focusedBefore) model->start();
            QmlScene scene(windowScene, model.get());
            QQuickItem* import = scene.find("importButton");
            if (focusedBefore) {
                ASSERT_TRUE(scene.tabTo(import));
                model->start();
            }
            for (int alert = 1; alert <= alerts; ++alert) {
                ASSERT_TRUE(waitFor([&] { return scene.focused() == scene.find("alertOKButton"); })) << alert;
                scene.pressKey(Qt::Key_Return);
            }
            ASSERT_TRUE(waitFor([&] { return !model->alert().has_value(); }));
            ASSERT_TRUE(waitFor([&] { return onAShownControlOfTheWindow(scene); }))
                << onAShownControlOfTheWindow(scene).message();
            if (focusedBefore) {
                EXPECT_EQ(scene.focused(), import);
            } else {
                EXPECT_TRUE(scene.find("mainToolbar")->isAncestorOf(scene.focused()));
            }
        }
    }
}

TEST_F(ContentViewTest, ToolbarHoldsTheRecordingSlotThenImport) {
    QmlScene scene(windowScene, model.get());
    QQuickItem* import = scene.find("importButton");
    ASSERT_TRUE(shows(import));
    EXPECT_EQ(text(import), "Import");
    EXPECT_TRUE(import->isEnabled());
    QQuickItem* recording = nullptr;
    for (QQuickItem* item : scene.find("mainToolbar")->findChildren<QQuickItem*>())
        if (typeOf(item) == "RecordingToolbar") recording = item;
    ASSERT_NE(recording, nullptr);
    EXPECT_LE(recording->mapToScene({recording->width(), 0}).x(), import->mapToScene({0, 0}).x());
    // The import panel answers with no files here: nothing is imported and nothing fails.
    scene.click(import);
    EXPECT_TRUE(model->meetings().empty());
    EXPECT_FALSE(model->alert().has_value());
}

TEST_F(ContentViewTest, DropOverlayIsADashedCardInsideTheWindow) {
    QmlScene scene(windowScene, model.get());
    model->setDropTargeted(true);
    ASSERT_TRUE(waitFor([&] { return scene.find("dropOverlay")->opacity() == 1.0; }));
    const QImage picture = scene.grab();
    scene.saveScreenshot("main-drop-overlay");

    // Along the card's top edge, inside the stroke: dashes of 9 on and 6 off in the accent colour.
    QQuickItem* columns = scene.find("columns");
    ASSERT_NE(columns, nullptr);
    const int top = static_cast<int>(columns->mapToScene({0, 0}).y());
    const auto isAccent = [&](int x, int y) {
        const QColor pixel = picture.pixelColor(x, y);
        return pixel.blue() > 180 && pixel.red() < 140 && pixel.green() < 160;
    };
    const int y = top + 24 + 1;
    std::vector<std::pair<bool, int>> runs;
    for (int x = 24 + 30; x < 1320 - 24 - 30; ++x) {
        const bool on = isAccent(x, y);
        if (runs.empty() || runs.back().first != on)
            runs.push_back({on, 1});
        else
            ++runs.back().second;
    }
    ASSERT_GT(runs.size(), 20u);
    // The first and last runs are cut by where the probe starts and ends.
    for (std::size_t index = 1; index + 1 < runs.size(); ++index)
        EXPECT_NEAR(runs[index].second, runs[index].first ? 9 : 6, 1.5) << index;
    // Nothing of the card in its 24-point margin.
    for (int probe = top + 40; probe < 800; probe += 7) EXPECT_FALSE(isAccent(12, probe)) << probe;
    for (int probe = 40; probe < 1280; probe += 7) EXPECT_FALSE(isAccent(probe, top + 12)) << probe;
}

TEST_F(ContentViewTest, MainWindowWithMeetings) {
    const auto standup = addMeeting("Team standup", Date{1765000000});
    addMeeting("Design review", Date{1765100000}, MeetingSource::imported);
    addMeeting("Customer call", Date{1765200000}, MeetingSource::iphone);
    model->reloadLibrary();
    QmlScene scene(windowScene, model.get());
    scene.saveScreenshot("main-window");
    select(standup);
    scene.settle();
    scene.saveScreenshot("main-window-selected");
}

// At the window's first size every screen the sidebar leads to shows its texts whole: the rows with their
// counts, the search and question fields' prompts.
TEST_F(ContentViewTest, NoTextIsCutAtTheDefaultSize) {
    // The longest row with a three-digit count.
    for (const auto& [source, copies] :
         {std::pair{MeetingSource::recorded, 120}, {MeetingSource::imported, 12}, {MeetingSource::iphone, 12}})
        for (int copy = 0; copy < copies; ++copy) addMeeting("Standup", Date{1765000000.0 + copy * 1000}, source);
    model->reloadLibrary();
    QmlScene scene(windowScene, model.get());
    struct Case {
        SidebarItem selection;
        const char* screenshot;
    };
    for (const Case& c : {Case{SidebarItem::allMeetings(), "main-window-all-meetings"},
                          {SidebarItem::forSource(MeetingSource::recorded), "main-window-recorded"},
                          {SidebarItem::ask(), "main-window-ask"},
                          {SidebarItem::actionItems(), "main-window-action-items"}}) {
        SCOPED_TRACE(c.screenshot);
        model->setSidebarSelection(c.selection);
        scene.settle();
        const QStringList cut = scene.elidedTexts();
        EXPECT_TRUE(cut.isEmpty()) << cut.join(" | ").toStdString();
        scene.saveScreenshot(c.screenshot);
    }
}

// A meeting with a long title, a long speaker name and a length over an hour, selected in the window.
class WindowWidthTest : public testing::DetailScreenTest {
protected:
    static constexpr const char* longTitle = "Quarterly planning review: roadmap, hiring and budget for Q3";
    static constexpr const char* longName = "Maximiliane Charlotte von Hohenberg-Wald";

    WindowWidthTest() {
        const Meeting meeting = readyMeetingWithTranscript(longTitle, 3725);
        model->store().renameSpeaker(meeting.id, "S1", longName);
        drainChanges();
        model->setSelectedMeetingID(meeting.id);
    }
    // The scene item's left and right edges.
    static std::pair<qreal, qreal> span(QQuickItem* item) {
        return {item->mapToScene({0, 0}).x(), item->mapToScene({item->width(), 0}).x()};
    }
};

// Below the default width the sidebar and the list give way first, down to their minimums, so that the
// detail keeps room for the whole header and a usable player bar; nothing is cut without an ellipsis.
TEST_F(WindowWidthTest, TheSidebarAndListGiveWayFirst) {
    QmlScene scene(windowScene, model.get());
    struct Case {
        int width, height;
        double sidebarMin, sidebarMax, contentMin, contentMax, detailMin;
        bool titleShortened;
        const char* screenshot;
    };
    for (const Case& c : {Case{1320, 840, 285, 285, 380, 380, 640, false, "main-window-long-names"},
                          {1200, 760, 200, 270, 310, 370, 640, false, "main-window-narrower"},
                          {960, 600, 190, 190, 300, 300, 460, true, "main-window-smallest"}}) {
        SCOPED_TRACE(c.screenshot);
        scene.window().resize(c.width, c.height);
        scene.settle();
        QQuickItem* sidebar = scene.find("sidebarColumn");
        QQuickItem* content = scene.find("contentColumn");
        QQuickItem* detail = scene.find("detailColumn");
        ASSERT_TRUE(sidebar && content && detail);
        EXPECT_GE(sidebar->width(), c.sidebarMin);
        EXPECT_LE(sidebar->width(), c.sidebarMax);
        EXPECT_GE(content->width(), c.contentMin);
        EXPECT_LE(content->width(), c.contentMax);
        EXPECT_GE(detail->width(), c.detailMin);
        EXPECT_NEAR(span(detail).second, c.width, 1);

        const QStringList cut = scene.cutTexts();
        EXPECT_TRUE(cut.isEmpty()) << cut.join(" | ").toStdString();
        EXPECT_EQ(scene.find("meetingTitle")->property("truncated").toBool(), c.titleShortened);

        // Every chip in view within the header.
        QQuickItem* chips = scene.find("speakerChips");
        ASSERT_NE(chips, nullptr);
        const QList<QQuickItem*> chipItems = scene.findAll("speakerChip");
        ASSERT_EQ(chipItems.size(), 2);
        for (QQuickItem* chip : chipItems) {
            EXPECT_GE(span(chip).first, span(chips).first - 0.5);
            EXPECT_LE(span(chip).second, span(chips).second + 0.5);
        }

        // The player bar's controls side by side, none over another, the slider long enough to aim at.
        qreal edge = span(scene.find("playerBar")).first;
        for (const char* name : {"backButton", "playButton", "forwardButton", "positionText", "positionSlider",
                                 "totalText", "speedButton"}) {
            QQuickItem* control = scene.find(name);
            ASSERT_NE(control, nullptr) << name;
            EXPECT_GE(span(control).first, edge) << name;
            edge = span(control).second;
        }
        EXPECT_LE(edge, c.width);
        EXPECT_GE(scene.find("positionSlider")->width(), 120);
        scene.saveScreenshot(c.screenshot);
    }
}

// A column the user widened keeps that width while the window leaves room for it, and gets it back when
// the window is wide again.
TEST_F(WindowWidthTest, ADraggedColumnKeepsItsWidth) {
    QmlScene scene(windowScene, model.get());
    QQuickItem* sidebar = scene.find("sidebarColumn");
    ASSERT_NE(sidebar, nullptr);
    const QPoint handle(qRound(span(sidebar).second) + 1, 300);
    QTest::mousePress(&scene.window(), Qt::LeftButton, {}, handle);
    for (int step = 1; step <= 4; ++step) QTest::mouseMove(&scene.window(), handle + QPoint(5 * step, 0));
    QTest::mouseRelease(&scene.window(), Qt::LeftButton, {}, handle + QPoint(20, 0));
    scene.settle();
    EXPECT_NEAR(sidebar->width(), 305, 1);

    scene.window().resize(1100, 700);
    scene.settle();
    EXPECT_LT(sidebar->width(), 300);
    scene.window().resize(1320, 840);
    scene.settle();
    EXPECT_NEAR(sidebar->width(), 305, 1);
}

// The logical size of every shown control and named item of the window, by its place in the item tree.
QJsonObject controlSizes(QQuickItem* item, const QString& path = {}) {
    QJsonObject sizes;
    const QList<QQuickItem*> children = item->childItems();
    for (qsizetype index = 0; index < children.size(); ++index) {
        QQuickItem* child = children[index];
        if (!child->isVisible()) continue;
        const QString name = child->objectName().isEmpty()
                                 ? QString::fromUtf8(child->metaObject()->className()).section(u'_', 0, 0)
                                 : child->objectName();
        const QString place = path + u'/' + name + u'#' + QString::number(index);
        if (child->inherits("QQuickControl") || !child->objectName().isEmpty())
            sizes[place] = QStringLiteral("%1 x %2").arg(child->width()).arg(child->height());
        const QJsonObject inner = controlSizes(child, place);
        for (auto entry = inner.begin(); entry != inner.end(); ++entry) sizes[entry.key()] = entry.value();
    }
    return sizes;
}

// Drawn at twice the scale (a high-density screen), the window lays out the same: every control keeps its
// logical size, icon-only buttons and the player bar included. The twice-scaled window is this same test in
// a process of its own, which only writes down what it shows.
TEST_F(WindowWidthTest, EveryControlKeepsItsSizeAtTwiceTheScale) {
    const QString scaledSizes = qEnvironmentVariable("QUORVEL_SCALED_SIZES");
    const QString scale = scaledSizes.isEmpty() ? QStringLiteral("1") : QStringLiteral("2");
    // The sidebar's model status, settled, so that both processes show the same.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->speech()->isPreparing(); }, 60000));
    // The main window's screens, the meeting with its player shown beside the list, and the settings.
    QJsonObject sizes;
    QmlScene scene(windowScene, model.get());
    for (const SidebarItem& selection : {SidebarItem::allMeetings(), SidebarItem::ask(), SidebarItem::actionItems()}) {
        model->setSidebarSelection(selection);
        scene.settle();
        const QString screen = QString::fromStdString(selection.name());
        sizes[screen] = controlSizes(scene.window().contentItem());
        scene.saveScreenshot(QStringLiteral("scale-%1-main-window-%2").arg(scale, screen));
    }
    QmlScene settings("import QtQuick\nimport Quorvel\nWindow { width: 600; height: 560; SettingsView { anchors.fill: parent } }",
                      model.get());
    sizes["settings"] = controlSizes(settings.window().contentItem());
    settings.saveScreenshot(QStringLiteral("scale-%1-settings").arg(scale));
    if (!scaledSizes.isEmpty()) {
        QFile out(scaledSizes);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QJsonDocument(sizes).toJson());
        return;
    }
    ASSERT_EQ(scene.window().devicePixelRatio(), 1.0);
    const QStringList places = sizes[QString::fromStdString(SidebarItem::allMeetings().name())].toObject().keys();
    for (const char* name : {"mainToolbar", "filterButton", "playButton", "backButton", "playerBar"}) {
        EXPECT_TRUE(std::any_of(places.begin(), places.end(), [&](const QString& place) {
            return place.contains(QStringLiteral("/%1#").arg(name));
        })) << name;
    }

    QProcess scaled;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString file = QString::fromStdString((root.path() / "scaled-sizes.json").string());
    environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
    environment.insert(QStringLiteral("QUORVEL_SCALED_SIZES"), file);
    scaled.setProcessEnvironment(environment);
    scaled.setProcessChannelMode(QProcess::ForwardedChannels);
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    scaled.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--gtest_filter=%1.%2").arg(test->test_suite_name(), test->name())});
    ASSERT_TRUE(scaled.waitForFinished(300000));
    ASSERT_EQ(scaled.exitCode(), 0);
    QFile in(file);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QJsonObject twice = QJsonDocument::fromJson(in.readAll()).object();
    QStringList differ;
    for (auto screen = sizes.begin(); screen != sizes.end(); ++screen) {
        const QJsonObject once = screen.value().toObject();
        const QJsonObject scaledScreen = twice.value(screen.key()).toObject();
        for (auto entry = once.begin(); entry != once.end(); ++entry) {
            const QString there = scaledScreen.value(entry.key()).toString(QStringLiteral("missing"));
            if (there != entry.value().toString())
                differ << QStringLiteral("%1 %2: %3 -> %4")
                              .arg(screen.key(), entry.key(), entry.value().toString(), there);
        }
    }
    EXPECT_TRUE(differ.isEmpty()) << differ.join(u'\n').toStdString();
}

// Every text, the question field's prompt included, reads against what is behind it.
TEST_F(WindowWidthTest, EveryTextStandsOutFromWhatIsBehindIt) {
    QmlScene scene(windowScene, model.get());
    for (const SidebarItem& selection : {SidebarItem::allMeetings(), SidebarItem::ask(), SidebarItem::actionItems()}) {
        SCOPED_TRACE(selection.name());
        model->setSidebarSelection(selection);
        scene.settle();
        if (selection == SidebarItem::ask()) {
            EXPECT_NE(scene.findText("Ask anything about your meetings…"), nullptr);
        }
        const QStringList low = scene.lowContrastTexts();
        EXPECT_TRUE(low.isEmpty()) << low.join(" | ").toStdString();
    }
}

}  // namespace
}  // namespace quorvel
