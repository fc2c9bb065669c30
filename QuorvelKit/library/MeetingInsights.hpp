/*
 * Carries a generator's result; decisions and action items are still drafts here, without an id or
 * a meeting ID.
 */
#pragma once

#include <string>
#include <vector>

#include "QuorvelKit/library/ActionItemDraft.hpp"
#include "QuorvelKit/library/DecisionDraft.hpp"
#include "QuorvelKit/library/InsightsOrigin.hpp"
#include "QuorvelKit/library/KeyPoint.hpp"

namespace quorvel {

// What either insights generator produces for one meeting.
struct MeetingInsights {
    std::string summary;
    std::vector<KeyPoint> keyPoints;
    std::vector<std::string> topics;
    std::vector<DecisionDraft> decisions;
    std::vector<ActionItemDraft> actionItems;
    // Value-initialized to onDevice, the first enumerator, until a generator sets it.
    InsightsOrigin origin{};
};

}  // namespace quorvel
