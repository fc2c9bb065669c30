#pragma once

#include <functional>
#include <string>
#include <vector>

#include "QuorvelKit/library/Hashing.hpp"

namespace quorvel {

// One remembered voice: the samples of one person name folded together.
struct VoiceProfile {
    std::string name;  // as the group's first sample stored it
    int meetingCount{};
    std::vector<float> centroid;  // unit-length mean of the unit-length samples

    // Names that differ only in case are one person.
    std::string id() const;

    bool operator==(const VoiceProfile&) const = default;
};

}  // namespace quorvel

template <>
struct std::hash<quorvel::VoiceProfile> {
    std::size_t operator()(const quorvel::VoiceProfile& profile) const noexcept {
        return quorvel::hashFields(profile.name, profile.meetingCount, profile.centroid);
    }
};
