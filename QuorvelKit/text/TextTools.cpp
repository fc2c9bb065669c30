/*
 * Turns raw text into the units that keyword and sentence code works on: folded words, stemmed
 * terms, trimmed sentences and tidied strings. words() scans the UTF-8 bytes once, and terms() and
 * isFiller() build on it, so the stop word and filler sets must hold words in exactly the form it
 * emits. stem() edits a StemWord, a list of views into a string that has to outlive it. The
 * sentence functions take their boundaries from the shared platform tokenizer and trim each range.
 * Both word sets are built on first use and stay constant afterwards.
 */
#include "QuorvelKit/text/TextTools.hpp"

#include <algorithm>
#include <climits>
#include <initializer_list>

#include <unicode/utf8.h>

#include "Platform/language/SentenceTokenizer.hpp"
#include "QuorvelKit/library/Unicode.hpp"

namespace quorvel::TextTools {
namespace {

constexpr UChar32 rightSingleQuotationMark = 0x2019;

// Returns a view into the argument, empty when the word is nothing but apostrophes.
std::string_view withoutApostrophesAtEnds(std::string_view word) {
    while (!word.empty() && word.front() == '\'') word.remove_prefix(1);
    while (!word.empty() && word.back() == '\'') word.remove_suffix(1);
    return word;
}

// The stemmer's view of a word: one entry per character, so suffix rules count characters
// rather than bytes.
class StemWord {
public:
    // Holds views rather than copies, so the string behind the word must outlive this object;
    // stem() keeps it in a local for that reason.
    explicit StemWord(std::string_view word) : chars_(Unicode::characters(word)) {}

    std::size_t size() const { return chars_.size(); }
    std::string joined() const {
        std::string result;
        for (std::string_view c : chars_) result += c;
        return result;
    }

    // Compares one suffix byte with one whole character, so suffixes must be ASCII. A letter
    // carrying a combining mark is a longer view and does not match its bare form.
    bool endsWith(std::string_view suffix) const {
        if (suffix.size() > chars_.size()) return false;
        const std::size_t offset = chars_.size() - suffix.size();
        for (std::size_t i = 0; i < suffix.size(); ++i) {
            if (chars_[offset + i] != suffix.substr(i, 1)) return false;
        }
        return true;
    }
    bool endsWithAny(std::initializer_list<std::string_view> suffixes) const {
        for (std::string_view suffix : suffixes) {
            if (endsWith(suffix)) return true;
        }
        return false;
    }

    static bool isPlainVowel(std::string_view c) { return c == "a" || c == "e" || c == "i" || c == "o" || c == "u"; }
    // A y counts as a vowel when it is not first and follows no plain vowel: yes in "sky", no in
    // "day" or "yes".
    bool isVowel(std::size_t i) const {
        if (isPlainVowel(chars_[i])) return true;
        return chars_[i] == "y" && i != 0 && !isPlainVowel(chars_[i - 1]);
    }
    // Looks at just the first count characters, so a caller can test the stem that would remain:
    // "str" holds no vowel, which is why "string" keeps its "ing".
    bool hasVowelBefore(std::size_t count) const {
        for (std::size_t i = 0; i < count && i < chars_.size(); ++i) {
            if (isVowel(i)) return true;
        }
        return false;
    }
    // Spots short stems that lost a final e, such as "hop" from "hoping". Endings in w, x or y are
    // excluded, so "box" does not qualify.
    bool endsConsonantVowelConsonant() const {
        const std::size_t n = chars_.size();
        if (n < 3) return false;
        const std::string_view last = chars_[n - 1];
        return !isVowel(n - 3) && isVowel(n - 2) && !isVowel(n - 1) && last != "w" && last != "x" && last != "y";
    }
    // True for "runn" but not for "fall", "miss" or "buzz", since words commonly end in a double
    // l, s or z of their own.
    bool endsWithDoubleConsonant() const {
        const std::size_t n = chars_.size();
        if (n < 2 || chars_[n - 1] != chars_[n - 2]) return false;
        const std::string_view last = chars_[n - 1];
        return last != "l" && last != "s" && last != "z" && !isVowel(n - 1);
    }

    // The count must not exceed size(), because the subtraction is unsigned; stem() drops only as
    // much as a suffix test has just matched.
    void drop(std::size_t count) { chars_.resize(chars_.size() - count); }
    // Only literals are appended, so the views stay valid.
    void append(std::string_view literal) { chars_.push_back(literal); }
    // Needs at least one character, as back() of an empty vector is undefined.
    void replaceLast(std::string_view literal) { chars_.back() = literal; }

private:
    std::vector<std::string_view> chars_;
};

// Deletes each occurrence of the target. The target must not be empty, because the scan moves
// forward by its length.
std::string replacingAll(std::string text, std::string_view target) {
    std::string result;
    result.reserve(text.size());
    std::size_t position = 0;
    for (std::size_t found = text.find(target); found != std::string::npos; found = text.find(target, position)) {
        result.append(text, position, found - position);
        position = found + target.size();
    }
    result.append(text, position, std::string::npos);
    return result;
}

const platform::SentenceTokenizer& sentenceTokenizer() { return platform::SentenceTokenizer::standard(); }

}  // namespace

std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> result;
    std::string current;  // always well-formed: only letters, numbers and apostrophes enter it
    // Stays true while the word holds only a-z, 0-9 and ASCII apostrophes, which case folding
    // leaves unchanged, so emit can skip the folding call.
    bool currentIsPlainLowercase = true;
    // Ends the current word and resets for the next. With nothing collected it adds nothing, so
    // runs of separators yield no empty words. The word is a view into current and must be copied
    // out before the clear.
    const auto emit = [&] {
        const std::string_view word = withoutApostrophesAtEnds(current);
        if (!word.empty()) result.push_back(currentIsPlainLowercase ? std::string(word) : Unicode::caseFolded(word));
        current.clear();
        currentIsPlainLowercase = true;
    };
    // A character is a code point with the combining marks that follow it; it belongs to the
    // class of that first code point. Words are case-folded one by one, which gives the same
    // result as folding the whole text first, without converting all of it.
    enum class Kind { word, other } last = Kind::other;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    // The ICU macro below works with 32-bit signed indexes, so bytes past INT32_MAX are not
    // scanned.
    const auto length = static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        if (bytes[i] < 0x80) {
            const char c = static_cast<char>(bytes[i++]);
            if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
                current += c;
                last = Kind::word;
            } else if (c >= 'A' && c <= 'Z') {
                current += c;
                currentIsPlainLowercase = false;
                last = Kind::word;
            } else if (c == '\'') {
                // A leading apostrophe is skipped here and a trailing one is cut in emit, so "'n'"
                // gives "n" while "don't" keeps its inner one.
                if (!current.empty()) current += '\'';
                last = Kind::other;
            } else {
                emit();
                last = Kind::other;
            }
            continue;
        }
        UChar32 c;
        // Moves i past the whole sequence. Ill-formed bytes decode to U+FFFD, which is neither
        // letter nor number and so ends the word like a separator.
        U8_NEXT_OR_FFFD(bytes, i, length, c);
        if (Unicode::continuesCharacter(c)) {
            // A mark joins the word only when it directly follows a letter or number. After
            // anything else it is skipped without ending the word.
            if (last == Kind::word) {
                current.append(text.substr(start, i - start));
                currentIsPlainLowercase = false;  // a dot above an i goes in the folding
            }
        } else if (Unicode::isLetter(c) || Unicode::isNumber(c)) {
            current.append(text.substr(start, i - start));
            currentIsPlainLowercase = false;
            last = Kind::word;
        } else if (c == rightSingleQuotationMark) {
            // The typographic apostrophe is stored as the ASCII one, so "don’t" and "don't" become
            // the same word and both match the stop word list.
            if (!current.empty()) current += '\'';
            last = Kind::other;
        } else {
            emit();
            last = Kind::other;
        }
    }
    // Text that ends inside a word has no separator to close it, so the last word is emitted here.
    emit();
    return result;
}

std::vector<std::string> terms(std::string_view text) {
    std::vector<std::string> result;
    const auto& stops = stopwords();
    for (const std::string& word : words(text)) {
        // The stop words are tested before stemming because the set holds unstemmed forms:
        // "things" is listed, and its stem "thing" is never needed for the match.
        if (stops.count(word) != 0 || Unicode::characterCount(word) < 2) continue;
        result.push_back(stem(word));
    }
    return result;
}

// Applies the suffix rules in a fixed order, each working on what the one before left: plural,
// then past tense or gerund, then final y. The result is a matching key and need not be a real
// word: "studies" loses "es" and "study" swaps its y, and both give "studi".
std::string stem(std::string_view word) {
    // The possessive has to go before the bare apostrophes: "bus's" gives "bus", whereas the
    // reverse order would leave "buss".
    const std::string cleaned = replacingAll(replacingAll(Unicode::caseFolded(word), "'s"), "'");
    StemWord w(cleaned);
    // Words under three characters are returned folded and without apostrophes, but otherwise
    // untouched.
    if (w.size() < 3) return cleaned;

    // Plurals.
    if (w.endsWithAny({"sses", "ches", "shes", "xes", "zes"}) || w.endsWith("ies")) {
        // Takes off "es" and leaves the rest: "classes" gives "class", "boxes" gives "box",
        // "studies" gives "studi".
        w.drop(2);
    } else if (w.endsWith("s") && !w.endsWithAny({"ss", "us", "is"}) && w.size() > 3) {
        // "cats" gives "cat", while "class", "bus" and "basis" keep their s, as do three-letter
        // words such as "gas".
        w.drop(1);
    }

    // Past tense and gerunds.
    if (w.endsWith("eed")) {
        // "agreed" gives "agree", and the length test keeps "need" and "feed" whole. This branch
        // comes first so that the "ed" rule below does not cut such words to "agre".
        if (w.size() > 4) w.drop(1);
    } else {
        // Records that a suffix was really removed, so the repairs below leave words alone that
        // merely happen to end in "at" or a double letter.
        bool shortened = false;
        if (w.endsWith("ed") && w.hasVowelBefore(w.size() - 2) && w.size() > 4) {
            // The rest must hold a vowel and the word be longer than four characters, so "planned"
            // is cut but "shred" and "used" are not.
            w.drop(2);
            shortened = true;
        } else if (w.endsWith("ing") && w.hasVowelBefore(w.size() - 3) && w.size() > 5) {
            w.drop(3);
            shortened = true;
        }
        if (shortened) {
            if (w.endsWithAny({"at", "bl", "iz"})) {
                // Restores the e that the suffix replaced: "creating" leaves "creat" and becomes
                // "create", "enabled" becomes "enable", "sizing" becomes "size".
                w.append("e");
            } else if (w.endsWithDoubleConsonant()) {
                // Undoes the doubling before the suffix: "running" leaves "runn" and becomes
                // "run".
                w.drop(1);
            } else if (w.size() <= 4 && w.endsConsonantVowelConsonant()) {
                // "making" leaves "mak", a consonant, vowel and consonant, and becomes "make".
                w.append("e");
            }
        }
    }

    // Final y after a vowel-bearing stem.
    if (w.endsWith("y") && w.size() > 2 && w.hasVowelBefore(w.size() - 1)) w.replaceLast("i");
    return w.joined();
}

std::vector<std::string> sentences(std::string_view text) {
    // The later views all point into this local string, so it must stay alive until the sentences
    // have been copied into the result.
    const std::string whole = Unicode::sanitized(text);
    const std::string_view trimmedText = Unicode::trimmed(whole);
    if (trimmedText.empty()) return {};
    std::vector<std::string> result;
    for (const platform::TextRange& range : sentenceTokenizer().sentenceRanges(trimmedText)) {
        const std::string_view sentence = Unicode::trimmed(trimmedText.substr(range.begin, range.length()));
        if (!sentence.empty()) result.emplace_back(sentence);
    }
    // Covers a tokenizer that yields no range with visible text, so non-blank input gives at least
    // one sentence.
    if (result.empty()) result.emplace_back(trimmedText);
    return result;
}

// Works on the text as given, without sanitizing or trimming it first, because the byte ranges
// must fit the caller's own string. Blank ranges are left out, so the result can be empty.
std::vector<SentenceRange> sentenceRanges(std::string_view text) {
    std::vector<SentenceRange> result;
    if (text.empty()) return result;
    for (const platform::TextRange& range : sentenceTokenizer().sentenceRanges(text)) {
        const std::string_view sentence = Unicode::trimmed(text.substr(range.begin, range.length()));
        if (!sentence.empty()) result.push_back(SentenceRange{std::string(sentence), range});
    }
    return result;
}

bool isFiller(std::string_view text) {
    const auto& fillerWords = fillers();
    const auto& stops = stopwords();
    int contentWords = 0;
    for (const std::string& word : words(text)) {
        // Repeats count separately, so "rain rain" is not filler, while "sounds like rain" has one
        // content word and is. The scan stops at the second one; text without words is filler.
        if (fillerWords.count(word) == 0 && stops.count(word) == 0 && ++contentWords >= 2) return false;
    }
    return true;
}

std::string collapseWhitespace(std::string_view text) {
    const std::string whole = Unicode::sanitized(text);
    std::string result;
    result.reserve(whole.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(whole.data());
    const auto length = static_cast<int32_t>(whole.size());
    bool pendingSpace = false;
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT_OR_FFFD(bytes, i, length, c);
        if (Unicode::isWhitespace(c)) {
            // The space is only noted here and written before the next visible character. Leading
            // white space finds the result empty and trailing white space is never followed by
            // anything, so neither leaves a space.
            pendingSpace = !result.empty();
            continue;
        }
        if (pendingSpace) result += ' ';
        pendingSpace = false;
        result.append(whole, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
    }
    return result;
}

std::string capitalizedFirst(std::string_view text) {
    if (text.empty()) return std::string();
    const std::vector<std::size_t> boundaries = Unicode::characterBoundaries(text);
    // With a single character there may be no second boundary, and the whole text is then the
    // first character. Upper-casing it as a unit keeps its combining marks with it.
    const std::size_t firstEnd = boundaries.size() > 1 ? boundaries[1] : text.size();
    return Unicode::uppercased(text.substr(0, firstEnd)) + std::string(text.substr(firstEnd));
}

// Looked up with the output of words() before stemming, so a new entry must be lower case,
// unstemmed and spelled with the ASCII apostrophe.
const std::unordered_set<std::string>& stopwords() {
    static const std::unordered_set<std::string> set{
        "a",        "about",      "above",   "after",    "again",    "against",   "all",       "also",     "am",
        "an",       "and",        "any",     "are",      "aren't",   "as",        "at",        "be",       "because",
        "been",     "before",     "being",   "below",    "between",  "both",      "but",       "by",       "can",
        "can't",    "cannot",     "could",   "couldn't", "did",      "didn't",    "do",        "does",     "doesn't",
        "doing",    "don't",      "down",    "during",   "each",     "few",       "for",       "from",     "further",
        "get",      "got",        "had",     "hadn't",   "has",      "hasn't",    "have",      "haven't",  "having",
        "he",       "he'd",       "he'll",   "he's",     "her",      "here",      "here's",    "hers",     "herself",
        "him",      "himself",    "his",     "how",      "how's",    "i",         "i'd",       "i'll",     "i'm",
        "i've",     "if",         "in",      "into",     "is",       "isn't",     "it",        "it's",     "its",
        "itself",   "just",       "let's",   "me",       "more",     "most",      "mustn't",   "my",       "myself",
        "no",       "nor",        "not",     "now",      "of",       "off",       "on",        "once",     "only",
        "or",       "other",      "ought",   "our",      "ours",     "ourselves", "out",       "over",     "own",
        "really",   "same",       "shan't",  "she",      "she'd",    "she'll",    "she's",     "should",   "shouldn't",
        "so",       "some",       "such",    "than",     "that",     "that's",    "the",       "their",    "theirs",
        "them",     "themselves", "then",    "there",    "there's",  "these",     "they",      "they'd",   "they'll",
        "they're",  "they've",    "this",    "those",    "through",  "to",        "too",       "under",    "until",
        "up",       "very",       "was",     "wasn't",   "we",       "we'd",      "we'll",     "we're",    "we've",
        "were",     "weren't",    "what",    "what's",   "when",     "when's",    "where",     "where's",  "which",
        "while",    "who",        "who's",   "whom",     "why",      "why's",     "will",      "with",     "won't",
        "would",    "wouldn't",   "you",     "you'd",    "you'll",   "you're",    "you've",    "your",     "yours",
        "yourself", "yourselves", "um",      "uh",       "yeah",     "okay",      "ok",        "gonna",    "wanna",
        "kind",     "sort",       "thing",   "things",   "lot",      "actually",  "basically", "maybe",    "think",
        "know",     "mean",       "going",   "want",     "need",     "said",      "say",       "says",     "one",
        "much",     "many",       "us",      "done",     "make",     "made",      "way",       "well",     "still",
        "even",     "back",       "go",      "goes",     "went",     "see",       "look",      "let",      "something",
        "anything", "everything", "someone", "anyone",   "everyone", "today",     "tomorrow",  "yesterday"};
    return set;
}

// Overlaps with the stop words on purpose of lookup only: isFiller() accepts a word found in
// either set, while terms() consults the stop words alone.
const std::unordered_set<std::string>& fillers() {
    static const std::unordered_set<std::string> set{
        "um",      "uh",      "uhm",        "erm",    "hmm",   "mm",     "mhm",     "yeah", "yep",     "yes",
        "no",      "nope",    "okay",       "ok",     "right", "sure",   "great",   "cool", "thanks",  "thank",
        "you",     "alright", "so",         "well",   "like",  "anyway", "perfect", "good", "sounds",  "awesome",
        "exactly", "totally", "absolutely", "agreed", "hi",    "hello",  "hey",     "bye",  "everyone"};
    return set;
}

}  // namespace quorvel::TextTools
