/*
 * Checks the speaker chips at two levels. Table tests call the static functions of
 * SpeakerChipsModel directly, with no window and no store. The screen tests build on a fixture
 * that saves two meetings, one whose speakers supply the known voices and one that is displayed,
 * then open a detail screen on the second. From there they click chips and popover controls, read
 * properties of the QML items, and read the store back to see what was really saved. Store writes
 * have to be drained or waited for before the chips can be expected to show them.
 */
#include <QQuickItem>

#include <gtest/gtest.h>

#include "DetailScreenFixture.hpp"
#include "Quorvel/views/SpeakerChipsModel.hpp"

namespace quorvel {
namespace {

using testing::DetailScreenTest;
using testing::QmlScene;

// Builds a speaker outside any stored meeting: the random id ties it to nothing, the colour index
// is 0 and the fingerprint is empty. The table tests vary just the name and the two flags that
// tell a given name from a default one.
Speaker speaker(const std::string& key, const std::string& name, bool userNamed = false, bool recognized = false) {
    return Speaker{Uuid::random(), key, name, userNamed, recognized, 0, {}};
}

// Suggestions keep the order of the known names, leave out names already used by a speaker of this
// meeting, keep those that contain the draft, and stop at four.
TEST(SpeakerSuggestions, KnownNamesNotUsedHereThatContainTheDraft) {
    struct Case {
        const char* name;
        std::vector<std::string> known;
        std::vector<Speaker> speakers;
        QString draft;
        QStringList suggestions;
    };
    const std::vector<std::string> five{"Anna", "Ben", "Carla", "Dev", "Eve"};
    // The lower-case "anna" is deliberate: it has to knock out the known "Anna", which an exact
    // comparison would let through.
    const std::vector<Speaker> annaAndSpeaker2{speaker("S1", "anna", true), speaker("S2", "Speaker 2")};
    // Traced for the draft "an": Anna contains it but is taken, Dana and Hans match in the middle
    // of the word, Ben and Eve do not match. For "Ben", the name itself is taken while Benedikt
    // and Reuben remain. In the Turkish case "IŞIK" has to equal "Işık" to count as used, and the
    // draft "ı" has to find both "İlker" and "Irmak". In the Greek case the draft's last sigma
    // must still match the sigma in the middle of "Οδυσσέας", although lower case writes a
    // word-final sigma differently.
    const Case cases[] = {
        {"a used name goes whatever its case", five, annaAndSpeaker2, "", {"Ben", "Carla", "Dev", "Eve"}},
        {"at most four", {"Ann", "Bo", "Cy", "Di", "Ed"}, {}, "", {"Ann", "Bo", "Cy", "Di"}},
        {"the draft filters in any case",
         {"Anna", "Ben", "Dana", "Hans", "Eve"},
         annaAndSpeaker2,
         "an",
         {"Dana", "Hans"}},
        {"an upper-case draft", {"Dana", "Hans"}, {}, "AN", {"Dana", "Hans"}},
        {"a recognized speaker's own name is used",
         {"Ben", "Benedikt", "Anna", "Reuben"},
         {speaker("S1", "Ben", false, true), speaker("S2", "Speaker 2")},
         "Ben",
         {"Benedikt", "Reuben"}},
        {"the draft is not trimmed", five, {}, " ", {}},
        {"no known voices", {}, annaAndSpeaker2, "", {}},
        {"the dotted and dotless i's are one letter",
         {"Işık", "İlker", "Irmak", "Ayşe"},
         {speaker("S1", "IŞIK", true)},
         "ı",
         {"İlker", "Irmak"}},
        {"a draft that ends in a capital sigma", {"Οδυσσέας"}, {}, "ΟΔΥΣ", {"Οδυσσέας"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SpeakerChipsModel::suggestions(c.known, c.speakers, c.draft), c.suggestions) << c.name;
}

// A name is offered as the starting draft if the user gave it or the voice was recognized. With
// neither flag set it is a default name, and the draft starts empty.
TEST(SpeakerSuggestions, DraftsAndTheRenameButton) {
    EXPECT_EQ(SpeakerChipsModel::initialDraft(speaker("S1", "Speaker 1")), "");
    EXPECT_EQ(SpeakerChipsModel::initialDraft(speaker("S1", "Ben", false, true)), "Ben");
    EXPECT_EQ(SpeakerChipsModel::initialDraft(speaker("S1", "Cleo", true)), "Cleo");
    EXPECT_EQ(SpeakerChipsModel::popoverTitle("Speaker 2"), "Who is Speaker 2?");

    struct Case {
        QString draft;
        bool enabled;
    };
    // Spaces, tabs and the no-break space (0x00A0) count as blank and keep the button disabled. A
    // line feed does not count as blank, and blanks around a letter do no harm.
    for (const Case& c : {Case{"", false},
                          {"   ", false},
                          {"\t ", false},
                          {QString(QChar(0x00A0)), false},
                          {"\n", true},
                          {" a ", true}}) {
        EXPECT_EQ(SpeakerChipsModel::canRename(c.draft), c.enabled) << c.draft.toStdString();
    }
}

// Gives each test the same starting point: five known voices, and a displayed meeting whose three
// speakers cover a user-given, a default and a recognized name. The tests rely on these names and
// on the order S1, S2, S3.
class SpeakerChipsTest : public DetailScreenTest {
protected:
    SpeakerChipsTest() {
        // Voices the library knows: user-named speakers with a fingerprint, in another meeting.
        const Meeting voices = addMeeting("Voices", Date(meetingDate - 86400));
        std::vector<Speaker> speakers;
        const std::vector<std::pair<std::string, std::string>> keysAndNames{
            {"S1", "Anna"}, {"S2", "Ben"}, {"S3", "Carla"}, {"S4", "Dev"}, {"S5", "Eve"}};
        // The size is read before the new speaker is added, so Anna gets colour index 0 and
        // fingerprint {1, 1, 0}, Ben gets 1 and {2, 1, 0}, and so on. No two voices share a
        // fingerprint.
        for (const auto& [key, name] : keysAndNames)
            speakers.push_back(Speaker{voices.id, key, "Speaker", false, false, static_cast<int>(speakers.size()),
                                       std::vector<float>{float(speakers.size() + 1), 1, 0}});
        model->store().saveTranscript(voices.id, {{0, 4, "S1", "Hello.", {}}}, speakers);
        // The speakers are saved under the placeholder "Speaker" and get their real names through
        // renameSpeaker, the same call the store offers for a user's naming. It has to follow
        // saveTranscript, which creates the speakers.
        for (const auto& [key, name] : keysAndNames) model->store().renameSpeaker(voices.id, key, name);

        // Of the known names, "anna" and "Ben" are taken here, which leaves Carla, Dev and Eve to
        // be suggested.
        shown = addMeeting("Chips", Date(meetingDate));
        model->store().saveTranscript(
            shown.id, {{0, 4, "S1", "Welcome.", {}}, {5, 9, "S2", "Thanks.", {}}, {10, 14, "S3", "Hi.", {}}},
            {Speaker{shown.id, "S1", "anna", true, false, 0, {}},
             Speaker{shown.id, "S2", "Speaker 2", false, false, 1, {}},
             Speaker{shown.id, "S3", "Ben", false, true, 2, {}}});
        // Works off the pending store changes before a test builds its scene, so the screen starts
        // from the saved data.
        drainChanges();
    }

    // Finds a chip by the name it shows now, so after a rename it has to be looked up again under
    // the new name. Returns null if no chip has that name.
    static QQuickItem* chip(QmlScene& scene, const QString& name) {
        for (QQuickItem* item : scene.findAll("speakerChip"))
            if (item->property("name").toString() == name) return item;
        return nullptr;
    }
    static void clickChip(QmlScene& scene, const QString& name) {
        QQuickItem* found = chip(scene, name);
        // A failed ASSERT leaves just this helper; the calling test carries on with its next line.
        ASSERT_NE(found, nullptr) << name.toStdString();
        scene.click(found);
    }
    // Only the open popover's controls are shown.
    static QQuickItem* shown_(QmlScene& scene, const QString& objectName) {
        for (QQuickItem* item : scene.findAll(objectName))
            if (item->isVisible()) return item;
        // The tests read null here as "the popover is closed".
        return nullptr;
    }
    // Collects the visible suggestions in the order findAll returns them, and the tests compare
    // that order too.
    static QStringList suggestionTitles(QmlScene& scene) {
        QStringList titles;
        for (QQuickItem* item : scene.findAll("speakerSuggestion"))
            if (item->isVisible()) titles.push_back(item->property("text").toString());
        return titles;
    }
    // Reads the name from the store rather than from the screen, so a test can tell a saved name
    // from one that is merely displayed. An unknown key gives an empty string.
    std::string storedName(const std::string& key) const {
        for (const Speaker& speaker : model->store().speakers(shown.id))
            if (speaker.key == key) return speaker.name;
        return {};
    }

    Meeting shown;
};

TEST_F(SpeakerChipsTest, SymbolsSayHowANameCameAbout) {
    QmlScene scene(detailScene(shown), model.get());
    struct Case {
        const char* name;
        const char* symbol;  // empty: none shown
        const char* help;
    };
    for (const Case c : {Case{"anna", "", ""},
                         {"Speaker 2", "pencil", ""},
                         {"Ben", "waveform.badge.checkmark", "Recognized by voice"}}) {
        QQuickItem* item = chip(scene, c.name);
        ASSERT_NE(item, nullptr);
        QQuickItem* symbol = nullptr;
        // The symbol item is expected in each chip, even in one that shows no symbol; there it is
        // hidden. That is why a missing item fails the test while visibility is compared with the
        // table.
        for (QQuickItem* child : item->findChildren<QQuickItem*>())
            if (child->objectName() == "speakerSymbol") symbol = child;
        ASSERT_NE(symbol, nullptr) << c.name;
        EXPECT_EQ(symbol->isVisible(), *c.symbol != '\0') << c.name;
        EXPECT_EQ(symbol->property("name").toString(), c.symbol) << c.name;
        EXPECT_EQ(item->property("symbolHelp").toString(), c.help) << c.name;
    }
    // Each chip in its palette colour, faintly.
    const QImage image = scene.grab();
    QQuickItem* first = chip(scene, "anna");
    ASSERT_NE(first, nullptr);
    // Aims 4 units inside the left padding at half the chip's height, where the colour dot is
    // drawn. The grabbed image is in device pixels, so the scene position is multiplied by the
    // pixel ratio; without that the probe would miss on a scaled display.
    const QPointF dot = first->mapToScene(QPointF(first->property("leftPadding").toDouble() + 4, first->height() / 2));
    const QColor dotColour = image.pixelColor((dot * image.devicePixelRatio()).toPoint());
    // The chip "anna" has colour index 0. On a 0 to 255 scale the expected values are about 92 for
    // red and 242 for blue, each give or take 5.
    EXPECT_NEAR(dotColour.redF(), 0.36, 0.02);
    EXPECT_NEAR(dotColour.blueF(), 0.95, 0.02);
}

TEST_F(SpeakerChipsTest, PopoverNamesASpeaker) {
    QmlScene scene(detailScene(shown), model.get());
    // The model is taken from the window so that the test can read which speaker is being renamed
    // and set a draft without typing it.
    auto* chips = scene.window().findChild<SpeakerChipsModel*>();
    ASSERT_NE(chips, nullptr);

    // A recognized name is offered for editing, and the names used here are not suggested.
    clickChip(scene, "Ben");
    ASSERT_NE(shown_(scene, "popoverTitle"), nullptr);
    EXPECT_EQ(shown_(scene, "popoverTitle")->property("text").toString(), "Who is Ben?");
    EXPECT_EQ(shown_(scene, "speakerNameField")->property("text").toString(), "Ben");
    // Of the five known names only "Ben" contains the draft "Ben", and this meeting already uses
    // it, so nothing is left.
    EXPECT_TRUE(suggestionTitles(scene).isEmpty());
    scene.click(shown_(scene, "cancelSpeakerRename"));
    EXPECT_EQ(shown_(scene, "popoverTitle"), nullptr);
    EXPECT_TRUE(chips->renamingKey().isEmpty());

    // Escape dismisses it too.
    clickChip(scene, "Ben");
    ASSERT_NE(shown_(scene, "popoverTitle"), nullptr);
    scene.pressKey(Qt::Key_Escape);
    EXPECT_EQ(shown_(scene, "popoverTitle"), nullptr);
    EXPECT_TRUE(chips->renamingKey().isEmpty());

    // A default name is never pre-filled; typing narrows the suggestions.
    clickChip(scene, "Speaker 2");
    EXPECT_EQ(shown_(scene, "speakerNameField")->property("text").toString(), "");
    EXPECT_EQ(suggestionTitles(scene), (QStringList{"Carla", "Dev", "Eve"}));
    // Typed without clicking the field first, so this also shows that the open popover gives its
    // field the keyboard. Carla has no "e" and drops out.
    scene.typeText("e");
    EXPECT_EQ(suggestionTitles(scene), (QStringList{"Dev", "Eve"}));
    scene.saveScreenshot("speaker-chip-popover");

    // A blank draft can't be sent with the button; Return closes the popover and stores nothing.
    chips->setDraft("   ");
    // Lets the bindings react to the new draft before the button is read.
    scene.settle();
    EXPECT_FALSE(shown_(scene, "commitSpeakerRename")->isEnabled());
    scene.pressKey(Qt::Key_Return);
    EXPECT_EQ(shown_(scene, "popoverTitle"), nullptr);
    EXPECT_EQ(chips->draft(), "   ");  // the draft outlives the popover
    EXPECT_EQ(storedName("S2"), "Speaker 2");

    // One click on a suggestion names the speaker and closes the popover.
    clickChip(scene, "Speaker 2");
    // Takes the first visible suggestion, Carla. It can only be there because opening the popover
    // starts from a fresh draft: the three blanks left from before would match no name.
    scene.click(shown_(scene, "speakerSuggestion"));
    EXPECT_EQ(shown_(scene, "popoverTitle"), nullptr);
    EXPECT_EQ(storedName("S2"), "Carla");
    // The store has the new name at once, but the chip changes only after the write has travelled
    // back to the screen, so the test keeps settling until it appears.
    ASSERT_TRUE(waitFor([&] {
        scene.settle();
        return chip(scene, "Carla") != nullptr;
    }));
}

// A chip too long for its line shortens its name; the chips that don't fit beside it go on to further
// lines, all of them in view.
TEST_F(SpeakerChipsTest, LongNamesShortenAndChipsWrap) {
    // S1 is the first speaker, so its chip is items[0] below. The name has to be stored and
    // drained before the scene is built.
    model->store().renameSpeaker(shown.id, "S1", "Maximiliane Charlotte von Hohenberg-Wald");
    drainChanges();
    QmlScene scene(detailScene(shown, 300), model.get());
    QQuickItem* chips = scene.find("speakerChips");
    ASSERT_NE(chips, nullptr);
    const QList<QQuickItem*> items = scene.findAll("speakerChip");
    ASSERT_EQ(items.size(), 3);
    // Row and chips are compared in scene coordinates, with half a unit allowed for rounding.
    const QRectF bounds = chips->mapRectToScene(chips->boundingRect());
    for (QQuickItem* item : items) {
        const QRectF chip = item->mapRectToScene(item->boundingRect());
        EXPECT_GE(chip.left(), bounds.left() - 0.5) << item->property("name").toString().toStdString();
        EXPECT_LE(chip.right(), bounds.right() + 0.5) << item->property("name").toString().toStdString();
        EXPECT_LE(chip.bottom(), bounds.bottom() + 0.5) << item->property("name").toString().toStdString();
    }
    // The cast on the null gives both returns the same type, which the lambda needs to deduce its
    // result.
    const auto nameOf = [](QQuickItem* item) {
        for (QQuickItem* child : item->findChildren<QQuickItem*>())
            if (child->objectName() == "speakerName") return child;
        return static_cast<QQuickItem*>(nullptr);
    };
    ASSERT_NE(nameOf(items[0]), nullptr);
    EXPECT_TRUE(nameOf(items[0])->property("truncated").toBool());
    EXPECT_FALSE(nameOf(items[1])->property("truncated").toBool());
    // The second chip starts no higher than the bottom edge of the first, so it is on a later line
    // and not beside it.
    EXPECT_GT(items[1]->y(), items[0]->y() + items[0]->height() - 0.5);
    scene.saveScreenshot("speaker-chips-wrapped");
}

}  // namespace
}  // namespace quorvel
