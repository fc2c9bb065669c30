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
};

}  // namespace quorvel
