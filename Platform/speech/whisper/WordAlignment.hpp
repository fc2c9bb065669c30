#pragma once

#include <ATen/ATen.h>

#include <string>
#include <vector>

#include "Platform/speech/whisper/WhisperCheckpoint.hpp"
#include "Platform/speech/whisper/WhisperDecoding.hpp"

namespace quorvel::platform {

// One word with its time in the window (seconds) and the mean probability of its tokens.
struct AlignedWord {
    std::string word;
    std::vector<int> tokens;
    double start = 0;
    double end = 0;
    double probability = 0;

    bool operator==(const AlignedWord&) const = default;
};

// A window's words, and the length of a typical word that long words are clipped against.
struct AlignedWindow {
    std::vector<AlignedWord> words;
    double medianDuration = 0;  // seconds, at most 0.7
};

// One segment's words, with the segment's times fitted to them (seconds in the audio).
struct SegmentWords {
    double start = 0;
    double end = 0;
    std::vector<AlignedWord> words;
};

// Word timings from the cross-attention of the alignment heads: normalised per frame, median
// filtered over time, averaged over the heads and matched to the tokens by dynamic time warping.
namespace WordAlignment {

inline constexpr int medianFilterWidth = 7;

// The cheapest monotonic path through `cost` [tokens, frames] from the first cell to the last:
// (token index, frame index) pairs in order.
std::vector<std::pair<int, int>> dynamicTimeWarping(const at::Tensor& cost);

// Median over a window of `width` frames along the last axis, the edges mirrored; rows no longer
// than half the window come back as they are. Throws std::invalid_argument unless the width is odd.
at::Tensor medianFilter(const at::Tensor& values, int width);

// Splits text tokens into words: a word starts at a leading space or a punctuation mark (or, for
// languages written without spaces, at every complete character). Each group's text is its tokens'
// decoded: the bytes of a character split between tokens stay in one group, bytes that are no
// character become U+FFFD.
std::vector<std::pair<std::string, std::vector<int>>> splitWords(const WhisperTokenizer& tokenizer,
                                                                 const std::vector<int>& textTokens,
                                                                 const std::string& language);

// The median of the words' nonzero lengths, at most 0.7 s; 0 when no word has a length.
double medianDuration(const std::vector<AlignedWord>& words);

// The alignment lets a sentence's closing mark, or the word after it, run over the pause between
// sentences: such a word longer than `maxDuration` is cut to it on the side of the pause. For the
// words before their punctuation is merged.
void clipAtSentenceEnds(std::vector<AlignedWord>& words, double maxDuration);

// Words of `textTokens` timed by `scores` [heads, tokens, frames]: the pre-softmax scores of the
// alignment heads at every token fed: the prompt (`promptLength` tokens), the no-timestamps token,
// the text and the end of text. `probabilities` holds each text token's probability; `audioFrames`
// is how many 10-ms frames of the window hold audio. Words at sentence ends come clipped to twice
// the median length, punctuation merged.
AlignedWindow align(const WhisperTokenizer& tokenizer, const std::vector<int>& textTokens,
                    const std::vector<double>& probabilities, const at::Tensor& scores, int promptLength,
                    int audioFrames, const std::string& language);

// Hands the window's words to its segments in order, each taking words until it has its tokens (a
// word that straddles two segments stays with the first), in audio time from `windowStart`. Then
// keeps long words from covering pauses: the first word after a pause of more than four typical
// words, when it (or it with the next word) runs long, is cut to twice the median, ending where a
// long next word, cut the same way, begins; and a segment's first word start and last word end
// become the segment's edges unless the word overhangs the segment's own time by more than half a
// second, in which case the word is cut back instead.
// `lastSpeech` is where speech ended before the window; it moves on to the window's last word end.
// Segments without words keep their times.
std::vector<SegmentWords> fitToSegments(const AlignedWindow& window, const std::vector<WindowSegment>& segments,
                                        double windowStart, double& lastSpeech);

}  // namespace WordAlignment

}  // namespace quorvel::platform
