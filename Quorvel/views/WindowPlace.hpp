#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

class QWindow;

namespace quorvel {

// Resizes a shown window with its frame kept where it is on the screen. A plain resize sends the inner
// position along with the new size; on X11, right after the window manager has moved the frame, Qt has
// not yet read the frame's margins again and the window manager takes that position for the frame's, so
// each resize would move the window down and right by its title bar and border.
class WindowPlace : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    Q_INVOKABLE static void resize(QWindow* window, int width, int height);
};

}  // namespace quorvel
