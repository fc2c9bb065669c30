/*
 * Checks search results from the plain functions up to the screen: grouping hits by meeting,
 * finding and marking the query's words, the states of the results model, and the rows as QML lays
 * them out. The fixture replaces the embedder with one that finds all non-empty texts alike, so a
 * segment without the query's word still comes back as a match by meaning. Tests with a scene
 * store a transcript, search, wait for the search to end and settle the scene before they measure
 * items or pixels.
 */
#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>

#include <gtest/gtest.h>

#include "../app/AppModelFixture.hpp"
#include "QmlScene.hpp"
#include "Quorvel/views/SearchResultsModel.hpp"
#include "Quorvel/views/kit/SearchHighlighter.hpp"
#include "QuorvelKit/search/TextEmbedder.hpp"

namespace quorvel {
namespace {

using testing::QmlScene;

// The date grows with the segment number, segment 1 giving 1'790'000'001, so a group's date
// reveals which hit it was taken from.
SearchHit hitOf(const Uuid& meeting, std::int64_t segment, const std::string& title = "") {
    SearchHit hit;
    hit.segmentID = segment;
    hit.meetingID = meeting;
    hit.meetingTitle = title;
    hit.meetingDate = Date(1'790'000'000 + static_cast<double>(segment));
    return hit;
}

std::vector<std::int64_t> segmentsOf(const SearchResultsModel::Group& group) {
    std::vector<std::int64_t> ids;
    for (const SearchHit& hit : group.hits) ids.push_back(hit.segmentID);
    return ids;
}

// Groups stand in the order in which their meetings first appear, and hits keep their order inside
// a group.
TEST(SearchResultGroups, FollowTheBestHitOfEachMeetingAndHoldAtMostSix) {
    const Uuid a = Uuid::random(), b = Uuid::random(), c = Uuid::random();
    auto groups = SearchResultsModel::groups(
        {hitOf(a, 1, "A first"), hitOf(b, 2, "B"), hitOf(a, 3, "A renamed"), hitOf(c, 4, "C")});
    // The hits come as a, b, a, c: the third joins the first group and opens no new one, which
    // leaves three.
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].meetingID, a);
    EXPECT_EQ(segmentsOf(groups[0]), (std::vector<std::int64_t>{1, 3}));
    // The header carries what the meeting's first hit carried.
    EXPECT_EQ(groups[0].title, "A first");
    // This is the date of segment 1; taking it from the later hit would give 1'790'000'003.
    EXPECT_EQ(groups[0].date, Date(1'790'000'001));
    EXPECT_EQ(groups[1].meetingID, b);
    EXPECT_EQ(groups[2].meetingID, c);

    std::vector<SearchHit> eight;
    for (int i = 1; i <= 8; ++i) eight.push_back(hitOf(a, i));
    // The order is now 1 to 7 of the first meeting, then 20 of the other, then 8. The first group
    // is full after 6, so 7 and 8 are dropped, yet the other meeting still gets its group and 8
    // does not start a second one for the first.
    eight.insert(eight.begin() + 7, hitOf(b, 20));
    groups = SearchResultsModel::groups(eight);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(segmentsOf(groups[0]), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(segmentsOf(groups[1]), (std::vector<std::int64_t>{20}));
    EXPECT_TRUE(SearchResultsModel::groups({}).empty());
}

// The marked stretches of the text, as the text's own characters.
std::vector<std::string> marked(const std::string& text, const std::vector<std::string>& words) {
    // Ranges count QString's UTF-16 units with the end left out, so the pieces are cut from the
    // QString. Cutting the UTF-8 text would go wrong after the first accented letter.
    const QString original = QString::fromStdString(text);
    std::vector<std::string> pieces;
    for (const auto& range : SearchHighlighter::ranges(original, words))
        pieces.push_back(original.mid(range.start, range.end - range.start).toStdString());
    return pieces;
}

// Matching ignores case and accents, but the ranges must point into the original text, even where
// folding changes its length.
TEST(SearchHighlighter, MarksWordsThatStartAfterANonLetter) {
    using Pieces = std::vector<std::string>;
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> words;
        Pieces pieces;
    };
    // Pieces come word by word, not by position: for "plan" and "budget" in "budget plan budget",
    // the range at 7 precedes those at 0 and 12. A digit is a non-letter, so in "111" a second
    // "11" could start at 1; the search goes on behind the first match, at 2, and finds no room.
    // "ß" folds to "ss", so a lone "s" would cover half a character and is dropped.
    const Case cases[] = {
        {"at the very start", "plan it", {"plan"}, {"plan"}},
        {"after a space, a hyphen, a digit", "a plan, re-plan, 3plan", {"plan"}, {"plan", "plan", "plan"}},
        {"the start of a longer word", "planning ahead", {"plan"}, {"plan"}},
        {"not inside a word", "the airplane", {"plan"}, {}},
        {"inside skipped, later kept", "airplane plan", {"plan"}, {"plan"}},
        {"capitals keep their letters", "The PLAN and the Plan", {"plan"}, {"PLAN", "Plan"}},
        {"accents keep their letters", "Le café, CAFÉ", {"cafe"}, {"café", "CAFÉ"}},
        {"an accented word finds the plain one", "cafe", {"café"}, {"cafe"}},
        {"decomposed accents stay with their letter", "cafe\u0301 ok", {"cafe"}, {"cafe\u0301"}},
        {"after an accented letter is inside a word", "éplan", {"plan"}, {}},
        {"no words", "plan", {}, {}},
        {"empty words are skipped", "plan", {"", "plan"}, {"plan"}},
        {"several words, in word order", "budget plan budget", {"plan", "budget"}, {"plan", "budget", "budget"}},
        {"occurrences never overlap", "111", {"11"}, {"11"}},
        {"half of an expansion has no counterpart", "ß", {"s"}, {}},
        {"an expansion matched whole", "ß", {"ss"}, {"ß"}},
        {"a whole expansion has one", "Straße gross", {"strasse"}, {"Straße"}},
        {"query characters are only characters", "cost (a.*b) plus", {"(a.*b)", ".*"}, {"(a.*b)"}},
        {"the dotted and dotless i's are one letter", "Işık, IŞIK ve ışık", {"işik"}, {"Işık", "IŞIK", "ışık"}},
        {"a dotted capital, whole or decomposed", "İstanbul I\u0307stanbul", {"istanbul"},
         {"İstanbul", "I\u0307stanbul"}},
        {"a dotless capital", "DİYARBAKIR şubesi", {"diyarbakir"}, {"DİYARBAKIR"}},
    };
    // The case's name is added to the failure, since one loop checks the whole table.
    for (const Case& c : cases) EXPECT_EQ(marked(c.text, c.words), c.pieces) << c.name;
}

// Ranges refer to the raw text, so escaping has to happen piece by piece. Escaped beforehand,
// "<b>" would grow from 3 to 9 characters and the first "plan" would move from 3 to 9, away from
// its range.
TEST(SearchHighlighter, RichTextIsBuiltFromEscapedPieces) {
    const QString text = QStringLiteral("<b>plan</b> & plan");
    const auto ranges = SearchHighlighter::ranges(text, {"plan"});
    ASSERT_EQ(ranges.size(), 2u);  // both follow a non-letter: ">" and " "
    const QString html = SearchHighlighter::richText(text, ranges, QColor::fromRgbF(0.98f, 0.71f, 0.20f));
    EXPECT_FALSE(html.contains(QStringLiteral("<b>")));
    EXPECT_TRUE(html.contains(QStringLiteral("&lt;b&gt;")));
    EXPECT_TRUE(html.contains(QStringLiteral("&amp;")));
    // One styled stretch for each range, as these two do not touch.
    EXPECT_EQ(html.count(QStringLiteral("font-weight:600")), 2);
    // Overlapping ranges give one marked stretch.
    const QString union_ = SearchHighlighter::richText(QStringLiteral("planning"), {{0, 4}, {2, 6}}, Qt::yellow);
    // The ranges 0 to 4 and 2 to 6 join into 0 to 6, which marks "planni" and leaves "ng" outside.
    EXPECT_EQ(union_.count(QStringLiteral("font-weight:600")), 1);
    EXPECT_TRUE(union_.contains(QStringLiteral(">planni</span>ng")));
}

// Every text means the same: every segment is a close match for every query.
class SameMeaningEmbedder final : public TextEmbedder {
public:
    std::string identifier() const override { return "same-meaning-v1"; }
    std::vector<float> embed(std::string_view text) const override {
        // Two equal unit vectors have the highest similarity, 1, whatever the texts say. An empty
        // text gets the zero vector and resembles nothing.
        return text.empty() ? std::vector<float>{0, 0} : std::vector<float>{1, 0};
    }
};

class SearchResultsTest : public testing::AppModelTest {
protected:
    // The embedder must be replaced before the model is made from the services, and the results
    // model can be attached to the app model only after that.
    SearchResultsTest() {
        auto services = this->services();
        services.embedder = std::make_shared<SameMeaningEmbedder>();
        make(std::move(services));
        results.setApp(model.get());
        results.setHighlightColor(QColor::fromRgbF(0.98f, 0.71f, 0.20f));
    }

    // The model counts as searching as soon as the text is set, so the wait cannot end before the
    // search has begun. A failed assertion here leaves this helper, not the test that called it.
    void search(const QString& text) {
        model->setSearchText(text);
        ASSERT_TRUE(waitFor([&] { return !model->isSearching(); }));
    }

    // Used by the tests that read the model directly; the scenes show a SearchResultsView of their
    // own. Being a member of the derived fixture, it is destroyed before the base's members.
    SearchResultsModel results;
};

TEST_F(SearchResultsTest, SearchingThenResultsThenThePlaceholder) {
    const Meeting launch = addMeeting("Launch sync", Date(1'797'000'000));
    addTranscript(launch, {"We plan the launch for March.", "Budget comes later."});

    model->setSearchText("plan");
    // Read before the event loop runs again, while the first search is under way and there is
    // nothing older to show.
    EXPECT_EQ(results.state(), "searching");
    ASSERT_TRUE(waitFor([&] { return !model->isSearching(); }));
    EXPECT_EQ(results.state(), "results");
    ASSERT_FALSE(results.shownGroups().empty());
    EXPECT_EQ(results.shownGroups()[0].title, "Launch sync");

    // Results stay on screen while the next search runs.
    model->setSearchText("plans");
    EXPECT_TRUE(model->isSearching());
    EXPECT_EQ(results.state(), "results");
    ASSERT_TRUE(waitFor([&] { return !model->isSearching(); }));

    // A query of blanks starts no search: the earlier results give way at once, without a wait,
    // and the placeholder quotes the text with its spaces untrimmed.
    model->setSearchText("  ");
    EXPECT_EQ(results.state(), "noResults");
    EXPECT_EQ(results.placeholderTitle(), "No Results for “  ”");
}

// The title holds angle brackets to check that it comes through as plain text, and the second
// segment is long enough to need shortening.
TEST_F(SearchResultsTest, ScreenShowsHighlightsBadgesAndOpensAtTheHit) {
    const Meeting launch = addMeeting("Launch <planning> sync", Date(1'797'000'000));
    addTranscript(launch, {"Planning the launch: we plan for March, not the airplane.",
                           "Maya will draft the press kit before Friday, then the onboarding checklist, the venue "
                           "booking, the agency brief, the social posts, the launch email and the partner FAQ, "
                           "and after that the whole list once more for the second market."});
    model->reloadLibrary();
    QmlScene scene(R"(
        import QtQuick
        import Quorvel
        Window { width: 420; height: 360; color: Theme.windowBackground; SearchResultsView { anchors.fill: parent } }
    )",
                   model.get());
    // Before the first search the view shows its placeholder.
    EXPECT_TRUE(scene.find("noResults")->isVisible());

    search("planning");
    scene.settle();
    const QList<QQuickItem*> rows = scene.findAll("searchResult");
    // One segment contains the word; the other is found by meaning alone, through the fixture's
    // embedder.
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(scene.find("searchGroupTitle")->property("text").toString(), "Launch <planning> sync");
    QQuickItem* keywordRow = nullptr;
    QQuickItem* meaningRow = nullptr;
    // The rows are told apart by the kind of match, not by their order. Two rows of the same kind
    // would leave one pointer null and fail the assertion below.
    for (QQuickItem* row : rows) {
        const bool keyword = row->property("hit").toMap()["isKeywordMatch"].toBool();
        (keyword ? keywordRow : meaningRow) = row;
    }
    ASSERT_TRUE(keywordRow && meaningRow);
    const auto badgeOf = [](QQuickItem* row) {
        for (QQuickItem* item : row->findChildren<QQuickItem*>())
            if (item->objectName() == "similarMeaningBadge") return item;
        // The cast gives both return statements the same type, which a lambda with a deduced
        // return type needs.
        return static_cast<QQuickItem*>(nullptr);
    };
    // Each row has the badge item; what differs is whether it is visible.
    EXPECT_FALSE(badgeOf(keywordRow)->isVisible());
    ASSERT_TRUE(badgeOf(meaningRow)->isVisible());
    EXPECT_EQ(badgeOf(meaningRow)->property("text").toString(), "Similar meaning");
    for (QQuickItem* item : meaningRow->findChildren<QQuickItem*>())
        if (item->objectName() == "searchResultText") {
            // Three lines of the four that the long text takes.
            const qreal line = QFontMetricsF(item->property("font").value<QFont>()).lineSpacing();
            // The unshortened text must need more than three lines, or the height limit below
            // would prove nothing. With a line of 16 that means over 56 wanted and at most 49
            // given.
            EXPECT_GT(item->implicitHeight(), 3.5 * line);
            EXPECT_LE(item->height(), 3 * line + 1);
        }

    // The marked word "Planning" starts the keyword row's text: its first pixels are on the highlight.
    QQuickItem* text = nullptr;
    for (QQuickItem* item : keywordRow->findChildren<QQuickItem*>())
        if (item->objectName() == "searchResultText") text = item;
    ASSERT_NE(text, nullptr);
    const QImage image = scene.grab();
    const QPointF origin = text->mapToScene(QPointF(0, 0));
    // The grabbed image is in device pixels, so the logical positions below are multiplied by this
    // ratio.
    const qreal ratio = scene.window().devicePixelRatio();
    const auto isHighlight = [](QColor c) {
        // The highlight at 0.35 over the group's card.
        return std::abs(c.red() - 245) <= 4 && std::abs(c.green() - 221) <= 4 && std::abs(c.blue() - 178) <= 6;
    };
    // Looks at 40 by 14 logical pixels, 560 samples, from the text's top left corner. Letters
    // cover part of that area and their edges blend, so more than 50 pure background samples are
    // enough.
    int highlighted = 0;
    for (int y = 0; y < 14; ++y)
        for (int x = 0; x < 40; ++x)
            highlighted +=
                isHighlight(image.pixelColor(QPointF((origin.x() + x) * ratio, (origin.y() + y) * ratio).toPoint()));
    EXPECT_GT(highlighted, 50);
    scene.saveScreenshot("search-results");

    // A click selects the meeting and asks for the hit's moment, here the start of the recording,
    // without starting playback.
    scene.click(keywordRow);
    EXPECT_EQ(model->selectedMeetingID(), launch.id);
    ASSERT_TRUE(model->focusRequest());
    EXPECT_EQ(model->focusRequest()->time, 0);
    EXPECT_FALSE(model->player()->isPlaying());
}

// In the list's narrowest width a long speaker name is shortened; the hit's moment and its badge stay
// whole within the card.
TEST_F(SearchResultsTest, ALongSpeakerNameLeavesTheMomentInItsCard) {
    const Meeting launch = addMeeting("Launch sync", Date(1'797'000'000));
    addTranscript(launch, {"We plan the launch for March.", "Then the planning of the venue."});
    // The store is changed behind the model's back, so the library is reloaded before the search.
    model->store().renameSpeaker(launch.id, "A", "Maximiliane Charlotte von Hohenberg-Wald");
    model->reloadLibrary();
    QmlScene scene(R"(
        import QtQuick
        import Quorvel
        Window { width: 300; height: 360; color: Theme.windowBackground; SearchResultsView { anchors.fill: parent } }
    )",
                   model.get());
    search("plan");
    scene.settle();
    const QList<QQuickItem*> rows = scene.findAll("searchResult");
    ASSERT_EQ(rows.size(), 2);
    for (QQuickItem* row : rows) {
        const QVariantMap hit = row->property("hit").toMap();
        // Item and card have different parents, so both are compared in scene coordinates.
        const QRectF card = row->mapRectToScene(row->boundingRect());
        QQuickItem* time = nullptr;
        // The moment is recognised by its text, which must equal the clock of the row's own hit.
        for (QQuickItem* item : row->findChildren<QQuickItem*>())
            if (item->property("text").toString() == hit["clock"].toString() && item->isVisible()) time = item;
        ASSERT_NE(time, nullptr);
        EXPECT_LE(time->mapRectToScene(time->boundingRect()).right(), card.right());
        // An item narrower than its implicit width is squeezed; half a pixel is allowed for
        // fractional layout.
        EXPECT_GE(time->width() + 0.5, time->implicitWidth());
    }
    // The two lists tell good shortening from bad: no text may be cut without an ellipsis, while
    // the long name must be among those that end in one.
    const QStringList cut = scene.cutTexts();
    EXPECT_TRUE(cut.isEmpty()) << cut.join(" | ").toStdString();
    EXPECT_TRUE(scene.elidedTexts().contains("Maximiliane Charlotte von Hohenberg-Wald"));
    scene.saveScreenshot("search-results-long-name");
}


// In the main window, at its first size and its smallest, a speaker's name is cut only when the card has
// no room for it: a short name always shows whole, a long one takes what the moment and the badge leave.
TEST_F(SearchResultsTest, ASpeakerNameIsCutOnlyWhenTheCardHasNoRoom) {
    // Sixty wide letters do not fit in a card at either window size.
    const std::string longName(60, 'M');
    const Meeting launch = addMeeting("Launch sync", Date(1'797'000'000));
    // Speaker C has two segments, one with the query's word and one without, so the long name is
    // measured both without and with a badge beside it.
    model->store().saveTranscript(launch.id,
                                  {{0, 4, "A", "We plan the launch for March.", {}},
                                   {5, 9, "B", "Then the planning of the venue.", {}},
                                   {10, 14, "C", "The plan for the posters.", {}},
                                   // Found by meaning alone: with its badge.
                                   {15, 19, "C", "Budget comes later.", {}}},
                                  {Speaker{launch.id, "A", "Al", true, false, 0, {}},
                                   Speaker{launch.id, "B", "Speaker 1", false, false, 1, {}},
                                   Speaker{launch.id, "C", longName, true, false, 2, {}}});
    // The transcript was written straight to the store, so it is indexed by hand before the search
    // can find it.
    model->search().index(launch.id);
    model->reloadLibrary();
    QmlScene scene(R"(
        import QtQuick
        import Quorvel
        Window { width: 1320; height: 840; ContentView { anchors.fill: parent } }
    )",
                   model.get());
    search("plan");
    // The same results are laid out again at each size, without a new search: 1320 by 840, then
    // 960 by 600.
    for (const int width : {1320, 960}) {
        SCOPED_TRACE(width);
        scene.window().resize(width, width == 1320 ? 840 : 600);
        scene.settle();
        const QList<QQuickItem*> rows = scene.findAll("searchResult");
        // All four segments come back, three by the word and one by meaning.
        ASSERT_EQ(rows.size(), 4);
        for (QQuickItem* row : rows) {
            const auto part = [&](const char* name) {
                for (QQuickItem* item : row->findChildren<QQuickItem*>())
                    if (item->objectName() == name) return item;
                return static_cast<QQuickItem*>(nullptr);
            };
            QQuickItem* speaker = part("searchResultSpeaker");
            QQuickItem* time = part("searchResultTime");
            QQuickItem* badge = part("similarMeaningBadge");
            ASSERT_TRUE(speaker && time && badge);
            const QString name = speaker->property("text").toString();
            SCOPED_TRACE(name.toStdString());
            // The moment and the badge keep their whole width, within the card.
            EXPECT_GE(time->width() + 0.5, time->implicitWidth());
            // The card's content ends at its right padding, not at the row's edge.
            const qreal cardRight = row->mapToScene({row->width() - row->property("rightPadding").toReal(), 0}).x();
            QQuickItem* last = time;
            // Adds up what stands to the right of the name: each item at full width plus a gap of
            // 6. A moment of 30 and a badge of 90 take 36 + 96 = 132.
            qreal others = time->implicitWidth() + 6;
            if (badge->isVisible()) {
                EXPECT_GE(badge->width() + 0.5, badge->implicitWidth());
                last = badge;
                others += badge->implicitWidth() + 6;
            }
            // The last visible item of the line must end inside the card, otherwise whole widths
            // would have been kept by running over the edge.
            EXPECT_LE(last->mapToScene({last->width(), 0}).x(), cardRight + 0.5);
            // What is left for the name: starting at 20 in a card that ends at 280, with 132
            // taken, it has 128.
            const qreal room = cardRight - speaker->mapToScene({0, 0}).x() - others;
            // A name that fits must show whole. One that does not fit must be the long one and
            // fill the room to within a pixel, so a layout that shortens it too early fails as
            // well.
            if (speaker->implicitWidth() <= room) {
                EXPECT_FALSE(speaker->property("truncated").toBool());
                EXPECT_GE(speaker->width() + 0.5, speaker->implicitWidth());
            } else {
                EXPECT_EQ(name.toStdString(), longName);
                EXPECT_NEAR(speaker->width(), room, 1);
            }
        }
        // The width is part of the name, so the second size does not overwrite the first picture.
        scene.saveScreenshot(QStringLiteral("search-results-speakers-%1").arg(width));
    }
}

}  // namespace
}  // namespace quorvel
