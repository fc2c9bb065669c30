#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "QuorvelKit/library/MeetingTranscript.hpp"
#include "QuorvelKit/text/InsightsResult.hpp"
#include "QuorvelKit/text/LocalInsightsGenerator.hpp"
#include "QuorvelKit/text/RemoteInsightsGenerating.hpp"

namespace quorvel {

// The one way a meeting's insights are written: the remote generator when one is set and the
// meeting holds speech, the on-device generator otherwise or whenever the remote one fails.
struct InsightsService {
    LocalInsightsGenerator local;
    std::shared_ptr<const RemoteInsightsGenerating> remote;  // none: on-device only

    // Blocks while the remote generator works; run it off the interface thread. Never throws.
    InsightsResult generate(const MeetingTranscript& transcript) const;

    // Why a remote result without a summary is refused; the Claude client words its own empty
    // reply the same way.
    static constexpr std::string_view emptyResult = "the response was empty";

    // The note stored with on-device insights that stand in for a failed remote attempt.
    static std::string fallbackNote(std::string_view errorDescription);
};

}  // namespace quorvel
