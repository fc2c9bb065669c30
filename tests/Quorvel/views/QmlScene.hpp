#pragma once

#include <memory>
#include <vector>

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QMimeData>
#include <QPoint>
#include <QPointF>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QStringList>

namespace quorvel {
class AppModel;
}

namespace quorvel::testing {

// A QML window made from source text, with the views' module and symbols available, shown offscreen.
// With a model, the scene's files read it as the singleton `App`.
// The contrast ratio of two opaque colours, from 1 (the same) to 21 (black on white).
double contrastRatio(const QColor& first, const QColor& second);

class QmlScene {
public:
    explicit QmlScene(const QByteArray& source, AppModel* app = nullptr);
    ~QmlScene();

    QQuickWindow& window() { return *window_; }
    // The item with that objectName, or null; fails the test when `required` and absent.
    QQuickItem* find(const QString& objectName) const;
    // Every item with that objectName, popups' included, in tree order.
    QList<QQuickItem*> findAll(const QString& objectName) const;
    // A left click in the middle of the item, then a settle.
    void click(QQuickItem* item, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // A right click in the middle of the item (a context menu's click), then a settle.
    void rightClick(QQuickItem* item);
    // The first item, in tree order, whose `text` property is `text`, or null.
    QQuickItem* findText(const QString& text) const;
    // A left click at `position` in the item's coordinates, then a settle.
    void clickAt(QQuickItem* item, QPointF position);
    // A drag carrying `data` enters the window at `position`; whether a drop target took it.
    bool dragEnter(const QMimeData& data, QPoint position);
    void dragLeave();
    // Drops `data` at `position`; whether the drop was accepted.
    bool drop(const QMimeData& data, QPoint position);
    void doubleClick(QQuickItem* item);
    // Keys sent to the item that has the focus; the text is Latin-1, "\n" presses Return.
    void typeText(const QString& text);
    // A key press and release sent to the window's focused item.
    void pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // The item that has the keyboard focus, or null.
    QQuickItem* focused() const;
    // Whether a focus ring shows on the item or inside it.
    bool showsFocusRing(const QQuickItem* item) const;
    // Presses Tab until the item has the focus (itself or inside it, as a list has it), at most `limit`
    // times; whether it got there.
    bool tabTo(const QQuickItem* item, int limit = 40);
    // Lets bindings, layouts and rendering settle.
    void settle();
    // Gives the item the focus and types the text (ASCII) into it; "\n" presses Return.
    void typeText(QQuickItem* item, const QString& text);
    // The texts of every visible item that has a text, in tree order; a password field gives what it shows.
    QStringList visibleTexts() const;
    // The texts of every visible item that shows its text cut short (elided), a field's placeholder included.
    QStringList elidedTexts() const;
    // The texts of every visible text item whose line reaches past its own width or, sideways, past what an
    // enclosing clip or the window shows: texts cut without an ellipsis, run into their neighbours or out of
    // view.
    QStringList cutTexts() const;
    // Each visible text of an enabled item drawn with less contrast than `minimum` against the colour
    // behind most of it, with the ratio it has.
    QStringList lowContrastTexts(double minimum = 4.5);
    // How a control's edge (the item's outermost pixels, as drawn) stands out from what is just outside it.
    double edgeContrast(const QQuickItem* item);
    QImage grab();
    // Saves what the window shows under the build's screenshots folder and returns the file.
    QString saveScreenshot(const QString& name);

private:
    QQmlEngine engine_;
    std::unique_ptr<QQuickWindow> window_;
};

}  // namespace quorvel::testing
