#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

class QJSEngine;
class QQmlEngine;

namespace quorvel {

// Requests from the views that only the application's windows can carry out. One per process, the same
// object in every engine; the application connects its signals to the windows it owns.
class WindowActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static WindowActions& shared();
    static WindowActions* create(QQmlEngine* engine, QJSEngine* scriptEngine);

    // The main window should be shown, raised and activated, also after the user closed it.
    Q_INVOKABLE void showMainWindow() { emit mainWindowRequested(); }

signals:
    void mainWindowRequested();

private:
    WindowActions() = default;
};

}  // namespace quorvel
