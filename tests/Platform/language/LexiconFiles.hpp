#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>

#include "support/TemporaryFolder.hpp"

namespace quorvel::platform::testing {

// One WordNet index entry: the lemma, its class letter (n, v, a, r), its senses and how many of
// them are tagged in WordNet's corpus (the taggers' measure of frequency).
struct IndexEntry {
    std::string lemma;
    char wordClass;
    int senses;
    int tagged;
};

// A small data folder laid out like /usr/share, for tests that need a lexicon they control.
class LexiconFiles {
public:
    LexiconFiles();

    void writeGivenNames(std::initializer_list<const char*> names, bool compressed = true) const;
    void writeOrdinaryWords(std::initializer_list<const char*> words) const;
    void writeIndex(std::initializer_list<IndexEntry> entries) const;
    // Lines of "inflected base" for one class file name (noun, verb, adj, adv).
    void writeExceptions(const std::string& className, std::initializer_list<const char*> lines) const;

    const std::filesystem::path& root() const { return folder_.path(); }

private:
    quorvel::testing::TemporaryFolder folder_;
};

}  // namespace quorvel::platform::testing
