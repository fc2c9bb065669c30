/*
 * Cuts UTF-8 text into words and single marks, and prepares words for look-up and capital tests.
 * The scan decodes one code point at a time with ICU, skips whitespace while remembering line
 * breaks, and grows each token from its first code point. Offsets are in bytes throughout. Invalid
 * input decodes to a negative value, which is turned away before ICU's character property
 * functions are asked about it.
 */
#include "Platform/language/TokenScanner.hpp"

#include "Platform/language/DottedI.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace quorvel::platform {
namespace {

constexpr UChar32 kRightSingleQuote = 0x2019;
constexpr UChar32 kHyphen = 0x2010;

struct CodePoint {
    UChar32 value;  // negative for an invalid byte
    std::size_t begin;
    std::size_t end;
};

// The offset must lie inside the text, because U8_NEXT reads a byte before it checks the length.
// It moves the index past what it read, which gives the end.
CodePoint codePointAt(std::string_view text, std::size_t offset) {
    auto index = static_cast<int32_t>(offset);
    UChar32 value = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), index, static_cast<int32_t>(text.size()), value);
    return {value, offset, static_cast<std::size_t>(index)};
}

bool isWordCharacter(UChar32 c) { return c >= 0 && (u_isalnum(c) || (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0); }

bool isMark(UChar32 c) { return c >= 0 && (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0; }

bool isJoiner(UChar32 c) { return c == '\'' || c == kRightSingleQuote || c == '-' || c == kHyphen; }

bool isLineBreak(UChar32 c) { return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029 || c == 0x0B || c == 0x0C; }

}  // namespace

namespace TokenScanner {

std::vector<ScannedToken> scan(std::string_view text) {
    std::vector<ScannedToken> tokens;
    // Limits U8_NEXT to int32_t offsets; texts beyond 2 GB are not meaningful input here.
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) text = text.substr(0, INT32_MAX);
    bool sawLineBreak = false;
    std::size_t offset = 0;
    while (offset < text.size()) {
        CodePoint c = codePointAt(text, offset);
        if (c.value >= 0 && (u_isUWhiteSpace(c.value) || isLineBreak(c.value))) {
            sawLineBreak = sawLineBreak || isLineBreak(c.value);
            offset = c.end;
            continue;
        }
        // A combining mark can continue a word but not start one, so a stray mark becomes a
        // non-word token. The flag also covers line breaks before the first token.
        ScannedToken token{{c.begin, c.end}, isWordCharacter(c.value) && !isMark(c.value), sawLineBreak};
        sawLineBreak = false;
        offset = c.end;
        if (token.isWord) {
            while (offset < text.size()) {
                CodePoint next = codePointAt(text, offset);
                if (isWordCharacter(next.value)) {
                    offset = next.end;
                    continue;
                }
                // A joiner belongs to the word only when a letter or digit follows: "follow-up" is
                // one word, while the last apostrophe in "dogs'" becomes a token of its own.
                if (isJoiner(next.value) && next.end < text.size()) {
                    CodePoint after = codePointAt(text, next.end);
                    if (isWordCharacter(after.value) && !isMark(after.value)) {
                        offset = after.end;
                        continue;
                    }
                }
                break;
            }
        } else {
            // Combining marks stay with the character they modify.
            while (offset < text.size()) {
                CodePoint next = codePointAt(text, offset);
                if (!isMark(next.value)) break;
                offset = next.end;
            }
        }
        token.range.end = offset;
        tokens.push_back(token);
    }
    return tokens;
}

std::string lookupForm(std::string_view word) {
    bool ascii = true;
    for (char ch : word) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
    std::string result;
    // Pure ASCII needs no ICU conversion, and its apostrophes are already straight.
    if (ascii) {
        result.reserve(word.size());
        for (char ch : word) result.push_back(ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch);
        return result;
    }
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(word.data(), word.size()));
    DottedI::makePlain(unicode);
    // The root locale keeps the result the same on every machine; Turkish rules would turn "I"
    // into a dotless i.
    unicode.toLower(icu::Locale::getRoot());
    unicode.findAndReplace(icu::UnicodeString(kRightSingleQuote), icu::UnicodeString(u'\''));
    unicode.toUTF8String(result);
    return result;
}

bool isCapitalised(std::string_view word) {
    if (word.empty()) return false;
    CodePoint first = codePointAt(word, 0);
    if (first.value < 0 || !(u_isupper(first.value) || u_istitle(first.value))) return false;
    for (std::size_t offset = first.end; offset < word.size();) {
        CodePoint c = codePointAt(word, offset);
        // One lower-case letter anywhere after the first is enough; "B2" has none and falls
        // through to false.
        if (c.value >= 0 && u_islower(c.value)) return true;
        offset = c.end;
    }
    return false;
}

}  // namespace TokenScanner
}  // namespace quorvel::platform
