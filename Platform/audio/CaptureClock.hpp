#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::platform {

// When the frames of one record stream were captured, on the session's clock. A stream's audio is a
// run of segments, each with a time anchor of its own: its start, every change of its source, and every
// loss or slip of its audio begins one. Within a segment the frames follow one another at the stream's
// rate, as the source captured them, from the segment's anchor. Not thread-safe: its stream calls it on
// the sound server client's loop thread.
class CaptureClock {
public:
    enum class Timing {
        // From the server's figures, which say where frame 0 was captured (PulseAudio's are exact once
        // they have settled, after a stream begins or its device's latency changes; a monitor's may put
        // its frames ahead of their arrival, as it delivers what the output is about to play).
        reported,
        // From when the frames arrive: none can have been captured after it arrived, and the earliest
        // the arrivals allow is kept. PipeWire's PulseAudio service reports no source latency and queue
        // figures that lag by tens of milliseconds, so its own figures would misplace buffers.
        counted,
    };
    // The timing that suits the server of that name (PulseClient::ServerDefaults::name).
    static Timing timingFor(const std::string& serverName);

    // A segment's first audio waits while the clock learns its anchor: at least this much of it, until
    // the anchor has held still for a while, and no longer than the limit. Arrivals hold still when they
    // show no earlier capture (a stream that has just joined the server's graph may come late at first
    // and catch up in a burst); figures, when they stay within the tolerance (those of a stream just
    // begun swing by tenths of a second).
    static constexpr double settlingSeconds = 0.5;
    static constexpr double steadySeconds = 0.3;
    static constexpr double settlingLimitSeconds = 3.0;
    static constexpr double figureToleranceSeconds = 0.005;
    // Figures that leave the anchor by more than this mean a change of the source's delay, once they hold
    // still elsewhere; back before, they were a swing. Meanwhile the audio waits, so that what follows the
    // change begins a segment at its own time.
    static constexpr double figureDriftSeconds = 0.02;
    // Arrivals that fall behind the anchor (with figures: behind the earliest arrival) by more than
    // `lagSeconds` mean lost audio (a device that stopped for a while, a server that hung) once they have
    // not caught up for `catchUpSeconds`; less, or caught up sooner, is the server holding audio back for
    // a while. A loss the figures do not show as well is placed by the arrivals from then on: the figures
    // that follow a stall may miss most of it for seconds (PulseAudio's, once a suspended device resumes).
    // Arrivals earlier than the anchor by more than `leadSeconds` mean frames the server slipped in, or
    // an anchor learnt while all arrivals were late: what follows begins a segment at the earlier time.
    static constexpr double lagSeconds = 0.1;
    static constexpr double catchUpSeconds = 0.5;
    static constexpr double leadSeconds = 0.01;

    CaptureClock(Timing timing, double rate);

    Timing timing() const { return timing_; }

    // The stream's frame `frame` (counted from its start) begins a segment.
    void beginSegment(std::int64_t frame);

    // Learns that the stream had received `received` frames in all by `now`, and with reported timing
    // how long before their arrival the source captured them, as the server says (none without a
    // figure). True when what it received may be placed: once the segment's anchor has settled, and
    // while no change of it is being decided.
    bool learn(double now, std::int64_t received, std::optional<double> delay = std::nullopt);

    // The capture time of frame `frame`, once a frame of its segment has arrived.
    double timeOf(std::int64_t frame);
    // The first frame after `frame` and before `end` that begins a segment, if any.
    std::optional<std::int64_t> segmentStartIn(std::int64_t frame, std::int64_t end) const;
    bool startsSegment(std::int64_t frame) const;

private:
    struct Segment {
        std::int64_t first = 0;
        // The capture time of frame 0, were the stream's audio one segment: what the figures say, or
        // the earliest the arrivals allow.
        std::optional<double> origin;
        // The earliest the arrivals allow (with figures, kept on once settled); while it settles, when
        // they began and when they last showed an earlier capture; since when the figures have held
        // still, and where.
        std::optional<double> floor;
        double began = 0;
        double lowered = 0;
        double figureSince = 0;
        double figure = 0;
        // Anchored by the figures, rather than by the arrivals.
        bool followsFigures = false;
        bool settled = false;
    };
    // A change of the anchor being decided: since when, and since when its new place has held still,
    // from which frame, and that place (with figures, the earliest arrival since it began too); a loss
    // the arrivals show, or the figures' change (and whether the arrivals lagged as it began).
    struct Change {
        double began = 0;
        double since = 0;
        std::int64_t frame = 0;
        double origin = 0;
        double floor = 0;
        bool lost = false;
        bool lagging = false;
    };

    const Segment& segmentOf(std::int64_t frame) const;
    bool settle(Segment& segment, double now, double arrival, std::optional<double> figure);
    bool followArrivals(Segment& segment, double now, double arrival, std::int64_t from);
    bool followFigures(Segment& segment, double now, double arrival, std::optional<double> figure, std::int64_t from);
    // A segment from `frame` on whose anchor is known, from the figures (the earliest arrival since
    // being `floor`) or from the arrivals.
    void beginKnownSegment(std::int64_t frame, double origin, std::optional<double> floor = std::nullopt);

    const Timing timing_;
    const double rate_;
    std::vector<Segment> segments_;  // in order; those wholly placed are dropped
    std::optional<Change> change_;
    std::int64_t received_ = 0;
};

}  // namespace quorvel::platform
