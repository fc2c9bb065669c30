#pragma once

#include <memory>

#include <QByteArray>
#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>

namespace quorvel {
class AppModel;
}

namespace quorvel::testing {

// A QML window made from source text, with the views' module and symbols available, shown offscreen.
// With a model, the scene's files read it as the singleton `App`.
class QmlScene {
public:
    explicit QmlScene(const QByteArray& source, AppModel* app = nullptr);
    ~QmlScene();

    QQuickWindow& window() { return *window_; }
    // The item with that objectName, or null; fails the test when `required` and absent.
    QQuickItem* find(const QString& objectName) const;
    // Every item with that objectName, in the order of the item tree (open popups included).
    QList<QQuickItem*> findAll(const QString& objectName) const;
    // The left button pressed and released at the item's centre, once or twice.
    void click(QQuickItem* item);
    void doubleClick(QQuickItem* item);
    // Keys sent to the item that has the focus; the text is Latin-1.
    void typeText(const QString& text);
    void pressKey(Qt::Key key);
    // Lets bindings, layouts and rendering settle.
    void settle();
    QImage grab();
    // Saves what the window shows under the build's screenshots folder and returns the file.
    QString saveScreenshot(const QString& name);

private:
    QQmlEngine engine_;
    std::unique_ptr<QQuickWindow> window_;
};

}  // namespace quorvel::testing
