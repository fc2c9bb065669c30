#pragma once

#include <random>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/speech/DecodingOptions.hpp"
#include "Platform/speech/whisper/WhisperCheckpoint.hpp"

namespace quorvel::platform {

// What the decoding loop needs of a model over one audio window: the logits that follow each fed
// token. WhisperDecoder is the real one; tests script their own.
class TokenScorer {
public:
    virtual ~TokenScorer() = default;
    // Forgets the fed tokens (a new attempt over the same audio).
    virtual void reset() = 0;
    virtual std::vector<float> next(int token) = 0;
};

// One decoding attempt over one window.
struct DecodedWindow {
    std::vector<int> tokens;  // sampled text and timestamp tokens, without the end of text
    std::string language;     // the code of the language it was decoded in
    double averageLogProb = 0;
    double firstTokenLogProb = 0;
    double noSpeechProbability = 0;
    double compressionRatio = 0;
    double temperature = 0;
    int attempts = 0;

    bool operator==(const DecodedWindow&) const = default;
};

// A stretch of one window's tokens between two timestamps, with times relative to the window.
struct WindowSegment {
    double start = 0;
    double end = 0;
    std::vector<int> tokens;  // text tokens only

    bool operator==(const WindowSegment&) const = default;
};

struct WindowSplit {
    std::vector<WindowSegment> segments;
    int consumedFrames = 0;  // mel frames (10 ms) of the window the segments account for
};

class WhisperDecoding {
public:
    // The tokenizer and tokens must outlive this object.
    WhisperDecoding(const WhisperTokenizer& tokenizer, const WhisperSpecialTokens& special,
                    DecodingOptions options = {});

    // Decodes the window at the temperature, then, while the result looks wrong (too repetitive, too
    // unlikely, or a doubtful first token) and is not silence, again at higher temperatures. An empty
    // `language` is the one whose token is likeliest right after the start of transcript, read from
    // the step that begins the prompt ("en" for English-only models).
    DecodedWindow decode(TokenScorer& scorer, const std::string& language, std::mt19937& random,
                         std::stop_token stop = {}) const;  // throws RecognitionCancelled

    // Whether the window holds no speech and should be left out.
    bool isSilence(const DecodedWindow& window) const;

    // Cuts the tokens at their timestamps; `windowFrames` is how much of the window has audio.
    WindowSplit split(const std::vector<int>& tokens, int windowFrames) const;

    // The prompt that starts every window: start of transcript, language, task (English-only
    // models: the start of transcript alone).
    std::vector<int> prompt(const std::string& language) const;

    // The text's bytes, without surrounding whitespace, divided by their zlib-compressed size: high
    // for repetitive text.
    static double compressionRatio(std::string_view text);

    // Masks the tokens that cannot come next after `sampled`: control tokens, text where a timestamp
    // must follow and the reverse, timestamps going back in time.
    void applyTimestampRules(std::vector<float>& logits, const std::vector<int>& sampled) const;

    const DecodingOptions& options() const { return options_; }

private:
    DecodedWindow decodeAt(TokenScorer& scorer, const std::string& language, double temperature, std::mt19937& random,
                           std::stop_token stop) const;
    std::string likeliestLanguage(const std::vector<float>& logits) const;
    int languageToken(const std::string& language) const;

    const WhisperTokenizer& tokenizer_;
    const WhisperSpecialTokens& special_;
    DecodingOptions options_;
};

}  // namespace quorvel::platform
