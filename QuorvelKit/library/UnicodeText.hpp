#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Unicode-aware text operations on UTF-8 strings (ICU underneath).
namespace quorvel::unicode {

// The text with Unicode white space and line breaks removed from both ends.
std::string trimmed(std::string_view text);

// Full Unicode lower-casing, independent of the user's locale ("ÉLODIE" gives "élodie").
std::string lowercased(std::string_view text);

// Equal under Unicode case folding ("Straße" equals "STRASSE").
bool caseInsensitiveEqual(std::string_view a, std::string_view b);

// The first `count` user-perceived characters (grapheme clusters) of the text, or all of it.
std::string prefixOfCharacters(std::string_view text, std::size_t count);

}  // namespace quorvel::unicode
