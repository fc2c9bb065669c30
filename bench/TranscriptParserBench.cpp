// Speed of assembling a one-hour meeting: 9,000 recognized words and 400 speaker turns.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "QuorvelKit/text/TranscriptParser.hpp"

namespace {

using quorvel::RawSegment;
using quorvel::RawWord;
using quorvel::SpeakerTurn;

// Spreads the words evenly, one every 3600 / 9000 = 0.4 s, and opens a segment every 30 words,
// which gives 300 adjoining segments of 12 s.
std::vector<RawSegment> oneHourOfWords() {
    const std::vector<std::string> vocabulary{" we",    " should", " finalize", " the",   " budget", " review",
                                              " by",    " Friday", " and",      " Sarah", " will",   " send",
                                              " trans", "cript",   " notes",    ",",      " okay",   "."};
    std::vector<RawSegment> segments;
    const int wordCount = 9000;
    const double wordLength = 3600.0 / wordCount;
    for (int i = 0; i < wordCount; ++i) {
        // Word 0 also meets this condition, so back() below has a segment to return.
        if (i % 30 == 0) segments.push_back(RawSegment{"", i * wordLength, i * wordLength, {}});
        RawSegment& segment = segments.back();
        // Stepping by 7 visits all 18 entries, as the two share no factor, and i / 13 shifts the
        // cycle so that it does not simply repeat: word 13 takes entry (91 + 1) % 18 = 2 instead
        // of 1.
        const std::string& text = vocabulary[static_cast<std::size_t>(i * 7 + i / 13) % vocabulary.size()];
        const double start = i * wordLength;
        // The first word of each segment carries a time marker that the segment's text lacks.
        segment.words.push_back(
            RawWord{i % 30 == 0 ? " <|0.00|>" + text : text, start, start + wordLength * 0.9, 0.8f});
        segment.text += text;
        segment.end = start + wordLength;
    }
    return segments;
}

std::vector<SpeakerTurn> fourHundredTurns() {
    std::vector<SpeakerTurn> turns;
    // Speakers 0, 1 and 2 alternate, with 0.5 s of silence between turns.
    for (int i = 0; i < 400; ++i) turns.push_back(SpeakerTurn{i % 3, i * 9.0, i * 9.0 + 8.5});
    return turns;
}

void parseOneHourMeeting(benchmark::State& state) {
    const auto segments = oneHourOfWords();
    const auto turns = fourHundredTurns();
    for (auto _ : state) benchmark::DoNotOptimize(quorvel::TranscriptParser::parse(segments, turns));
}
BENCHMARK(parseOneHourMeeting)->Unit(benchmark::kMillisecond);

}  // namespace
