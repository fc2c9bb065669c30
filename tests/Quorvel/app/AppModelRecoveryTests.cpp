#include <cmath>

#include "AppModelFixture.hpp"
#include "Platform/media/CafWriter.hpp"
#include "Quorvel/app/FileCreationDate.hpp"
#include "QuorvelKit/text/RecordingNaming.hpp"

namespace quorvel {
namespace {

using testing::AppModelTest;

class AppModelRecoveryTest : public AppModelTest {
protected:
    void SetUp() override { make(); }

    // A session folder as a recording cut short leaves it: its microphone file with `seconds` of tone.
    platform::CaptureFiles session(const std::string& name, double seconds) {
        const auto folder = model->folders().recordingInProgressFolder() / name;
        std::filesystem::create_directories(folder);
        platform::CafWriter microphone(folder / platform::AudioCaptureSession::microphoneFileName, 48000);
        std::vector<float> tone(static_cast<std::size_t>(seconds * 48000));
        for (std::size_t index = 0; index < tone.size(); ++index) tone[index] = 0.3f * std::sin(index * 0.06f);
        microphone.write(tone.data(), tone.size());
        return {folder, microphone.path(), std::nullopt};
    }

    std::vector<std::filesystem::path> audioFiles() const {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(library() / "Audio"))
            files.push_back(entry.path());
        return files;
    }

    void recover(const std::vector<platform::CaptureFiles>& sessions) {
        bool done = false;
        model->recoverInterruptedRecordings(sessions, [&] { done = true; });
        ASSERT_TRUE(waitFor([&] { return done; }));
    }
};

TEST_F(AppModelRecoveryTest, AnInterruptedSessionBecomesAQueuedRecordedMeetingAtStart) {
    const auto files = session("6F1C2B0E-1111-4A2B-8C3D-000000000001", 1.0);
    const auto micCreated = fileCreationDate(files.microphone);
    model->start();
    ASSERT_TRUE(waitFor([&] { return model->meetings().size() == 1; }));

    const auto& meeting = model->meetings().front();
    const auto defaultTitle = RecordingNaming::defaultTitle(meeting.date, MeetingSource::recorded);
    const std::string meetingPrefix = "Meeting \u2013 ";
    ASSERT_TRUE(defaultTitle.starts_with(meetingPrefix));
    EXPECT_EQ(meeting.title, "Recovered recording \u2013 " + defaultTitle.substr(meetingPrefix.size()));
    if (micCreated) {
        EXPECT_EQ(meeting.date, *micCreated);
    }
    EXPECT_EQ(meeting.source, MeetingSource::recorded);
    EXPECT_TRUE(enteredThePipeline(meeting)) << caseName(meeting.status);
    EXPECT_NEAR(meeting.duration, 1.0, 0.05);
    ASSERT_TRUE(meeting.audioFile.starts_with("Audio/"));
    EXPECT_TRUE(std::filesystem::exists(library() / meeting.audioFile));
    EXPECT_EQ(meeting.audioFile.size(), std::string("Audio/").size() + 36 + 4);
    EXPECT_EQ(meeting.audioFile.find(meeting.id.string()), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(files.folder));
}

TEST_F(AppModelRecoveryTest, TwoSessionsBecomeTwoMeetings) {
    recover({session("one", 0.5), session("two", 0.7)});
    ASSERT_EQ(model->meetings().size(), 2u);
    EXPECT_TRUE(std::filesystem::is_empty(model->folders().recordingInProgressFolder()));
    EXPECT_EQ(audioFiles().size(), 2u);
    // Both went to the processor, which can only give up on them without speech models.
    ASSERT_TRUE(waitFor([&] { return model->processor().isIdle(); }));
    for (const auto& meeting : model->store().allMeetings())
        EXPECT_EQ(meeting.status, ProcessingStatus::failed) << meeting.title;
}

TEST_F(AppModelRecoveryTest, ASessionWithNothingRecordedIsRemovedAndTheNextStillRecovered) {
    const auto empty = session("empty", 0);
    const auto good = session("good", 0.6);
    recover({empty, good});
    EXPECT_EQ(model->meetings().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(empty.folder));
    EXPECT_FALSE(std::filesystem::exists(good.folder));
}

TEST_F(AppModelRecoveryTest, AMeetingThatCannotBeStoredKeepsItsSessionForTheNextStart) {
    const auto files = session("kept", 0.6);
    SQLiteDatabase(model->folders().databaseFile().string())
        .execute("CREATE TRIGGER refuse BEFORE INSERT ON meetings BEGIN SELECT RAISE(ABORT, 'refused'); END");
    recover({files});
    EXPECT_TRUE(model->meetings().empty());
    EXPECT_TRUE(std::filesystem::exists(files.microphone));
    EXPECT_TRUE(audioFiles().empty());
    EXPECT_FALSE(model->alert().has_value());

    SQLiteDatabase(model->folders().databaseFile().string()).execute("DROP TRIGGER refuse");
    recover(RecordingController::pendingRecordings(model->folders().recordingInProgressFolder()));
    EXPECT_EQ(model->meetings().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(files.folder));
}

}  // namespace
}  // namespace quorvel
