/*
 * Maps a lower-cased word to its closed-class role, or to none. The lists in this file are
 * flattened on first use into one hash table, which the look-up tries first with the whole word
 * and then, for a hyphenated word, with its parts. After it is built the table is only read, so
 * calls may run at the same time without a lock.
 */
#include "Platform/language/ClosedClassWords.hpp"

#include <string>
#include <unordered_map>
#include <vector>

namespace quorvel::platform::ClosedClassWords {
namespace {

struct RoleList {
    FunctionRole role;
    // Views of string literals, which live as long as the program, so the table can copy the views
    // as keys without owning any text.
    std::vector<std::string_view> words;
};

// Entries must be lower case with straight apostrophes, because look-ups compare them byte for
// byte. Contractions are entered whole, since nothing here splits at an apostrophe. A word has a
// single role: "to" is listed as a verbLead and not as a preposition, and "her" as a determiner
// and not as a pronoun.
const RoleList kRoles[] = {
    {FunctionRole::subjectPronoun, {"i", "you", "we", "they", "he", "she"}},
    {FunctionRole::pronoun,
     {"it",      "me",       "him",       "us",         "them",       "myself",  "yourself", "himself",
      "herself", "itself",   "ourselves", "yourselves", "themselves", "mine",    "yours",    "ours",
      "theirs",  "hers",     "someone",   "somebody",   "anyone",     "anybody", "everyone", "everybody",
      "nobody",  "none",     "something", "anything",   "everything", "nothing", "who",      "whom",
      "whoever", "whatever", "there",     "here",       "one's"}},
    {FunctionRole::determiner,
     {"the",    "a",       "an",  "this", "that",    "these", "those", "my",    "your", "our",
      "their",  "his",     "her", "its",  "some",    "any",   "each",  "every", "no",   "another",
      "either", "neither", "all", "both", "several", "such",  "what",  "which", "whose"}},
    {FunctionRole::preposition,
     {"of",      "in",      "on",      "at",         "by",     "for",     "with",   "about",  "against",
      "between", "into",    "through", "during",     "before", "after",   "above",  "below",  "from",
      "up",      "down",    "over",    "under",      "around", "among",   "across", "behind", "beyond",
      "within",  "without", "toward",  "towards",    "upon",   "via",     "per",    "onto",   "off",
      "out",     "since",   "until",   "till",       "than",   "despite", "except", "along",  "amid",
      "besides", "inside",  "outside", "throughout", "unto",   "versus"}},
    {FunctionRole::conjunction, {"and",    "or",    "but",      "nor",      "so",     "yet",     "because", "if",
                                 "unless", "while", "whereas",  "although", "though", "whether", "when",    "where",
                                 "why",    "how",   "whenever", "wherever", "cuz",    "coz",     "'cause"}},
    {FunctionRole::modal, {"will", "would", "can", "could", "shall", "should", "may", "might", "must", "ought"}},
    {FunctionRole::verbLead,
     {"to",      "i'll",   "you'll", "we'll",  "they'll",  "he'll", "she'll",   "it'll",     "that'll", "don't",
      "doesn't", "didn't", "can't",  "cannot", "couldn't", "won't", "wouldn't", "shouldn't", "mustn't", "let's",
      "i'd",     "you'd",  "we'd",   "they'd", "he'd",     "she'd", "please",   "gonna",     "wanna",   "gotta"}},
    {FunctionRole::auxiliary,
     {"be",    "am",     "is",     "are",     "was",    "were",    "been",  "being",  "do",      "does",
      "did",   "have",   "has",    "had",     "having", "i'm",     "we're", "you're", "they're", "he's",
      "she's", "it's",   "that's", "there's", "here's", "what's",  "i've",  "we've",  "you've",  "they've",
      "isn't", "aren't", "wasn't", "weren't", "hasn't", "haven't", "hadn't"}},
    {FunctionRole::adverbial,
     {"not", "n't", "also", "just", "really", "definitely", "probably", "actually", "never", "always", "already",
      "maybe", "then", "quickly", "still"}},
    {FunctionRole::interjection,
     {"um",    "uh",    "uhm", "er",  "erm", "hmm",  "hm",   "mm",   "mmm", "mhm",   "mm-hmm", "mm-mm",  "uh-huh",
      "uh-uh", "uh-oh", "ah",  "aha", "ooh", "oh",   "oops", "whoa", "wow", "huh",   "ugh",    "gosh",   "okay",
      "ok",    "yeah",  "yes", "yep", "yup", "nope", "nah",  "hey",  "hi",  "hello", "thanks", "alright"}},
    // Spoken words the word lists lack or read as nouns: "it's like, two weeks".
    {FunctionRole::filler, {"like", "kinda", "sorta", "dunno", "y'know", "ya'know"}},
    {FunctionRole::number,
     {"zero",     "one",      "two",      "three",   "four",     "five",     "six",     "seven",   "eight",
      "nine",     "ten",      "eleven",   "twelve",  "thirteen", "fourteen", "fifteen", "sixteen", "seventeen",
      "eighteen", "nineteen", "twenty",   "thirty",  "forty",    "fifty",    "sixty",   "seventy", "eighty",
      "ninety",   "hundred",  "thousand", "million", "billion",  "trillion"}},
};

// The static is initialised by the first call, and other threads that arrive meanwhile wait for
// it. That call must come after kRoles is initialised, because the table is built once and not
// refreshed.
const std::unordered_map<std::string_view, FunctionRole>& roles() {
    static const std::unordered_map<std::string_view, FunctionRole> table = [] {
        std::unordered_map<std::string_view, FunctionRole> built;
        for (const RoleList& list : kRoles) {
            // emplace leaves an existing key alone, so a word entered in two lists would keep the
            // role of the earlier list.
            for (std::string_view word : list.words) built.emplace(word, list.role);
        }
        return built;
    }();
    return table;
}

}  // namespace

std::optional<FunctionRole> role(std::string_view lowerWord) {
    // The whole word goes first so that entries with a hyphen of their own, such as "uh-oh", are
    // found before any splitting.
    if (const auto found = roles().find(lowerWord); found != roles().end()) return found->second;
    if (lowerWord.find('-') == std::string_view::npos) return std::nullopt;
    // For "twenty-five" the first round finds the hyphen at 6 and looks up "twenty"; start becomes
    // 7, no further hyphen is found, "five" is looked up and the result is number.
    for (std::size_t start = 0;;) {
        const auto hyphen = lowerWord.find('-', start);
        // For the last part hyphen is npos, and substr cuts the oversized length down to the end
        // of the word.
        const auto part = roles().find(lowerWord.substr(start, hyphen - start));
        // Every part must be a number word: "one-on-one" fails at "on", a preposition. An empty
        // part, as in "twenty-", is not in the table and fails too.
        if (part == roles().end() || part->second != FunctionRole::number) return std::nullopt;
        if (hyphen == std::string_view::npos) return FunctionRole::number;
        start = hyphen + 1;
    }
}

}  // namespace quorvel::platform::ClosedClassWords
