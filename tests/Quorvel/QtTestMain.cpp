#include <QApplication>
#include <QQuickStyle>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "Quorvel/app/LaunchMode.hpp"

// The views' QML module is linked in statically.
Q_IMPORT_QML_PLUGIN(QuorvelPlugin)

// The sound server's client library, GLib (under Qt's event loop) and Qt Quick's image
// and texture caches keep allocations for the life of the process that the leak checker would report at
// exit; what they allocate is reported from inside their own libraries, so our own allocations still count.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libglib-2.0.so\n"
           "leak:libpulse.so\n"
           "leak:libQt6Gui.so\n"
           "leak:libQt6Quick.so\n";
}

// The application's tests need a Qt application object and its event loop; they run headless, in UTC and
// in the application's own control style, unless the caller asks for a real display. They are a test run
// under the test runner, so that nothing reached through the process's launch mode touches the user's own
// library, settings or key.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TZ", "UTC");
    qputenv("LANG", "en_US.UTF-8");
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    setenv("XCTestBundlePath", argv[0], /*overwrite=*/0);
    quorvel::LaunchMode::captureArguments(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
