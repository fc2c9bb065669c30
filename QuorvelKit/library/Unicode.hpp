#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/umachine.h>
#include <unicode/unistr.h>

namespace quorvel::Unicode {

// The bridge between the UTF-8 strings the library passes around and ICU's UTF-16 strings.
// Ill-formed UTF-8 never fails: each bad sequence becomes U+FFFD.
icu::UnicodeString toUnicode(std::string_view utf8);
std::string toUtf8(const icu::UnicodeString& text);
// The text with every ill-formed sequence replaced by U+FFFD; well-formed text comes back as is.
std::string sanitized(std::string_view utf8);
bool isWellFormed(std::string_view utf8);

// Character classes of one code point. A user-perceived character belongs to the class of its
// first code point.
bool isLetter(UChar32 c);       // alphabetic, any script
bool isNumber(UChar32 c);       // any numeric type: digits of every script, fractions, numerals
bool isWhitespace(UChar32 c);   // white space, line breaks included
bool isPunctuation(UChar32 c);  // general category P*
bool isUppercase(UChar32 c);
// Marks that never start a character of their own (combining marks, joiners, spacing marks).
bool continuesCharacter(UChar32 c);
// The first code point of a UTF-8 text (U+FFFD when ill-formed), or U_SENTINEL when empty.
UChar32 firstCodePoint(std::string_view utf8);

// Full case mapping with root-locale rules, so results do not depend on the user's locale.
std::string lowercased(std::string_view utf8);
std::string uppercased(std::string_view utf8);
// The form in which words and names are compared regardless of case: lower case, with the dotted and
// dotless i's as one letter (platform::DottedI), so that "Işık", "IŞIK" and "ışık" compare equal in
// every locale. Not for showing: Turkish words lose their letters' dots.
std::string caseFolded(std::string_view utf8);

// Pieces that one line shows side by side, in their order whatever their directions. When one of them
// holds right-to-left text, or a directional control, each comes back between a first-strong isolate
// (U+2068) and its end (U+2069), so that its direction orders only its own characters; otherwise they
// come back as they are, and a left-to-right line stays plain text.
std::vector<std::string> isolatedForOneLine(std::vector<std::string> pieces);

// User-perceived characters (extended grapheme clusters).
// Boundaries are byte offsets into `utf8`, from 0 to its size.
std::vector<std::size_t> characterBoundaries(std::string_view utf8);
std::vector<std::string_view> characters(std::string_view utf8);
std::size_t characterCount(std::string_view utf8);

// Code points matching `drop` removed from both ends.
std::string_view trimmed(std::string_view utf8, bool (*drop)(UChar32));
// White space and line breaks removed from both ends.
std::string_view trimmed(std::string_view utf8);

}  // namespace quorvel::Unicode
