/*
 * Feeds timed progress reports to a throttle under a clock set by hand and compares, case by case,
 * which fractions reach its callback.
 */
#include "Quorvel/speech/ThrottledProgress.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

TEST(ThrottledProgress, ThinsOutByTimeAndChange) {
    struct Report {
        std::chrono::milliseconds at;
        double fraction;
    };
    struct Case {
        const char* name;
        std::vector<Report> reports;
        std::vector<double> delivered;
    };
    // A report is held to the last delivered one, not the last received. With 0.1 delivered at 0ms
    // and 0.2 dropped at 200ms, the report at 260ms passes, being 260ms after the delivery.
    const std::vector<Case> cases = {
        {"first report passes", {{0ms, 0.0}}, {0.0}},
        {"change too small", {{0ms, 0.10}, {500ms, 0.1035}}, {0.10}},
        {"too soon", {{0ms, 0.10}, {100ms, 0.20}}, {0.10}},
        {"exactly the interval is too soon", {{0ms, 0.10}, {250ms, 0.20}}, {0.10}},
        {"one always passes", {{0ms, 0.10}, {0ms, 1.0}}, {0.10, 1.0}},
        {"later and larger", {{0ms, 0.10}, {300ms, 0.2}, {400ms, 0.3}, {600ms, 0.3041}}, {0.10, 0.2, 0.3041}},
        {"a dropped report does not restart the wait", {{0ms, 0.1}, {200ms, 0.2}, {260ms, 0.3}}, {0.1, 0.3}},
    };
    for (const Case& c : cases) {
        auto now = std::chrono::steady_clock::time_point{} + 1h;
        const auto start = now;
        std::vector<double> delivered;
        // Both callbacks capture by reference, so moving now forward is seen by the throttle
        // without sleeping.
        ThrottledProgress throttle([&](double fraction) { delivered.push_back(fraction); }, [&] { return now; });
        for (const Report& report : c.reports) {
            now = start + report.at;
            throttle.report(report.fraction);
        }
        EXPECT_EQ(delivered, c.delivered) << c.name;
    }
}

}  // namespace
}  // namespace quorvel
