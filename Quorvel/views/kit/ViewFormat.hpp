#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

namespace quorvel {

// Texts and small decisions of the views that a C++ test can check.
class ViewFormat : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    // "m:ss", or "h:mm:ss" from one hour on.
    Q_INVOKABLE static QString clock(double seconds);
    // Bar `index` of `bars` is lit when the level is above index ÷ bars, compared as 32-bit floats.
    Q_INVOKABLE static bool isBarLit(float level, int index, int bars);
    // A fraction as a whole percentage, truncated; anything that is not a finite number counts as 0
    // and the result stays within 0…100.
    Q_INVOKABLE static int percent(double fraction);
};

}  // namespace quorvel
