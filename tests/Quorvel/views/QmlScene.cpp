/*
 * Runs a piece of QML in a real window, and lets tests find items in it, send it input and inspect
 * what it draws. The constructor sets up the engine and shows the window; if that fails it records
 * a test failure and leaves the window empty, and lookups then find nothing. Input helpers let the
 * scene settle before they return, so a test can check the result at once. The text checks walk
 * the item tree and measure either the items' geometry or the pixels of a grabbed image.
 */
#include "QmlScene.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QQmlComponent>
#include <QTest>

#include <gtest/gtest.h>

#include "Quorvel/views/AppSingleton.hpp"
#include "Quorvel/views/kit/SymbolImageProvider.hpp"

namespace quorvel::testing {
namespace {

// Walks the tree depth first, adding a parent before its children, so the first match is the
// outermost one on its branch. Hidden items are visited too; callers that want only visible ones
// test for that in `matches`.
template <class Matches>
void collect(QQuickItem* item, const Matches& matches, QList<QQuickItem*>& found) {
    if (item == nullptr) return;
    if (matches(item)) found.push_back(item);
    for (QQuickItem* child : item->childItems()) collect(child, matches, found);
}

// isVisible() already takes the parents into account, but opacity() is the item's own value only.
bool isShown(const QQuickItem* item) { return item->isVisible() && item->opacity() > 0; }

// Stops at an item that is hidden or fully transparent, so nothing beneath it is listed, whatever
// its own opacity.
void collectTexts(const QQuickItem* item, QStringList& texts) {
    if (item == nullptr || !isShown(item)) return;
    // An item with a displayText shows that and not its raw text, as a password field does with
    // its dots. A missing property gives an invalid value, and then the text is used.
    const QVariant shown = item->property("displayText");
    const QVariant text = shown.isValid() ? shown : item->property("text");
    // Another type may have a property of this name that is no string; the type check keeps it
    // out.
    if (text.typeId() == QMetaType::QString && !text.toString().isEmpty()) texts << text.toString();
    for (const QQuickItem* child : item->childItems()) collectTexts(child, texts);
}

// Goes by class name, which also matches types derived from these and needs none of Qt's private
// headers.
bool isTextItem(const QQuickItem* item) {
    return item->inherits("QQuickText") || item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit");
}

// What of the item's horizontal span at scene x from `left` to `right` the enclosing clips and the window
// let through; empty when nothing.
std::pair<qreal, qreal> shownSpan(const QQuickItem* item, qreal left, qreal right, qreal windowWidth) {
    left = std::max<qreal>(left, 0);
    right = std::min(right, windowWidth);
    // Starts at the parent: the item's own clip isn't counted here, only those around it.
    for (const QQuickItem* clip = item->parentItem(); clip != nullptr; clip = clip->parentItem()) {
        if (!clip->clip()) continue;
        const QRectF bounds = clip->mapRectToScene(clip->boundingRect());
        left = std::max(left, bounds.left());
        right = std::min(right, bounds.right());
    }
    // Keeps the right end from falling below the left. A text from 120 to 150 inside a clip that
    // ends at 100 gives {120, 120}, an empty span.
    return {left, std::max(left, right)};
}

// The area of the item's bounds that the enclosing clips and the window show, in scene coordinates.
QRectF shownArea(const QQuickItem* item, const QSizeF& window) {
    QRectF area = item->mapRectToScene(item->boundingRect()).intersected(QRectF(QPointF(0, 0), window));
    for (const QQuickItem* clip = item->parentItem(); clip != nullptr; clip = clip->parentItem())
        if (clip->clip()) area = area.intersected(clip->mapRectToScene(clip->boundingRect()));
    return area;
}

// Opacity multiplies down the tree: an item at 0.5 inside a parent at 0.5 is drawn at 0.25.
qreal effectiveOpacity(const QQuickItem* item) {
    qreal opacity = 1;
    for (; item != nullptr; item = item->parentItem()) opacity *= item->opacity();
    return opacity;
}

// The relative luminance that WCAG defines: each sRGB channel is made linear, then weighted by how
// bright it looks. Black gives 0 and white gives 1.
double relativeLuminance(const QColor& colour) {
    const auto linear = [](double channel) {
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
}

// The colour of most pixels of the image within `area`, or only on its outline when asked.
QColor commonestColour(const QImage& image, const QRect& area, bool outlineOnly = false) {
    std::map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const bool onOutline = y == area.top() || y == area.bottom() || x == area.left() || x == area.right();
            // The area may reach past the image, so pixels outside it are skipped. Setting the
            // alpha bits makes pixels that differ only in alpha count as one colour.
            if ((onOutline || !outlineOnly) && image.rect().contains(x, y)) ++counts[image.pixel(x, y) | 0xff000000u];
        }
    const auto commonest = std::max_element(counts.begin(), counts.end(),
                                            [](const auto& a, const auto& b) { return a.second < b.second; });
    // With no pixel counted the colour is invalid. On a tie the lowest colour value wins, because
    // the map is sorted and the first maximum is taken.
    return commonest == counts.end() ? QColor() : QColor::fromRgb(commonest->first);
}

QPoint centre(QQuickItem* item) { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint(); }

}  // namespace

// The WCAG contrast ratio, from 1 for equal colours to 21 for black on white: (1 + 0.05) / (0 +
// 0.05). The order of the colours makes no difference.
double contrastRatio(const QColor& first, const QColor& second) {
    const double a = relativeLuminance(first), b = relativeLuminance(second);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QmlScene::QmlScene(const QByteArray& source, AppModel* app) {
    engine_.addImportPath(QStringLiteral("qrc:/qt/qml"));
    // The image provider and the app singleton must be in the engine before the component is
    // created, as the QML may use both while it loads.
    SymbolImageProvider::install(engine_);
    if (app != nullptr) AppSingleton::install(engine_, *app);
    QQmlComponent component(&engine_);
    // The source has no file of its own; the URL gives it a name for error messages and a base for
    // relative paths.
    component.setData(source, QUrl(QStringLiteral("file:///scene.qml")));
    QObject* object = component.create();
    if (object == nullptr) {
        ADD_FAILURE() << component.errorString().toStdString();
        return;
    }
    window_.reset(qobject_cast<QQuickWindow*>(object));
    if (!window_) {
        ADD_FAILURE() << "the scene's root must be a Window";
        // The cast failed, so the window pointer didn't take the object over and it has to be
        // deleted here.
        delete object;
        return;
    }
    window_->show();
    // Until the window is exposed it may not draw, and input sent to it could be lost.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    settle();
}

QmlScene::~QmlScene() = default;

// The first match in tree order, or null when there is none.
QQuickItem* QmlScene::find(const QString& objectName) const {
    return findAll(objectName).value(0, nullptr);
}

// Compares the whole text exactly. Hidden items match too, so finding one doesn't prove that it
// can be seen.
QQuickItem* QmlScene::findText(const QString& text) const {
    QList<QQuickItem*> found;
    if (window_) {
        collect(
            window_->contentItem(),
            [&](QQuickItem* item) {
                const QVariant value = item->property("text");
                return value.isValid() && value.toString() == text;
            },
            found);
    }
    return found.empty() ? nullptr : found.front();
}

// The position is in the item's own coordinates. The assertion returns from the function on
// failure, which only works because it returns nothing.
void QmlScene::clickAt(QQuickItem* item, QPointF position) {
    ASSERT_NE(item, nullptr);
    QTest::mouseClick(window_.get(), Qt::LeftButton, {}, item->mapToScene(position).toPoint());
    settle();
}

void QmlScene::click(QQuickItem* item, Qt::KeyboardModifiers modifiers) {
    ASSERT_NE(item, nullptr);
    QTest::mouseClick(window_.get(), Qt::LeftButton, modifiers, centre(item));
    settle();
}

void QmlScene::rightClick(QQuickItem* item) {
    ASSERT_NE(item, nullptr);
    QTest::mouseClick(window_.get(), Qt::RightButton, Qt::NoModifier, centre(item));
    settle();
}

// Sends the event straight to the window, without the platform's drag machinery. The result tells
// whether something in the scene accepted the drag.
bool QmlScene::dragEnter(const QMimeData& data, QPoint position) {
    QDragEnterEvent event(position, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window_.get(), &event);
    settle();
    return event.isAccepted();
}

void QmlScene::dragLeave() {
    QDragLeaveEvent event;
    QCoreApplication::sendEvent(window_.get(), &event);
    settle();
}

bool QmlScene::drop(const QMimeData& data, QPoint position) {
    QDropEvent event(position, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window_.get(), &event);
    settle();
    return event.isAccepted();
}

QList<QQuickItem*> QmlScene::findAll(const QString& objectName) const {
    QList<QQuickItem*> found;
    if (window_)
        collect(
            window_->contentItem(), [&](QQuickItem* item) { return item->objectName() == objectName; }, found);
    return found;
}

void QmlScene::pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers) {
    if (!window_) return;
    QTest::keyClick(window_.get(), key, modifiers);
    settle();
}

QQuickItem* QmlScene::focused() const { return window_ ? window_->activeFocusItem() : nullptr; }

// A type defined in FocusRing.qml gets a class name of that stem with a generated suffix, so only
// the start can be compared. The search covers the item and everything below it.
bool QmlScene::showsFocusRing(const QQuickItem* item) const {
    if (item == nullptr) return false;
    if (isShown(item) && QString::fromUtf8(item->metaObject()->className()).startsWith(u"FocusRing_")) return true;
    const auto children = item->childItems();
    return std::any_of(children.begin(), children.end(),
                       [&](const QQuickItem* child) { return showsFocusRing(child); });
}

// Presses Tab until the item has focus, at most `limit` times. If it has focus already no key is
// sent, and the result tells whether it was reached.
bool QmlScene::tabTo(const QQuickItem* item, int limit) {
    if (item == nullptr) return false;
    for (int press = 0; press < limit && !item->hasActiveFocus(); ++press) pressKey(Qt::Key_Tab);
    return item->hasActiveFocus();
}

void QmlScene::doubleClick(QQuickItem* item) {
    QTest::mouseDClick(window_.get(), Qt::LeftButton, {}, centre(item));
    settle();
}

// Handling one event can post more, such as deferred deletes, layout passes or new frames, so the
// loop runs several rounds with short waits. It takes at least about 30 ms and doesn't wait for
// longer animations to end.
void QmlScene::settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(10);
    }
}

void QmlScene::typeText(QQuickItem* item, const QString& text) {
    ASSERT_NE(item, nullptr);
    item->forceActiveFocus();
    typeText(text);
}

// Sends one key click per character to whatever has focus, with a line break as Return. The scene
// settles once at the end, not between keys.
void QmlScene::typeText(const QString& text) {
    for (const QChar character : text) {
        if (character == u'\n')
            QTest::keyClick(window_.get(), Qt::Key_Return);
        else
            QTest::keyClick(window_.get(), character.toLatin1());
    }
    settle();
}

QStringList QmlScene::visibleTexts() const {
    QStringList texts;
    if (window_) collectTexts(window_->contentItem(), texts);
    return texts;
}

// Relies on the item's own `truncated` flag, so it finds text shortened with an ellipsis. Items
// without that property read as false.
QStringList QmlScene::elidedTexts() const {
    QList<QQuickItem*> cut;
    if (window_)
        collect(
            window_->contentItem(),
            [](QQuickItem* item) {
                return isShown(item) && item->property("truncated").toBool() &&
                       !item->property("text").toString().isEmpty();
            },
            cut);
    QStringList texts;
    for (const QQuickItem* item : cut) texts << item->property("text").toString();
    return texts;
}

// Finds text that loses part of its width without necessarily being elided: it is wider than its
// item, or a clip or the window's edge cuts it. Only the horizontal direction is measured.
QStringList QmlScene::cutTexts() const {
    QList<QQuickItem*> texts;
    if (window_)
        collect(
            window_->contentItem(),
            [](QQuickItem* item) {
                return isTextItem(item) && isShown(item) && !item->property("text").toString().isEmpty();
            },
            texts);
    QStringList cut;
    for (const QQuickItem* item : texts) {
        // Fields scroll their text within themselves; only their placeholders' and labels' lines count.
        if (item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit")) continue;
        const qreal drawn = item->property("contentWidth").toReal();
        const qreal leading = item->property("leftPadding").toReal();
        const qreal room = item->width() - leading - item->property("rightPadding").toReal();
        const int alignment = item->property("effectiveHorizontalAlignment").toInt();
        // Works out where the drawn text begins. In an item 100 wide with paddings of 10 the room
        // is 80; a text 60 wide then starts at 10 on the left, 20 when centred and 30 when aligned
        // right.
        const qreal start = leading + (alignment == Qt::AlignRight     ? room - drawn
                                       : alignment == Qt::AlignHCenter ? (room - drawn) / 2
                                                                       : 0);
        const qreal left = item->mapToScene({start, 0}).x();
        const qreal right = left + drawn;
        const auto [shownLeft, shownRight] = shownSpan(item, left, right, window_->width());
        // Half a unit of leeway here and below keeps rounding in the layout from counting as a
        // cut.
        const bool overflows = drawn > room + 0.5;
        if (overflows || shownLeft > left + 0.5 || shownRight < right - 0.5) cut << item->property("text").toString();
    }
    return cut;
}

// Lists the visible texts of enabled items whose contrast with their background is below the
// minimum, with the ratio and both colours. Disabled items are left out, as they are dimmed on
// purpose.
QStringList QmlScene::lowContrastTexts(double minimum) {
    const QImage image = grab();
    const qreal ratio = image.devicePixelRatio();
    QList<QQuickItem*> texts;
    collect(
        window_->contentItem(),
        [](QQuickItem* item) {
            return isTextItem(item) && isShown(item) && item->isEnabled() &&
                   !item->property("text").toString().isEmpty();
        },
        texts);
    QStringList low;
    for (const QQuickItem* item : texts) {
        const QRectF area = shownArea(item, window_->size());
        // From scene units to image pixels: at a ratio of 2, a 10 by 5 area at (3, 4) becomes 20
        // by 10 at (6, 8). Text that is clipped away or outside the window leaves nothing to
        // measure.
        const QRect pixels = QRectF(area.topLeft() * ratio, area.size() * ratio).toAlignedRect() & image.rect();
        if (pixels.isEmpty()) continue;
        // Glyphs usually cover less of a text's area than the space around them, so the commonest
        // colour is taken as the background.
        const QColor behind = commonestColour(image, pixels);
        const QColor colour = item->property("color").value<QColor>();
        // The colour as drawn: its own alpha and the items' opacity let the background through.
        const double alpha = colour.alphaF() * effectiveOpacity(item);
        // Black at an alpha of 0.5 on white, for example, is judged as the mid grey it appears as,
        // not as black. Antialiased glyph pixels are not used.
        const QColor drawn = QColor::fromRgbF(float(colour.redF() * alpha + behind.redF() * (1 - alpha)),
                                              float(colour.greenF() * alpha + behind.greenF() * (1 - alpha)),
                                              float(colour.blueF() * alpha + behind.blueF() * (1 - alpha)));
        const double contrast = contrastRatio(drawn, behind);
        if (contrast < minimum)
            low << QStringLiteral("%1 (%2:1, %3 on %4)")
                       .arg(item->property("text").toString())
                       .arg(contrast, 0, 'f', 2)
                       .arg(drawn.name(), behind.name());
    }
    return low;
}

// Compares the commonest colour along the item's outline with that of a ring 2 units further out,
// which tells how well its edge stands out from its surroundings.
double QmlScene::edgeContrast(const QQuickItem* item) {
    const QImage image = grab();
    const qreal ratio = image.devicePixelRatio();
    const QRectF area = item->mapRectToScene(item->boundingRect());
    const QRect pixels = QRectF(area.topLeft() * ratio, area.size() * ratio).toAlignedRect();
    const int outside = qRound(2 * ratio);
    return contrastRatio(commonestColour(image, pixels, true),
                         commonestColour(image, pixels.adjusted(-outside, -outside, outside, outside), true));
}

// Settles first, so the image shows the outcome of the latest changes. Without a window the image
// is null.
QImage QmlScene::grab() {
    settle();
    return window_ ? window_->grabWindow() : QImage();
}

QString QmlScene::saveScreenshot(const QString& name) {
    const QString folder = QStringLiteral(QUORVEL_SCREENSHOTS);
    // Creates missing parent folders as well, and does no harm when the folder exists.
    QDir().mkpath(folder);
    const QString file = folder + u'/' + name + QStringLiteral(".png");
    // A failed save, which includes a null image, fails the test but doesn't stop it; the path is
    // returned either way.
    EXPECT_TRUE(grab().save(file)) << file.toStdString();
    return file;
}

}  // namespace quorvel::testing
