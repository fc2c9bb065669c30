#include "Platform/audio/CaptureClock.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>

namespace quorvel::platform {
namespace {

constexpr double rate = 1000;
// Sound from the source is captured from 10 s on; fragments of 10 ms come.
constexpr double capturedFrom = 10;
constexpr double fragmentSeconds = 0.01;

struct Source {
    // Frames delivered in all by a moment (seconds).
    std::function<std::int64_t(double)> delivered;
    // With reported timing: the source's delay, as the server says, at a moment.
    std::function<std::optional<double>(double)> delay = [](double) { return std::nullopt; };
};

// Frames captured without a pause and delivered as captured, `late` seconds after their capture.
std::int64_t steady(double now, double late = 0) {
    return std::max<std::int64_t>(0, std::int64_t(std::floor((now - capturedFrom - late) * rate + 1e-9)));
}

// Tells the clock what the source delivers from `from` to `to` seconds, each time frames arrive, as the
// stream's reading does; whether the last of it may be placed.
bool feed(CaptureClock& clock, const Source& source, double from, double to) {
    bool placed = false;
    std::int64_t received = -1;
    for (double now = from; now <= to + 1e-9; now += fragmentSeconds) {
        const std::int64_t delivered = source.delivered(now);
        if (delivered == received) continue;
        received = delivered;
        placed = clock.learn(now, received, source.delay(now));
    }
    return placed;
}

// A segment's anchor is learnt before its audio is placed: for at least half a second of it, until it
// has held still for 0.3 s, and no longer than 3 s.
TEST(CaptureClock, ASegmentsAudioWaitsUntilItsAnchorHasSettled) {
    struct Case {
        const char* name;
        CaptureClock::Timing timing;
        Source source;
        double placedBy;      // seconds after the capture began
        double notPlacedAt;   // seconds after the capture began
        double frameZeroAt;   // capture time found for frame 0
    };
    const Case cases[] = {
        {"arrivals, steady", CaptureClock::Timing::counted, {[](double now) { return steady(now); }}, 0.52, 0.45,
         capturedFrom},
        // Its first fragments come 0.2 s late and catch up at 0.4 s: the anchor moves then, and settles 0.3 s on.
        {"arrivals, late at first",
         CaptureClock::Timing::counted,
         {[](double now) { return now < capturedFrom + 0.4 ? steady(now, 0.2) : steady(now); }},
         0.72,
         0.65,
         capturedFrom},
        // Arrivals 0.3 s late at first that come 20 ms earlier every quarter of a second settle at the
        // limit, 3 s after the first, at the earliest seen by then.
        {"arrivals, never still",
         CaptureClock::Timing::counted,
         {[](double now) { return steady(now, std::max(0.0, 0.3 - 0.02 * std::floor((now - capturedFrom) / 0.25))); }},
         3.32,
         3.25,
         capturedFrom + 0.04},
        {"figures, steady",
         CaptureClock::Timing::reported,
         {[](double now) { return steady(now); }, [](double) { return 0.05; }},
         0.52,
         0.45,
         capturedFrom - 0.05},
        // The figures swing by 0.1 s for the first 0.4 s of a stream.
        {"figures that swing at first",
         CaptureClock::Timing::reported,
         {[](double now) { return steady(now); },
          [](double now) { return std::optional<double>(now < capturedFrom + 0.4 ? 0.15 : 0.05); }},
         0.72,
         0.65,
         capturedFrom - 0.05},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureClock clock(c.timing, rate);
        clock.beginSegment(0);
        EXPECT_FALSE(feed(clock, c.source, capturedFrom, capturedFrom + c.notPlacedAt));
        EXPECT_TRUE(feed(clock, c.source, capturedFrom + c.notPlacedAt + fragmentSeconds, capturedFrom + c.placedBy));
        EXPECT_NEAR(clock.timeOf(0), c.frameZeroAt, 0.011);
    }
}

// Once settled, audio that stops coming for a while and does not catch up is placed that much later, as
// a segment of its own, whatever the figures say after it; a hold-up that catches up within half a second, or a figure that swings for
// less than 0.3 s, moves nothing; frames that come early begin a segment at their earlier time.
TEST(CaptureClock, ALossThatDoesNotCatchUpBeginsASegmentAtItsOwnTime) {
    struct Case {
        const char* name;
        CaptureClock::Timing timing;
        Source source;
        double laterBy;  // how much later than without the change frame 2000 is placed
    };
    const Case cases[] = {
        // Nothing from 11 to 11.5 s: what came after was captured after the loss.
        {"a loss",
         CaptureClock::Timing::counted,
         {[](double now) { return now < capturedFrom + 1 ? steady(now) : now < capturedFrom + 1.5 ? 1000 : steady(now) - 500; }},
         0.5},
        // Held up from 11 to 11.3 s, then delivered twice as fast until it has caught up.
        {"a hold-up that catches up",
         CaptureClock::Timing::counted,
         {[](double now) {
             if (now < capturedFrom + 1.3) return std::min<std::int64_t>(steady(now), 1000);
             return std::min(steady(now), 1000 + std::int64_t((now - capturedFrom - 1.3) * 2 * rate));
         }},
         0},
        // 30 frames more than captured, at 11 s.
        {"frames slipped in",
         CaptureClock::Timing::counted,
         {[](double now) { return now < capturedFrom + 1 ? steady(now) : steady(now) + 30; }},
         -0.03},
        // The source's delay grows by 0.1 s at 11 s and stays.
        {"a delay that changes",
         CaptureClock::Timing::reported,
         {[](double now) { return steady(now); },
          [](double now) { return std::optional<double>(now < capturedFrom + 1 ? 0.05 : 0.15); }},
         -0.1},
        // The same loss, its figures right throughout.
        {"a loss the figures show",
         CaptureClock::Timing::reported,
         {[](double now) { return now < capturedFrom + 1 ? steady(now) : now < capturedFrom + 1.5 ? 1000 : steady(now) - 500; },
          [](double) { return 0.05; }},
         0.5},
        // Nothing from 11 to 11.5 s, and the figures after it say a delay of most of the loss that shrinks
        // and never holds still (PulseAudio's, once a suspended device resumes): the arrivals place it.
        {"a loss the figures misreport",
         CaptureClock::Timing::reported,
         {[](double now) { return now < capturedFrom + 1 ? steady(now) : now < capturedFrom + 1.5 ? 1000 : steady(now) - 500; },
          [](double now) {
              return std::optional<double>(now < capturedFrom + 1 ? 0.05 : 0.45 - 0.04 * (now - capturedFrom - 1.5));
          }},
         0.5},
        // It grows for 0.1 s only.
        {"a delay that swings back",
         CaptureClock::Timing::reported,
         {[](double now) { return steady(now); },
          [](double now) {
              return std::optional<double>(now >= capturedFrom + 1 && now < capturedFrom + 1.1 ? 0.15 : 0.05);
          }},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureClock clock(c.timing, rate);
        clock.beginSegment(0);
        ASSERT_TRUE(feed(clock, c.source, capturedFrom, capturedFrom + 0.99));
        const double before = clock.timeOf(0);
        EXPECT_TRUE(feed(clock, c.source, capturedFrom + 1, capturedFrom + 3));
        EXPECT_NEAR(clock.timeOf(2000), before + 2 + c.laterBy, 0.011);
        EXPECT_EQ(clock.segmentStartIn(1, 2000).has_value(), c.laterBy != 0);
    }
}

// A new source's first frame begins a segment: its anchor is learnt afresh, whatever the one before it said.
TEST(CaptureClock, ANewSegmentIsAnchoredAfresh) {
    CaptureClock clock(CaptureClock::Timing::counted, rate);
    clock.beginSegment(0);
    ASSERT_TRUE(feed(clock, {[](double now) { return steady(now); }}, capturedFrom, capturedFrom + 1));
    // From frame 1000 on, the source is another, which starts 0.7 s later.
    clock.beginSegment(1000);
    const Source moved{[](double now) { return now < capturedFrom + 1.7 ? 1000 : 1000 + steady(now, 1.7); }};
    EXPECT_FALSE(feed(clock, moved, capturedFrom + 1.01, capturedFrom + 1.9));
    EXPECT_TRUE(feed(clock, moved, capturedFrom + 1.91, capturedFrom + 3));
    EXPECT_TRUE(clock.startsSegment(1000));
    EXPECT_NEAR(clock.timeOf(999), capturedFrom + 0.999, 0.011);
    EXPECT_NEAR(clock.timeOf(1000), capturedFrom + 1.7, 0.011);
}

// A stream the server moved to another source is placed by its own arrivals from the move on, also when
// they come only a little later than before: the frames missing at a move are a loss, and the sound after
// it keeps its own time.
TEST(CaptureClock, AMovedStreamIsPlacedByItsOwnArrivals) {
    struct Case {
        const char* name;
        double late;  // how much later than before the moved stream's frames arrive
    };
    const Case cases[] = {{"a short gap", 0.03}, {"a long gap", 0.3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureClock clock(CaptureClock::Timing::counted, rate);
        clock.beginSegment(0);
        ASSERT_TRUE(feed(clock, {[](double now) { return steady(now); }}, capturedFrom, capturedFrom + 1));
        clock.beginSegment(1000);
        const Source moved{[&](double now) { return std::max<std::int64_t>(1000, steady(now, c.late)); }};
        EXPECT_TRUE(feed(clock, moved, capturedFrom + 1.01, capturedFrom + 2 + c.late));
        EXPECT_NEAR(clock.timeOf(1000), capturedFrom + 1 + c.late, 0.011);
    }
}

}  // namespace
}  // namespace quorvel::platform
