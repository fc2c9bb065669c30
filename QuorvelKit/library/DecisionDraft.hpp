#pragma once

#include <functional>
#include <string>

#include "QuorvelKit/library/Hashing.hpp"

namespace quorvel {

// A decision as an insights generator produces it.
struct DecisionDraft {
    std::string text;
    double timestamp{};

    bool operator==(const DecisionDraft&) const = default;
};

}  // namespace quorvel

template <>
struct std::hash<quorvel::DecisionDraft> {
    std::size_t operator()(const quorvel::DecisionDraft& draft) const noexcept {
        return quorvel::hashFields(draft.text, draft.timestamp);
    }
};
