#include <QQuickItem>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "../app/AppModelFixture.hpp"
#include "QmlScene.hpp"
#include "Quorvel/views/AskModel.hpp"

namespace quorvel {
namespace {

using testing::QmlScene;

QString text(const QQuickItem* item, const char* property = "text") {
    return item ? item->property(property).toString() : QStringLiteral("<missing>");
}

// What a rich text shows, as a reader sees it.
QString shownText(QQuickItem* textEdit) {
    QString plain;
    QMetaObject::invokeMethod(textEdit, "getText", Q_RETURN_ARG(QString, plain), Q_ARG(int, 0),
                              Q_ARG(int, textEdit->property("length").toInt()));
    return plain;
}

Citation citation(const std::string& title, double timestamp) {
    return {Uuid::random(), title, Date(1772539200), timestamp, std::nullopt};  // 3 March 2026
}

TEST(AskModelTexts, ClaimsQuoteTheSpeakerFromEscapedPieces) {
    AnswerClaim withSpeaker{Uuid::random(), "Ship <i>it</i> & go", "<b>Dana</b>", {}};
    EXPECT_EQ(AskModel::claimText(withSpeaker).toStdString(),
              "<span style=\"white-space:pre-wrap\"><span style=\"font-weight:600\">&lt;b&gt;Dana&lt;/b&gt;: </span>"
              "“Ship &lt;i&gt;it&lt;/i&gt; &amp; go”</span>");
    AnswerClaim alone{Uuid::random(), "Launch is on <March 3>", std::nullopt, {}};
    EXPECT_EQ(AskModel::claimText(alone).toStdString(),
              "<span style=\"white-space:pre-wrap\">Launch is on &lt;March 3&gt;</span>");
}

TEST(AskModelTexts, CitationsNameTheirMeetingMomentAndDate) {
    struct Case {
        double timestamp;
        const char* clock;
    };
    for (const Case c : {Case{247.5, "4:07"}, {3725.9, "1:02:05"}}) {
        const Citation cited = citation("Launch <sync>", c.timestamp);
        const QVariantMap chip = AskModel::citationMap(cited);
        EXPECT_EQ(chip["clock"].toString().toStdString(), c.clock);
        EXPECT_EQ(chip["title"].toString().toStdString(), "Launch <sync>");
        EXPECT_EQ(chip["toolTip"].toString().toStdString(),
                  std::string("Play “Launch <sync>” from ") + c.clock + " (Mar 3, 2026)");
        EXPECT_EQ(chip["accessibleName"].toString().toStdString(), std::string("Play Launch <sync> at ") + c.clock);
    }
}

TEST(AnswerCardView, ClaudesAnswerWrapsItsChipsAndKeepsItsNote) {
    QmlScene view(R"(
        import QtQuick
        import Quorvel
        Window {
            id: root
            property var answer: ({})
            width: 420; height: 300; color: Theme.windowBackground
            Loader {
                x: 10; y: 10; width: 400
                active: root.answer.id !== undefined
                sourceComponent: AnswerCard { answer: root.answer }
            }
        }
    )");
    AskAnswer answer{Uuid::random(), "Who books the venue for the launch?", {}, InsightsOrigin::claude,
                     "Two meetings disagree on the date.", Date(1772539200)};
    answer.claims.push_back({Uuid::random(),
                             "Dana books the riverside hall once the agency confirms the date.",
                             std::nullopt,
                             {citation("Launch Planning Sync", 75), citation("Venue walkthrough", 3725),
                              citation("Agency check-in", 247)}});
    view.window().setProperty("answer", AskModel::answerMap(answer));
    view.settle();

    EXPECT_EQ(text(view.find("answerOrigin")).toStdString(), "Claude");
    EXPECT_EQ(text(view.find("answerOrigin"), "systemImage").toStdString(), "sparkles");
    EXPECT_EQ(shownText(view.find("answerClaim")).toStdString(),
              "Dana books the riverside hall once the agency confirms the date.");
    EXPECT_TRUE(view.find("answerNote")->isVisible());
    EXPECT_FALSE(view.find("answerNotFound")->isVisible());
    const auto chips = view.findAll("citationButton");
    ASSERT_EQ(chips.size(), 3);
    EXPECT_EQ(chips[0]->y(), chips[1]->y());
    EXPECT_GT(chips[2]->y(), chips[0]->y());  // the third goes onto a line of its own
    view.saveScreenshot("ask-answer-wrapped-chips");
}

class AskViewTest : public testing::AppModelTest {
protected:
    static constexpr const char* scene = R"(
        import QtQuick
        import Quorvel
        Window {
            width: 560; height: 620; color: Theme.windowBackground
            AskView {
                objectName: "askView"
                anchors.fill: parent
                suggestions: ["What did we decide?", "Who owns the next steps?", "When is the public launch?",
                              "What are the open questions?"]
            }
        }
    )";

    void SetUp() override { make(); }

    // Two meetings; the launch meeting's speaker has a name that looks like markup.
    void addLibrary() {
        launch = addMeeting("Launch Planning Sync with the agency, the venue team and everyone from press relations",
                            Date(1772539200), MeetingSource::recorded, true);
        model->store().saveTranscript(
            launch.id,
            {{10, 14, "A", "The public launch is on March third, right after the press preview.", {}},
             {3725, 3729, "A", "We moved the public launch venue to the riverside hall.", {}}},
            {Speaker{launch.id, "A", "<b>Dana</b>", true, false, 0, {}}});
        model->search().index(launch.id);
        hiring = addMeeting("Hiring sync", Date(1772539200 - 86400));
        addTranscript(hiring, {"The hiring budget is forty thousand dollars."});
        model->reloadLibrary();
    }

    void askAndWait(QmlScene& view, const QString& question) {
        const auto before = model->answers().size();
        model->setAskDraft(question);
        view.settle();
        view.click(view.find("askButton"));
        ASSERT_TRUE(waitFor([&] { return model->answers().size() > before && !model->isAsking(); }));
        view.settle();
    }

    Meeting launch, hiring;
};

TEST_F(AskViewTest, TheEmptyStateOffersTheSuggestionsOnceThereAreMeetings) {
    QmlScene view(scene, model.get());
    EXPECT_EQ(text(view.find("askEmptyText")).toStdString(), "Add a meeting first, then ask about it.");
    EXPECT_TRUE(view.findAll("suggestionButton").isEmpty());
    EXPECT_TRUE(view.find("askField")->hasActiveFocus());
    EXPECT_FALSE(view.find("clearAnswersButton")->isEnabled());

    addLibrary();
    view.settle();
    EXPECT_EQ(text(view.find("askEmptyText")).toStdString(),
              "Ask about decisions, owners, dates or anything that was said.");
    const auto suggestions = view.findAll("suggestionButton");
    ASSERT_EQ(suggestions.size(), 4);
    EXPECT_EQ(text(suggestions[2]).toStdString(), "When is the public launch?");
    for (QQuickItem* button : suggestions) EXPECT_TRUE(button->isVisible());
    view.saveScreenshot("ask-empty");

    // A suggestion is asked as it stands.
    view.click(suggestions[2]);
    ASSERT_TRUE(waitFor([&] { return !model->answers().empty() && !model->isAsking(); }));
    EXPECT_EQ(model->answers()[0].question, "When is the public launch?");
    EXPECT_TRUE(model->askDraft().isEmpty());
}

TEST_F(AskViewTest, OnlyAQuestionWithTextIsAskedAndItsDraftGoesWhenTheAskEnds) {
    addLibrary();
    QmlScene view(scene, model.get());
    QQuickItem* send = view.find("askButton");
    struct Case {
        const char* draft;
        bool enabled;
    };
    // Line breaks enable the button, but asking trims them away and does nothing.
    for (const Case c : {Case{"", false}, {"   \t ", false}, {"\n\n", true}}) {
        model->setAskDraft(c.draft);
        view.settle();
        EXPECT_EQ(send->isEnabled(), c.enabled) << c.draft;
        view.click(send);
        view.pressKey(Qt::Key_Return);
        EXPECT_FALSE(model->isAsking()) << c.draft;
        EXPECT_EQ(model->askDraft().toStdString(), c.draft);
    }
    EXPECT_TRUE(model->answers().empty());

    // Return asks the trimmed question.
    model->setAskDraft("  What is the hiring budget?  ");
    view.settle();
    view.pressKey(Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return model->answers().size() == 1 && !model->isAsking(); }));
    EXPECT_EQ(model->answers()[0].question, "What is the hiring budget?");
    EXPECT_TRUE(model->askDraft().isEmpty());

    // The ask's result arrives through the event loop, so nothing here lets it in until the checks are done.
    auto* ask = view.window().findChild<AskModel*>();
    ASSERT_NE(ask, nullptr);
    model->setAskDraft("When is the public launch?");
    ask->submit();
    ASSERT_TRUE(model->isAsking());
    EXPECT_FALSE(view.find("askButton")->isVisible());
    EXPECT_TRUE(view.find("askProgress")->isVisible());
    // While it runs: typing, submitting again and a suggestion start nothing; the suggestion replaces the
    // text, and whatever the field holds is erased when the ask ends.
    QSignalSpy asking(model.get(), &AppModel::isAskingChanged);
    model->setAskDraft("Typed meanwhile");
    ask->submit();
    ask->askSuggestion("Who owns the next steps?");
    EXPECT_EQ(model->askDraft().toStdString(), "Who owns the next steps?");
    EXPECT_EQ(text(view.find("askField")).toStdString(), "Who owns the next steps?");
    ASSERT_TRUE(waitFor([&] { return !model->isAsking(); }));
    EXPECT_EQ(asking.count(), 1);
    ASSERT_EQ(model->answers().size(), 2u);
    EXPECT_EQ(model->answers()[0].question, "When is the public launch?");
    EXPECT_TRUE(model->askDraft().isEmpty());
    view.settle();
    EXPECT_TRUE(text(view.find("askField")).isEmpty());
    EXPECT_TRUE(view.find("askButton")->isVisible());
}

TEST_F(AskViewTest, CardsShowNewestFirstWithQuotedClaimsAndPlayableCitations) {
    addLibrary();
    QmlScene view(scene, model.get());
    askAndWait(view, "What is the hiring budget?");
    askAndWait(view, "  When is the public launch?  ");
    askAndWait(view, "Xyzzy plugh frobnicate?");

    const auto questions = view.findAll("answerQuestion");
    ASSERT_EQ(questions.size(), 3);
    EXPECT_EQ(text(questions[0]).toStdString(), "Xyzzy plugh frobnicate?");
    EXPECT_EQ(text(questions[1]).toStdString(), "When is the public launch?");
    const auto notFound = view.findAll("answerNotFound");
    EXPECT_TRUE(notFound[0]->isVisible());
    EXPECT_FALSE(notFound[1]->isVisible());
    for (QQuickItem* badge : view.findAll("answerOrigin")) EXPECT_EQ(text(badge).toStdString(), "On-device");

    const auto launchAnswer = model->answers()[1];
    ASSERT_FALSE(launchAnswer.isEmpty());
    QQuickItem* claim = nullptr;
    for (QQuickItem* item : view.findAll("answerClaim")) {
        if (!claim && shownText(item).contains("public launch")) claim = item;
    }
    ASSERT_NE(claim, nullptr);
    EXPECT_TRUE(shownText(claim).startsWith(QStringLiteral("<b>Dana</b>: “"))) << shownText(claim).toStdString();
    EXPECT_TRUE(shownText(claim).endsWith(QStringLiteral("”")));
    EXPECT_TRUE(claim->property("readOnly").toBool());

    // The long title is cut to one line in the chip; the tooltip keeps it whole.
    // The moment early in the meeting (the meeting is a minute long, so the player stops at its end).
    Citation cited;
    for (const AnswerClaim& c : launchAnswer.claims)
        for (const Citation& one : c.citations)
            if (one.timestamp < 60) cited = one;
    ASSERT_EQ(cited.timestamp, 10);
    QQuickItem* chip = nullptr;
    for (QQuickItem* item : view.findAll("citationButton")) {
        if (text(item, "helpText") == AskModel::citationToolTip(cited)) chip = item;
    }
    ASSERT_NE(chip, nullptr);
    EXPECT_TRUE(text(chip, "helpText").contains(QString::fromStdString(launch.title)));
    QQuickItem* title = nullptr;
    for (QQuickItem* item : chip->findChildren<QQuickItem*>())
        if (item->objectName() == "citationTitle") title = item;
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(title->property("truncated").toBool());
    EXPECT_EQ(title->property("lineCount").toInt(), 1);
    // The cards' texts, the citations' tinted ones included, read against what is behind them.
    const QStringList low = view.lowContrastTexts();
    EXPECT_TRUE(low.isEmpty()) << low.join(" | ").toStdString();
    view.saveScreenshot("ask-answers");

    playerLog->clear();
    view.click(chip);
    EXPECT_EQ(model->selectedMeetingID(), launch.id);
    ASSERT_TRUE(model->focusRequest().has_value());
    EXPECT_EQ(model->focusRequest()->time, cited.timestamp);
    EXPECT_EQ(*playerLog, (std::vector<std::string>{"load " + launch.id.string() + ".m4a",
                                                    "seek " + std::to_string(int(cited.timestamp)), "play"}));

    // A deleted meeting's chip opens nothing and plays nothing.
    model->deleteMeeting(launch.id);
    view.settle();
    playerLog->clear();
    for (QQuickItem* item : view.findAll("citationButton")) {
        if (text(item, "helpText").contains(QString::fromStdString(launch.title))) view.click(item);
    }
    EXPECT_TRUE(playerLog->empty());
    EXPECT_FALSE(model->meeting(model->selectedMeetingID()).has_value());

    QQuickItem* clear = view.find("clearAnswersButton");
    ASSERT_TRUE(clear->isEnabled());
    view.click(clear);
    EXPECT_TRUE(model->answers().empty());
    EXPECT_FALSE(clear->isEnabled());
    EXPECT_TRUE(view.find("askEmptyState")->isVisible());
}

// A citation reached with Tab shows the focus ring, and Space plays it.
TEST_F(AskViewTest, ACitationReachedWithTabShowsItsFocusAndSpacePlaysIt) {
    addLibrary();
    QmlScene view(scene, model.get());
    askAndWait(view, "When is the public launch?");
    const auto chips = view.findAll("citationButton");
    ASSERT_FALSE(chips.empty());
    QQuickItem* chip = chips.front();
    EXPECT_FALSE(view.showsFocusRing(chip));
    ASSERT_TRUE(view.tabTo(chip));
    EXPECT_TRUE(view.showsFocusRing(chip));
    view.saveScreenshot("ask-citation-focus");
    view.pressKey(Qt::Key_Space);
    EXPECT_TRUE(model->focusRequest().has_value());
}

TEST_F(AskViewTest, TheFooterSaysClaudeOnlyWithTheSettingOnAndAKeyStored) {
    QmlScene view(scene, model.get());
    struct Case {
        bool useClaude;
        std::optional<std::string> key;
        const char* footer;
    };
    const char* claude = "Answers only from your meetings. Claude writes them from matching transcript lines.";
    const char* local = "Answers only from your meetings, found on this computer.";
    for (const Case& c : {Case{true, "sk-ant-test", claude},
                          {true, std::nullopt, local},
                          {false, "sk-ant-test", local},
                          {false, std::nullopt, local}}) {
        keys->key = c.key;
        model->settings()->setUseClaudeForAsk(c.useClaude);
        // The key store is read again whenever the screen is drawn again.
        QMetaObject::invokeMethod(view.find("askView"), "shown");
        view.settle();
        EXPECT_EQ(text(view.find("askFooter")).toStdString(), c.footer) << c.useClaude << " " << c.key.has_value();
        EXPECT_EQ(AskModel::footerText(c.useClaude, c.key.has_value()).toStdString(), c.footer);
    }
}

}  // namespace
}  // namespace quorvel
