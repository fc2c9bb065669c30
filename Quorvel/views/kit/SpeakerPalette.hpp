#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>

namespace quorvel {

// The eight speaker colours, looked up by a speaker's colour index.
class SpeakerPalette : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static constexpr int count = 8;

    // Any integer maps into 0…7; negative indexes count back from the end.
    static int paletteIndex(int colorIndex) { return ((colorIndex % count) + count) % count; }
    static QColor colorAt(int colorIndex);
    // The same colour for a speaker's name in small text: its hue, darkened as far as the name needs to
    // read on a transcript row's tints (the line being played, the flashed line).
    static QColor textColorAt(int colorIndex);

    Q_INVOKABLE QColor color(int colorIndex) const { return colorAt(colorIndex); }
};

}  // namespace quorvel
