/*
 * Checks the drawn symbols and the application icon by looking at their pixels. One list of names
 * drives the symbol tests: each name is requested from the image provider at small sizes, the list
 * is compared with the SVG files in the resources, and a gallery window draws each name in two
 * tints. The icon is rendered straight from its SVG and probed at a few points. The gallery and
 * the icon are also saved as pictures for a person to look at.
 */
#include <cstdlib>

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QStringList>
#include <QSvgRenderer>

#include <gtest/gtest.h>

#include "QmlScene.hpp"
#include "Quorvel/views/kit/SymbolImageProvider.hpp"

namespace quorvel {
namespace {

using testing::QmlScene;

// Every symbol a screen shows, by the name the screens ask for.
const QStringList symbolNames = {
    "arrow.up.circle.fill",
    "bell.fill",
    "bubble.left.and.text.bubble.right",
    "calendar",
    "checklist",
    "checklist.checked",
    "checkmark",
    "checkmark.circle",
    "checkmark.circle.fill",
    "checkmark.seal",
    "doc.text",
    "ellipsis.circle",
    "exclamationmark.triangle",
    "exclamationmark.triangle.fill",
    "gearshape",
    "gobackward.15",
    "goforward.15",
    "icloud",
    "icloud.and.arrow.down",
    "icloud.slash",
    "info.circle",
    "iphone",
    "key.fill",
    "line.3.horizontal.decrease.circle",
    "line.3.horizontal.decrease.circle.fill",
    "list.bullet",
    "lock.fill",
    "lock.shield",
    "magnifyingglass",
    "mic.fill",
    "pause.circle.fill",
    "pause.fill",
    "pencil",
    "person.2.wave.2",
    "person.fill",
    "person.wave.2",
    "play.circle.fill",
    "play.fill",
    "plus.circle",
    "quote.bubble",
    "record.circle",
    "record.circle.fill",
    "rectangle.stack",
    "sparkle.magnifyingglass",
    "sparkles",
    "speaker.wave.2.fill",
    "square.and.arrow.down",
    "square.and.arrow.down.on.square",
    "stop.fill",
    "text.alignleft",
    "text.line.first.and.arrowtriangle.forward",
    "text.quote",
    "trash",
    "waveform",
    "waveform.badge.checkmark",
    "waveform.badge.mic",
};

// A path into the Qt resources built into the program, so no file on disk is read.
const QString appIcon = QStringLiteral(":/qt/qml/Quorvel/views/icons/quorvel.svg");

// Pixels more than half covered, over the whole square or on its outermost ring only.
int coveredPixels(const QImage& image, bool edgeOnly = false) {
    // Half covered means an alpha of at least 128 out of 255, so faint antialiased fringes are not
    // counted. In a 16 by 16 image there are 256 pixels to count, or 60 on the outer ring.
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const bool edge = x == 0 || y == 0 || x == image.width() - 1 || y == image.height() - 1;
            count += (edge || !edgeOnly) && image.pixelColor(x, y).alpha() >= 128;
        }
    }
    return count;
}

// Compares red, green and blue one by one and ignores alpha. With the default tolerance a red of
// 61 accepts 49 to 73.
bool near(const QColor& a, const QColor& b, int tolerance = 12) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

TEST(SymbolSet, EveryNameTheScreensUseDrawsInsideItsSquare) {
    SymbolImageProvider provider;
    for (const QString& name : symbolNames) {
        QSize size;
        // The request joins the symbol's name and its colour with a slash. Black on a transparent
        // ground leaves alpha as the measure of what was drawn.
        const QImage image = provider.requestImage(name + QStringLiteral("/#000000"), &size, QSize(16, 16));
        EXPECT_EQ(size, QSize(16, 16)) << name.toStdString();
        const int opaque = coveredPixels(image);
        // A missing file draws nothing; a broken path tends to flood the whole square.
        EXPECT_GE(opaque, 12) << name.toStdString();
        // In whole numbers the limit is 230 of the 256 pixels, so a symbol may cover at most 229.
        EXPECT_LT(opaque, 16 * 16 * 9 / 10) << name.toStdString();
        // Drawing that runs off the view box is cut off; the symbols keep a margin instead.
        const QImage large = provider.requestImage(name + QStringLiteral("/#000000"), &size, QSize(24, 24));
        // The ring of a 24 by 24 image has 92 pixels, and not one may be half covered.
        EXPECT_EQ(coveredPixels(large, true), 0) << name.toStdString();
    }
}

// Works in both directions: a listed name without a file fails, and so does a file that is not in
// the list. A new symbol therefore needs both its SVG and its entry above.
TEST(SymbolSet, HoldsExactlyTheNamedSymbols) {
    QStringList files = QDir(QStringLiteral(":/qt/qml/Quorvel/views/symbols")).entryList({"*.svg"}, QDir::Files);
    // Cuts the four characters of ".svg", which leaves the name as the screens write it.
    for (QString& file : files) file.chop(4);
    // Sorting works in place and the shared list is constant, so a copy is sorted. Both sides are
    // sorted because only the contents matter, not the order.
    QStringList expected = symbolNames;
    files.sort();
    expected.sort();
    EXPECT_EQ(files, expected);
}

TEST(SymbolSet, GalleryShowsEverySymbolInTwoTints) {
    // The QML text has a single %1, filled with the names as a JavaScript array such as
    // ["calendar", "checklist"]. This works because no name contains a quote or a backslash.
    QmlScene scene(QStringLiteral(R"(
        import QtQuick
        import Quorvel
        Window {
            width: grid.width + 16; height: grid.height + 16; color: Theme.windowBackground
            Grid {
                id: grid
                x: 8; y: 8; columns: 6; columnSpacing: 6; rowSpacing: 8
                Repeater {
                    model: %1
                    Column {
                        required property string modelData
                        width: 126; spacing: 3
                        Row {
                            anchors.horizontalCenter: parent.horizontalCenter
                            spacing: 10
                            Symbol { name: modelData; size: 18; color: Theme.primaryText }
                            Symbol { name: modelData; size: 18; color: Theme.accent }
                        }
                        Text {
                            width: parent.width; text: modelData; textFormat: Text.PlainText
                            font.family: Theme.fontFamily; font.pixelSize: 9; color: Theme.secondaryText
                            horizontalAlignment: Text.AlignHCenter; wrapMode: Text.WrapAnywhere
                        }
                    }
                }
            }
        }
    )")
                       .arg(QStringLiteral("[\"%1\"]").arg(symbolNames.join(QStringLiteral("\", \""))))
                       .toUtf8());
    const QImage shot = scene.grab();
    ASSERT_FALSE(shot.isNull());
    // Counts pixels close to the accent colour in the whole picture; the copies drawn in the text
    // colour are there for the eye.
    int accent = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) accent += near(shot.pixelColor(x, y), QColor(0x3d, 0x6b, 0xf2));
    }
    // An average of 12 accent pixels for each name: 56 names need at least 672. The sum is for the
    // gallery as a whole, while the first test looks at each symbol by itself.
    EXPECT_GE(accent, 12 * symbolNames.size());
    scene.saveScreenshot(QStringLiteral("symbols-gallery"));
}

TEST(AppIcon, IsAnAccentTileWithAWhiteMark) {
    QSvgRenderer renderer(appIcon);
    ASSERT_TRUE(renderer.isValid());
    QImage icon(128, 128, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels. Clearing it is what makes an alpha of 0 in the corner
    // mean that nothing was drawn there.
    icon.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is read and saved.
        QPainter painter(&icon);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
    }
    EXPECT_EQ(icon.pixelColor(1, 1).alpha(), 0);  // rounded corner
    EXPECT_TRUE(near(icon.pixelColor(64, 116), QColor(0x3d, 0x6b, 0xf2)));
    // Compared exactly, unlike the accent colour, which may be off by a little.
    EXPECT_EQ(icon.pixelColor(30, 60), QColor(Qt::white));                 // inside the speech mark
    EXPECT_TRUE(near(icon.pixelColor(64, 57), QColor(0x3d, 0x6b, 0xf2)));  // its middle wave bar

    const QString folder = QStringLiteral(QUORVEL_SCREENSHOTS);
    // Creates missing parent folders too and succeeds if the folder is already there; save does
    // not create folders itself.
    QDir().mkpath(folder);
    EXPECT_TRUE(icon.save(folder + QStringLiteral("/app-icon.png")));
}

}  // namespace
}  // namespace quorvel
