/*
 * Hands every QML engine one lazily built object, marked as C++-owned so that an engine's teardown
 * does not delete it.
 */
#include "WindowActions.hpp"

#include <QJSEngine>

namespace quorvel {

WindowActions& WindowActions::shared() {
    static WindowActions* actions = new WindowActions;  // outlives every engine
    return *actions;
}

WindowActions* WindowActions::create(QQmlEngine*, QJSEngine*) {
    WindowActions* actions = &shared();
    QJSEngine::setObjectOwnership(actions, QJSEngine::CppOwnership);
    return actions;
}

}  // namespace quorvel
