#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quorvel::platform {

// How strongly WordNet supports each open word class for one word form.
struct WordClassEvidence {
    // Indexed by OpenClass; 0 means the class is not possible for the form.
    std::array<std::uint32_t, 4> weight{};
    // The form itself is a lemma of the class (not an inflection such as "meetings" or "sent").
    std::array<bool, 4> isLemma{};

    bool isKnown() const { return weight[0] || weight[1] || weight[2] || weight[3]; }
    bool operator==(const WordClassEvidence&) const = default;
};

enum class OpenClass { noun = 0, verb = 1, adjective = 2, adverb = 3 };

// The word lists behind the taggers: given names, the ordinary (lower-case) words of an English
// dictionary, and WordNet's index and exception files. Read once from the installed Debian data;
// a missing or unreadable file leaves its part empty.
class Lexicon {
public:
    // Files under `root` (the system's /usr/share): dict/propernames[.gz], dict/american-english,
    // wordnet/index.{noun,verb,adj,adv} and wordnet/{noun,verb,adj,adv}.exc.
    static Lexicon load(const std::filesystem::path& root);
    // The lexicon of this machine, loaded on first use; QUORVEL_LANGUAGE_DATA replaces /usr/share.
    static std::shared_ptr<const Lexicon> installed();

    // Look-ups take the lower-cased form (TokenScanner::lookupForm).
    bool isGivenName(std::string_view lowerWord) const;
    bool isOrdinaryWord(std::string_view lowerWord) const;
    WordClassEvidence evidence(std::string_view lowerWord) const;

    bool hasGivenNames() const { return !givenNames_.empty(); }
    bool hasWordClasses() const { return !lemmas_.empty(); }

    Lexicon(Lexicon&&) = default;
    Lexicon& operator=(Lexicon&&) = default;
    // The tables point into the file texts the lexicon owns.
    Lexicon(const Lexicon&) = delete;
    Lexicon& operator=(const Lexicon&) = delete;

private:
    Lexicon() = default;

    std::string_view keep(std::string text);
    void readGivenNames(const std::filesystem::path& root);
    void readOrdinaryWords(const std::filesystem::path& root);
    void readWordNet(const std::filesystem::path& root);
    std::uint32_t lemmaWeight(std::string_view lemma, OpenClass wordClass) const;
    std::uint32_t inflectedWeight(std::string_view form, OpenClass wordClass, bool useSuffixRules) const;

    std::vector<std::unique_ptr<const std::string>> texts_;
    std::unordered_set<std::string_view> givenNames_;
    std::unordered_set<std::string_view> ordinaryWords_;
    std::unordered_map<std::string_view, std::array<std::uint32_t, 4>> lemmas_;
    std::array<std::unordered_map<std::string_view, std::vector<std::string_view>>, 4> exceptions_;
};

}  // namespace quorvel::platform
