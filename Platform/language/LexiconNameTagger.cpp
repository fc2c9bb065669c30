/*
 * Splits a text into words and marks the runs that read as personal names. A first pass over the
 * scanned tokens records each word's lower-cased form, capitalisation, possessive ending and
 * whether it opens a sentence or a line. A second pass tests the words in order against the
 * lexicon and their context, and stretches a name over the surnames after it. Punctuation gives no
 * token of its own but still counts as evidence, so words keep their index into the scanned
 * tokens.
 */
#include "Platform/language/LexiconNameTagger.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <utility>

#include "Platform/language/ClosedClassWords.hpp"
#include "Platform/language/NameContext.hpp"
#include "Platform/language/TokenScanner.hpp"

namespace quorvel::platform {
namespace {

// Counts the given name too: "Sarah Jane Chen" is one token, and a fourth capitalised word is
// judged afresh.
constexpr std::size_t kMaxNameWords = 3;

// Never a surname: "Sarah Monday" is a name and a day.
constexpr std::array<std::string_view, 7> kWeekdays = {"monday", "tuesday",  "wednesday", "thursday",
                                                       "friday", "saturday", "sunday"};

struct Word {
    std::size_t token = 0;  // index into the scanned tokens
    TextRange range;        // without a possessive ending
    std::optional<TextRange> possessive;
    std::string lower;  // of `range`
    bool capitalised = false;
    bool sentenceInitial = false;
};

// "Sarah's" / "Sarah’s": the byte length of the possessive ending, or 0.
std::size_t possessiveLength(std::string_view word) {
    // The size tests demand text before the ending. The curly apostrophe is three bytes in UTF-8,
    // which makes that ending four bytes long.
    if (word.size() > 2 && word.ends_with("'s")) return 2;
    if (word.size() > 4 && word.ends_with("\xE2\x80\x99s")) return 4;
    return 0;
}

bool contains(std::span<const std::string_view> list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

}  // namespace

LexiconNameTagger::LexiconNameTagger(std::shared_ptr<const Lexicon> lexicon, const SentenceTokenizer& sentences)
    : lexicon_(std::move(lexicon)), sentences_(sentences) {}

std::vector<NameToken> LexiconNameTagger::nameTokens(std::string_view text) const {
    const std::vector<ScannedToken> scanned = TokenScanner::scan(text);
    const std::vector<TextRange> sentences = sentences_.sentenceRanges(text);

    std::vector<Word> words;
    std::size_t sentence = 0;
    bool awaitingFirstWord = true;
    for (std::size_t i = 0; i < scanned.size(); ++i) {
        const ScannedToken& token = scanned[i];
        // Both lists are in text order, so the sentence index only moves forward; the loop passes
        // over sentences in which no token begins.
        while (sentence + 1 < sentences.size() && token.range.begin >= sentences[sentence + 1].begin) {
            ++sentence;
            awaitingFirstWord = true;
        }
        if (token.followsLineBreak) awaitingFirstWord = true;
        if (!token.isWord) continue;
        Word word;
        word.token = i;
        word.range = token.range;
        std::string_view written = text.substr(token.range.begin, token.range.length());
        word.capitalised = TokenScanner::isCapitalised(written);
        // Needs the capital, so "let's" stays whole. For "Sarah's" the range and the look-up form
        // shrink to "Sarah" and "sarah".
        if (std::size_t ending = possessiveLength(written); ending && word.capitalised) {
            word.possessive = TextRange{token.range.end - ending, token.range.end};
            word.range.end -= ending;
            written.remove_suffix(ending);
        }
        word.lower = TokenScanner::lookupForm(written);
        word.sentenceInitial = awaitingFirstWord;
        // Only a word clears the flag: after an opening quote mark the next word still counts as
        // sentence-initial.
        awaitingFirstWord = false;
        words.push_back(std::move(word));
    }

    auto isCandidate = [&](const Word& word) {
        // The name list holds a few function words ("No", "The"); of those only a modal ("Will") names people.
        const std::optional<FunctionRole> role = ClosedClassWords::role(word.lower);
        return word.capitalised && lexicon_->isGivenName(word.lower) && (!role || role == FunctionRole::modal);
    };
    auto nextToken = [&](const Word& word) -> const ScannedToken* {
        return word.token + 1 < scanned.size() ? &scanned[word.token + 1] : nullptr;
    };
    auto isMarkedByContext = [&](std::size_t index) {
        const Word& word = words[index];
        if (!word.sentenceInitial || word.possessive) return true;
        const ScannedToken* next = nextToken(word);
        // A sentence-initial "Will" that ends the text has nothing to mark it as a name.
        if (!next) return false;
        std::string_view nextText = text.substr(next->range.begin, next->range.length());
        if (!next->isWord) return nextText == "," || nextText == ":";  // "Will, can you…"
        return NameContext::isSubjectCue(TokenScanner::lookupForm(nextText));
    };
    // "Sarah Chen": a capitalised word one space after the name, in the same sentence.
    auto isSurname = [&](const Word& previous, const Word& word) {
        // Adjacent token indexes rule out a mark in between, as in "Sarah/Chen", which the
        // distance of one byte alone would let through.
        return word.token == previous.token + 1 && !previous.possessive && !word.sentenceInitial && word.capitalised &&
               word.range.begin == previous.range.end + 1 && text[previous.range.end] == ' ' &&
               !ClosedClassWords::role(word.lower) && !contains(kWeekdays, word.lower);
    };

    std::vector<NameToken> tokens;
    tokens.reserve(words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        const Word& word = words[i];
        // Context is asked for only when the given name is also an ordinary word.
        const bool isName = isCandidate(word) && (!lexicon_->isOrdinaryWord(word.lower) || isMarkedByContext(i));
        if (!isName) {
            // Only a name's possessive is split off; other words stay whole.
            tokens.push_back({scanned[word.token].range, false});
            continue;
        }
        // Each surname is tested against the word before it, so a possessive ends the run.
        std::size_t last = i;
        while (last + 1 < words.size() && last + 1 - i < kMaxNameWords && isSurname(words[last], words[last + 1]))
            ++last;
        tokens.push_back({{word.range.begin, words[last].range.end}, true});
        // "Sarah Chen's" gives "Sarah Chen" as a name, then "'s" as a plain token.
        if (words[last].possessive) tokens.push_back({*words[last].possessive, false});
        // The surnames are already part of the name; the loop's own increment steps past the last
        // one.
        i = last;
    }
    return tokens;
}

}  // namespace quorvel::platform
