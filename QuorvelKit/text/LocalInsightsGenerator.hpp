#pragma once

#include "QuorvelKit/library/MeetingInsights.hpp"
#include "QuorvelKit/library/MeetingTranscript.hpp"
#include "QuorvelKit/text/ActionItemExtractor.hpp"
#include "QuorvelKit/text/DecisionExtractor.hpp"
#include "QuorvelKit/text/ExtractiveSummarizer.hpp"

namespace quorvel {

// A meeting's insights worked out on this computer. Never fails; safe on any thread.
struct LocalInsightsGenerator {
    ActionItemExtractor actionItems;
    DecisionExtractor decisions;
    ExtractiveSummarizer summarizer;

    MeetingInsights generate(const MeetingTranscript& transcript) const;
};

}  // namespace quorvel
