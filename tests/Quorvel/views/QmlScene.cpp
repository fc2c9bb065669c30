#include "QmlScene.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QQmlComponent>
#include <QTest>

#include <gtest/gtest.h>

#include "Quorvel/views/AppSingleton.hpp"
#include "Quorvel/views/SymbolImageProvider.hpp"

namespace quorvel::testing {
namespace {

QQuickItem* findItem(QQuickItem* item, const QString& objectName) {
    if (item == nullptr) return nullptr;
    if (item->objectName() == objectName) return item;
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = findItem(child, objectName)) return found;
    }
    return nullptr;
}

template <class Matches>
void collect(QQuickItem* item, const Matches& matches, std::vector<QQuickItem*>& found) {
    if (item == nullptr) return;
    if (matches(item)) found.push_back(item);
    for (QQuickItem* child : item->childItems()) collect(child, matches, found);
}

}  // namespace

QmlScene::QmlScene(const QByteArray& source, AppModel* app) {
    engine_.addImportPath(QStringLiteral("qrc:/qt/qml"));
    SymbolImageProvider::install(engine_);
    if (app != nullptr) AppSingleton::install(engine_, *app);
    QQmlComponent component(&engine_);
    component.setData(source, QUrl(QStringLiteral("file:///scene.qml")));
    QObject* object = component.create();
    if (object == nullptr) {
        ADD_FAILURE() << component.errorString().toStdString();
        return;
    }
    window_.reset(qobject_cast<QQuickWindow*>(object));
    if (!window_) {
        ADD_FAILURE() << "the scene's root must be a Window";
        delete object;
        return;
    }
    window_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    settle();
}

QmlScene::~QmlScene() = default;

QQuickItem* QmlScene::find(const QString& objectName) const {
    return window_ ? findItem(window_->contentItem(), objectName) : nullptr;
}

std::vector<QQuickItem*> QmlScene::findAll(const QString& objectName) const {
    std::vector<QQuickItem*> found;
    if (window_)
        collect(
            window_->contentItem(), [&](QQuickItem* item) { return item->objectName() == objectName; }, found);
    return found;
}

QQuickItem* QmlScene::findText(const QString& text) const {
    std::vector<QQuickItem*> found;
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

void QmlScene::click(QQuickItem* item) {
    ASSERT_NE(item, nullptr);
    click(item, QPointF(item->width() / 2, item->height() / 2));
}

void QmlScene::click(QQuickItem* item, QPointF position) {
    ASSERT_NE(item, nullptr);
    QTest::mouseClick(window_.get(), Qt::LeftButton, {}, item->mapToScene(position).toPoint());
    settle();
}

void QmlScene::settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(10);
    }
}

QImage QmlScene::grab() {
    settle();
    return window_ ? window_->grabWindow() : QImage();
}

QString QmlScene::saveScreenshot(const QString& name) {
    const QString folder = QStringLiteral(QUORVEL_SCREENSHOTS);
    QDir().mkpath(folder);
    const QString file = folder + u'/' + name + QStringLiteral(".png");
    EXPECT_TRUE(grab().save(file)) << file.toStdString();
    return file;
}

}  // namespace quorvel::testing
