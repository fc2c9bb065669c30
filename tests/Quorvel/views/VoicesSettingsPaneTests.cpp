/*
 * Puts meetings with named speakers into the store, opens the voices pane and reads the rows it
 * shows back as text. Names that differ in case or surrounding spaces share one row, which counts
 * meetings rather than speakers. Meetings stored before the pane opens are listed at once, while
 * those added later need a library reload and a settled scene. The caption wording is also checked
 * alone, without a scene.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Quorvel/views/VoicesSettingsModel.hpp"
#include "SettingsFixture.hpp"

namespace quorvel {
namespace {

using testing::SettingsViewTest;

class VoicesSettingsPaneTest : public SettingsViewTest {
protected:
    VoicesSettingsPaneTest() { make(); }

    // A meeting whose speakers carry these names; an empty embedding stands for none.
    struct Named {
        std::string name;
        bool userNamed = true;
        // A test that gives only a name gets a speaker with a usable voice. Such speakers share
        // this vector, yet Bo and Anna still get separate rows, so rows follow the name and not
        // the voice.
        std::optional<std::vector<float>> embedding = std::vector<float>{1, 0, 0};
    };
    void addMeetingWith(const std::vector<Named>& speakers) {
        // Raised before use, so the first meeting is "Meeting 1" dated 1000 and the second
        // "Meeting 2" dated 2000.
        ++meetings;
        const Meeting meeting = addMeeting("Meeting " + std::to_string(meetings), Date{1000.0 * meetings});
        std::vector<Speaker> stored;
        for (const Named& named : speakers) {
            std::string key = "S";  // appended: g++ 12 warns falsely (-Wrestrict) on a literal plus a temporary
            // The size is read before the push, so keys start at S1 while the integer stored below
            // starts at 0.
            key += std::to_string(stored.size() + 1);
            stored.push_back(Speaker{meeting.id, key, named.name, named.userNamed, false,
                                     static_cast<int>(stored.size()), named.embedding});
        }
        model->store().saveTranscript(meeting.id, {}, stored);
    }

    QStringList rowTexts() const {
        QStringList texts;
        // Rows are looked up by number until one isn't found, so a gap in the numbering would end
        // the list early. A hidden row is skipped without ending it.
        for (int row = 0; QQuickItem* item = scene->find("voiceRow" + QString::number(row)); ++row) {
            if (item->isVisible())
                texts << item->property("name").toString() + " | " + item->property("detail").toString();
        }
        return texts;
    }
    bool placeholderShown() const { return scene->find("voicesPlaceholder")->isVisible(); }

    int meetings = 0;
};

TEST_F(VoicesSettingsPaneTest, AnEmptyLibraryShowsThePlaceholder) {
    // Each speaker misses one condition for being listed: a name given by the user, an embedding,
    // and an embedding that holds values.
    addMeetingWith(
        {{"Nameless", false}, {"No voice", true, std::nullopt}, {"Empty voice", true, std::vector<float>{}}});
    open(voices);
    EXPECT_TRUE(placeholderShown());
    EXPECT_TRUE(scene->visibleTexts().contains(VoicesSettingsModel::placeholder));
    EXPECT_TRUE(rowTexts().isEmpty());
    scene->saveScreenshot("settings-voices-empty");
}

TEST_F(VoicesSettingsPaneTest, CountsTheMeetingsEachVoiceWasNamedIn) {
    addMeetingWith({{"Bo"}, {"bo"}});  // one meeting, however many speakers
    addMeetingWith({{"Cleo"}});
    addMeetingWith({{"Cleo"}});
    // Capitals and a trailing space still count towards Cleo, which makes three meetings under the
    // spelling "Cleo".
    addMeetingWith({{"CLEO "}});
    open(voices);
    EXPECT_FALSE(placeholderShown());
    EXPECT_EQ(rowTexts(), (QStringList{"Bo | Name them in one more meeting to recognize automatically",
                                       "Cleo | Recognized automatically \u00b7 named in 3 meetings"}));
    scene->saveScreenshot("settings-voices");
}

TEST_F(VoicesSettingsPaneTest, ForgetClearsEverySpellingOfTheName) {
    addMeetingWith({{"Anna"}});
    addMeetingWith({{" anna "}});
    addMeetingWith({{"ANNA"}, {"Bo"}});
    open(voices);
    ASSERT_EQ(rowTexts(), (QStringList{"Anna | Recognized automatically \u00b7 named in 3 meetings",
                                       "Bo | Name them in one more meeting to recognize automatically"}));
    scene->click(scene->find("forgetButton0"));
    EXPECT_EQ(rowTexts(), QStringList{"Bo | Name them in one more meeting to recognize automatically"});
    // The store is checked as well, because a row could leave the pane while samples spelled "
    // anna " or "ANNA" stayed behind.
    for (const VoiceSample& sample : model->store().namedVoiceSamples()) EXPECT_EQ(sample.name, "Bo");

    // Bo has moved up to row 0, so the same button name now forgets Bo.
    scene->click(scene->find("forgetButton0"));
    EXPECT_TRUE(rowTexts().isEmpty());
    EXPECT_TRUE(placeholderShown());
}

TEST_F(VoicesSettingsPaneTest, FollowsEveryLibraryReload) {
    open(voices);
    EXPECT_TRUE(placeholderShown());
    addMeetingWith({{"Dana"}});
    // The pane is already open, so the new meeting reaches it through the reload, and the scene
    // must settle before its rows are read.
    model->reloadLibrary();
    scene->settle();
    EXPECT_EQ(rowTexts(), QStringList{"Dana | Name them in one more meeting to recognize automatically"});
}

TEST(VoiceCounts, TheCaptionSaysWhetherTheVoiceIsRecognized) {
    EXPECT_EQ(VoicesSettingsModel::detailText(0), VoicesSettingsModel::namedOnceText);
    // One meeting is still too few; two is the lowest count captioned as recognized.
    EXPECT_EQ(VoicesSettingsModel::detailText(1), VoicesSettingsModel::namedOnceText);
    EXPECT_EQ(VoicesSettingsModel::detailText(2), "Recognized automatically \u00b7 named in 2 meetings");
    EXPECT_EQ(VoicesSettingsModel::detailText(12), "Recognized automatically \u00b7 named in 12 meetings");
}

}  // namespace
}  // namespace quorvel
