#include "LexiconFiles.hpp"

#include <zlib.h>

#include <fstream>
#include <map>
#include <stdexcept>

namespace quorvel::platform::testing {
namespace {

void writeText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

LexiconFiles::LexiconFiles() = default;

void LexiconFiles::writeGivenNames(std::initializer_list<const char*> names, bool compressed) const {
    std::string text;
    for (const char* name : names) text += std::string(name) + "\n";
    if (!compressed) return writeText(root() / "dict" / "propernames", text);
    std::filesystem::create_directories(root() / "dict");
    gzFile file = gzopen((root() / "dict" / "propernames.gz").c_str(), "wb");
    if (!file) throw std::runtime_error("cannot write propernames.gz");
    gzwrite(file, text.data(), static_cast<unsigned>(text.size()));
    gzclose(file);
}

void LexiconFiles::writeOrdinaryWords(std::initializer_list<const char*> words) const {
    std::string text;
    for (const char* word : words) text += std::string(word) + "\n";
    writeText(root() / "dict" / "american-english", text);
}

void LexiconFiles::writeIndex(std::initializer_list<IndexEntry> entries) const {
    static const std::map<char, std::string> kFiles = {{'n', "noun"}, {'v', "verb"}, {'a', "adj"}, {'r', "adv"}};
    // Every real index file opens with an indented licence text.
    std::map<char, std::string> texts;
    for (const auto& [letter, name] : kFiles) texts[letter] = "  1 This software and database is licensed.  \n";
    for (const IndexEntry& entry : entries) {
        std::string line = entry.lemma + " " + entry.wordClass + " " + std::to_string(entry.senses) + " 1 @ " +
                           std::to_string(entry.senses) + " " + std::to_string(entry.tagged);
        for (int i = 0; i < entry.senses; ++i) line += " 0000000" + std::to_string(i);
        texts[entry.wordClass] += line + "  \n";
    }
    for (const auto& [letter, name] : kFiles) writeText(root() / "wordnet" / ("index." + name), texts[letter]);
}

void LexiconFiles::writeExceptions(const std::string& className, std::initializer_list<const char*> lines) const {
    std::string text;
    for (const char* line : lines) text += std::string(line) + "\n";
    writeText(root() / "wordnet" / (className + ".exc"), text);
}

}  // namespace quorvel::platform::testing
