/*
 * Checks what the model does to meetings already in the library: renaming, deleting, revealing the
 * audio file, refreshing insights, naming speakers and carrying a name to the same voice in other
 * meetings. Tests write rows straight to the store, call the model, then compare the store, the
 * disk and the model's own state. Such rows are unknown to the model's loaded list until
 * reloadLibrary runs, and deleting or revealing a meeting depends on that list. Searches and
 * insight rewrites finish later, so tests wait for them. Write failures come from a trigger placed
 * in the database.
 */
#include <QSignalSpy>

#include "AppModelFixture.hpp"
#include "tests/QuorvelKit/library/StoreTestSupport.hpp"

namespace quorvel {
namespace {

using testing::AppModelTest;

class AppModelMeetingsTest : public AppModelTest {
protected:
    void SetUp() override { make(); }

    // Refuses every write of that kind to the table, through a second connection to the same file.
    void refuse(const std::string& operation, const std::string& table) {
        // A trigger belongs to the database file, so it also stops the model's own connection. Its
        // name holds only the operation: a second call with the same operation in one test would
        // fail, even for another table. The text 'refused' is what tests look for in alerts.
        SQLiteDatabase(model->folders().databaseFile().string())
            .execute("CREATE TRIGGER refuse_" + operation + " BEFORE " + operation + " ON " + table +
                     " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }

    // A meeting whose speakers have the given voices; named speakers are named by the user.
    Meeting meetingWithVoices(const std::string& title,
                              const std::vector<std::pair<std::string, std::vector<float>>>& voices) {
        const auto meeting = addMeeting(title, Date(1000));
        std::vector<SegmentDraft> drafts;
        std::vector<Speaker> speakers;
        for (std::size_t index = 0; index < voices.size(); ++index) {
            // Keys follow the order of the voices: the first is A, the second B. This yields
            // letters for at most 26 voices.
            const auto key = std::string(1, char('A' + index));
            // Lines do not overlap: the first runs from 0 to 4, the second from 5 to 9.
            drafts.push_back({index * 5.0, index * 5.0 + 4, key, "Line " + key, {}});
            speakers.push_back(
                {meeting.id, key, Speaker::defaultName(key), false, false, int(index), voices[index].second});
        }
        // The speakers must be stored before they can be renamed. Names are then given through the
        // store, not the model, so nothing the model does after a rename is set off here.
        model->store().saveTranscript(meeting.id, drafts, speakers);
        for (std::size_t index = 0; index < voices.size(); ++index)
            if (!voices[index].first.empty())
                model->store().renameSpeaker(meeting.id, std::string(1, char('A' + index)), voices[index].first);
        return meeting;
    }

    // Reads the store anew on each call, so a result taken before a rename does not show it. An
    // unknown key fails the test without ending it, and the caller goes on with an empty speaker.
    Speaker speaker(const Uuid& meetingID, const std::string& key) {
        for (const auto& speaker : model->store().speakers(meetingID))
            if (speaker.key == key) return speaker;
        ADD_FAILURE() << "no speaker " << key;
        return {};
    }

    // The two voices are at right angles, with a dot product of 0, so they count as different
    // people; the same vector used twice is a perfect match.
    const std::vector<float> dana{1, 0, 0, 0};
    const std::vector<float> sam{0, 1, 0, 0};
};

TEST_F(AppModelMeetingsTest, RenamingTrimsTheTitleAndIgnoresBlankOnes) {
    const auto meeting = addMeeting("Old", Date(1000));
    // The meeting is not loaded here: unlike deleteMeeting, rename also reaches one that is only
    // in the store.
    model->rename(meeting.id, "  Weekly sync \n");
    EXPECT_EQ(model->store().meeting(meeting.id)->title, "Weekly sync");
    model->rename(meeting.id, "   \t");
    EXPECT_EQ(model->store().meeting(meeting.id)->title, "Weekly sync");
}

TEST_F(AppModelMeetingsTest, DeletingStopsItsPlaybackClearsItsSelectionAndRemovesItsFileAndHits) {
    const auto doomed = addMeeting("Doomed", Date(2000), MeetingSource::recorded, true);
    const auto kept = addMeeting("Kept", Date(1000), MeetingSource::recorded, true);
    addTranscript(doomed, {"The budget is final."});
    addTranscript(kept, {"The budget is late.", "Budget talks again on Monday."});
    // Without this the model would not know either meeting, and deleteMeeting would do nothing.
    model->reloadLibrary();
    model->open(doomed.id);
    ASSERT_EQ(model->player()->meetingID(), doomed.id);
    model->setSearchText("budget");
    ASSERT_TRUE(waitFor([&] { return !model->isSearching(); }));
    // Both lines of the kept meeting match, "Budget" too, as case is ignored. They are copied now
    // to prove that the delete leaves them unchanged and in order.
    std::vector<SearchHit> keptHits;
    for (const auto& hit : model->searchResults())
        if (hit.meetingID == kept.id) keptHits.push_back(hit);
    ASSERT_EQ(keptHits.size(), 2u);

    // Created after the search has ended, so that it counts only the signals of the two deletes.
    QSignalSpy hits(model.get(), &AppModel::searchResultsChanged);
    model->deleteMeeting(doomed.id);
    EXPECT_FALSE(model->player()->meetingID().has_value());
    EXPECT_FALSE(model->selectedMeetingID().has_value());
    EXPECT_FALSE(model->store().meeting(doomed.id).has_value());
    EXPECT_FALSE(std::filesystem::exists(library() / doomed.audioFile));
    EXPECT_TRUE(std::filesystem::exists(library() / kept.audioFile));
    EXPECT_EQ(model->searchResults(), keptHits);
    EXPECT_EQ(hits.count(), 1);
    ASSERT_EQ(model->meetings().size(), 1u);

    // Told even when no hit went.
    model->deleteMeeting(kept.id);
    EXPECT_EQ(hits.count(), 2);
    EXPECT_TRUE(model->searchResults().empty());
}

TEST_F(AppModelMeetingsTest, DeletingAMeetingThatIsNotLoadedDoesNothingAtAll) {
    const auto unseen = addMeeting("Unseen", Date(1000), MeetingSource::recorded, true);
    QSignalSpy revisions(model.get(), &AppModel::libraryRevisionChanged);
    model->deleteMeeting(unseen.id);
    EXPECT_TRUE(model->store().meeting(unseen.id).has_value());
    EXPECT_TRUE(std::filesystem::exists(library() / unseen.audioFile));
    EXPECT_EQ(revisions.count(), 0);
}

TEST_F(AppModelMeetingsTest, AFailedDatabaseDeleteKeepsTheMeetingAndItsFileAndSaysWhy) {
    const auto meeting = addMeeting("Stays", Date(1000), MeetingSource::recorded, true);
    model->reloadLibrary();
    // Set only once the meeting is stored and loaded, so the delete gets as far as the database.
    // The file must outlive a refused delete, so it may not be removed before the row is gone.
    refuse("DELETE", "meetings");
    model->deleteMeeting(meeting.id);
    EXPECT_TRUE(model->store().meeting(meeting.id).has_value());
    EXPECT_TRUE(std::filesystem::exists(library() / meeting.audioFile));
    EXPECT_EQ(model->meetings().size(), 1u);
    ASSERT_TRUE(model->alert().has_value());
    EXPECT_EQ(model->alert()->title, "Couldn't delete meeting");
    EXPECT_NE(model->alert()->message.find("refused"), std::string::npos);
}

// A bad sector under the packs table of the search index's file beside the library: Delete still deletes.
TEST_F(AppModelMeetingsTest, ADamagedPackFileStopsNoDelete) {
    const auto meeting = addMeeting("Doomed", Date(1000), MeetingSource::recorded, true);
    addTranscript(meeting, {"The budget is final."});
    // Worked out while the model still exists, since the path comes from its folders.
    const auto packFile = VectorPackFile::besideLibrary(model->folders().databaseFile().string());
    // The model is closed before its file is damaged, and the next one opens the file as damaged.
    model.reset();
    testing::damagePacksTable(packFile);
    make();
    model->reloadLibrary();
    QSignalSpy alerts(model.get(), &AppModel::alertChanged);
    model->deleteMeeting(meeting.id);
    EXPECT_FALSE(model->store().meeting(meeting.id).has_value());
    EXPECT_FALSE(std::filesystem::exists(library() / meeting.audioFile));
    EXPECT_TRUE(model->meetings().empty());
    EXPECT_EQ(alerts.count(), 0);
}

TEST_F(AppModelMeetingsTest, AStoredPathOutsideTheLibraryIsNeitherDeletedNorShown) {
    std::ofstream(root.path() / "precious.txt") << "someone else's file";
    // This path lies inside the library by name; only resolving the link shows that it leads out.
    std::filesystem::create_symlink(root.path() / "precious.txt", library() / "Audio" / "link.m4a");
    const auto outside = std::filesystem::relative(root.path() / "precious.txt", library()).string();
    // Three ways out: climbing with "..", an absolute path, which replaces the library when joined
    // to it, and the link.
    for (const auto& audioFile : {outside, (root.path() / "precious.txt").string(), std::string("Audio/link.m4a")}) {
        auto meeting = addMeeting("Tampered", Date(1000));
        meeting.audioFile = audioFile;
        model->store().update(meeting);
        model->reloadLibrary();
        model->revealInFinder(meeting.id);
        model->deleteMeeting(meeting.id);
        // The meeting itself still goes; only the file outside is left alone.
        EXPECT_FALSE(model->store().meeting(meeting.id).has_value()) << audioFile;
        EXPECT_TRUE(std::filesystem::exists(root.path() / "precious.txt")) << audioFile;
    }
    EXPECT_TRUE(desktop->revealed.empty());
}

TEST_F(AppModelMeetingsTest, RevealShowsTheAudioFileInTheLibrary) {
    const auto meeting = addMeeting("Shown", Date(1000), MeetingSource::recorded, true);
    model->revealInFinder(meeting.id);
    EXPECT_TRUE(desktop->revealed.empty());  // not loaded yet
    model->reloadLibrary();
    model->revealInFinder(meeting.id);
    ASSERT_EQ(desktop->revealed.size(), 1u);
    // The revealed path has its links resolved, so the expected one must be canonical as well.
    EXPECT_EQ(desktop->revealed.front(), std::filesystem::canonical(library() / meeting.audioFile));
}

TEST_F(AppModelMeetingsTest, ABlankSpeakerNameChangesNothingAndAFailedRenameSaysSo) {
    const auto meeting = meetingWithVoices("Call", {{"", dana}});
    QSignalSpy alerts(model.get(), &AppModel::alertChanged);
    model->renameSpeaker(meeting.id, "A", " \n");
    EXPECT_EQ(speaker(meeting.id, "A").name, Speaker::defaultName("A"));
    EXPECT_EQ(alerts.count(), 0);

    model->renameSpeaker(meeting.id, "A", "  Dana ");
    EXPECT_EQ(speaker(meeting.id, "A").name, "Dana");
    EXPECT_TRUE(speaker(meeting.id, "A").isUserNamed);

    // Refused only now, because the rename to "Dana" above needs the same kind of write.
    refuse("UPDATE", "speakers");
    model->renameSpeaker(meeting.id, "A", "Dana Ross");
    ASSERT_TRUE(model->alert().has_value());
    EXPECT_EQ(model->alert()->title, "Couldn't rename speaker");
    EXPECT_NE(model->alert()->message.find("refused"), std::string::npos);
}

TEST_F(AppModelMeetingsTest, RefreshingInsightsRewritesThemForAReadyMeeting) {
    const auto meeting = addMeeting("Planning", Date(1000));
    addTranscript(meeting, {"We decided to ship the beta on Friday.", "Dana will send the release notes tomorrow."});
    model->refreshInsights(meeting.id);
    // The status changes before refreshInsights returns, so it is checked before waiting lets the
    // rewrite finish.
    EXPECT_EQ(model->store().meeting(meeting.id)->status, ProcessingStatus::summarizing);
    ASSERT_TRUE(waitFor([&] { return model->store().meeting(meeting.id)->status == ProcessingStatus::ready; }));
    const auto rewritten = model->store().meeting(meeting.id);
    EXPECT_EQ(rewritten->insightsOrigin, InsightsOrigin::onDevice);
    EXPECT_TRUE(rewritten->summary.has_value());
}

TEST_F(AppModelMeetingsTest, NamingASpeakerRewritesOnlyInsightsWrittenOnTheDevice) {
    const struct {
        std::optional<InsightsOrigin> origin;
        bool rewritten;
    } cases[] = {{InsightsOrigin::onDevice, true}, {InsightsOrigin::claude, false}, {std::nullopt, false}};
    for (const auto& c : cases) {
        const auto meeting = meetingWithVoices("Call", {{"", dana}});
        if (c.origin) {
            MeetingInsights insights;
            insights.summary = "Old summary.";
            insights.origin = *c.origin;
            // With no origin this is skipped, and the meeting has no summary that a rename could
            // replace.
            model->store().saveInsights(meeting.id, insights, std::nullopt);
        }
        model->reloadLibrary();
        model->renameSpeaker(meeting.id, "A", "Dana");
        if (c.rewritten) {
            // Being ready is not enough: the meeting may be so before the rewrite begins, so the
            // summary must have changed too.
            ASSERT_TRUE(waitFor([&] {
                const auto stored = model->store().meeting(meeting.id);
                return stored->status == ProcessingStatus::ready && stored->summary != "Old summary.";
            }));
        } else {
            // There is no event to wait for when nothing should happen; this gives an unwanted
            // rewrite time to show.
            QTest::qWait(200);
            EXPECT_EQ(model->store().meeting(meeting.id)->summary,
                      c.origin ? std::optional<std::string>("Old summary.") : std::nullopt);
            EXPECT_EQ(model->store().meeting(meeting.id)->status, ProcessingStatus::ready);
        }
    }
}

TEST_F(AppModelMeetingsTest, AVoiceNamedInTwoMeetingsNamesItsSpeakerElsewhere) {
    meetingWithVoices("First", {{"Dana", dana}});
    const auto second = meetingWithVoices("Second", {{"", dana}});
    const auto third = meetingWithVoices("Third", {{"", sam}, {"", dana}});

    // Named in one meeting only: nobody is recognized anywhere.
    model->renameSpeaker(third.id, "A", "Sam");
    EXPECT_FALSE(speaker(second.id, "A").isRecognized);
    EXPECT_EQ(speaker(third.id, "B").name, Speaker::defaultName("B"));

    // This is the second meeting where the user names the voice Dana, so the third meeting's B
    // takes the name, marked as recognized and not as given by the user.
    model->renameSpeaker(second.id, "A", "Dana");
    EXPECT_EQ(speaker(third.id, "B").name, "Dana");
    EXPECT_TRUE(speaker(third.id, "B").isRecognized);
    EXPECT_FALSE(speaker(third.id, "B").isUserNamed);
}

TEST_F(AppModelMeetingsTest, RecognitionNeverRepeatsANameTheUserGaveInTheSameMeeting) {
    // The user called someone else by the name, in another case, in the third meeting; the voice that sounds
    // like the named one stays unnamed there. In Turkish, I is the capital of ı.
    const struct {
        std::string named;
        std::string namedHere;
        std::vector<float> voice;
        std::vector<float> otherVoice;
    } cases[] = {{"Dana", "dana", dana, sam}, {"Işık", "IŞIK", {0, 0, 1, 0}, {0, 0, 0, 1}}};
    std::vector<Meeting> thirds;
    // Both cases share one library, so the second uses voices at right angles to those of the
    // first, and neither can name the other's speakers.
    for (const auto& c : cases) {
        meetingWithVoices("First", {{c.named, c.voice}});
        meetingWithVoices("Second", {{c.named, c.voice}});
        thirds.push_back(meetingWithVoices("Third", {{c.namedHere, c.otherVoice}, {"", c.voice}}));
    }
    // Called directly, since the names above were given through the store.
    model->propagateVoices();
    for (std::size_t i = 0; i < thirds.size(); ++i) {
        EXPECT_EQ(speaker(thirds[i].id, "B").name, Speaker::defaultName("B")) << cases[i].named;
        EXPECT_FALSE(speaker(thirds[i].id, "B").isRecognized) << cases[i].named;
    }
}

TEST_F(AppModelMeetingsTest, KnownVoicesIncludeNamesGivenInOneMeeting) {
    meetingWithVoices("First", {{"Dana", dana}, {"Sam", sam}});
    meetingWithVoices("Second", {{"Dana", dana}});
    // Dana, named in two meetings, is listed once, and Sam needs only one meeting, whereas
    // recognition needs two.
    EXPECT_EQ(model->knownVoiceNames(), (std::vector<std::string>{"Dana", "Sam"}));
}

}  // namespace
}  // namespace quorvel
