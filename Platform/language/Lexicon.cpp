/*
 * Loads the word lists into hash tables and answers look-ups from them. Each reader takes in a
 * whole file, hands the text to the lexicon for keeping and fills its table with views into that
 * text, so loading copies no single words. A look-up of word classes first tries the form as a
 * lemma, then traces it back to a base form through the exception lists and, failing that, the
 * suffix rules. Nothing changes the tables after loading.
 */
#include "Platform/language/Lexicon.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <span>

namespace quorvel::platform {
namespace {

// In the order of OpenClass: the position of a name here is the index under which its weights and
// exceptions are stored.
constexpr const char* kWordNetClassNames[] = {"noun", "verb", "adj", "adv"};

// Given names common today that the classic list of proper names predates.
constexpr const char* kModernGivenNames[] = {
    "abigail",  "aiden",    "aisha",    "alexis",    "amelia",  "ananya", "aria",     "arjun",     "ashley",
    "austin",   "ava",      "brandon",  "brittany",  "caleb",   "camila", "chloe",    "connor",    "courtney",
    "dakota",   "destiny",  "diego",    "dylan",     "elena",   "eli",    "elijah",   "ella",      "emily",
    "emma",     "ethan",    "evelyn",   "fatima",    "hailey",  "hannah", "harper",   "isabella",  "jacob",
    "jada",     "jasmine",  "jayden",   "jennifer",  "jessica", "jordan", "joshua",   "kaitlyn",   "kayla",
    "kevin",    "kimberly", "lauren",   "layla",     "liam",    "logan",  "lucas",    "lucia",     "madison",
    "mason",    "mateo",    "megan",    "mei",       "mia",     "miguel", "mohammed", "nathan",    "nicole",
    "noah",     "nora",     "olivia",   "omar",      "priya",   "raj",    "ravi",     "riley",     "ryan",
    "samantha", "santiago", "scarlett", "sebastian", "sofia",   "sophia", "tyler",    "valentina", "wei",
    "wyatt",    "yuki",     "zoe",      "zoey"};

// Months read as dates far more often than as names ("in May", "June 3").
constexpr const char* kMonthNames[] = {"january", "february", "march",     "april",   "may",      "june",
                                       "july",    "august",   "september", "october", "november", "december"};

// The whole of a text file, gzip-compressed or not; a missing or unreadable file reads as empty.
std::string readText(const std::filesystem::path& path) {
    std::string text;
    gzFile file = gzopen(path.c_str(), "rb");
    if (!file) return text;
    // The larger buffer must be set before the first read; zlib refuses it afterwards.
    gzbuffer(file, 1 << 17);
    char buffer[1 << 16];
    // gzread gives 0 at the end and -1 on an error. Both end the loop, so an error partway leaves
    // the text read up to then.
    for (int count; (count = gzread(file, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(count));
    gzclose(file);
    return text;
}

// The plain file wins when both exist. When neither does, the compressed name is returned and
// readText turns it into an empty text. The error_code overload keeps exists from throwing.
std::filesystem::path firstExisting(const std::filesystem::path& plain) {
    std::filesystem::path compressed = plain;
    compressed += ".gz";
    std::error_code error;
    return std::filesystem::exists(plain, error) ? plain : compressed;
}

// Passes each line without its line end, blank lines included; "a\nb\n" gives "a" and "b" and no
// empty third line. The lines are views, so a visitor may store them only if the text outlives the
// call.
template <typename Visit>
void forEachLine(std::string_view text, Visit&& visit) {
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        visit(line);
        // Needed before the step below: npos + 1 wraps to 0, and the loop would visit the last
        // line forever.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

// Takes the next space-separated field off the front of `line`; empty when none is left.
std::string_view nextField(std::string_view& line) {
    std::size_t begin = line.find_first_not_of(' ');
    if (begin == std::string_view::npos) {
        line = {};
        return {};
    }
    line.remove_prefix(begin);
    // find gives npos for the last field; the minimum keeps remove_prefix within the line.
    std::size_t end = std::min(line.find(' '), line.size());
    std::string_view field = line.substr(0, end);
    line.remove_prefix(end);
    return field;
}

// Accepts plain decimal digits only. The limit of six digits keeps a weight within 32 bits: at
// most 1 + 4 * 999999 + 999999 = 4999996. On failure `value` may be half filled and must not be
// used.
bool parseCount(std::string_view text, std::uint32_t& value) {
    if (text.empty() || text.size() > 6) return false;
    value = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') return false;
        value = value * 10 + static_cast<std::uint32_t>(ch - '0');
    }
    return true;
}

// Suffix rules that undo regular inflection, as WordNet's own morphology does.
struct SuffixRule {
    std::string_view suffix;
    std::string_view ending;
};
// All matching rules are tried, not just the first: "boxes" gives "boxe" by "s", which is no
// lemma, and "box" by "xes".
constexpr SuffixRule kNounRules[] = {{"s", ""},      {"ses", "s"},   {"xes", "x"},   {"zes", "z"},
                                     {"ches", "ch"}, {"shes", "sh"}, {"men", "man"}, {"ies", "y"}};
// "ed", "es" and "ing" appear twice because the form does not show whether the base ended in e:
// "making" needs the e back, "walking" does not.
constexpr SuffixRule kVerbRules[] = {{"s", ""},   {"ies", "y"}, {"es", "e"},  {"es", ""},
                                     {"ed", "e"}, {"ed", ""},   {"ing", "e"}, {"ing", ""}};
constexpr SuffixRule kAdjectiveRules[] = {{"er", ""}, {"est", ""}, {"er", "e"}, {"est", "e"}};

// The spans point at constants of this file, so they stay valid. Adverbs have no rules and are
// traced back through exceptions alone.
std::span<const SuffixRule> rulesFor(OpenClass wordClass) {
    switch (wordClass) {
        case OpenClass::noun:
            return kNounRules;
        case OpenClass::verb:
            return kVerbRules;
        case OpenClass::adjective:
            return kAdjectiveRules;
        case OpenClass::adverb:
            return {};
    }
    return {};
}

// Tells whether the last letter may be a doubling to undo, as in "stopp" from "stopped". Vowels,
// y, s, l and z are left out; a double s, l or z often belongs to the base, as in "pass", "fall"
// and "buzz".
bool endsWithDoubledConsonant(std::string_view stem) {
    if (stem.size() < 3) return false;
    char last = stem.back();
    return last == stem[stem.size() - 2] && std::string_view("aeiouyslz").find(last) == std::string_view::npos &&
           last >= 'a' && last <= 'z';
}

}  // namespace

// The three readers fill separate tables, so their order does not matter.
Lexicon Lexicon::load(const std::filesystem::path& root) {
    Lexicon lexicon;
    lexicon.readGivenNames(root);
    lexicon.readOrdinaryWords(root);
    lexicon.readWordNet(root);
    return lexicon;
}

// The environment is read on the first call only; setting the variable later has no effect. An
// empty value counts as unset.
std::shared_ptr<const Lexicon> Lexicon::installed() {
    static const std::shared_ptr<const Lexicon> lexicon = [] {
        const char* override = std::getenv("QUORVEL_LANGUAGE_DATA");
        std::filesystem::path root = override && *override ? override : "/usr/share";
        return std::make_shared<const Lexicon>(load(root));
    }();
    return lexicon;
}

// Each text sits in its own heap object, so its characters stay put when texts_ grows or the
// lexicon is moved. Strings held directly in the vector could move, and short ones would take
// their characters with them.
std::string_view Lexicon::keep(std::string text) {
    texts_.push_back(std::make_unique<const std::string>(std::move(text)));
    return *texts_.back();
}

// Lower-casing comes before keep, since the kept text is const and the table's views point into
// it. Only ASCII letters change.
void Lexicon::readGivenNames(const std::filesystem::path& root) {
    std::string text = readText(firstExisting(root / "dict" / "propernames"));
    for (char& ch : text) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    forEachLine(keep(std::move(text)), [this](std::string_view line) {
        // Entries of several words are skipped; look-ups are by single word.
        if (!line.empty() && line.find(' ') == std::string_view::npos) givenNames_.insert(line);
    });
    if (givenNames_.empty()) return;  // no data installed: no names at all
    for (const char* name : kModernGivenNames) givenNames_.insert(name);
    // Months are erased last, so they go whichever of the two lists brought them in.
    for (const char* month : kMonthNames) givenNames_.erase(month);
}

void Lexicon::readOrdinaryWords(const std::filesystem::path& root) {
    // Entries with an apostrophe, such as "dog's", are left out.
    forEachLine(keep(readText(firstExisting(root / "dict" / "american-english"))), [this](std::string_view line) {
        // Capitalised entries are proper nouns; only words written in lower case are ordinary.
        if (!line.empty() && line.front() >= 'a' && line.front() <= 'z' && line.find('\'') == std::string_view::npos)
            ordinaryWords_.insert(line);
    });
}

void Lexicon::readWordNet(const std::filesystem::path& root) {
    const std::filesystem::path folder = root / "wordnet";
    for (std::size_t index = 0; index < 4; ++index) {
        const std::string className = kWordNetClassNames[index];
        forEachLine(keep(readText(folder / ("index." + className))), [&](std::string_view line) {
            // lemma pos synset_cnt p_cnt [ptr_symbol...] sense_cnt tagsense_cnt synset_offset...
            if (line.empty() || line.front() == ' ') return;  // licence header
            // Each nextField call consumes a field of this copy of the line, so the calls below
            // must follow the column order, including those whose result is dropped.
            const std::string_view lemma = nextField(line);
            nextField(line);  // the class letter
            std::uint32_t synsets = 0, pointers = 0, tagged = 0;
            // WordNet joins the words of a phrase with underscores; such lemmas are skipped.
            if (lemma.find('_') != std::string_view::npos) return;
            if (!parseCount(nextField(line), synsets) || !parseCount(nextField(line), pointers)) return;
            // The number of pointer symbols varies from line to line, and the tag count can be
            // reached only by stepping over exactly that many.
            for (std::uint32_t i = 0; i < pointers; ++i) nextField(line);
            nextField(line);  // sense_cnt, the same as synset_cnt
            // With 2 synsets and 1 tagged sense the weight is 1 + 4 * 1 + 2 = 7. The leading 1
            // keeps the weight of a listed lemma above 0, which stands for "not in this class".
            if (!parseCount(nextField(line), tagged)) return;
            // Tagged senses count how often the class occurs in text; senses break ties.
            lemmas_[lemma][index] = 1 + 4 * tagged + synsets;
        });
        forEachLine(keep(readText(folder / (className + ".exc"))), [&](std::string_view line) {
            const std::string_view inflected = nextField(line);
            if (inflected.empty()) return;
            // One form may have several bases, and a form that appears again adds to its earlier
            // ones.
            std::vector<std::string_view>& bases = exceptions_[index][inflected];
            for (std::string_view base = nextField(line); !base.empty(); base = nextField(line)) bases.push_back(base);
        });
    }
}

bool Lexicon::isGivenName(std::string_view lowerWord) const { return givenNames_.contains(lowerWord); }

bool Lexicon::isOrdinaryWord(std::string_view lowerWord) const { return ordinaryWords_.contains(lowerWord); }

// Gives 0 both for an unknown lemma and for one listed only under other classes, whose slots start
// at zero.
std::uint32_t Lexicon::lemmaWeight(std::string_view lemma, OpenClass wordClass) const {
    auto found = lemmas_.find(lemma);
    return found == lemmas_.end() ? 0 : found->second[static_cast<std::size_t>(wordClass)];
}

// Returns the weight of the strongest base the form can be traced to in this class, or 0 if there
// is none.
std::uint32_t Lexicon::inflectedWeight(std::string_view form, OpenClass wordClass, bool useSuffixRules) const {
    std::uint32_t best = 0;
    const auto& exceptions = exceptions_[static_cast<std::size_t>(wordClass)];
    if (auto found = exceptions.find(form); found != exceptions.end()) {
        for (std::string_view base : found->second) best = std::max(best, lemmaWeight(base, wordClass));
        // An exception with a known base settles the matter; if none of its bases has a weight,
        // the suffix rules still get their turn.
        if (best) return best;
    }
    if (!useSuffixRules) return best;
    for (const SuffixRule& rule : rulesFor(wordClass)) {
        // At least two letters must remain before the suffix, so "ring" is not taken for "r" with
        // "ing".
        if (form.size() <= rule.suffix.size() + 1 || !form.ends_with(rule.suffix)) continue;
        std::string base(form.substr(0, form.size() - rule.suffix.size()));
        const bool stripped = rule.ending.empty();
        base += rule.ending;
        // "cities" first gives "citie", weight 0; the "ies" rule then gives "city", whose weight
        // is kept.
        best = std::max(best, lemmaWeight(base, wordClass));
        // "planned", "running": the final consonant was doubled before the ending.
        if (!best && stripped && wordClass == OpenClass::verb && endsWithDoubledConsonant(base))
            best = lemmaWeight(std::string_view(base).substr(0, base.size() - 1), wordClass);
    }
    return best;
}

// Works in two passes, because the second needs to know whether the form is a lemma of any class
// at all. "meeting" gets its noun weight as a lemma and its verb weight from "meet", with isLemma
// false for the verb.
WordClassEvidence Lexicon::evidence(std::string_view lowerWord) const {
    WordClassEvidence result;
    bool isAnyLemma = false;
    for (std::size_t index = 0; index < 4; ++index) {
        result.weight[index] = lemmaWeight(lowerWord, static_cast<OpenClass>(index));
        result.isLemma[index] = result.weight[index] != 0;
        isAnyLemma = isAnyLemma || result.isLemma[index];
    }
    for (std::size_t index = 0; index < 4; ++index) {
        // A class that lists the form itself keeps that weight, even if a base form would weigh
        // more.
        if (result.isLemma[index]) continue;
        auto wordClass = static_cast<OpenClass>(index);
        // "customer" and "number" are no comparatives of "custom" and "numb".
        const bool useSuffixRules = !(isAnyLemma && wordClass == OpenClass::adjective);
        // Switching off the suffix rules leaves the exception list in force, so irregular
        // comparatives are still traced back.
        result.weight[index] = inflectedWeight(lowerWord, wordClass, useSuffixRules);
    }
    return result;
}

}  // namespace quorvel::platform
