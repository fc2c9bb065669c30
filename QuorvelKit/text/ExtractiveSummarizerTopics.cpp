// The topic phrases of a meeting: recurring nouns, and nouns with the noun or adjective said
// right before them.

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "Platform/language/NameTagger.hpp"
#include "Platform/language/WordClassTagger.hpp"
#include "QuorvelKit/library/Unicode.hpp"
#include "QuorvelKit/text/ExtractiveSummarizer.hpp"
#include "QuorvelKit/text/TextTools.hpp"

namespace quorvel {
namespace {

using platform::WordClass;
using WordSet = std::unordered_set<std::string>;

// Lets a pair win over its own words: said twice it weighs 4.4, ahead of a single noun said four
// times but behind one said five times.
constexpr double pairWeight = 2.2;

// A token without a word class counts as neither noun nor adjective and so ends any pair being
// built.
struct Token {
    std::string text;  // lower-cased
    std::optional<WordClass> wordClass;
};

// The case-folded words of a name or key, as words are compared with them.
void addPieces(std::string_view name, WordSet& words) {
    const std::string lower = Unicode::caseFolded(name);
    std::size_t begin = 0;
    while (begin <= lower.size()) {
        // Without a further space, find returns npos and the minimum turns it into the end of the
        // text, so the last word is taken and the loop then ends.
        const std::size_t end = std::min(lower.find(' ', begin), lower.size());
        // Skips the empty pieces that leading, trailing or doubled spaces would give.
        if (end > begin) words.insert(lower.substr(begin, end - begin));
        begin = end + 1;
    }
}

// Joins the speakers' names with personal names tagged in the text. Names are split into words, so
// "Ana Silva" bars both "ana" and "silva" from topics.
WordSet nameWords(const MeetingTranscript& transcript, std::string_view text) {
    WordSet words;
    for (const auto& name : transcript.speakerNames()) addPieces(name, words);
    for (const auto& token : platform::NameTagger::standard().nameTokens(text)) {
        if (token.isPersonalName) addPieces(text.substr(token.range.begin, token.range.length()), words);
    }
    return words;
}

// Digits, apostrophes and other signs disqualify a word. An empty word would pass, but the caller
// has already required three characters.
bool isLettersAndHyphens(std::string_view word) {
    const auto characters = Unicode::characters(word);
    return std::all_of(characters.begin(), characters.end(), [](std::string_view character) {
        return character == "-" || Unicode::isLetter(Unicode::firstCodePoint(character));
    });
}

WordSet asSet(const std::vector<std::string_view>& words) {
    WordSet set;
    for (const auto word : words) set.emplace(word);
    return set;
}

// The key is one stem, or two stems joined by a space; the final selection splits it at that
// space.
struct Scored {
    std::string key;
    double weight;
};

}  // namespace

// Counts single nouns and adjacent pairs by stem, weighs them, and takes the heaviest that share
// no stem with one already taken.
std::vector<std::string> ExtractiveSummarizer::topics(const MeetingTranscript& transcript, std::size_t limit) {
    std::string text;
    for (std::size_t i = 0; i < transcript.lines.size(); ++i) {
        // Keeps the last word of one line from fusing with the first word of the next.
        if (i > 0) text += ' ';
        text += transcript.lines[i].text;
    }
    if (text.empty()) return {};

    std::vector<Token> tokens;
    // Token ranges are byte positions in text, so text must not change after tagging.
    for (const auto& token : platform::WordClassTagger::standard().wordClassTokens(text)) {
        tokens.push_back({Unicode::lowercased(std::string_view(text).substr(token.range.begin, token.range.length())),
                          token.wordClass});
    }
    const WordSet names = nameWords(transcript, text);
    const WordSet generic = asSet(genericNouns());
    const WordSet times = asSet(timeWords());
    const auto& stops = TextTools::stopwords();

    std::unordered_map<std::string, int> singleCounts;
    std::unordered_map<std::string, int> pairCounts;
    std::unordered_map<std::string, std::string> displayTexts;
    // The usable noun or adjective directly before the current token, if there is one; it can
    // become the first word of a pair.
    std::optional<std::string> previous;
    for (const auto& token : tokens) {
        const std::string& word = token.text;
        const bool usable = Unicode::characterCount(word) >= 3 && stops.count(word) == 0 && times.count(word) == 0 &&
                            names.count(Unicode::caseFolded(word)) == 0 && isLettersAndHyphens(word);
        if (!usable) {
            // An unusable word breaks adjacency: in "focus on budget" the two-letter "on" prevents
            // a pair.
            previous.reset();
        } else if (token.wordClass == WordClass::noun) {
            const std::string stem = TextTools::stem(word);
            // A generic noun is not counted alone but still goes on to form pairs below.
            if (generic.count(word) == 0) {
                ++singleCounts[stem];
                // Counting is by stem, but the form met first is the one shown to the user.
                displayTexts.try_emplace(stem, word);
            }
            if (previous) {
                const std::string key = TextTools::stem(*previous) + " " + stem;
                ++pairCounts[key];
                displayTexts.try_emplace(key, *previous + " " + word);
            }
            // A noun can end one pair and begin the next: the nouns "data center cost" give "data
            // center" and "center cost".
            previous = word;
        } else if (token.wordClass == WordClass::adjective) {
            // An adjective only opens a pair and replaces an earlier one, so "big red car" yields
            // just "red car".
            previous = word;
        } else {
            previous.reset();
        }
    }

    std::vector<Scored> scored;
    for (const auto& [key, count] : pairCounts) {
        if (count > 1) scored.push_back({key, count * pairWeight});
    }
    for (const auto& [stem, count] : singleCounts) {
        if (count > 1) scored.push_back({stem, static_cast<double>(count)});
    }
    // When nothing recurs, single nouns said once are used instead; all weigh 1, so they come out
    // in alphabetical order of stem.
    if (scored.empty()) {
        for (const auto& [stem, count] : singleCounts) scored.push_back({stem, static_cast<double>(count)});
    }
    // Keys are unique, so ties broken by key give one order whatever the maps' iteration order.
    std::sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
        return a.weight != b.weight ? a.weight > b.weight : a.key < b.key;
    });

    std::vector<std::string> result;
    WordSet usedStems;
    for (const auto& entry : scored) {
        if (result.size() >= limit) break;
        WordSet stems;
        addPieces(entry.key, stems);
        // One shared stem is enough to skip an entry: once "budget plan" is taken, neither
        // "budget" nor "launch plan" can follow.
        if (std::any_of(stems.begin(), stems.end(), [&](const std::string& s) { return usedStems.count(s) != 0; })) {
            continue;
        }
        usedStems.insert(stems.begin(), stems.end());
        const auto display = displayTexts.find(entry.key);
        result.push_back(display == displayTexts.end() ? entry.key : display->second);
    }
    return result;
}

}  // namespace quorvel
