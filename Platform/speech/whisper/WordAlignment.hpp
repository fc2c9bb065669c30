#pragma once

#include <ATen/ATen.h>

#include <string>
#include <vector>

#include "Platform/speech/whisper/WhisperCheckpoint.hpp"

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

// Word timings from the cross-attention of the alignment heads: normalised per frame, median
// filtered over time, averaged over the heads and matched to the tokens by dynamic time warping.
namespace WordAlignment {

inline constexpr int medianFilterWidth = 7;

// The cheapest monotonic path through `cost` [tokens, frames] from the first cell to the last:
// (token index, frame index) pairs in order.
std::vector<std::pair<int, int>> dynamicTimeWarping(const at::Tensor& cost);

// Median over a window of `width` frames along the last axis, the edges mirrored.
at::Tensor medianFilter(const at::Tensor& values, int width);

// Splits text tokens into words: a word starts at a leading space or a punctuation mark (or, for
// languages written without spaces, at every complete character); each group decodes to whole
// UTF-8 characters.
std::vector<std::pair<std::string, std::vector<int>>> splitWords(const WhisperTokenizer& tokenizer,
                                                                 const std::vector<int>& textTokens,
                                                                 const std::string& language);

// Words of `textTokens` timed by `scores` [heads, tokens, frames]: the pre-softmax scores of the
// alignment heads at every token fed: the prompt (`promptLength` tokens), the no-timestamps token,
// the text and the end of text. `probabilities` holds each text token's probability; `audioFrames`
// is how many 10-ms frames of the window hold audio.
std::vector<AlignedWord> align(const WhisperTokenizer& tokenizer, const std::vector<int>& textTokens,
                               const std::vector<double>& probabilities, const at::Tensor& scores, int promptLength,
                               int audioFrames, const std::string& language);

}  // namespace WordAlignment

}  // namespace quorvel::platform
