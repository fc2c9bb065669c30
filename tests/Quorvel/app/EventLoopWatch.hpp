#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace quorvel::testing {

// How long the GUI thread's event loop went without answering: a timer ticks every 5 ms, and the
// longest time between two ticks is the longest the window could not have answered.
class EventLoopWatch {
public:
    EventLoopWatch() {
        ticks_.setInterval(5);
        QObject::connect(&ticks_, &QTimer::timeout, [this] { longest_ = std::max(longest_, since_.restart()); });
    }
    // Runs `work`, then the event loop for a while, and gives the longest silence in milliseconds.
    qint64 during(const std::function<void()>& work) {
        longest_ = 0;
        since_.start();
        ticks_.start();
        work();
        QTest::qWait(300);
        ticks_.stop();
        return std::max(longest_, since_.elapsed());
    }

private:
    QTimer ticks_;
    QElapsedTimer since_;
    qint64 longest_ = 0;
};

}  // namespace quorvel::testing
