/*
 * Converts a word to and from JSON and hashes it over the same three fields that its equality
 * compares.
 */
#include "QuorvelKit/library/Word.hpp"

#include "QuorvelKit/library/Hashing.hpp"
#include "QuorvelKit/library/JsonFields.hpp"

namespace quorvel {

void to_json(nlohmann::json& json, const Word& word) {
    json = {{"text", word.text}, {"start", word.start}, {"end", word.end}};
}

void from_json(const nlohmann::json& json, Word& word) {
    using namespace json_fields;
    // Built whole and then assigned, so a read that throws leaves `word` as it was.
    word = Word{field<std::string>(json, "text"), field<double>(json, "start"), field<double>(json, "end")};
}

}  // namespace quorvel

std::size_t std::hash<quorvel::Word>::operator()(const quorvel::Word& word) const noexcept {
    return quorvel::hashFields(word.text, word.start, word.end);
}
