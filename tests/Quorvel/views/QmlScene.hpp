#pragma once

#include <memory>
#include <vector>

#include <QByteArray>
#include <QImage>
#include <QPointF>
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
    // Every item with that objectName, in tree order.
    std::vector<QQuickItem*> findAll(const QString& objectName) const;
    // The first item, in tree order, whose `text` property is `text`, or null.
    QQuickItem* findText(const QString& text) const;
    // A left click at the item's centre, or at `position` in its coordinates.
    void click(QQuickItem* item);
    void click(QQuickItem* item, QPointF position);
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
