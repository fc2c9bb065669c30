/*
 * Shows a message in a window loaded from QML and blocks in a local event loop until the window is
 * hidden or a quit signal arrives. It needs the Qt application object to exist already, and the
 * engine, which owns the window, lives until the function returns.
 */
#include "Quorvel/app/LaunchNotice.hpp"

#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <optional>
#include <system_error>

#include "Quorvel/app/QuitSignals.hpp"

namespace quorvel::LaunchNotice {

bool windowsCanBeSeen() {
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

void show(const QString& message) {
    if (!windowsCanBeSeen()) return;
    QQmlApplicationEngine engine;
    // Initial properties reach only objects created afterwards, so they are set before the load.
    engine.setInitialProperties({{QStringLiteral("message"), message}});
    engine.load(windowFile);
    auto* window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    if (window == nullptr) return;

    QEventLoop loop;
    QObject::connect(window, &QWindow::visibleChanged, &loop, [&loop](bool visible) {
        if (!visible) loop.quit();
    });
    // Declared outside the try block so that the signal handling lasts as long as the loop.
    std::optional<QuitSignals> quitSignals;
    try {
        quitSignals.emplace();
        QObject::connect(&*quitSignals, &QuitSignals::quitRequested, &loop, &QEventLoop::quit);
    } catch (const std::system_error&) {
        // Closing the window still ends it.
    }
    window->show();
    loop.exec();
}

}  // namespace quorvel::LaunchNotice
