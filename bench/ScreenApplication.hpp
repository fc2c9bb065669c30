#pragma once

#include <QGuiApplication>
#include <QQuickStyle>
#include <QQuickWindow>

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

}  // namespace quorvel::bench
