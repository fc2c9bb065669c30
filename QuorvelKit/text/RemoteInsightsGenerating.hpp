#pragma once

#include <stop_token>

#include "QuorvelKit/library/MeetingInsights.hpp"
#include "QuorvelKit/library/MeetingTranscript.hpp"

namespace quorvel {

// Writes a meeting's insights somewhere else than on this computer; may fail with any error,
// whose description the caller quotes when it falls back to the on-device insights.
class RemoteInsightsGenerating {
public:
    virtual ~RemoteInsightsGenerating() = default;

    virtual MeetingInsights generate(const MeetingTranscript& transcript, std::stop_token stop = {}) const = 0;
};

}  // namespace quorvel
