#pragma once

#include <functional>
#include <string>
#include <vector>

#include "QuorvelKit/library/Hashing.hpp"
#include "QuorvelKit/library/Uuid.hpp"

namespace quorvel {

// One user-named speaker's voice as the store returns it; `name` exactly as stored.
struct VoiceSample {
    std::string name;
    Uuid meetingID;
    std::vector<float> embedding;

    bool operator==(const VoiceSample&) const = default;
};

}  // namespace quorvel

template <>
struct std::hash<quorvel::VoiceSample> {
    std::size_t operator()(const quorvel::VoiceSample& sample) const noexcept {
        return quorvel::hashFields(sample.name, sample.meetingID, sample.embedding);
    }
};
