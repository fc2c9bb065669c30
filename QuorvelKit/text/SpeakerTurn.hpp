#pragma once

#include <cstdint>
#include <functional>

#include "QuorvelKit/library/Hashing.hpp"

namespace quorvel {

// One stretch of speech that the diarizer gave to one speaker number.
struct SpeakerTurn {
    std::int64_t speaker{};
    double start{};
    double end{};

    bool operator==(const SpeakerTurn&) const = default;
};

}  // namespace quorvel

template <>
struct std::hash<quorvel::SpeakerTurn> {
    std::size_t operator()(const quorvel::SpeakerTurn& turn) const noexcept {
        return quorvel::hashFields(turn.speaker, turn.start, turn.end);
    }
};
