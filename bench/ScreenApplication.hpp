#pragma once

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>

#include <memory>

#include "Quorvel/app/AppModel.hpp"
#include "Quorvel/views/AppSingleton.hpp"
#include "Quorvel/views/kit/SymbolImageProvider.hpp"

namespace quorvel::bench {

// The application object of a benchmark that draws screens: offscreen unless the caller asks for a
// display, with the software renderer and the application's control style. Kept to the end of the
// process: destroyed among the other statics, it would outlive what it cleans up.
inline QGuiApplication& screenApplication(const char* program) {
    static int argc = 1;
    static char* argv[] = {const_cast<char*>(program), nullptr};
    static QGuiApplication* application = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
        return new QGuiApplication(argc, argv);
    }();
    return *application;
}

// One of the application's screens filling a shown window of the given size, on the model; each frame
// it draws is counted in `frames`, which must outlive the window.
inline std::unique_ptr<QQuickWindow> showScreen(QQmlEngine& engine, AppModel& model, const char* screen, int width,
                                                int height, int& frames) {
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    SymbolImageProvider::install(engine);
    AppSingleton::install(engine, model);
    QQmlComponent component(&engine);
    component.setData(QStringLiteral("import QtQuick\nimport Quorvel\nWindow { width: %1; height: %2; %3 { anchors.fill: parent } }")
                          .arg(width)
                          .arg(height)
                          .arg(QString::fromUtf8(screen))
                          .toUtf8(),
                      QUrl(QStringLiteral("file:///bench.qml")));
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
    if (!window) qFatal("%s", qPrintable(component.errorString()));
    QObject::connect(window.get(), &QQuickWindow::frameSwapped, [&frames] { ++frames; });
    window->show();
    return window;
}

}  // namespace quorvel::bench
