#pragma once

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "QuorvelKit/library/VoiceSample.hpp"
#include "QuorvelKit/search/VoiceProfile.hpp"

namespace quorvel::VoiceMemory {

// A profile must be named in this many meetings before it names anyone.
constexpr int minimumMeetings = 2;
constexpr float similarityThreshold = 0.6f;
// How far the best profile must lead the runner-up.
constexpr float margin = 0.05f;

// One speaker of a meeting to recognize: key and voice embedding.
using SpeakerVoice = std::pair<std::string, std::vector<float>>;

// One profile per trimmed, case-folded name, sorted by name ignoring case.
std::vector<VoiceProfile> profiles(const std::vector<VoiceSample>& samples);
// Speaker key to profile name for the speakers matched with confidence; each profile names at
// most one speaker.
std::unordered_map<std::string, std::string> recognize(const std::vector<SpeakerVoice>& speakers,
                                                       const std::vector<VoiceProfile>& profiles);
// Speaker key to the index of the voice in `voices` that the speaker's embedding matches with
// confidence (the similarity threshold reached, the runner-up left behind by the margin); each voice
// goes to at most one speaker, the closest.
std::unordered_map<std::string, std::size_t> match(const std::vector<SpeakerVoice>& speakers,
                                                   const std::vector<std::vector<float>>& voices);

}  // namespace quorvel::VoiceMemory
