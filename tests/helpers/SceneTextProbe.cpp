// Linked into the test build of the program only: answers on the session bus with the texts that its
// windows show at this moment, so that a test driving the program through the accessibility bus can
// tell which of them a screen reader never hears. Plain text items are not in that tree, so it can't
// find them there itself.
#include <qpa/qplatformtheme.h>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTextDocument>

namespace {

// Shown is what the item's ancestors leave on screen: visible, not transparent, inside every clip.
bool isOnScreen(const QQuickItem* item, const QQuickWindow* window) {
    if (!item->isVisible() || item->width() <= 0 || item->height() <= 0) return false;
    QRectF area = item->mapRectToScene(item->boundingRect());
    for (const QQuickItem* level = item; level; level = level->parentItem()) {
        if (level->opacity() <= 0) return false;
        if (level != item && level->clip()) area &= level->mapRectToScene(level->boundingRect());
    }
    area &= QRectF(QPointF(0, 0), window->size());
    return !area.isEmpty();
}

// What a reader of the screen sees of a text item: markup turned into its plain text.
QString shownText(const QQuickItem* item) {
    if (item->inherits("QQuickTextInput")) return item->property("displayText").toString();
    // A title with a mnemonic shows its "&" as the underline of the next letter.
    if (item->inherits("QQuickMnemonicLabel"))
        return QPlatformTheme::removeMnemonics(item->property("text").toString());
    const QString text = item->property("text").toString();
    constexpr int plainText = 0;
    if (item->property("textFormat").toInt() == plainText || !Qt::mightBeRichText(text)) return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

bool isTextItem(const QQuickItem* item) {
    return item->inherits("QQuickText") || item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit");
}

const QQuickItem* findShown(const QQuickItem* item, const QString& objectName, const QQuickWindow* window) {
    if (!item->isVisible()) return nullptr;
    if (item->objectName() == objectName && isOnScreen(item, window)) return item;
    for (const QQuickItem* child : item->childItems())
        if (const QQuickItem* found = findShown(child, objectName, window)) return found;
    return nullptr;
}

void collect(const QQuickItem* item, const QQuickWindow* window, QJsonArray& texts) {
    if (!item->isVisible()) return;
    if (isTextItem(item) && isOnScreen(item, window)) {
        const QString text = shownText(item).simplified();
        if (!text.isEmpty()) {
            const QRectF area = item->mapRectToScene(item->boundingRect());
            texts.append(QJsonObject{
                {"text", text}, {"x", area.x()}, {"y", area.y()}, {"width", area.width()}, {"height", area.height()}});
        }
    }
    for (const QQuickItem* child : item->childItems()) collect(child, window, texts);
}

// A focus ring on screen on the item or inside it (a list draws it on its current row).
bool showsFocusRing(const QQuickItem* item, const QQuickWindow* window) {
    if (!item->isVisible()) return false;
    if (QString::fromUtf8(item->metaObject()->className()).startsWith(u"FocusRing_") && isOnScreen(item, window))
        return true;
    for (const QQuickItem* child : item->childItems())
        if (showsFocusRing(child, window)) return true;
    return false;
}

// The style's own frame around a control the keyboard reached (a tool button's), on screen.
bool showsStyleFocus(const QQuickItem* item, const QQuickWindow* window) {
    return item->isVisible() && isOnScreen(item, window) && item->property("visualFocus").toBool();
}

class SceneTextProbe : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.quorvel.SceneTexts")

public:
    using QObject::QObject;

public slots:
    // One object per shown window: its title and the texts it shows, each with where it is.
    Q_SCRIPTABLE QString visibleTexts() const {
        QJsonArray windows;
        for (QWindow* shown : QGuiApplication::topLevelWindows()) {
            auto* window = qobject_cast<QQuickWindow*>(shown);
            if (!window || !window->isVisible()) continue;
            QJsonArray texts;
            collect(window->contentItem(), window, texts);
            windows.append(QJsonObject{{"title", window->title()}, {"texts", texts}});
        }
        return QString::fromUtf8(QJsonDocument(windows).toJson(QJsonDocument::Compact));
    }

    // Where the shown item of that name lies in its window, as x, y, width and height; empty if none is shown.
    Q_SCRIPTABLE QList<double> itemArea(const QString& objectName) const {
        for (QWindow* shown : QGuiApplication::topLevelWindows()) {
            auto* window = qobject_cast<QQuickWindow*>(shown);
            if (!window || !window->isVisible()) continue;
            if (const QQuickItem* item = findShown(window->contentItem(), objectName, window)) {
                const QRectF area = item->mapRectToScene(item->boundingRect());
                return {area.x(), area.y(), area.width(), area.height()};
            }
        }
        return {};
    }

    // Whether the window of that title shows where its keyboard focus is: a focus ring on the focused item.
    Q_SCRIPTABLE bool showsFocus(const QString& title) const {
        for (QWindow* shown : QGuiApplication::topLevelWindows()) {
            auto* window = qobject_cast<QQuickWindow*>(shown);
            if (window && window->isVisible() && window->title() == title)
                return window->activeFocusItem() && (showsFocusRing(window->activeFocusItem(), window) ||
                                                     showsStyleFocus(window->activeFocusItem(), window));
        }
        return false;
    }

    // What the window of that title shows, as a PNG file at the path.
    Q_SCRIPTABLE bool saveScreenshot(const QString& title, const QString& path) const {
        for (QWindow* shown : QGuiApplication::topLevelWindows()) {
            auto* window = qobject_cast<QQuickWindow*>(shown);
            if (window && window->isVisible() && window->title() == title) return window->grabWindow().save(path);
        }
        return false;
    }
};

void registerProbe() {
    auto* probe = new SceneTextProbe(QCoreApplication::instance());
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    bus.registerObject(QStringLiteral("/SceneTexts"), probe, QDBusConnection::ExportScriptableSlots);
    bus.registerService(QStringLiteral("org.quorvel.SceneTexts.p%1").arg(QCoreApplication::applicationPid()));
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(registerProbe)

#include "SceneTextProbe.moc"
