#pragma once

#include <optional>
#include <string>

#include "QuorvelKit/library/MeetingInsights.hpp"

namespace quorvel {

// A meeting's insights as they are stored, with the note that says why the on-device result
// stands in for a failed remote attempt (absent otherwise).
struct InsightsResult {
    MeetingInsights insights;
    std::optional<std::string> note;
};

}  // namespace quorvel
