/*
 * Classifies, case-maps, trims and splits UTF-8 text by ICU's rules. Scans walk the bytes one code
 * point at a time, while case mapping goes through a UTF-16 string and back. Splitting rests on
 * characterBoundaries, from which characters and characterCount derive their answers. Plain ASCII
 * takes shortcuts around ICU that must give the same results as the long path. The one state kept
 * between calls is the break iterator prototype, which is cloned and never given a text itself.
 */
#include "QuorvelKit/library/Unicode.hpp"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include "Platform/language/DottedI.hpp"

namespace quorvel::Unicode {
namespace {

// Character boundaries follow root-locale rules; each call clones this prototype, since a
// break iterator holds per-text state.
std::unique_ptr<icu::BreakIterator> characterIterator() {
    // Built on first use. Initialization of a function-local static is thread-safe, and one that
    // throws is tried again on the next call.
    static const std::unique_ptr<icu::BreakIterator> prototype = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> iterator(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !iterator) throw std::runtime_error("ICU has no character break rules");
        return iterator;
    }();
    return std::unique_ptr<icu::BreakIterator>(prototype->clone());
}

// ASCII text without CR splits into one character per byte (CR LF is the only ASCII cluster).
bool isPlainAscii(std::string_view utf8) {
    // Where char is signed, bytes from 0x80 up are negative, so the comparison needs the cast to
    // catch them. Empty text counts as plain.
    for (char byte : utf8) {
        if (static_cast<unsigned char>(byte) >= 0x80 || byte == '\r') return false;
    }
    return true;
}

// ICU takes lengths and offsets as int32_t, so a longer text is refused instead of having its size
// cut to a wrong or negative number.
int32_t checkedLength(std::string_view utf8) {
    if (utf8.size() > static_cast<std::size_t>(INT32_MAX)) throw std::length_error("text longer than 2 GB");
    return static_cast<int32_t>(utf8.size());
}

// Whether the text holds a character that can turn the order of its neighbours: a right-to-left letter,
// an Arabic digit or a directional control.
bool ordersRightToLeft(const std::string& utf8) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    const int32_t length = checkedLength(utf8);
    for (int32_t i = 0; i < length;) {
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        UChar32 c;
        U8_NEXT_OR_FFFD(bytes, i, length, c);
        switch (u_charDirection(c)) {
            case U_RIGHT_TO_LEFT:
            case U_RIGHT_TO_LEFT_ARABIC:
            case U_ARABIC_NUMBER:
            case U_LEFT_TO_RIGHT_EMBEDDING:
            case U_LEFT_TO_RIGHT_OVERRIDE:
            case U_RIGHT_TO_LEFT_EMBEDDING:
            case U_RIGHT_TO_LEFT_OVERRIDE:
            case U_POP_DIRECTIONAL_FORMAT:
            case U_LEFT_TO_RIGHT_ISOLATE:
            case U_RIGHT_TO_LEFT_ISOLATE:
            case U_FIRST_STRONG_ISOLATE:
            case U_POP_DIRECTIONAL_ISOLATE:
                return true;
            default:
                break;
        }
    }
    return false;
}

}  // namespace

icu::UnicodeString toUnicode(std::string_view utf8) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), checkedLength(utf8)));
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string result;
    text.toUTF8String(result);
    return result;
}

bool isWellFormed(std::string_view utf8) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    const int32_t length = checkedLength(utf8);
    for (int32_t i = 0; i < length;) {
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        UChar32 c;
        // U8_NEXT gives a negative value for an ill-formed sequence; the _OR_FFFD form could not
        // tell one from a U+FFFD that really stands in the text.
        U8_NEXT(bytes, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

std::string sanitized(std::string_view utf8) {
    if (isWellFormed(utf8)) return std::string(utf8);
    return toUtf8(toUnicode(utf8));
}

bool isLetter(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_ALPHABETIC); }

bool isNumber(UChar32 c) { return u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE; }

bool isWhitespace(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

// The mask has one bit for the character's general category. Symbols such as + and $ are in
// category S, so they do not count.
bool isPunctuation(UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_P_MASK) != 0; }

bool isUppercase(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_UPPERCASE); }

bool continuesCharacter(UChar32 c) {
    if (c < 0x300) return false;  // nothing below the combining diacritics extends a character
    switch (u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK)) {
        case U_GCB_EXTEND:
        case U_GCB_ZWJ:
        case U_GCB_SPACING_MARK:
            return true;
        default:
            return false;
    }
}

UChar32 firstCodePoint(std::string_view utf8) {
    if (utf8.empty()) return U_SENTINEL;
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    int32_t i = 0;
    UChar32 c;
    U8_NEXT_OR_FFFD(bytes, i, checkedLength(utf8), c);
    return c;
}

std::string lowercased(std::string_view utf8) {
    if (isPlainAscii(utf8)) {
        std::string result(utf8);
        // For ASCII the mapping is a fixed shift: 'Q' (81) gives 81 - 65 + 97 = 113, which is 'q'.
        for (char& c : result) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return result;
    }
    return toUtf8(toUnicode(utf8).toLower(icu::Locale::getRoot()));
}

std::string uppercased(std::string_view utf8) {
    if (isPlainAscii(utf8)) {
        std::string result(utf8);
        for (char& c : result) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        return result;
    }
    // Full mapping can change the length, as ß becomes SS, so byte offsets into the input do not
    // carry over to the result.
    return toUtf8(toUnicode(utf8).toUpper(icu::Locale::getRoot()));
}

std::string caseFolded(std::string_view utf8) {
    if (isPlainAscii(utf8)) return lowercased(utf8);
    // Lower-casing alone would keep the i's apart: under root rules İ becomes i with a combining
    // dot and ı stays as it is. So DottedI::plain has to run first.
    return lowercased(platform::DottedI::plain(utf8));
}

std::vector<std::string> isolatedForOneLine(std::vector<std::string> pieces) {
    // One such piece is enough for all to be wrapped. U+2068 is itself among the classes looked
    // for, so passing a wrapped result in again wraps it twice.
    if (std::none_of(pieces.begin(), pieces.end(), ordersRightToLeft)) return pieces;
    for (std::string& piece : pieces) piece = "\u2068" + piece + "\u2069";
    return pieces;
}

std::vector<std::size_t> characterBoundaries(std::string_view utf8) {
    // Offset 0 is there from the start, so the list is never empty and its size less one is the
    // number of characters: "aé" gives {0, 1, 3}, two characters.
    std::vector<std::size_t> boundaries{0};
    if (utf8.empty()) return boundaries;
    if (isPlainAscii(utf8)) {
        for (std::size_t i = 1; i <= utf8.size(); ++i) boundaries.push_back(i);
        return boundaries;
    }
    UErrorCode status = U_ZERO_ERROR;
    // The UText reads the UTF-8 in place, so the iterator reports byte offsets, not UTF-16
    // indexes.
    UText* text = utext_openUTF8(nullptr, utf8.data(), checkedLength(utf8), &status);
    auto iterator = characterIterator();
    iterator->setText(text, status);
    if (U_SUCCESS(status)) {
        for (int32_t boundary = iterator->next(); boundary != icu::BreakIterator::DONE; boundary = iterator->next()) {
            boundaries.push_back(static_cast<std::size_t>(boundary));
        }
    }
    // The iterator was set on this text, so it is released before the text is closed.
    iterator.reset();
    utext_close(text);
    // If ICU failed, the list holds only 0 here, and adding the size makes the whole text one
    // character. After a normal run the last boundary is already the size.
    if (boundaries.back() != utf8.size()) boundaries.push_back(utf8.size());
    return boundaries;
}

// The views point into the caller's bytes and are valid only as long as those are.
std::vector<std::string_view> characters(std::string_view utf8) {
    std::vector<std::string_view> result;
    if (isPlainAscii(utf8)) {
        result.reserve(utf8.size());
        for (std::size_t i = 0; i < utf8.size(); ++i) result.push_back(utf8.substr(i, 1));
        return result;
    }
    const auto boundaries = characterBoundaries(utf8);
    result.reserve(boundaries.size() - 1);
    for (std::size_t i = 1; i < boundaries.size(); ++i) {
        result.push_back(utf8.substr(boundaries[i - 1], boundaries[i] - boundaries[i - 1]));
    }
    return result;
}

std::size_t characterCount(std::string_view utf8) {
    if (isPlainAscii(utf8)) return utf8.size();
    return characterBoundaries(utf8).size() - 1;
}

std::string_view trimmed(std::string_view utf8, bool (*drop)(UChar32)) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    const int32_t length = checkedLength(utf8);
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT_OR_FFFD(bytes, next, length, c);
        if (!drop(c)) break;
        begin = next;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        // With begin as the lower limit, the backward step cannot enter what the first loop
        // dropped. Text made only of dropped characters skips this loop and gives an empty view.
        U8_PREV_OR_FFFD(bytes, begin, previous, c);
        if (!drop(c)) break;
        end = previous;
    }
    return utf8.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string_view trimmed(std::string_view utf8) { return trimmed(utf8, isWhitespace); }

}  // namespace quorvel::Unicode
