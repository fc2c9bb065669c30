/*
 * Works out from a transcript's lines who speaks in it and whether anything is said at all.
 */
#include "QuorvelKit/library/MeetingTranscript.hpp"

#include <algorithm>
#include <unordered_set>

#include "QuorvelKit/library/Unicode.hpp"

namespace quorvel {

std::vector<std::string> MeetingTranscript::speakerNames() const {
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    for (const auto& line : lines) {
        if (seen.insert(line.speakerName).second) names.push_back(line.speakerName);
    }
    return names;
}

bool MeetingTranscript::hasNoSpeech() const {
    // A transcript with no lines also counts as having no speech, since all_of is true for an
    // empty range.
    return std::all_of(lines.begin(), lines.end(),
                       [](const TranscriptLine& line) { return Unicode::trimmed(line.text).empty(); });
}

}  // namespace quorvel
