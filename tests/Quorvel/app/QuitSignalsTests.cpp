/*
 * Raises real signals in the test process and lets QSignalSpy run the event loop until the watcher
 * reports them as quitRequested. A live watcher must exist before each raise, since the default
 * action of SIGINT and SIGTERM would end the test run.
 */
#include "Quorvel/app/QuitSignals.hpp"

#include <QSignalSpy>

#include <csignal>
#include <stdexcept>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(QuitSignalsTests, InterruptAndTerminateBecomeOneSignalEach) {
    QuitSignals watcher;
    QSignalSpy spy(&watcher, &QuitSignals::quitRequested);

    for (const int number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(number);
        spy.clear();
        ASSERT_EQ(raise(number), 0);
        ASSERT_TRUE(spy.wait(5000));
        EXPECT_EQ(spy.count(), 1);
    }
}

TEST(QuitSignalsTests, SignalsArrivingTogetherComeAsOne) {
    QuitSignals watcher;
    QSignalSpy spy(&watcher, &QuitSignals::quitRequested);
    raise(SIGTERM);
    raise(SIGINT);
    raise(SIGTERM);
    ASSERT_TRUE(spy.wait(5000));
    // A second emission within 200 ms would make this wait return true.
    EXPECT_FALSE(spy.wait(200));
    EXPECT_EQ(spy.count(), 1);
}

TEST(QuitSignalsTests, OneAtATimeAndTheOldHandlersReturn) {
    struct sigaction before {};
    // With a null new action, sigaction only reads the current handler.
    sigaction(SIGTERM, nullptr, &before);
    {
        QuitSignals watcher;
        EXPECT_THROW(QuitSignals second, std::logic_error);
    }
    struct sigaction after {};
    sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    QuitSignals again;  // a new one can be made once the first is gone
}

}  // namespace
}  // namespace quorvel
