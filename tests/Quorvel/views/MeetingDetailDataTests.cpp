#include <QSignalSpy>

#include <gtest/gtest.h>

#include "../app/AppModelFixture.hpp"
#include "Quorvel/views/MeetingDetailData.hpp"

namespace quorvel {
namespace {

class MeetingDetailDataTest : public testing::AppModelTest {
protected:
    MeetingDetailDataTest() {
        make().start();
        shown = addMeeting("Shown", Date{1000});
        other = addMeeting("Other", Date{2000});
        addTranscript(shown, {"first line", "second line"});
        addTranscript(other, {"elsewhere"});
        // The store's reports of these writes reach the model later; they are not what the tests look at.
        waitFor([&] { return model->revision(shown.id) >= 1 && model->revision(other.id) >= 1; });
        QCoreApplication::processEvents();
        data.setApp(model.get());
        data.setMeetingIDText(QString::fromStdString(shown.id.string()));
    }

    Meeting shown;
    Meeting other;
    MeetingDetailData data;
};

TEST_F(MeetingDetailDataTest, LoadsTheMeetingAndItsLists) {
    ASSERT_TRUE(data.exists());
    EXPECT_EQ(data.meeting()->title, "Shown");
    ASSERT_EQ(data.segments().size(), 2u);
    EXPECT_EQ(data.segments()[1].text, "second line");
    ASSERT_NE(data.speaker(data.segments()[0]), nullptr);
    EXPECT_EQ(data.speaker(data.segments()[0])->key, "A");
}

// Only a change to this meeting reads its lists again; the meeting's own fields follow the library list.
TEST_F(MeetingDetailDataTest, ReloadsOnChangesToThisMeetingOnly) {
    QSignalSpy reloads(&data, &MeetingDetailData::dataChanged);
    QSignalSpy meetingChanges(&data, &MeetingDetailData::meetingChanged);

    model->rename(other.id, "Other renamed");
    ASSERT_TRUE(waitFor([&] { return model->meeting(other.id)->title == "Other renamed"; }));
    EXPECT_EQ(reloads.count(), 0);
    EXPECT_EQ(meetingChanges.count(), 0);

    model->rename(shown.id, "Shown renamed");
    ASSERT_TRUE(waitFor([&] { return reloads.count() == 1; }));
    EXPECT_EQ(data.meeting()->title, "Shown renamed");
    EXPECT_EQ(meetingChanges.count(), 1);
}

TEST_F(MeetingDetailDataTest, ADeletedOrUnknownMeetingShowsNothing) {
    model->deleteMeeting(shown.id);
    ASSERT_TRUE(waitFor([&] { return !data.exists(); }));

    data.setMeetingIDText("not an id");
    EXPECT_FALSE(data.exists());
    EXPECT_TRUE(data.segments().empty());
}

}  // namespace
}  // namespace quorvel
