#include <cmath>
#include <limits>

#include <QQuickImageProvider>
#include <QTest>

#include <gtest/gtest.h>

#include "../QmlScene.hpp"
#include "Quorvel/views/kit/FlowLayout.hpp"
#include "Quorvel/views/kit/SpeakerPalette.hpp"
#include "Quorvel/views/kit/SymbolImageProvider.hpp"
#include "Quorvel/views/kit/ViewFormat.hpp"

namespace quorvel {
namespace {

using testing::QmlScene;

TEST(SpeakerPalette, AnyIndexFallsIntoTheEightColours) {
    EXPECT_EQ(SpeakerPalette::colorAt(0), QColor::fromRgbF(0.36f, 0.42f, 0.95f));
    EXPECT_EQ(SpeakerPalette::colorAt(7), QColor::fromRgbF(0.86f, 0.31f, 0.36f));
    for (const auto& [index, expected] :
         {std::pair{8, 0}, {-1, 7}, {-8, 0}, {13, 5}, {-9, 7}, {std::numeric_limits<int>::min(), 0}}) {
        EXPECT_EQ(SpeakerPalette::paletteIndex(index), expected) << index;
        EXPECT_EQ(SpeakerPalette::colorAt(index), SpeakerPalette::colorAt(expected)) << index;
    }
}

// A speaker's name is drawn in the speaker's own hue, never lighter than the palette's colour.
TEST(SpeakerPalette, NameColoursKeepThePalettesHues) {
    for (int index = 0; index < SpeakerPalette::count; ++index) {
        const QColor colour = SpeakerPalette::colorAt(index).toHsl();
        const QColor name = SpeakerPalette::textColorAt(index).toHsl();
        EXPECT_NEAR(name.hslHueF(), colour.hslHueF(), 1.0 / 360) << index;
        EXPECT_LE(name.lightnessF(), colour.lightnessF()) << index;
        EXPECT_EQ(SpeakerPalette::textColorAt(index + SpeakerPalette::count), SpeakerPalette::textColorAt(index));
    }
}

TEST(LevelMeterBars, ABarIsLitWhenTheLevelIsAboveItsShare) {
    const auto litBars = [](float level, int bars) {
        int lit = 0;
        for (int i = 0; i < bars; ++i) lit += ViewFormat::isBarLit(level, i, bars);
        return lit;
    };
    struct Case {
        float level;
        int bars;
        int lit;
    };
    for (const Case c : {Case{0, 8, 0},
                         {0.01f, 8, 1},
                         {0.5f, 8, 4},
                         {0.51f, 8, 5},
                         {0.9f, 8, 8},
                         {1, 8, 8},
                         {0.7f, 0, 0},
                         {std::nanf(""), 8, 0}}) {
        EXPECT_EQ(litBars(c.level, c.bars), c.lit) << c.level << " of " << c.bars;
    }
}

TEST(ViewFormat, PercentagesAreTruncatedAndBounded) {
    struct Case {
        double fraction;
        int percent;
    };
    for (const Case c : {Case{0.5, 50},
                         {0.999, 99},
                         {1, 100},
                         {-0.2, 0},
                         {7, 100},
                         {std::numeric_limits<double>::quiet_NaN(), 0},
                         {std::numeric_limits<double>::infinity(), 0}}) {
        EXPECT_EQ(ViewFormat::percent(c.fraction), c.percent) << c.fraction;
    }
}

TEST(FlowLayoutMeasure, WrapsOnlyWhenTheNextChildWouldCrossTheEdge) {
    const double open = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::vector<QSizeF> children;
        double width;
        QSizeF size;
    };
    const Case cases[] = {
        {"no children", {}, 200, {0, 0}},
        {"open width keeps one line", {{40, 10}, {50, 12}, {30, 8}}, open, {132, 12}},
        {"ending exactly at the edge stays", {{40, 10}, {50, 12}}, 96, {96, 12}},
        {"one point less wraps", {{40, 10}, {50, 12}}, 95, {50, 28}},
        {"too wide alone overflows", {{120, 10}}, 100, {100, 10}},
    };
    for (const Case& c : cases) EXPECT_EQ(FlowLayout::measure(c.children, c.width, 6), c.size) << c.name;

    const auto corners = FlowLayout::place({{40, 10}, {50, 12}, {120, 9}, {10, 10}}, QRectF(5, 7, 95, 100), 6);
    EXPECT_EQ(corners, (std::vector<QPointF>{{5, 7}, {5, 23}, {5, 41}, {5, 56}}));
}

TEST(SymbolImageProvider, DrawsKnownSymbolsTintedAndNothingElse) {
    SymbolImageProvider provider;
    QSize size;
    const QImage stop = provider.requestImage("stop.fill/#ff0000", &size, QSize(24, 24));
    EXPECT_EQ(size, QSize(24, 24));
    EXPECT_EQ(stop.pixelColor(12, 12), QColor(255, 0, 0));
    EXPECT_EQ(stop.pixelColor(0, 0).alpha(), 0);

    for (const char* id : {"no.such.symbol/#ff0000", "../../etc/passwd/#000", "Stop.Fill/#000", ""}) {
        const QImage image = provider.requestImage(id, &size, QSize(16, 16));
        EXPECT_EQ(image.pixelColor(8, 8).alpha(), 0) << id;
    }
}

TEST(ViewKit, SmallViewsDrawAsSpecified) {
    QmlScene scene(R"(
        import QtQuick
        import QtQuick.Controls
        import Quorvel
        Window {
            width: 420; height: 360; color: Theme.windowBackground
            Column {
                x: 12; y: 12; spacing: 10; width: 396
                Row {
                    spacing: 8
                    Badge { objectName: "plainBadge"; text: "Similar meaning" }
                    Badge { objectName: "symbolBadge"; text: "Recorded"; systemImage: "mic.fill"; tint: Theme.recording }
                    Badge { objectName: "sameTextWithSymbol"; text: "Similar meaning"; systemImage: "mic.fill" }
                }
                Row {
                    spacing: 8
                    TimestampButton { objectName: "shortTime"; time: 75.9 }
                    TimestampButton { objectName: "longTime"; time: 3725 }
                    LevelMeter { objectName: "meter"; level: 0.5 }
                    LevelMeter { level: 1; tint: Theme.accent }
                    Symbol { name: "record.circle"; color: Theme.recording; size: 18 }
                    Symbol { name: "play.fill"; color: Theme.accent; size: 18 }
                    Symbol { name: "square.and.arrow.down"; size: 18 }
                }
                CardBackground {
                    objectName: "card"; width: parent.width
                    Text { objectName: "cardText"; text: "<b>Narrow</b>"; textFormat: Text.PlainText }
                }
                FlowLayout {
                    objectName: "flow"; width: 200; spacing: 6
                    Repeater {
                        model: ["press kit", "onboarding checklist", "launch", "March", "agency", "venue"]
                        Badge { required property string modelData; text: modelData }
                    }
                }
            }
        }
    )");
    QQuickItem* plain = scene.find("plainBadge");
    QQuickItem* withSymbol = scene.find("symbolBadge");
    ASSERT_TRUE(plain && withSymbol);
    QQuickItem* plainSymbol = nullptr;
    for (QQuickItem* item : plain->findChildren<QQuickItem*>()) {
        if (item->objectName() == "badgeSymbol") plainSymbol = item;
    }
    ASSERT_NE(plainSymbol, nullptr);
    EXPECT_FALSE(plainSymbol->isVisible());
    // Without a symbol the text stands alone in the same padding: no room is kept for the symbol.
    const QQuickItem* sameText = scene.find("sameTextWithSymbol");
    ASSERT_NE(sameText, nullptr);
    EXPECT_DOUBLE_EQ(sameText->implicitWidth() - plain->implicitWidth(), plainSymbol->width() + 3);

    EXPECT_EQ(scene.find("shortTime")->property("text").toString().toStdString(), "1:15");
    EXPECT_EQ(scene.find("shortTime")->property("helpText").toString().toStdString(), "Play from 1:15");
    EXPECT_EQ(scene.find("longTime")->property("text").toString().toStdString(), "1:02:05");

    QQuickItem* card = scene.find("card");
    QQuickItem* cardText = scene.find("cardText");
    EXPECT_EQ(card->width(), 396);
    EXPECT_EQ(cardText->mapToItem(card, QPointF(0, 0)), QPointF(14, 14));
    EXPECT_EQ(cardText->property("text").toString().toStdString(), "<b>Narrow</b>");

    QQuickItem* flow = scene.find("flow");
    EXPECT_GT(flow->implicitHeight(), 30);  // six chips in 200 points take several lines
    for (QQuickItem* chip : flow->childItems()) {
        if (!chip->isVisible() || chip->width() == 0) continue;
        EXPECT_LE(chip->x() + chip->width(), 200 + (chip->x() == 0 ? chip->width() : 0));
    }

    scene.saveScreenshot("views-kit-gallery");
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// A Repeater is an item of the layout too, but one that shows nothing: it takes no place on a line.
TEST(FlowLayoutItem, PlacesRepeatedChildrenFromTheLeadingEdge) {
    QmlScene scene(R"(
        import QtQuick
        import Quorvel
        Window {
            width: 200; height: 100
            FlowLayout {
                objectName: "flow"; width: 96; spacing: 6
                Repeater {
                    model: [40, 50, 30]
                    Rectangle { required property int modelData; objectName: "chip"; implicitWidth: modelData; implicitHeight: 10 }
                }
            }
        }
    )");
    std::vector<QPointF> corners;
    for (QQuickItem* chip : scene.findAll("chip")) corners.push_back(chip->position());
    EXPECT_EQ(corners, (std::vector<QPointF>{{0, 0}, {46, 0}, {0, 16}}));
    EXPECT_EQ(scene.find("flow")->implicitHeight(), 26);
    EXPECT_EQ(scene.find("flow")->implicitWidth(), 132);
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// A child wider than the line takes a line of its own, narrowed to it; the others keep their widths.
TEST(FlowLayoutItem, AChildWiderThanTheLineIsNarrowedToIt) {
    QmlScene scene(R"(
        import QtQuick
        import Quorvel
        Window {
            width: 200; height: 100
            FlowLayout {
                width: 96; spacing: 6
                Repeater {
                    model: [40, 120, 30]
                    Rectangle { required property int modelData; objectName: "chip"; implicitWidth: modelData; implicitHeight: 10 }
                }
            }
        }
    )");
    std::vector<QRectF> frames;
    for (QQuickItem* chip : scene.findAll("chip")) frames.emplace_back(chip->position(), chip->size());
    EXPECT_EQ(frames, (std::vector<QRectF>{{0, 0, 40, 10}, {0, 16, 96, 10}, {0, 32, 30, 10}}));
}

}  // namespace
}  // namespace quorvel
