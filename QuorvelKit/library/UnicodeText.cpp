/*
 * Trims, lower-cases, compares and cuts UTF-8 text by converting it to ICU's UTF-16 string and
 * working on that. Positions found on the way are UTF-16 indexes, so they fit the converted string
 * and not the caller's bytes. Nothing is kept between calls.
 */
#include "QuorvelKit/library/UnicodeText.hpp"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace quorvel::unicode {

namespace {

icu::UnicodeString fromUTF8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUTF8(const icu::UnicodeString& text) {
    std::string result;
    text.toUTF8String(result);
    return result;
}

}  // namespace

std::string trimmed(std::string_view text) {
    const icu::UnicodeString unicode = fromUTF8(text);
    int32_t begin = 0;
    int32_t end = unicode.length();
    while (begin < end && u_isUWhiteSpace(unicode.char32At(begin))) begin = unicode.moveIndex32(begin, 1);
    while (end > begin) {
        // Steps by whole code points, so a surrogate pair is not split.
        const int32_t previous = unicode.moveIndex32(end, -1);
        if (!u_isUWhiteSpace(unicode.char32At(previous))) break;
        end = previous;
    }
    return toUTF8(unicode.tempSubStringBetween(begin, end));
}

std::string lowercased(std::string_view text) { return toUTF8(fromUTF8(text).toLower(icu::Locale::getRoot())); }

bool caseInsensitiveEqual(std::string_view a, std::string_view b) {
    // Folds case but does not normalize: é as one code point differs from e with a combining
    // accent.
    return fromUTF8(a).caseCompare(fromUTF8(b), U_FOLD_CASE_DEFAULT) == 0;
}

std::string prefixOfCharacters(std::string_view text, std::size_t count) {
    const icu::UnicodeString unicode = fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return std::string(text);
    characters->setText(unicode);
    int32_t end = characters->first();
    for (std::size_t i = 0; i < count; ++i) {
        const int32_t next = characters->next();
        // The text has fewer than count characters, so all of it is returned.
        if (next == icu::BreakIterator::DONE) return toUTF8(unicode);
        end = next;
    }
    // For e, a combining acute, a and b with a count of 2, the boundaries passed are 2 and 3, and
    // the first three units are kept.
    return toUTF8(unicode.tempSubStringBetween(0, end));
}

}  // namespace quorvel::unicode
