/*
 * Translates word classes to their names and back by searching one table.
 */
#include "Platform/language/WordClass.hpp"

#include <array>
#include <utility>

namespace quorvel::platform {
namespace {

// Both directions read these rows, so a new enumerator needs a row and a larger array size.
// Without the row, caseName would answer "other" and the name would not be found.
constexpr std::array<std::pair<WordClass, std::string_view>, 8> kCaseNames{{{WordClass::noun, "noun"},
                                                                            {WordClass::verb, "verb"},
                                                                            {WordClass::adjective, "adjective"},
                                                                            {WordClass::adverb, "adverb"},
                                                                            {WordClass::interjection, "interjection"},
                                                                            {WordClass::particle, "particle"},
                                                                            {WordClass::number, "number"},
                                                                            {WordClass::other, "other"}}};

}  // namespace

std::string_view caseName(WordClass wordClass) {
    for (const auto& [value, name] : kCaseNames) {
        if (value == wordClass) return name;
    }
    return "other";
}

// The match is exact and case-sensitive: "Noun" gives no value. An unknown name stays distinct
// from "other", which is a class of its own.
std::optional<WordClass> fromWordClassCaseName(std::string_view name) {
    for (const auto& [value, caseName] : kCaseNames) {
        if (caseName == name) return value;
    }
    return std::nullopt;
}

}  // namespace quorvel::platform
