#include "QmlScene.hpp"

#include <algorithm>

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

template <class Matches>
void collect(QQuickItem* item, const Matches& matches, QList<QQuickItem*>& found) {
    if (item == nullptr) return;
    if (matches(item)) found.push_back(item);
    for (QQuickItem* child : item->childItems()) collect(child, matches, found);
}

bool isShown(const QQuickItem* item) { return item->isVisible() && item->opacity() > 0; }

void collectTexts(const QQuickItem* item, QStringList& texts) {
    if (item == nullptr || !isShown(item)) return;
    const QVariant shown = item->property("displayText");
    const QVariant text = shown.isValid() ? shown : item->property("text");
    if (text.typeId() == QMetaType::QString && !text.toString().isEmpty()) texts << text.toString();
    for (const QQuickItem* child : item->childItems()) collectTexts(child, texts);
}

QPoint centre(QQuickItem* item) { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint(); }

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
    return findAll(objectName).value(0, nullptr);
}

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

bool QmlScene::showsFocusRing(const QQuickItem* item) const {
    if (item == nullptr) return false;
    if (isShown(item) && QString::fromUtf8(item->metaObject()->className()).startsWith(u"FocusRing_")) return true;
    const auto children = item->childItems();
    return std::any_of(children.begin(), children.end(),
                       [&](const QQuickItem* child) { return showsFocusRing(child); });
}

bool QmlScene::tabTo(const QQuickItem* item, int limit) {
    if (item == nullptr) return false;
    for (int press = 0; press < limit && !item->hasActiveFocus(); ++press) pressKey(Qt::Key_Tab);
    return item->hasActiveFocus();
}

void QmlScene::doubleClick(QQuickItem* item) {
    QTest::mouseDClick(window_.get(), Qt::LeftButton, {}, centre(item));
    settle();
}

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
