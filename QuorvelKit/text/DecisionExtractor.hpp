#pragma once

#include <string_view>
#include <vector>

#include "QuorvelKit/library/DecisionDraft.hpp"
#include "QuorvelKit/library/MeetingTranscript.hpp"

namespace quorvel {

// Finds the sentences in which a meeting settles something ("We decided to move the launch to
// March", "Let's go with the blue design"): fixed patterns, a word floor and a near-duplicate check.
class DecisionExtractor {
public:
    // Whether one sentence states a decision.
    static bool isDecision(std::string_view sentence);
    // The meeting's decisions in transcript order, near-duplicates of earlier ones left out.
    static std::vector<DecisionDraft> extract(const MeetingTranscript& transcript);
};

}  // namespace quorvel
