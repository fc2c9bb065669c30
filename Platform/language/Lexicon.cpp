#include "Platform/language/Lexicon.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <span>

namespace quorvel::platform {
namespace {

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

// Reads a text file line by line, gzip-compressed or not; a missing file reads as empty.
void forEachLine(const std::filesystem::path& path, const std::function<void(std::string_view)>& visit) {
    gzFile file = gzopen(path.c_str(), "rb");
    if (!file) return;
    std::string line;
    char buffer[4096];
    while (gzgets(file, buffer, sizeof buffer)) {
        line += buffer;
        if (line.empty() || line.back() != '\n') {
            if (!gzeof(file)) continue;
        }
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        visit(line);
        line.clear();
    }
    if (!line.empty()) visit(line);
    gzclose(file);
}

std::filesystem::path firstExisting(const std::filesystem::path& plain) {
    std::filesystem::path compressed = plain;
    compressed += ".gz";
    std::error_code error;
    return std::filesystem::exists(plain, error) ? plain : compressed;
}

std::string lowered(std::string_view word) {
    std::string result(word);
    for (char& ch : result) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return result;
}

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> result;
    std::size_t begin = 0;
    while (begin < line.size()) {
        std::size_t end = line.find(' ', begin);
        if (end == std::string_view::npos) end = line.size();
        if (end > begin) result.push_back(line.substr(begin, end - begin));
        begin = end + 1;
    }
    return result;
}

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
constexpr SuffixRule kNounRules[] = {{"s", ""},      {"ses", "s"},   {"xes", "x"},   {"zes", "z"},
                                     {"ches", "ch"}, {"shes", "sh"}, {"men", "man"}, {"ies", "y"}};
constexpr SuffixRule kVerbRules[] = {{"s", ""},   {"ies", "y"}, {"es", "e"},  {"es", ""},
                                     {"ed", "e"}, {"ed", ""},   {"ing", "e"}, {"ing", ""}};
constexpr SuffixRule kAdjectiveRules[] = {{"er", ""}, {"est", ""}, {"er", "e"}, {"est", "e"}};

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

bool endsWithDoubledConsonant(std::string_view stem) {
    if (stem.size() < 3) return false;
    char last = stem.back();
    return last == stem[stem.size() - 2] && std::string_view("aeiouyslz").find(last) == std::string_view::npos &&
           last >= 'a' && last <= 'z';
}

}  // namespace

Lexicon Lexicon::load(const std::filesystem::path& root) {
    Lexicon lexicon;
    lexicon.readGivenNames(root);
    lexicon.readOrdinaryWords(root);
    lexicon.readWordNet(root);
    return lexicon;
}

std::shared_ptr<const Lexicon> Lexicon::installed() {
    static const std::shared_ptr<const Lexicon> lexicon = [] {
        const char* override = std::getenv("QUORVEL_LANGUAGE_DATA");
        std::filesystem::path root = override && *override ? override : "/usr/share";
        return std::make_shared<const Lexicon>(load(root));
    }();
    return lexicon;
}

void Lexicon::readGivenNames(const std::filesystem::path& root) {
    forEachLine(firstExisting(root / "dict" / "propernames"), [this](std::string_view line) {
        if (!line.empty() && line.find(' ') == std::string_view::npos) givenNames_.insert(lowered(line));
    });
    if (givenNames_.empty()) return;  // no data installed: no names at all
    for (const char* name : kModernGivenNames) givenNames_.insert(name);
    for (const char* month : kMonthNames) givenNames_.erase(std::string(month));
}

void Lexicon::readOrdinaryWords(const std::filesystem::path& root) {
    forEachLine(firstExisting(root / "dict" / "american-english"), [this](std::string_view line) {
        // Capitalised entries are proper nouns; only words written in lower case are ordinary.
        if (!line.empty() && line.front() >= 'a' && line.front() <= 'z' && line.find('\'') == std::string_view::npos)
            ordinaryWords_.insert(std::string(line));
    });
}

void Lexicon::readWordNet(const std::filesystem::path& root) {
    for (std::size_t index = 0; index < 4; ++index) {
        const std::filesystem::path folder = root / "wordnet";
        forEachLine(folder / (std::string("index.") + kWordNetClassNames[index]), [&](std::string_view line) {
            // lemma pos synset_cnt p_cnt [ptr_symbol...] sense_cnt tagsense_cnt synset_offset...
            if (line.empty() || line.front() == ' ') return;  // licence header
            std::vector<std::string_view> parts = fields(line);
            std::uint32_t synsets = 0, pointers = 0, tagged = 0;
            if (parts.size() < 4 || parts[0].find('_') != std::string_view::npos) return;
            if (!parseCount(parts[2], synsets) || !parseCount(parts[3], pointers)) return;
            if (parts.size() < 6 + pointers || !parseCount(parts[5 + pointers], tagged)) return;
            // Tagged senses count how often the class occurs in text; senses break ties.
            lemmas_[std::string(parts[0])][index] = 1 + 4 * tagged + synsets;
        });
        forEachLine(folder / (std::string(kWordNetClassNames[index]) + ".exc"), [&](std::string_view line) {
            std::vector<std::string_view> parts = fields(line);
            if (parts.size() < 2) return;
            std::vector<std::string>& bases = exceptions_[index][std::string(parts[0])];
            for (std::size_t i = 1; i < parts.size(); ++i) bases.emplace_back(parts[i]);
        });
    }
}

bool Lexicon::isGivenName(std::string_view lowerWord) const { return givenNames_.contains(lowerWord); }

bool Lexicon::isOrdinaryWord(std::string_view lowerWord) const { return ordinaryWords_.contains(lowerWord); }

std::uint32_t Lexicon::lemmaWeight(std::string_view lemma, OpenClass wordClass) const {
    auto found = lemmas_.find(lemma);
    return found == lemmas_.end() ? 0 : found->second[static_cast<std::size_t>(wordClass)];
}

std::uint32_t Lexicon::inflectedWeight(std::string_view form, OpenClass wordClass, bool useSuffixRules) const {
    std::uint32_t best = 0;
    const auto& exceptions = exceptions_[static_cast<std::size_t>(wordClass)];
    if (auto found = exceptions.find(form); found != exceptions.end()) {
        for (const std::string& base : found->second) best = std::max(best, lemmaWeight(base, wordClass));
        if (best) return best;
    }
    if (!useSuffixRules) return best;
    for (const SuffixRule& rule : rulesFor(wordClass)) {
        if (form.size() <= rule.suffix.size() + 1 || !form.ends_with(rule.suffix)) continue;
        std::string base(form.substr(0, form.size() - rule.suffix.size()));
        const bool stripped = rule.ending.empty();
        base += rule.ending;
        best = std::max(best, lemmaWeight(base, wordClass));
        // "planned", "running": the final consonant was doubled before the ending.
        if (!best && stripped && wordClass == OpenClass::verb && endsWithDoubledConsonant(base))
            best = lemmaWeight(std::string_view(base).substr(0, base.size() - 1), wordClass);
    }
    return best;
}

WordClassEvidence Lexicon::evidence(std::string_view lowerWord) const {
    WordClassEvidence result;
    bool isAnyLemma = false;
    for (std::size_t index = 0; index < 4; ++index) {
        result.weight[index] = lemmaWeight(lowerWord, static_cast<OpenClass>(index));
        result.isLemma[index] = result.weight[index] != 0;
        isAnyLemma = isAnyLemma || result.isLemma[index];
    }
    for (std::size_t index = 0; index < 4; ++index) {
        if (result.isLemma[index]) continue;
        auto wordClass = static_cast<OpenClass>(index);
        // "customer" and "number" are no comparatives of "custom" and "numb".
        const bool useSuffixRules = !(isAnyLemma && wordClass == OpenClass::adjective);
        result.weight[index] = inflectedWeight(lowerWord, wordClass, useSuffixRules);
    }
    return result;
}

}  // namespace quorvel::platform
