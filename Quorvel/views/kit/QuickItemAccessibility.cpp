#include "Quorvel/views/kit/QuickItemAccessibility.hpp"

#include <QtQuick/private/qaccessiblequickitem_p.h>
#include <QtQuick/private/qquickaccessibleattached_p.h>
#include <QtQuick/private/qquickitem_p.h>
#include <qpa/qplatformtheme.h>
#include <QCoreApplication>
#include <QKeyEvent>

namespace quorvel {
namespace {

class MendedItem : public QAccessibleQuickItem {
public:
    using QAccessibleQuickItem::QAccessibleQuickItem;

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleQuickItem::state();
        if (!item()->isEnabled()) {
            state.disabled = true;
            state.focusable = false;
        }
        return state;
    }

    // A menu bar's titles are its items, as in every desktop toolkit (Qt calls each a menu bar).
    QAccessible::Role role() const override {
        if (item()->inherits("QQuickMenuBarItem")) return QAccessible::MenuItem;
        // Qt makes every text static; a heading says so with its Accessible.role.
        if (item()->inherits("QQuickText")) {
            const QVariant role = QQuickAccessibleAttached::property(item(), "role");
            if (role.toInt() == QAccessible::Heading) return QAccessible::Heading;
        }
        return QAccessibleQuickItem::role();
    }

    // Without the "&" that marks a mnemonic; a field without a name is named by its hint.
    QString text(QAccessible::Text kind) const override {
        const QString text = QAccessibleQuickItem::text(kind);
        if (kind != QAccessible::Name) return text;
        if (isButton()) return QPlatformTheme::removeMnemonics(text);
        if (!text.isEmpty()) return text;
        return item()->property("placeholderText").toString();
    }

    QStringList actionNames() const override {
        QStringList names = QAccessibleQuickItem::actionNames();
        if (isButton() && !names.contains(pressAction())) names.prepend(pressAction());
        return names;
    }

    // As a key press and release of Space, the button's own way of being pressed from the keyboard, so
    // that its action, its checked state and its menu all follow as they do for a user.
    void doAction(const QString& name) override {
        if (name != pressAction() || !isButton()) {
            QAccessibleQuickItem::doAction(name);
            return;
        }
        if (!item()->isEnabled()) return;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QCoreApplication::sendEvent(item(), &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QCoreApplication::sendEvent(item(), &release);
    }

    QStringList keyBindingsForAction(const QString& name) const override {
        const QString shortcut = item()->property("shortcutText").toString();
        if (name == pressAction() && !shortcut.isEmpty()) return {shortcut};
        return QAccessibleQuickItem::keyBindingsForAction(name);
    }

private:
    bool isButton() const { return item()->inherits("QQuickAbstractButton"); }
};

// Asked for each class from the most derived up; Qt Quick's own factory answers at "QQuickItem" for the
// items that take part in accessibility, and this one does the same, before it.
QAccessibleInterface* quickItemInterface(const QString& className, QObject* object) {
    if (className != QLatin1String("QQuickItem")) return nullptr;
    auto* item = qobject_cast<QQuickItem*>(object);
    if (item == nullptr || !QQuickItemPrivate::get(item)->isAccessible) return nullptr;
    return new MendedItem(item);
}

}  // namespace

void QuickItemAccessibility::install() {
    static const bool installed = [] {
        QAccessible::installFactory(quickItemInterface);
        return true;
    }();
    (void)installed;
}

}  // namespace quorvel
