#pragma once

#include <array>
#include <string>
#include <string_view>

#include <unicode/unistr.h>

namespace quorvel::platform::DottedI {

// Turkish and Azerbaijani pair I with ı and İ with i, every other language I with i, so no case
// mapping makes the four one letter. Texts compared or indexed without regard to case first take
// these replacements, in this order: ı and İ become plain i and I, and an i or I loses a combining dot
// above; lower-casing then makes all four i.
struct Replacement {
    std::string_view from;
    std::string_view to;
};
inline constexpr std::array<Replacement, 4> replacements{{
    {"\u0131", "i"},
    {"\u0130", "I"},
    {"i\u0307", "i"},
    {"I\u0307", "I"},
}};

// The replacements made on the bytes, as SQLite's replace() makes them.
std::string plain(std::string_view utf8);
void makePlain(icu::UnicodeString& text);

}  // namespace quorvel::platform::DottedI
