/*
 * Decodes one audio window into tokens and cuts them into timed segments. decode() runs decodeAt()
 * at rising temperatures until a result passes its thresholds; decodeAt() feeds a TokenScorer one
 * token at a time, masks the returned logits with applyTimestampRules() and picks the next token
 * from what is left. split() relies on the timestamp pairs those rules produce to find the
 * segments and to tell how far the window was used. The scorer and the random generator belong to
 * the caller and change as decoding goes on; the decoding object itself keeps no state between
 * windows.
 */
#include "Platform/speech/whisper/WhisperDecoding.hpp"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "Platform/speech/RecognitionCancelled.hpp"

namespace quorvel::platform {
namespace {

// Marks a token as impossible: its probability comes out as exactly 0 and its log probability
// stays minus infinity.
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();
constexpr double secondsPerTimestamp = 0.02;
constexpr int framesPerTimestamp = 2;  // a timestamp step is two 10-ms mel frames

// Subtracting the peak first keeps exp() from overflowing: for logits {1000, 1000} the sum is 2
// and both results are -0.69. Needs at least one finite logit; were all masked, the results would
// be NaN.
std::vector<float> logSoftmax(const std::vector<float>& logits) {
    const float peak = *std::max_element(logits.begin(), logits.end());
    double sum = 0;
    for (float value : logits) sum += std::exp(double(value) - peak);
    const double logSum = peak + std::log(sum);
    std::vector<float> result(logits.size());
    for (size_t i = 0; i < logits.size(); ++i) result[i] = static_cast<float>(logits[i] - logSum);
    return result;
}

// The result is an index into the whole vector, not an offset from `begin`; among equal values the
// lowest index wins.
int argmax(const std::vector<float>& values, size_t begin = 0, size_t end = std::numeric_limits<size_t>::max()) {
    end = std::min(end, values.size());
    return static_cast<int>(std::max_element(values.begin() + begin, values.begin() + end) - values.begin());
}

// One of the k likeliest tokens, drawn by their probabilities at the temperature.
int sampleTopK(const std::vector<float>& logits, double temperature, int k, std::mt19937& random) {
    std::vector<int> order(logits.size());
    std::iota(order.begin(), order.end(), 0);
    k = std::min<int>(k, static_cast<int>(order.size()));
    std::partial_sort(order.begin(), order.begin() + k, order.end(),
                      [&](int a, int b) { return logits[a] > logits[b]; });
    std::vector<double> weights;
    for (int i = 0; i < k; ++i) {
        // Weights are relative to the best logit, so the largest is 1 and none overflows at a low
        // temperature. Logits 2 and 1 at temperature 0.5 weigh 1 and exp(-2) = 0.14. Masked tokens
        // that fall among the k get weight 0 and can't be drawn.
        weights.push_back(
            std::isfinite(logits[order[i]]) ? std::exp((logits[order[i]] - logits[order[0]]) / temperature) : 0.0);
    }
    std::discrete_distribution<int> pick(weights.begin(), weights.end());
    return order[pick(random)];
}

}  // namespace

WhisperDecoding::WhisperDecoding(const WhisperTokenizer& tokenizer, const WhisperSpecialTokens& special,
                                 DecodingOptions options)
    : tokenizer_(tokenizer), special_(special), options_(options) {}

int WhisperDecoding::languageToken(const std::string& language) const {
    for (const auto& [code, token] : special_.languages) {
        if (code == language) return token;
    }
    // An unknown code gets the language with the lowest id. The list must not be empty, which
    // prompt() checks before it calls.
    return special_.languages.front().second;
}

std::vector<int> WhisperDecoding::prompt(const std::string& language) const {
    if (special_.languages.empty()) return {special_.startOfTranscript};  // English-only: no task either
    return {special_.startOfTranscript, languageToken(language), special_.transcribe};
}

std::string WhisperDecoding::likeliestLanguage(const std::vector<float>& logits) const {
    if (special_.languages.empty()) return "en";
    std::string best;
    float bestLogit = minusInfinity;
    for (const auto& [code, token] : special_.languages) {
        // The first language within the logits is taken whatever its value, so that later ones
        // have something to beat; on a tie the earlier one stays. If no language token lies within
        // the logits, the result is an empty string.
        if (token < static_cast<int>(logits.size()) && (best.empty() || logits[token] > bestLogit)) {
            best = code;
            bestLogit = logits[token];
        }
    }
    return best;
}

double WhisperDecoding::compressionRatio(std::string_view text) {
    // Measured without the leading space of the first word, as Whisper's fallback thresholds were set:
    // that byte alone tips windows that sit right at the threshold.
    constexpr std::string_view whitespace = " \t\n\v\f\r";
    const auto first = text.find_first_not_of(whitespace);
    // Blank text gives 0, as does a failed compression, so neither looks repetitive to decode().
    if (first == std::string_view::npos) return 0;
    text = text.substr(first, text.find_last_not_of(whitespace) - first + 1);
    // zlib reads `size` as the room in the buffer and overwrites it with the bytes used;
    // compressBound gives enough room for the worst case.
    uLongf size = compressBound(text.size());
    std::vector<Bytef> compressed(size);
    if (compress2(compressed.data(), &size, reinterpret_cast<const Bytef*>(text.data()), text.size(),
                  Z_DEFAULT_COMPRESSION) != Z_OK) {
        return 0;
    }
    return double(text.size()) / double(size);
}

void WhisperDecoding::applyTimestampRules(std::vector<float>& logits, const std::vector<int>& sampled) const {
    const size_t timestamps = special_.timestampBegin;
    const size_t endOfText = special_.endOfText;
    // Control tokens never appear inside a transcript.
    for (size_t id = endOfText + 1; id < timestamps && id < logits.size(); ++id) logits[id] = minusInfinity;

    // Both ends are clamped, so logits shorter than the vocabulary are masked as far as they go.
    const auto fill = [&](size_t begin, size_t end) {
        std::fill(logits.begin() + std::min(begin, logits.size()), logits.begin() + std::min(end, logits.size()),
                  minusInfinity);
    };
    const bool lastWasTimestamp = !sampled.empty() && special_.isTimestamp(sampled.back());
    // A lone first timestamp counts as having one before it, because it opens a segment just as
    // the second of a pair does.
    const bool penultimateWasTimestamp = sampled.size() < 2 || special_.isTimestamp(sampled[sampled.size() - 2]);
    if (lastWasTimestamp) {
        if (penultimateWasTimestamp) {
            fill(timestamps, logits.size());  // a segment has begun: text or its end must follow
        } else {
            // The range stops short of endOfText, so the transcript may finish after a closed
            // segment.
            fill(0, endOfText);  // a segment has ended: a timestamp (or the end) must follow
        }
    }
    // Timestamps never go back, and a segment's end cannot also start the next one.
    for (auto it = sampled.rbegin(); it != sampled.rend(); ++it) {
        if (special_.isTimestamp(*it)) {
            const size_t last = static_cast<size_t>(*it);
            // After a closing timestamp the same id stays allowed, so the next segment can start
            // at the moment the last one ended: text then 2.00 may be followed by 2.00 again.
            // While a segment is still open, its end must be later than its start, so the last id
            // is masked as well.
            fill(timestamps, lastWasTimestamp && !penultimateWasTimestamp ? last : last + 1);
            break;
        }
    }
    if (sampled.empty()) fill(0, timestamps);  // every window begins with a timestamp

    // When the timestamps together are likelier than any single text token, take a timestamp.
    const auto logProbs = logSoftmax(logits);
    // Compares the summed probability of all timestamps with the best single token: three
    // timestamps at 0.2 each make 0.6 and beat a word at 0.4, although each alone would lose to
    // it.
    double timestampMass = 0;
    for (size_t id = timestamps; id < logProbs.size(); ++id) timestampMass += std::exp(double(logProbs[id]));
    const float bestText =
        *std::max_element(logProbs.begin(), logProbs.begin() + std::min(timestamps, logProbs.size()));
    // endOfText lies in this range too, so it competes as a text token and is masked along with
    // the text when the timestamps win.
    if (timestampMass > 0 && std::log(timestampMass) > bestText) fill(0, timestamps);
}

DecodedWindow WhisperDecoding::decodeAt(TokenScorer& scorer, const std::string& language, double temperature,
                                        std::mt19937& random, std::stop_token stop) const {
    DecodedWindow result;
    result.temperature = temperature;
    scorer.reset();
    // The step after the start of transcript tells the language and whether there is speech.
    auto logits = scorer.next(special_.startOfTranscript);
    // Read before any masking, since applyTimestampRules() would set the no-speech token to minus
    // infinity.
    result.noSpeechProbability = std::exp(double(logSoftmax(logits).at(special_.noSpeech)));
    result.language = language.empty() ? likeliestLanguage(logits) : language;
    const auto promptTokens = prompt(result.language);
    // Starts at 1 because the start of transcript, the prompt's first token, was already fed
    // above. For English-only models nothing is left to feed.
    for (size_t i = 1; i < promptTokens.size(); ++i) logits = scorer.next(promptTokens[i]);
    double sumLogProb = 0;
    for (int count = 0; count < options_.sampleLength; ++count) {
        if (stop.stop_requested()) throw RecognitionCancelled();
        applyTimestampRules(logits, result.tokens);
        // Taken after masking and without the temperature, so the scores of attempts at different
        // temperatures can be compared with the same thresholds.
        const auto logProbs = logSoftmax(logits);
        const int token = temperature > 0 ? sampleTopK(logits, temperature, options_.topK, random) : argmax(logits);
        sumLogProb += logProbs[token];
        if (count == 0) result.firstTokenLogProb = logProbs[token];
        if (token == special_.endOfText) break;
        result.tokens.push_back(token);
        // The last round skips the model step, as no token would be picked from its logits.
        if (count + 1 < options_.sampleLength) logits = scorer.next(token);
    }
    // The end of text adds to the sum but isn't in `tokens`, hence the 1: three tokens and the end
    // average over four. It also keeps an empty result from dividing by 0.
    result.averageLogProb = sumLogProb / double(result.tokens.size() + 1);
    std::vector<int> text;
    for (int token : result.tokens) {
        // Text ids lie below endOfText; timestamps would otherwise distort the compression ratio.
        if (token < special_.endOfText) text.push_back(token);
    }
    result.compressionRatio = compressionRatio(tokenizer_.decode(text));
    return result;
}

DecodedWindow WhisperDecoding::decode(TokenScorer& scorer, const std::string& language, std::mt19937& random,
                                      std::stop_token stop) const {
    DecodedWindow result;
    // The first attempt isn't a fallback, so there can be one more attempt than
    // temperatureFallbacks. If every attempt fails the checks, the last one is returned, not the
    // best.
    for (int attempt = 0; attempt <= options_.temperatureFallbacks; ++attempt) {
        // Retries keep the language the first attempt settled on rather than detecting it again.
        result = decodeAt(scorer, attempt == 0 ? language : result.language,
                          options_.temperature + attempt * options_.temperatureIncrement, random, stop);
        result.attempts = attempt + 1;
        const bool unlikely = result.averageLogProb < options_.logProbThreshold;
        bool needsFallback = result.compressionRatio > options_.compressionRatioThreshold || unlikely ||
                             result.firstTokenLogProb < options_.firstTokenLogProbThreshold;
        // Silence decodes to unlikely text; trying harder would only invent words.
        if (result.noSpeechProbability > options_.noSpeechThreshold && unlikely) needsFallback = false;
        if (!needsFallback) break;
    }
    return result;
}

bool WhisperDecoding::isSilence(const DecodedWindow& window) const {
    // Both signs are needed: text the model is confident of is kept even when the no-speech
    // probability is high.
    return window.noSpeechProbability > options_.noSpeechThreshold &&
           window.averageLogProb <= options_.logProbThreshold;
}

WindowSplit WhisperDecoding::split(const std::vector<int>& tokens, int windowFrames) const {
    WindowSplit result;
    const auto time = [&](int token) { return (token - special_.timestampBegin) * secondsPerTimestamp; };
    const auto textOf = [&](auto begin, auto end) {
        std::vector<int> text;
        for (auto it = begin; it != end; ++it) {
            if (!special_.isTimestamp(*it)) text.push_back(*it);
        }
        return text;
    };
    // For 0.00 a 2.00 2.00 b 4.00 the pair gives the cut 3, and the lone final timestamp adds the
    // cut 6: the segments are a from 0 to 2 s and b from 2 to 4 s.
    std::vector<size_t> cuts;  // positions where a timestamp pair closes one segment and opens the next
    for (size_t i = 1; i < tokens.size(); ++i) {
        if (special_.isTimestamp(tokens[i - 1]) && special_.isTimestamp(tokens[i])) cuts.push_back(i);
    }
    const bool endsWithSingleTimestamp =
        tokens.size() >= 2 && special_.isTimestamp(tokens.back()) && !special_.isTimestamp(tokens[tokens.size() - 2]);
    if (cuts.empty()) {
        // Without a pair the window is one segment from 0 to its last timestamp. If that is
        // missing or is 0.00, the segment ends with the audio: 3000 frames are 30 s.
        double end = windowFrames / 100.0;
        for (auto it = tokens.rbegin(); it != tokens.rend(); ++it) {
            if (special_.isTimestamp(*it)) {
                if (*it != special_.timestampBegin) end = time(*it);
                break;
            }
        }
        const auto text = textOf(tokens.begin(), tokens.end());
        if (!text.empty()) result.segments.push_back({0.0, end, text});
        result.consumedFrames = windowFrames;
        return result;
    }
    if (endsWithSingleTimestamp) cuts.push_back(tokens.size());
    size_t last = 0;
    for (size_t cut : cuts) {
        const auto text = textOf(tokens.begin() + last, tokens.begin() + cut);
        // A piece without text, or without a timestamp at both ends, gives no segment, but the
        // next piece still starts after it.
        if (!text.empty() && special_.isTimestamp(tokens[last]) && special_.isTimestamp(tokens[cut - 1])) {
            result.segments.push_back({time(tokens[last]), time(tokens[cut - 1]), text});
        }
        last = cut;
    }
    if (endsWithSingleTimestamp) {
        result.consumedFrames = windowFrames;
    } else {
        // The text after the last complete segment is decoded again from where that segment ended.
        const int ended = (tokens[last - 1] - special_.timestampBegin) * framesPerTimestamp;
        // A remainder no longer than windowClipTime isn't worth another window. Otherwise, an end
        // at 2.00 is 100 steps, or 200 frames, and the next window can start there.
        const bool nearEnd = windowFrames - ended <= options_.windowClipTime * 100.0;
        // An end at 0 would consume nothing, and a caller advancing by this count would stay in
        // place, so the whole window is taken instead.
        result.consumedFrames = nearEnd || ended <= 0 ? windowFrames : std::min(ended, windowFrames);
    }
    return result;
}

}  // namespace quorvel::platform
