#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "QuorvelKit/library/SegmentDraft.hpp"
#include "QuorvelKit/library/TranscriptLine.hpp"
#include "QuorvelKit/text/RawSegment.hpp"
#include "QuorvelKit/text/SpeakerTurn.hpp"

// Turns recognized words and diarizer turns into readable, speaker-labelled transcript segments.
namespace quorvel::TranscriptParser {

struct Options {
    double maxGap = 1.5;                // a longer silence between two words starts a new segment
    double softMaxDuration = 14;        // past this a segment ends at the next sentence end
    double hardMaxDuration = 28;        // past this a segment ends regardless
    double nearestTurnTolerance = 1.0;  // how far a word's midpoint may lie from the turn it takes

    bool operator==(const Options&) const = default;
};

// Speaker number → key ("S1", "S2", … by first appearance); −1 stands for words without any
// speaker, which happens only when no word could be given one.
using KeyMap = std::map<std::int64_t, std::string>;

struct Result {
    std::vector<SegmentDraft> segments;  // in time order
    KeyMap keyMap;
};

Result parse(const std::vector<RawSegment>& segments, const std::vector<SpeakerTurn>& turns,
             const Options& options = {});

// The steps of `parse`, usable on their own.

// Cleaned words of all segments in time order; words of segments without timings are spread
// evenly over the segment.
std::vector<RawWord> words(const std::vector<RawSegment>& segments);
// A speaker number for each word, or nothing where no turn overlaps it or lies near enough.
std::vector<std::optional<std::int64_t>> assignSpeakers(const std::vector<RawWord>& words,
                                                        const std::vector<SpeakerTurn>& turns,
                                                        const Options& options = {});
// `sortedTurns` in ascending order of start.
std::optional<std::int64_t> speaker(const RawWord& word, const std::vector<SpeakerTurn>& sortedTurns,
                                    double nearestTurnTolerance);
// Appends the group as one segment unless it cleans to nothing or to noise.
void flush(std::span<const RawWord> group, const std::string& speakerKey, std::vector<SegmentDraft>& segments);
// Glues short same-speaker fragments onto the segment before them.
std::vector<SegmentDraft> mergeFragments(std::vector<SegmentDraft> segments);
// Removes control tokens and bracketed sound descriptions and tidies spacing.
std::string cleanText(std::string_view text);
// Text without words, or one of the phrases the recognizer makes up on silence or music.
bool isNoise(std::string_view text);
const std::unordered_set<std::string>& noisePhrases();

struct TimedSentence {
    std::string text;
    double start{};
    bool operator==(const TimedSentence&) const = default;
};
// The sentences of a line, each with the time it starts, in text order.
std::vector<TimedSentence> timedSentences(const TranscriptLine& line);

}  // namespace quorvel::TranscriptParser
