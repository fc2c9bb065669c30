#include "Platform/audio/CaptureClock.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quorvel::platform {

CaptureClock::Timing CaptureClock::timingFor(const std::string& serverName) {
    return serverName.find("PipeWire") != std::string::npos ? Timing::counted : Timing::reported;
}

CaptureClock::CaptureClock(Timing timing, double rate) : timing_(timing), rate_(rate) {}

void CaptureClock::beginSegment(std::int64_t frame) {
    // A change being decided belongs to the segment that ends here.
    change_.reset();
    if (!segments_.empty() && segments_.back().first == frame) segments_.pop_back();
    Segment segment;
    segment.first = frame;
    segments_.push_back(segment);
}

void CaptureClock::beginKnownSegment(std::int64_t frame, double origin, std::optional<double> floor) {
    beginSegment(frame);
    Segment& segment = segments_.back();
    segment.origin = origin;
    segment.settled = true;
    segment.floor = floor;
    segment.followsFigures = floor.has_value();
    if (floor) segment.figure = origin;
}

bool CaptureClock::learn(double now, std::int64_t received, std::optional<double> delay) {
    const std::int64_t before = std::exchange(received_, received);
    if (segments_.empty()) beginSegment(0);
    Segment& segment = segments_.back();
    // Arrivals of earlier segments' frames tell nothing of this one.
    if (received <= segment.first) return !change_;
    // The last frame received was captured by now at the latest.
    const double arrival = now - double(received) / rate_;
    std::optional<double> figure;
    if (timing_ == Timing::reported && delay) figure = arrival - *delay;
    if (!segment.settled) return settle(segment, now, arrival, figure);
    const std::int64_t from = std::max(before, segment.first);
    return segment.followsFigures ? followFigures(segment, now, arrival, figure, from)
                                  : followArrivals(segment, now, arrival, from);
}

bool CaptureClock::settle(Segment& segment, double now, double arrival, std::optional<double> figure) {
    if (!segment.floor) {
        segment.floor = arrival;
        segment.began = segment.lowered = now;
    } else if (arrival < *segment.floor) {
        // Tenths of a millisecond are the clock's own rounding, not an earlier capture.
        if (*segment.floor - arrival > 0.001) segment.lowered = now;
        segment.floor = arrival;
    }
    if (figure && (!segment.followsFigures || std::abs(*figure - segment.figure) > figureToleranceSeconds)) {
        segment.followsFigures = true;
        segment.figure = *figure;
        segment.figureSince = now;
        // The arrivals are kept from where the figures last moved, as they moved with the clock too.
        segment.floor = arrival;
    }
    segment.origin = segment.followsFigures ? segment.figure : *segment.floor;
    const double stillSince = segment.followsFigures ? segment.figureSince : segment.lowered;
    segment.settled = double(received_ - segment.first) >= settlingSeconds * rate_ &&
                      (now - stillSince >= steadySeconds || now - segment.began >= settlingLimitSeconds);
    return segment.settled;
}

bool CaptureClock::followFigures(Segment& segment, double now, double arrival, std::optional<double> figure,
                                 std::int64_t from) {
    const double floor = *segment.floor;
    // A loss the figures show as well is theirs to place; one they miss, the arrivals'.
    const bool shown = figure && std::abs(*figure - (*segment.origin + arrival - floor)) <= figureDriftSeconds;
    if (arrival - floor > lagSeconds && (!shown || (change_ && change_->lost))) {
        if (change_ && !change_->lost && change_->lagging) {
            // The figures moved with the arrivals at first, and then away: the change is the arrivals'.
            change_->lost = true;
            change_->origin = change_->floor;
        } else if (!change_ || !change_->lost) {
            // A change of the figures that began before the loss was a swing of theirs.
            change_ = Change{now, now, from, arrival, arrival, true};
        }
        change_->origin = std::min(change_->origin, arrival);
        if (now - change_->began < catchUpSeconds) return false;
        // What came after the loss was captured that much later, as long before its arrival as before.
        const Change change = *change_;
        beginKnownSegment(change.frame, change.origin + (*segment.origin - floor));
        return true;
    }
    if (change_ && change_->lost) change_.reset();
    segment.floor = std::min(floor, arrival);
    if (!figure) return !change_;
    if (std::abs(*figure - *segment.origin) <= figureDriftSeconds) {
        change_.reset();
        return true;
    }
    if (!change_) {
        change_ = Change{now, now, from, *figure, arrival, false, arrival - floor > lagSeconds};
        return false;
    }
    change_->floor = std::min(change_->floor, arrival);
    if (std::abs(*figure - change_->origin) > figureToleranceSeconds) {
        change_->origin = *figure;
        change_->since = now;
    }
    if (now - change_->since < steadySeconds && now - change_->began < settlingLimitSeconds) return false;
    const Change change = *change_;
    beginKnownSegment(change.frame, change.origin, change.floor);
    return true;
}

bool CaptureClock::followArrivals(Segment& segment, double now, double arrival, std::int64_t from) {
    const double anchor = *segment.origin;
    if (change_) {
        change_->origin = std::min(change_->origin, arrival);
        if (arrival - anchor > lagSeconds) {
            if (now - change_->began < catchUpSeconds) return false;
            // It did not catch up: what came after the loss was captured that much later.
            const Change change = *change_;
            beginKnownSegment(change.frame, change.origin);
            return true;
        }
        change_.reset();
    } else if (arrival - anchor > lagSeconds) {
        change_ = Change{now, now, from, arrival};
        return false;
    } else if (anchor - arrival > leadSeconds) {
        beginKnownSegment(from, arrival);
        return true;
    }
    segment.origin = std::min(anchor, arrival);
    return true;
}

double CaptureClock::timeOf(std::int64_t frame) {
    // Segments wholly before the frame are placed and done with.
    while (segments_.size() > 1 && segments_[1].first <= frame) segments_.erase(segments_.begin());
    return segmentOf(frame).origin.value_or(0) + double(frame) / rate_;
}

const CaptureClock::Segment& CaptureClock::segmentOf(std::int64_t frame) const {
    static const Segment none;
    const auto after = std::upper_bound(segments_.begin(), segments_.end(), frame,
                                        [](std::int64_t value, const Segment& segment) { return value < segment.first; });
    return after == segments_.begin() ? none : *(after - 1);
}

std::optional<std::int64_t> CaptureClock::segmentStartIn(std::int64_t frame, std::int64_t end) const {
    for (const Segment& segment : segments_)
        if (segment.first > frame && segment.first < end) return segment.first;
    return std::nullopt;
}

bool CaptureClock::startsSegment(std::int64_t frame) const {
    return std::any_of(segments_.begin(), segments_.end(), [&](const Segment& segment) { return segment.first == frame; });
}

}  // namespace quorvel::platform
