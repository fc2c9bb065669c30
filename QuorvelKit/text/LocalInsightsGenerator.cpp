/*
 * Runs the two extractors first because the summarizer takes their drafts as input, then packs
 * everything into one on-device result.
 */
#include "QuorvelKit/text/LocalInsightsGenerator.hpp"

#include <utility>

namespace quorvel {

MeetingInsights LocalInsightsGenerator::generate(const MeetingTranscript& transcript) const {
    auto decisionDrafts = decisions.extract(transcript);
    auto actionItemDrafts = actionItems.extract(transcript);
    auto summary = summarizer.summarize(transcript, decisionDrafts, actionItemDrafts);
    // The drafts may be moved from only here, after the summarizer has read them.
    return {std::move(summary.summary), std::move(summary.keyPoints), std::move(summary.topics),
            std::move(decisionDrafts),  std::move(actionItemDrafts),  InsightsOrigin::onDevice};
}

}  // namespace quorvel
