#pragma once

#include <optional>
#include <string_view>

namespace quorvel::platform {

// The lexical class of a token; `other` covers the remaining closed-class words and punctuation.
enum class WordClass { noun, verb, adjective, adverb, interjection, particle, number, other };

std::string_view caseName(WordClass wordClass);
std::optional<WordClass> fromWordClassCaseName(std::string_view name);

}  // namespace quorvel::platform
