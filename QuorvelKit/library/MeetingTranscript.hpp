#pragma once

#include <string>
#include <vector>

#include "QuorvelKit/library/Date.hpp"
#include "QuorvelKit/library/TranscriptLine.hpp"

namespace quorvel {

// A meeting's transcript as the single input of every insights component; due dates are
// worked out relative to `date`.
struct MeetingTranscript {
    std::string title;
    Date date;
    double duration{};
    std::vector<TranscriptLine> lines;

    // The distinct speaker names of the lines in order of first appearance, compared exactly.
    std::vector<std::string> speakerNames() const;
    // True when no line holds a visible character.
    bool hasNoSpeech() const;
};

}  // namespace quorvel
