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

void CaptureClock::beginKnownSegment(std::int64_t frame, double origin, bool fromFigures) {
    beginSegment(frame);
    Segment& segment = segments_.back();
    segment.origin = origin;
    segment.settled = true;
    if (fromFigures) segment.figure = origin;
    segment.followsFigures = fromFigures;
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
    return segment.followsFigures ? followFigures(segment, now, figure, from) : followArrivals(segment, now, arrival, from);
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
    }
    segment.origin = segment.followsFigures ? segment.figure : *segment.floor;
    const double stillSince = segment.followsFigures ? segment.figureSince : segment.lowered;
    segment.settled = double(received_ - segment.first) >= settlingSeconds * rate_ &&
                      (now - stillSince >= steadySeconds || now - segment.began >= settlingLimitSeconds);
    return segment.settled;
}

bool CaptureClock::followFigures(Segment& segment, double now, std::optional<double> figure, std::int64_t from) {
    if (!figure) return !change_;
    if (std::abs(*figure - *segment.origin) <= figureDriftSeconds) {
        change_.reset();
        return true;
    }
    if (!change_) {
        change_ = Change{now, now, from, *figure};
        return false;
    }
    if (std::abs(*figure - change_->origin) > figureToleranceSeconds) {
        change_->origin = *figure;
        change_->since = now;
    }
    if (now - change_->since < steadySeconds && now - change_->began < settlingLimitSeconds) return false;
    const Change change = *change_;
    beginKnownSegment(change.frame, change.origin, true);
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
            beginKnownSegment(change.frame, change.origin, false);
            return true;
        }
        change_.reset();
    } else if (arrival - anchor > lagSeconds) {
        change_ = Change{now, now, from, arrival};
        return false;
    } else if (anchor - arrival > leadSeconds) {
        beginKnownSegment(from, arrival, false);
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
