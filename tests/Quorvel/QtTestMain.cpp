#include <QApplication>

#include <gtest/gtest.h>

// The application's tests need a Qt application object and its event loop; they run headless, in UTC,
// unless the caller asks for a real display.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TZ", "UTC");
    testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
