#pragma once

#include <map>
#include <optional>
#include <vector>

// What goes into and comes out of a diarization, without the networks' headers.
namespace quorvel::platform {

// A stretch of a recording, in seconds.
struct TimeRange {
    double start = 0;
    double end = 0;
    bool operator==(const TimeRange&) const = default;
};

struct DiarizationOptions {
    std::optional<int> speakerCount;                 // exactly this many speakers; none: the diarizer decides
    std::optional<double> minActiveOffset;           // seconds: a speaker's shorter pauses are bridged
    std::optional<double> clusterDistanceThreshold;  // the diarizer's default when none
    std::optional<int> minClusterSize;               // the diarizer's default when none
    bool exclusive = true;                           // at most one speaker at a time
    bool centroidsFromFinalAssignment = true;        // else the clustering's own centroids
    std::vector<TimeRange> clipTimestamps;           // the stretches to diarize; empty: all of it
    bool operator==(const DiarizationOptions&) const = default;
};

// One stretch of speech. `speakers` holds the speaker numbers heard in it (empty: no match).
struct DiarizedSegment {
    std::vector<int> speakers;
    float start = 0;
    float end = 0;
    bool operator==(const DiarizedSegment&) const = default;
};

struct DiarizationResult {
    std::vector<DiarizedSegment> segments;        // sorted by start
    std::map<int, std::vector<float>> centroids;  // speaker number → unit-length mean embedding
    bool operator==(const DiarizationResult&) const = default;
};

}  // namespace quorvel::platform
