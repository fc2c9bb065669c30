/*
 * Finds when each word of a decoded window was spoken and fits the words to the window's segments.
 * align() groups tokens into words, turns the attention scores into a cost matrix and traces a
 * path through it; where the path first enters a token's row is where that token starts.
 * fitToSegments() then deals the words out to the segments by token count, shifts them to the
 * recording's time and corrects doubtful edges. The only state carried between calls is
 * lastSpeech, which the caller keeps and passes from window to window.
 */
#include "Platform/speech/whisper/WordAlignment.hpp"

#include <ATen/Dispatch.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

namespace quorvel::platform::WordAlignment {
namespace {

constexpr double framesPerSecond = 50.0;    // one encoder position is 20 ms
constexpr double longestTypicalWord = 0.7;  // seconds
// A segment's first word follows a pause if it ends more than this many median word lengths after
// the last speech: with a median of 0.3 s, more than 1.2 s.
constexpr double pauseInTypicalWords = 4;
constexpr double segmentOverhang = 0.5;  // seconds a word may reach past its segment's timestamps
const std::string sentenceEndMarks = ".。!！?？";

// splitWords() does not look for spaces in these languages; each group of whole characters counts
// as a word.
const std::set<std::string> spacelessLanguages = {"zh", "ja", "th", "lo", "my", "yue"};
const std::string prependedPunctuation = "\"'“¿([{-";
const std::vector<std::string> appendedPunctuation = {"\"", "'", ".",  "。", ",", "，", "!", "！", "?",
                                                      "？", ":", "：", "”",  ")", "]",  "}", "、"};
const std::string asciiPunctuation = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";

// ends[i]: whether a character of the text that `bytes` decode to ends after byte i - 1. The decoder
// replaces each maximal subpart of an ill-formed sequence with one U+FFFD, as U8_NEXT steps over it.
std::vector<bool> characterEnds(const std::string& bytes) {
    std::vector<bool> ends(bytes.size() + 1, false);
    // Offset 0 counts as an end too, so a token without bytes at the start closes its group at
    // once.
    ends[0] = true;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int32_t>(bytes.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(data, i, length, c);
        // i is now past the character. The bytes C3 A9 21 ("é!") give true, false, true, true.
        ends[static_cast<size_t>(i)] = true;
    }
    return ends;
}

std::string trimmed(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t\n");
    if (begin == std::string::npos) return "";
    return text.substr(begin, text.find_last_not_of(" \t\n") - begin + 1);
}

// Compares byte by byte with the ASCII marks, so a mark of several bytes such as "。" does not
// count, nor does blank text.
bool isPunctuation(const std::string& text) {
    const auto stripped = trimmed(text);
    return !stripped.empty() && std::all_of(stripped.begin(), stripped.end(),
                                            [](char c) { return asciiPunctuation.find(c) != std::string::npos; });
}

// A mark of the list, or several side by side in its order, as Whisper compares them.
bool endsSentence(const std::string& word) { return !word.empty() && sentenceEndMarks.find(word) != std::string::npos; }

// Opening marks join the word after them, closing marks the word before.
void mergePunctuation(std::vector<AlignedWord>& words) {
    if (words.size() < 2) return;
    // Goes from right to left with j on the word that absorbs. j stays put while marks join it, so
    // several opening marks in a row collect on the same word. Only text and tokens move: the
    // absorbing word keeps its own times.
    for (int i = static_cast<int>(words.size()) - 2, j = static_cast<int>(words.size()) - 1; i >= 0; --i) {
        auto& previous = words[i];
        auto& following = words[j];
        const auto mark = trimmed(previous.word);
        if (previous.word.starts_with(" ") && !mark.empty() && prependedPunctuation.find(mark) != std::string::npos) {
            following.word = previous.word + following.word;
            following.tokens.insert(following.tokens.begin(), previous.tokens.begin(), previous.tokens.end());
            previous.word.clear();
            previous.tokens.clear();
        } else {
            j = i;
        }
    }
    // Goes from left to right with i on the last word kept, so "end", "." and a closing quote all
    // end up in one word.
    for (size_t i = 0, j = 1; j < words.size(); ++j) {
        auto& previous = words[i];
        auto& following = words[j];
        const bool closing = std::find(appendedPunctuation.begin(), appendedPunctuation.end(), following.word) !=
                             appendedPunctuation.end();
        if (!previous.word.ends_with(" ") && closing) {
            previous.word += following.word;
            previous.tokens.insert(previous.tokens.end(), following.tokens.begin(), following.tokens.end());
            following.word.clear();
            following.tokens.clear();
        } else {
            i = j;
        }
    }
    // Emptied words are removed only now, so the indexes hold through both passes.
    std::erase_if(words, [](const AlignedWord& word) { return word.word.empty(); });
}

}  // namespace

// Accumulates costs over a table of rows and columns, remembers the step into each cell, then
// walks back from the last cell to the first. The path never goes back in either direction. The
// costs {0, 1}, {1, 0} give the path (0, 0), (1, 1).
std::vector<std::pair<int, int>> dynamicTimeWarping(const at::Tensor& costTensor) {
    const auto cost = costTensor.to(at::kFloat).contiguous();
    const int rows = static_cast<int>(cost.size(0)), columns = static_cast<int>(cost.size(1));
    const auto x = cost.accessor<float, 2>();
    const float infinity = std::numeric_limits<float>::infinity();
    // The table has an extra row and column in front. They are infinite except for the corner, so
    // that a path starts at the matrix's first cell.
    std::vector<float> total((rows + 1) * (columns + 1), infinity);
    std::vector<char> trace((rows + 1) * (columns + 1), -1);
    const auto at = [&](int i, int j) { return static_cast<size_t>(i) * (columns + 1) + j; };
    total[0] = 0;
    for (int j = 1; j <= columns; ++j) {
        for (int i = 1; i <= rows; ++i) {
            const float diagonal = total[at(i - 1, j - 1)], up = total[at(i - 1, j)], left = total[at(i, j - 1)];
            float best;
            char step;
            // The diagonal and the step down a row must each be strictly cheaper than both others;
            // otherwise, ties included, the path stays in its row and moves on one column.
            if (diagonal < up && diagonal < left) {
                best = diagonal, step = 0;
            } else if (up < diagonal && up < left) {
                best = up, step = 1;
            } else {
                best = left, step = 2;
            }
            total[at(i, j)] = x[i - 1][j - 1] + best;
            trace[at(i, j)] = step;
        }
    }
    // On the border only one direction is left, so the walk back cannot leave the table and ends
    // at the corner.
    for (int j = 0; j <= columns; ++j) trace[at(0, j)] = 2;
    for (int i = 0; i <= rows; ++i) trace[at(i, 0)] = 1;
    std::vector<std::pair<int, int>> path;
    int i = rows, j = columns;
    while (i > 0 || j > 0) {
        path.emplace_back(i - 1, j - 1);
        const char step = trace[at(i, j)];
        if (step == 0) {
            --i, --j;
        } else if (step == 1) {
            --i;
        } else {
            --j;
        }
    }
    std::reverse(path.begin(), path.end());
    return path;
}

// Filters along the last dimension. With width 3 the row 1 5 2 4 is mirrored to 5 1 5 2 4 2, and
// the medians are 5 2 4 2.
at::Tensor medianFilter(const at::Tensor& values, int width) {
    if (width < 1 || width % 2 == 0) throw std::invalid_argument("A median filter's width is odd.");
    const int pad = width / 2;
    const int64_t length = values.size(-1);
    // Mirroring reads up to `pad` values beyond the edge one, so a shorter row is returned
    // unfiltered. This also keeps a length of zero from the division below.
    if (length <= pad) return values;
    // Each row mirrored at its edges into one buffer, then the middle of each window found in place: no
    // copy of every window.
    const auto input = values.contiguous();
    const int64_t rows = input.numel() / length;
    auto result = at::empty_like(input);
    AT_DISPATCH_FLOATING_TYPES(input.scalar_type(), "medianFilter", [&] {
        // NaN above every number, as a sort puts it.
        const auto below = [](scalar_t a, scalar_t b) { return a < b || (std::isnan(b) && !std::isnan(a)); };
        std::vector<scalar_t> padded(length + 2 * pad), window(width);
        for (int64_t row = 0; row < rows; ++row) {
            const scalar_t* in = input.data_ptr<scalar_t>() + row * length;
            scalar_t* out = result.data_ptr<scalar_t>() + row * length;
            for (int64_t i = 0; i < pad; ++i) {
                padded[i] = in[pad - i];
                padded[pad + length + i] = in[length - 2 - i];
            }
            std::copy(in, in + length, padded.begin() + pad);
            for (int64_t i = 0; i < length; ++i) {
                // nth_element reorders what it works on, so each window is copied out and the
                // padded row stays intact for the next one.
                std::copy(padded.begin() + i, padded.begin() + i + width, window.begin());
                std::nth_element(window.begin(), window.begin() + pad, window.end(), below);
                out[i] = window[pad];
            }
        }
    });
    return result;
}

// Each token lands in exactly one group, in the original order; align() and fitToSegments() count
// tokens on the strength of that.
std::vector<std::pair<std::string, std::vector<int>>> splitWords(const WhisperTokenizer& tokenizer,
                                                                 const std::vector<int>& textTokens,
                                                                 const std::string& language) {
    // Tokens join until they end where a character of the whole text ends (the last always does), so
    // that each group's text is the whole text's there: a character split between tokens stays in
    // one group, and so do the bytes that stand for one U+FFFD however they are split.
    std::string bytes;
    for (int token : textTokens) bytes += tokenizer.tokenBytes(token);
    const auto ends = characterEnds(bytes);
    std::vector<std::pair<std::string, std::vector<int>>> pieces;
    std::vector<int> current;
    size_t end = 0;
    for (int token : textTokens) {
        current.push_back(token);
        end += tokenizer.tokenBytes(token).size();
        if (!ends[end]) continue;
        auto text = tokenizer.decode(current);
        pieces.emplace_back(std::move(text), std::exchange(current, {}));
    }
    if (spacelessLanguages.contains(language)) return pieces;

    std::vector<std::pair<std::string, std::vector<int>>> words;
    for (auto& piece : pieces) {
        // A leading space or a punctuation mark opens a new word and other pieces join the one
        // before: " un", "believ", "able", "." give " unbelievable" and ".". A piece after a mark
        // joins the mark, so " 3", ".", "5" give " 3" and ".5".
        if (words.empty() || piece.first.starts_with(" ") || isPunctuation(piece.first)) {
            words.push_back(std::move(piece));
        } else {
            words.back().first += piece.first;
            words.back().second.insert(words.back().second.end(), piece.second.begin(), piece.second.end());
        }
    }
    return words;
}

double medianDuration(const std::vector<AlignedWord>& words) {
    std::vector<double> lengths;
    for (const auto& word : words) {
        // Words without any length would pull the median down, so they are left out; if no others
        // remain the result is 0.
        if (word.end != word.start) lengths.push_back(word.end - word.start);
    }
    if (lengths.empty()) return 0;
    const auto middle = lengths.begin() + static_cast<std::ptrdiff_t>(lengths.size() / 2);
    std::nth_element(lengths.begin(), middle, lengths.end());
    double median = *middle;
    // After nth_element nothing before the middle is larger than it, so the largest of those is
    // the other middle value: 0.2, 0.3, 0.4 and 0.5 give (0.4 + 0.3) / 2 = 0.35.
    if (lengths.size() % 2 == 0) median = (median + *std::max_element(lengths.begin(), middle)) / 2;
    return std::min(longestTypicalWord, median);
}

// Shortens overlong words next to a sentence end. With a maximum of 1 s, a "." from 3 to 5 s ends
// at 4 s instead, while a word after it from 5 to 8 s starts at 7 s. A maximum of 0 means there
// was no median to judge by, and nothing changes.
void clipAtSentenceEnds(std::vector<AlignedWord>& words, double maxDuration) {
    if (maxDuration <= 0) return;
    for (size_t i = 1; i < words.size(); ++i) {
        auto& word = words[i];
        if (word.end - word.start <= maxDuration) continue;
        if (endsSentence(word.word)) {
            word.end = word.start + maxDuration;
        } else if (endsSentence(words[i - 1].word)) {
            word.start = word.end - maxDuration;
        }
    }
}

AlignedWindow align(const WhisperTokenizer& tokenizer, const std::vector<int>& textTokens,
                    const std::vector<double>& probabilities, const at::Tensor& scores, int promptLength,
                    int audioFrames, const std::string& language) {
    const auto words = splitWords(tokenizer, textTokens, language);
    if (words.empty()) return {};
    // Two audio frames make one encoder position, so 300 frames use the first 150 columns. The
    // rest are cut before the softmax so that they take no share of the weights.
    const int frames = std::clamp<int>(audioFrames / 2, 1, static_cast<int>(scores.size(-1)));
    auto weights = at::softmax(scores.narrow(-1, 0, frames), -1);
    // Each column is standardised over the token positions, so a moment that draws attention from
    // every token does not stand out for all of them. A column without any variation can give NaN,
    // which the median filter's ordering allows for.
    const auto mean = weights.mean(-2, true);
    const auto deviation = at::std(weights, {-2}, /*unbiased=*/false, /*keepdim=*/true);
    weights = medianFilter((weights - mean) / deviation, medianFilterWidth);
    // Rows: the no-timestamps token, then each text token; the path's first visit to row k is where
    // text token k begins (row k is the position that predicts it).
    const auto matrix = weights.mean(0).narrow(0, promptLength, static_cast<int64_t>(textTokens.size()) + 1);
    // Negated because the warping looks for low cost and strong attention should attract the path.
    const auto path = dynamicTimeWarping(-matrix);
    std::vector<double> rowStart(matrix.size(0), 0.0);
    // Running backwards, the last value written to a row is its first visit: a row visited at
    // columns 10, 11 and 12 ends with 10 / 50 = 0.2 s.
    for (auto it = path.rbegin(); it != path.rend(); ++it) rowStart[it->first] = it->second / framesPerSecond;
    const auto startOfToken = [&](size_t k) { return rowStart[std::min(k, rowStart.size() - 1)]; };

    AlignedWindow window;
    size_t first = 0;
    for (const auto& [text, tokens] : words) {
        const size_t last = first + tokens.size();
        double probability = 0;
        for (size_t k = first; k < last && k < probabilities.size(); ++k) probability += probabilities[k];
        // A word runs from the first visit of its first token's row to that of the token after it;
        // the last word ends where the end of text would begin.
        window.words.push_back(
            {text, tokens, startOfToken(first), startOfToken(last), probability / double(tokens.size())});
        first = last;
    }
    // The order matters: the median is taken from the unclipped words, and clipping needs sentence
    // marks that are still words of their own, before they merge into their neighbours.
    window.medianDuration = medianDuration(window.words);
    clipAtSentenceEnds(window.words, 2 * window.medianDuration);
    mergePunctuation(window.words);
    return window;
}

// The segments must hold the aligned tokens in the same order, as words are dealt out by counting
// tokens. The result has one entry for each segment, and one without words keeps the segment's own
// times.
std::vector<SegmentWords> fitToSegments(const AlignedWindow& window, const std::vector<WindowSegment>& segments,
                                        double windowStart, double& lastSpeech) {
    const double median = window.medianDuration, longest = 2 * median;
    std::vector<SegmentWords> result;
    size_t next = 0;
    for (const auto& segment : segments) {
        SegmentWords fitted{windowStart + segment.start, windowStart + segment.end, {}};
        auto& words = fitted.words;
        // A word is never divided: one that crosses the boundary goes whole to the earlier
        // segment.
        for (size_t taken = 0; next < window.words.size() && taken < segment.tokens.size();) {
            auto word = window.words[next++];
            taken += word.tokens.size();
            word.start += windowStart;
            word.end += windowStart;
            words.push_back(std::move(word));
        }
        if (!words.empty()) {
            auto& first = words.front();
            const bool afterPause = first.end - lastSpeech > pauseInTypicalWords * median;
            // An overlong start after a pause has probably taken in silence. With a median of 0.3
            // s, a first word from 2 to 5 s is cut to start at 4.4 s. If the second word runs from
            // 5 to 6 s, it is too long as well, so the boundary moves to 5.4 s and the first word
            // starts at 4.8 s.
            if (afterPause &&
                (first.end - first.start > longest || (words.size() > 1 && words[1].end - first.start > 2 * longest))) {
                if (words.size() > 1 && words[1].end - words[1].start > longest) {
                    first.end = words[1].start = words[1].end - longest;
                }
                first.start = std::max(0.0, first.end - longest);
            }
            // If the word starts well before the segment's timestamp but reaches past it, the word
            // gives way; otherwise the segment takes the word's start. For a segment at 5 s, a
            // median of 0.3 s and a word from 4.2 to 5.1 s, the word starts at min(4.8, 5) = 4.8
            // s.
            if (fitted.start < first.end && fitted.start - segmentOverhang > first.start) {
                first.start = std::max(0.0, std::min(first.end - median, fitted.start));
            } else {
                fitted.start = first.start;
            }
            auto& last = words.back();
            // The same choice at the end, where the last word keeps at least the median length.
            if (fitted.end > last.start && fitted.end + segmentOverhang < last.end) {
                last.end = std::max(last.start + median, fitted.end);
            } else {
                fitted.end = last.end;
            }
            lastSpeech = fitted.end;
        }
        result.push_back(std::move(fitted));
    }
    // The caller gets the end of the last word, which can lie after its segment's end when the
    // median length held it there. Without any words lastSpeech stays as it was.
    for (auto it = result.rbegin(); it != result.rend(); ++it) {
        if (!it->words.empty()) {
            lastSpeech = it->words.back().end;
            break;
        }
    }
    return result;
}

}  // namespace quorvel::platform::WordAlignment
