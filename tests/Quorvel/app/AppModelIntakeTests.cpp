#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSignalSpy>

#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <thread>

#include "AppModelFixture.hpp"
#include "Quorvel/app/ImportQueue.hpp"
#include "Quorvel/capture/ImportError.hpp"
#include "Quorvel/capture/PendingImport.hpp"
#include "QuorvelKit/library/Unicode.hpp"
#include "QuorvelKit/text/RecordingNaming.hpp"
#include "support/GrowingWav.hpp"
#include "support/MediaBytes.hpp"
#include "support/MediaSamples.hpp"

namespace quorvel {
namespace {

using testing::AppModelTest;

class DeniedMicrophone final : public MicrophonePermission {
public:
    Status status() const override { return Status::denied; }
    bool request() override { return false; }
};

class AppModelIntakeTest : public AppModelTest {
protected:
    void SetUp() override { make(intakeServices()); }

    AppModel::Services intakeServices() {
        auto services = this->services();
        services.now = [] { return Date(1900000000); };  // 2030, later than any file made here
        services.microphone = std::make_shared<DeniedMicrophone>();
        // Every file is old enough for the inbox, which scans often.
        services.inbox.now = [] { return Date(1900000000); };
        services.inbox.scanInterval = std::chrono::milliseconds(50);
        return services;
    }

    std::filesystem::path audio(const std::string& name) {
        const auto file = root.path() / "files" / name;
        EXPECT_TRUE(testing::MediaSamples::write(file, {}));
        return file;
    }
    std::filesystem::path text(const std::string& name) {
        const auto file = root.path() / "files" / name;
        std::ofstream(file) << "not audio";
        return file;
    }

    std::vector<Uuid> importFiles(const std::vector<std::filesystem::path>& files, MeetingSource source,
                                  std::optional<Date> date, bool select) {
        std::optional<std::vector<Uuid>> made;
        model->importFiles(files, source, date, select, [&](std::vector<Uuid> ids) { made = std::move(ids); });
        EXPECT_TRUE(waitFor([&] { return made.has_value(); }));
        return made.value_or(std::vector<Uuid>{});
    }

    void refuseInserts() {
        SQLiteDatabase(model->folders().databaseFile().string())
            .execute("CREATE TRIGGER refuse BEFORE INSERT ON meetings BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
};

TEST_F(AppModelIntakeTest, OneGoodFileOfTwoIsOpenedAndTheOtherReported) {
    model->setSidebarSelection(SidebarItem::ask());
    QSignalSpy imports(model.get(), &AppModel::importsInProgressChanged);
    const auto made = importFiles({audio("Team sync.m4a"), text("notes.txt")}, MeetingSource::imported, {}, true);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(model->selectedMeetingID(), made.front());
    EXPECT_EQ(model->sidebarSelection(), SidebarItem::allMeetings());
    EXPECT_EQ(model->importsInProgress(), 0);
    EXPECT_EQ(imports.count(), 4);  // up and down for each file
    ASSERT_TRUE(model->alert().has_value());
    EXPECT_EQ(model->alert()->title, "Couldn't import a file");
    EXPECT_NE(model->alert()->message.find("notes.txt"), std::string::npos);
    EXPECT_EQ(model->alert()->message.find('\n'), std::string::npos);

    const auto meeting = *model->meeting(made.front());
    EXPECT_EQ(meeting.title, "Team sync");
    EXPECT_EQ(meeting.source, MeetingSource::imported);
    EXPECT_TRUE(enteredThePipeline(meeting)) << caseName(meeting.status);
    EXPECT_EQ(meeting.originalFileName, "Team sync.m4a");
    EXPECT_TRUE(std::filesystem::exists(library() / meeting.audioFile));
    // A picked file keeps the date it was made, not the moment of the import.
    EXPECT_LT(meeting.date, Date(1900000000));
    EXPECT_NEAR(meeting.date.secondsSince1970(), Date::now().secondsSince1970(), 600);
}

TEST_F(AppModelIntakeTest, AFifoIsRefusedAndTheFileAfterItStillComesIn) {
    const auto fifo = root.path() / "files" / "stream.m4a";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto made = importFiles({fifo, audio("Team sync.m4a")}, MeetingSource::imported, {}, true);
    // Had the FIFO been opened, it would wait for a writer: one comes, so that the test ends.
    ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(model->meeting(made.front())->title, "Team sync");
    ASSERT_TRUE(model->alert().has_value());
    EXPECT_EQ(model->alert()->title, "Couldn't import a file");
    EXPECT_EQ(model->alert()->message, ImportError::unsupported("stream.m4a").description());
}

TEST_F(AppModelIntakeTest, EveryFailureGoesIntoOneAlertInFileOrder) {
    const auto made = importFiles({text("a.txt"), text("b.txt"), text("c.txt")}, MeetingSource::imported, {}, true);
    EXPECT_TRUE(made.empty());
    ASSERT_TRUE(model->alert().has_value());
    EXPECT_EQ(model->alert()->title, "Couldn't import 3 files");
    const auto& message = model->alert()->message;
    ASSERT_EQ(std::count(message.begin(), message.end(), '\n'), 2);
    EXPECT_LT(message.find("a.txt"), message.find("b.txt"));
    EXPECT_LT(message.find("b.txt"), message.find("c.txt"));
}

// The file system's failure is told in the system's words, not in its library's (which add the paths).
TEST_F(AppModelIntakeTest, AFolderThatCannotBeMadeIsToldInTheSystemsWords) {
    const auto folder = model->folders().audioFolder();
    std::filesystem::remove_all(folder);
    std::ofstream(folder) << "a file where the folder goes";
    std::string reason;
    try {
        std::filesystem::create_directories(folder);
    } catch (const std::filesystem::filesystem_error& error) {
        reason = error.code().message();
    }
    ASSERT_FALSE(reason.empty());
    EXPECT_TRUE(importFiles({audio("Standup.m4a")}, MeetingSource::imported, {}, true).empty());
    ASSERT_TRUE(model->alert().has_value());
    EXPECT_EQ(model->alert()->message, reason);
}

TEST_F(AppModelIntakeTest, TwoImportedFilesOpenNothing) {
    const auto made = importFiles({audio("one.m4a"), audio("two.m4a")}, MeetingSource::imported, {}, true);
    EXPECT_EQ(made.size(), 2u);
    EXPECT_FALSE(model->selectedMeetingID().has_value());
    EXPECT_FALSE(model->alert().has_value());
    EXPECT_EQ(model->meetings().size(), 2u);
}

TEST_F(AppModelIntakeTest, AnInboxFileIsDatedByItsNameAndLeavesTheSelectionAlone) {
    model->setSidebarSelection(SidebarItem::ask());
    const auto file = audio("iPhone Recording 2025-03-02 at 09.15.00.m4a");
    const Date named(1740906900);  // 2025-03-02 09:15 UTC
    std::optional<bool> imported;
    model->importFromInbox(file, named, [&](bool result) { imported = result; });
    ASSERT_TRUE(waitFor([&] { return imported.has_value(); }));
    EXPECT_TRUE(*imported);
    ASSERT_EQ(model->meetings().size(), 1u);
    const auto& meeting = model->meetings().front();
    EXPECT_EQ(meeting.date, named);
    EXPECT_EQ(meeting.title, RecordingNaming::defaultTitle(named, MeetingSource::iphone));
    EXPECT_TRUE(meeting.title.starts_with("iPhone recording \u2013 "));
    EXPECT_EQ(meeting.source, MeetingSource::iphone);
    EXPECT_FALSE(model->selectedMeetingID().has_value());
    EXPECT_EQ(model->sidebarSelection(), SidebarItem::ask());

    // Without a date in its name an inbox file gets the import's own moment.
    model->importFromInbox(audio("voice memo.m4a"), std::nullopt, [&](bool result) { imported = !result; });
    ASSERT_TRUE(waitFor([&] { return model->meetings().size() == 2; }));
    EXPECT_EQ(model->meetings().front().date, Date(1900000000));

    imported.reset();
    model->importFromInbox(text("broken.m4a"), std::nullopt, [&](bool result) { imported = result; });
    ASSERT_TRUE(waitFor([&] { return imported.has_value(); }));
    EXPECT_FALSE(*imported);
}

TEST_F(AppModelIntakeTest, ASourceRowStaysWhenOneFileIsImported) {
    model->setSidebarSelection(SidebarItem::forSource(MeetingSource::recorded));
    const auto made = importFiles({audio("call.m4a")}, MeetingSource::imported, {}, true);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(model->sidebarSelection(), SidebarItem::forSource(MeetingSource::recorded));
    EXPECT_EQ(model->selectedMeetingID(), made.front());
}

TEST_F(AppModelIntakeTest, ThePanelImportsWhatWasPickedAndACancelDoesNothing) {
    model->presentImportPanel();
    QTest::qWait(20);
    EXPECT_TRUE(model->meetings().empty());
    EXPECT_FALSE(model->alert().has_value());

    desktop->filesToImport = {audio("Design review.m4a")};
    model->presentImportPanel();
    ASSERT_TRUE(waitFor([&] { return model->selectedMeetingID().has_value(); }));
    ASSERT_EQ(model->meetings().size(), 1u);
    EXPECT_EQ(model->meetings().front().title, "Design review");
    EXPECT_EQ(model->meetings().front().source, MeetingSource::imported);
}

TEST_F(AppModelIntakeTest, DropsTakeOnlyLocalMediaFiles) {
    const auto text = this->text("notes.txt");
    EXPECT_FALSE(model->handleDrop({QUrl::fromLocalFile(QString::fromStdString(text.string())),
                                    QUrl("https://example.com/meeting.m4a"), QUrl("ftp://example.com/a.mp3")}));
    ASSERT_TRUE(model->alert().has_value());
    EXPECT_EQ(model->alert()->title, "Can't import that");
    EXPECT_EQ(model->alert()->message, "Drop audio (m4a, mp3, wav) or video (mp4, mov) files.");

    model->dismissAlert();
    const auto good = audio("Budget REVIEW.M4A");
    EXPECT_TRUE(model->handleDrop({QUrl::fromLocalFile(QString::fromStdString(good.string())),
                                   QUrl::fromLocalFile(QString::fromStdString(text.string()))}));
    EXPECT_TRUE(model->meetings().empty());  // nothing before the drop has returned
    ASSERT_TRUE(waitFor([&] { return model->meetings().size() == 1 && model->importsInProgress() == 0; }));
    EXPECT_FALSE(model->alert().has_value());
    EXPECT_EQ(model->meetings().front().title, "Budget REVIEW");

    // An address that decodes to a path with a NUL names no file: the system would open the one before it.
    const QByteArray cut = "file://" + QByteArray::fromStdString(good.string()).toPercentEncoding("/") + "%00.wav";
    EXPECT_FALSE(model->handleDrop({QUrl::fromEncoded(cut)}));
    ASSERT_TRUE(model->alert().has_value());
    EXPECT_EQ(model->alert()->title, "Can't import that");
}

// A file handed over while it is still being written (a slow copy) is imported whole once it is; one whose
// copy has stalled part-way is refused after a while, in our words.
TEST_F(AppModelIntakeTest, AFileStillBeingWrittenIsImportedWholeOrRefusedAsIncomplete) {
    const auto imported = [&](const std::filesystem::path& file) {
        std::optional<std::vector<Uuid>> made;
        model->importFiles({file}, MeetingSource::imported, {}, false, [&](std::vector<Uuid> ids) { made = ids; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return made.has_value(); }, 60000));
        return made.value_or(std::vector<Uuid>{});
    };
    testing::GrowingWav growing(root.path() / "files" / "Slow copy.wav", 30);
    growing.write(3);
    growing.writeSlowly(3, std::chrono::milliseconds(50));
    const auto made = imported(growing.path());
    ASSERT_EQ(made.size(), 1u);
    EXPECT_NEAR(model->meeting(made.front())->duration, 30, 0.01);
    EXPECT_FALSE(model->alert().has_value());

    auto services = intakeServices();
    services.importPatience.limit = std::chrono::seconds(1);
    make(std::move(services));
    testing::GrowingWav stalled(root.path() / "files" / "Stalled copy.wav", 30);
    stalled.write(12);
    EXPECT_TRUE(imported(stalled.path()).empty());
    ASSERT_TRUE(model->alert().has_value());
    EXPECT_EQ(model->alert()->title, "Couldn't import a file");
    EXPECT_EQ(model->alert()->message, ImportError::incomplete("Stalled copy.wav").description());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(library() / "Audio"), {}), 1) << "only the first";
}

// A phone recording that is still arriving in the inbox (its sync stalled) is left there, without a word,
// and imported whole by a later scan once it is complete.
TEST_F(AppModelIntakeTest, AnInboxFileStillArrivingIsLeftForALaterScanAndImportedWhole) {
    const auto inbox = model->inbox()->inboxFolder();
    std::filesystem::create_directories(inbox);
    const std::string name = "iPhone Recording 2025-03-02 at 09.15.00.wav";
    testing::GrowingWav arriving(inbox / name, 20);
    arriving.write(5);
    int attempts = 0;
    QObject::connect(model->inbox(), &ICloudInboxWatcher::statusChanged, [&] {
        if (model->inbox()->status() == ICloudInboxWatcher::Status{ICloudInboxWatcher::StatusCase::importing, name})
            ++attempts;
    });
    model->inbox()->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return attempts >= 2; }, 30000));
    EXPECT_TRUE(model->meetings().empty());
    EXPECT_FALSE(model->alert().has_value());
    EXPECT_TRUE(std::filesystem::exists(inbox / name));

    arriving.finish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->meetings().size() == 1; }, 30000));
    EXPECT_NEAR(model->meetings().front().duration, 20, 0.01);
    EXPECT_FALSE(model->alert().has_value());
    EXPECT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(model->inbox()->archiveFolder() / name); }));
}

// The inbox takes a whole recording as it is, though a tag follows its sound; one cut right after its sound,
// or whose writer still has it open (a recording that says nothing of its length), is left there without a
// word until a later scan finds it whole.
TEST_F(AppModelIntakeTest, AnInboxFileIsTakenWholeAndOneStillWrittenOrCutIsLeftForALaterScan) {
    const auto inbox = model->inbox()->inboxFolder();
    std::filesystem::create_directories(inbox);
    const auto made = root.path() / "made";
    std::filesystem::create_directories(made);
    const std::string tagged = "iPhone Recording 2025-03-02 at 09.15.00.wav";
    const std::string cut = "iPhone Recording 2025-03-02 at 10.00.00.m4a";
    const std::string written = "iPhone Recording 2025-03-02 at 11.00.00.mp3";
    ASSERT_EQ(std::system(("sox -n -r 16000 -c 1 '" + (inbox / tagged).string() + "' synth 3 sine 440").c_str()), 0);
    testing::MediaBytes::appendId3v1Tag(inbox / tagged);
    ASSERT_TRUE(testing::MediaSamples::write(made / cut, {.seconds = 4}));
    const std::string m4a = testing::MediaBytes::read(made / cut);
    testing::MediaBytes::write(inbox / cut, m4a.substr(0, testing::MediaBytes::endOfBox(m4a, "mdat")));
    ASSERT_TRUE(testing::MediaSamples::write(made / written, {.seconds = 5, .lengthHeader = false}));
    const std::string mp3 = testing::MediaBytes::read(made / written);
    const int writer = ::open((inbox / written).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, mp3.data(), mp3.size() / 2), static_cast<ssize_t>(mp3.size() / 2));

    std::map<std::string, int> attempts;
    QObject::connect(model->inbox(), &ICloudInboxWatcher::statusChanged, [&] {
        if (model->inbox()->status().state == ICloudInboxWatcher::StatusCase::importing)
            ++attempts[model->inbox()->status().fileName];
    });
    model->inbox()->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return attempts[cut] >= 2 && attempts[written] >= 2; }, 30000));
    ASSERT_EQ(model->meetings().size(), 1u);
    EXPECT_NEAR(model->meetings().front().duration, 3, 0.01);
    EXPECT_FALSE(model->alert().has_value());
    EXPECT_TRUE(std::filesystem::exists(inbox / cut));
    EXPECT_TRUE(std::filesystem::exists(inbox / written));

    testing::MediaBytes::write(inbox / cut, m4a);
    ASSERT_EQ(::write(writer, mp3.data() + mp3.size() / 2, mp3.size() - mp3.size() / 2),
              static_cast<ssize_t>(mp3.size() - mp3.size() / 2));
    ::close(writer);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->meetings().size() == 3; }, 30000));
    std::multiset<double> durations;
    for (const auto& meeting : model->meetings()) durations.insert(std::round(meeting.duration));
    EXPECT_EQ(durations, (std::multiset<double>{3, 4, 5}));
    EXPECT_FALSE(model->alert().has_value());
}

// A file's name is bytes, which need not be UTF-8 (an old archive, a Windows share): dropped, or found in
// the phone's inbox, the file is imported, and its meeting shows the name with U+FFFD for the byte that
// makes no character.
TEST_F(AppModelIntakeTest, NamesThatAreNotUtf8AreImportedFromADropAndFromTheInbox) {
    const std::string dropped = "Besprechung \xE4 Mai.m4a";
    // As a file manager puts it on the clipboard: the name's bytes, percent-encoded.
    const QByteArray address = "file://" + QByteArray::fromStdString(audio(dropped).string()).toPercentEncoding("/");
    EXPECT_TRUE(model->handleDrop({QUrl::fromEncoded(address)}));
    ASSERT_TRUE(waitFor([&] { return model->meetings().size() == 1 && model->importsInProgress() == 0; }));
    EXPECT_FALSE(model->alert().has_value()) << model->alert()->message;
    EXPECT_EQ(model->meetings().front().originalFileName, Unicode::sanitized(dropped));
    EXPECT_EQ(model->meetings().front().title, "Besprechung \uFFFD Mai");

    const std::string inboxed = "Protokoll \xF6.m4a";
    const auto inbox = model->inbox()->inboxFolder();
    std::filesystem::create_directories(inbox);
    ASSERT_TRUE(testing::MediaSamples::write(inbox / inboxed, {}));
    model->inbox()->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->meetings().size() == 2; }, 30000));
    EXPECT_FALSE(model->alert().has_value()) << model->alert()->message;
    const auto fromInbox = std::find_if(model->meetings().begin(), model->meetings().end(),
                                        [](const Meeting& meeting) { return meeting.source == MeetingSource::iphone; });
    ASSERT_NE(fromInbox, model->meetings().end());
    EXPECT_EQ(fromInbox->originalFileName, Unicode::sanitized(inboxed));
    EXPECT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(model->inbox()->archiveFolder() / inboxed); }));
}

TEST_F(AppModelIntakeTest, TheSampleIsImportedUnderItsOwnTitleAndMissingOneSaysSo) {
    std::optional<std::optional<Uuid>> result;
    model->importSample([&](std::optional<Uuid> id) { result = id; });
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->has_value());
    ASSERT_TRUE(model->alert().has_value());
    EXPECT_EQ(model->alert()->title, "Sample missing");
    EXPECT_EQ(model->alert()->message, "The sample meeting isn't in this copy of the app.");

    auto services = this->services();
    services.bundledSample = [sample = audio("SampleMeeting.m4a")] { return sample; };
    make(std::move(services));
    EXPECT_TRUE(model->hasSample());
    result.reset();
    model->importSample([&](std::optional<Uuid> id) { result = id; });
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
    ASSERT_TRUE(result->has_value());
    const auto meeting = *model->meeting(**result);
    EXPECT_EQ(meeting.title, "Launch Planning Sync");
    EXPECT_EQ(meeting.source, MeetingSource::sample);
    EXPECT_EQ(model->selectedMeetingID(), meeting.id);
}

TEST(AppModelSample, TheArgumentAfterSampleWinsAndALastSampleFallsBackToTheBundle) {
    const std::filesystem::path bundled = "/opt/quorvel/SampleMeeting.m4a";
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::filesystem::path> bundled;
        std::optional<std::filesystem::path> expected;
    };
    const std::vector<Case> cases{
        {{"quorvel", "--sample", "/tmp/mine.m4a"}, bundled, "/tmp/mine.m4a"},
        {{"quorvel", "--sample", "a.m4a", "--sample", "b.m4a"}, bundled, "a.m4a"},
        {{"quorvel", "--sample"}, bundled, bundled},
        {{"quorvel", "--sample"}, std::nullopt, std::nullopt},
        {{"quorvel"}, bundled, bundled},
        // The word after an option is its value, whatever it looks like.
        {{"quorvel", "--self-test-report", "--sample", "x.m4a"}, bundled, bundled},
        {{"quorvel", "--sample", "--sample", "x.m4a"}, bundled, "--sample"},
        {{"quorvel", "--", "--sample", "x.m4a"}, bundled, bundled},
    };
    for (const auto& c : cases) EXPECT_EQ(AppModel::sampleLocation(c.arguments, c.bundled), c.expected);
}

TEST_F(AppModelIntakeTest, AFinishedRecordingIsStoredSelectedAndOpened) {
    model->setSidebarSelection(SidebarItem::actionItems());
    const auto file = audio("0C2D6A38-7D0B-4B8C-9D37-2E4F3A1B5C6D.m4a");
    const auto inLibrary = library() / "Audio" / file.filename();
    std::filesystem::rename(file, inLibrary);
    const Date started(1743422400);
    EXPECT_TRUE(model->recordingFinished(inLibrary, started, 61.5));
    ASSERT_EQ(model->meetings().size(), 1u);
    const auto& meeting = model->meetings().front();
    EXPECT_EQ(meeting.title, RecordingNaming::defaultTitle(started, MeetingSource::recorded));
    EXPECT_EQ(meeting.date, started);
    EXPECT_EQ(meeting.duration, 61.5);
    EXPECT_EQ(meeting.source, MeetingSource::recorded);
    EXPECT_EQ(meeting.audioFile, "Audio/" + file.filename().string());
    EXPECT_TRUE(enteredThePipeline(meeting)) << caseName(meeting.status);
    EXPECT_FALSE(meeting.originalFileName.has_value());
    EXPECT_EQ(model->selectedMeetingID(), meeting.id);
    EXPECT_EQ(model->sidebarSelection(), SidebarItem::allMeetings());
    EXPECT_EQ(model->player()->meetingID(), meeting.id);
    // Handed to the processor, which took it up at once.
    EXPECT_FALSE(model->processor().isIdle());
}

TEST_F(AppModelIntakeTest, ImportedMeetingsAreHandedToTheProcessor) {
    const auto made = importFiles({audio("one.m4a"), audio("two.m4a")}, MeetingSource::imported, {}, true);
    ASSERT_EQ(made.size(), 2u);
    // No speech models can be had here: the processor waits for them, then gives up on each meeting.
    ASSERT_TRUE(waitFor([&] { return model->processor().isIdle(); }));
    for (const auto& id : made) {
        const auto meeting = model->store().meeting(id);
        EXPECT_EQ(meeting->status, ProcessingStatus::failed);
        EXPECT_NE(meeting->errorMessage.value_or("").find("internet connection"), std::string::npos);
    }
}

TEST_F(AppModelIntakeTest, ARecordingThatCannotBeStoredKeepsItsFileAndNamesIt) {
    const auto file = library() / "Audio" / "kept.m4a";
    std::ofstream(file) << "audio";
    refuseInserts();
    EXPECT_FALSE(model->recordingFinished(file, Date(1743422400), 10));
    ASSERT_TRUE(model->alert().has_value());
    EXPECT_EQ(model->alert()->title, "Recording");
    EXPECT_EQ(model->alert()->message,
              "The recording was saved to " + file.string() + " but couldn't be added to the library.");
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_TRUE(model->meetings().empty());
}

// The meetings of an in-memory library end with the run; so does their copy of the audio, which
// would otherwise stay in "Audio" with nothing referring to it once the library is back.
TEST_F(AppModelIntakeTest, ImportsIntoAnUnavailableLibraryLeaveNothingBehind) {
    const auto database = model->folders().databaseFile();
    model.reset();
    std::filesystem::remove(database);
    std::filesystem::create_directories(database);
    make();
    model->start();
    ASSERT_TRUE(model->startupError());
    const auto made = importFiles({audio("Standup.m4a")}, MeetingSource::imported, {}, false);
    ASSERT_EQ(made.size(), 1u);
    // Usable for this run: it plays and is processed from where the meeting says it is.
    const auto meeting = model->store().meeting(made.front());
    ASSERT_TRUE(meeting);
    const auto file = model->audioLocation(*meeting);
    ASSERT_TRUE(file);
    EXPECT_TRUE(std::filesystem::exists(*file));
    EXPECT_EQ(file->extension(), ".m4a");

    model.reset();
    std::filesystem::remove(database);
    make().start();
    EXPECT_FALSE(model->startupError());
    EXPECT_TRUE(std::filesystem::is_empty(library() / "Audio"));
}

// A meeting that cannot be stored (a full disk, most likely) takes its copy of the audio with it.
TEST_F(AppModelIntakeTest, AStoreFailureOfAnImportIsGatheredAndTheCopyGoes) {
    refuseInserts();
    const auto made = importFiles({audio("a.m4a")}, MeetingSource::imported, {}, true);
    EXPECT_TRUE(made.empty());
    ASSERT_TRUE(model->alert().has_value());
    EXPECT_EQ(model->alert()->title, "Couldn't import a file");
    EXPECT_NE(model->alert()->message.find("refused"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(library() / "Audio"));
}

// A quit that comes while a file is copied waits for the copy and stores its meeting: no file stays in
// "Audio" without one. Nobody sees it opened then, and the speech engine has stopped: it is not opened.
TEST_F(AppModelIntakeTest, AQuitDuringAnImportStoresItsMeetingWithoutOpeningIt) {
    const auto file = audio("Standup.m4a");
    bool finished = false;
    model->importFiles({file}, MeetingSource::imported, {}, true, [&](const std::vector<Uuid>&) { finished = true; });
    // The event loop is not run again, as after a quit: the copy's hand-over waits in its queue.
    const auto copied = [&] {
        for (const auto& entry : std::filesystem::directory_iterator(library() / "Audio"))
            if (!entry.path().filename().string().starts_with(".")) return true;
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!copied() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(copied());
    ASSERT_TRUE(model->shutDown(std::chrono::steady_clock::now() + std::chrono::seconds(30)));

    const auto meetings = model->store().allMeetings();
    ASSERT_EQ(meetings.size(), 1u);
    EXPECT_EQ(meetings[0].originalFileName, "Standup.m4a");
    EXPECT_TRUE(finished);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(library() / "Audio"))
        names.push_back("Audio/" + entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{meetings[0].audioFile});
    EXPECT_FALSE(model->selectedMeetingID().has_value());
    EXPECT_TRUE(playerLog->empty()) << playerLog->front();
}

// Files handed over but not begun when the program ends, as after a quit or a kill, are imported by the
// next start, each once, and what fails among them is told then.
TEST_F(AppModelIntakeTest, FilesNotImportedWhenTheProgramEndsAreImportedByTheNextStart) {
    std::vector<std::filesystem::path> files;
    std::set<std::string> names;
    for (int index = 0; index < 30; ++index) {
        const auto name = "Talk " + std::to_string(index) + ".m4a";
        files.push_back(index == 12 ? text(name) : audio(name));
        if (index != 12) names.insert(name);
    }
    model->importFiles(files, MeetingSource::imported, {}, true);
    ASSERT_TRUE(model->shutDown(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
    ASSERT_LT(model->store().allMeetings().size(), names.size()) << "everything was imported before the end";

    make().start();
    const auto imported = [&] {
        std::multiset<std::string> found;
        for (const auto& meeting : model->store().allMeetings()) found.insert(meeting.originalFileName.value_or(""));
        return found;
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return imported().size() == names.size() && model->alert(); }, 60000));
    EXPECT_EQ(imported(), std::multiset<std::string>(names.begin(), names.end()));
    ASSERT_TRUE(model->alert().has_value());
    EXPECT_EQ(model->alert()->title, "Couldn't import a file");
    EXPECT_NE(model->alert()->message.find("Talk 12.m4a"), std::string::npos);
    EXPECT_FALSE(model->selectedMeetingID().has_value());

    // Taken up once: nothing is left for a further start.
    ASSERT_TRUE(waitFor([&] { return model->importsInProgress() == 0; }));
    EXPECT_FALSE(model->store().metadataValue(ImportQueue::metadataKey));
}

// What imports that a kill cut short left goes at the next start: a copy that no meeting came of and
// the marks of all of them. A meeting's file, a file no import marked, and an import still under way
// in another copy of the program are left alone.
TEST_F(AppModelIntakeTest, StartRemovesWhatKilledImportsLeftAndNothingElse) {
    const auto folder = library() / "Audio";
    const auto orphan = Uuid::random().string() + ".m4a";
    const auto stored = addMeeting("Stored", Date(1000));
    const auto storedName = std::filesystem::path(stored.audioFile).filename().string();
    const auto unmarked = Uuid::random().string() + ".m4a";
    const auto running = Uuid::random().string() + ".wav";
    for (const auto& name : {orphan, storedName, unmarked, running}) std::ofstream(folder / name) << "audio";
    const std::string marker(PendingImport::prefix);
    for (const auto& name : {orphan, storedName}) std::ofstream(folder / (marker + name));
    const PendingImport live(folder / running);

    model->start();
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{storedName, unmarked, running, marker + running}));
}

// A mark whose name would make the clean-up remove the folder itself or the one above is none of ours:
// it is left alone, as the session record refuses such names.
TEST_F(AppModelIntakeTest, StartLeavesMarksThatNameNoFileAlone) {
    const auto folder = library() / "Audio";
    const std::string marker(PendingImport::prefix);
    const std::set<std::string> marks{marker + ".", marker + ".."};
    for (const auto& name : marks) std::ofstream(folder / name).close();

    model->start();
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, marks);
}

TEST_F(AppModelIntakeTest, RecorderFailuresAreShownAsTheyCame) {
    model->recordingFailed("The sound server went away.");
    ASSERT_TRUE(model->alert().has_value());
    EXPECT_EQ(model->alert()->title, "Recording");
    EXPECT_EQ(model->alert()->message, "The sound server went away.");

    // A recorder refused the microphone reports through the same alert.
    model->dismissAlert();
    model->toggleRecording();
    ASSERT_TRUE(model->alert().has_value());
    EXPECT_EQ(model->alert()->title, "Recording");
    EXPECT_NE(model->alert()->message.find("microphone"), std::string::npos);
    EXPECT_EQ(model->recorder()->state(), RecordingController::State::idle);
}

}  // namespace
}  // namespace quorvel
