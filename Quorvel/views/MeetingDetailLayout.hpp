#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

namespace quorvel {

// How the detail screen uses the width it is given: transcript and insights side by side above
// 760 points, with the insights column at 0.42 of the width and at most 380 points; tabs below.
class MeetingDetailLayout : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static constexpr double narrowUpTo = 760;
    static constexpr double insightsShare = 0.42;
    static constexpr double insightsMaxWidth = 380;

    Q_INVOKABLE static bool isWide(double width);
    Q_INVOKABLE static double insightsWidth(double width);
};

}  // namespace quorvel
