/*
 * Wraps ICU regular expressions, which work on UTF-16, so that callers pass UTF-8 and get UTF-8
 * byte ranges back. A search converts the text, runs the matcher and translates each group's
 * offsets with a cursor that walks the string. The matches of one search share a single UTF-8 copy
 * of the text and the compiled pattern, so they stay usable after the searched text and the
 * expression are gone.
 */
#include "QuorvelKit/text/Rx.hpp"

#include <limits>
#include <stdexcept>

#include <unicode/regex.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "QuorvelKit/library/Unicode.hpp"

namespace quorvel {
namespace {

// Walks a UTF-16 string forwards, turning its offsets into offsets of the same text as UTF-8.
class OffsetCursor {
public:
    // Keeps a pointer to the text, which must outlive the cursor and its copies.
    explicit OffsetCursor(const icu::UnicodeString& text) : text_(&text) {}

    // Nothing when `offset` falls inside a surrogate pair, which no UTF-8 offset matches.
    std::optional<std::size_t> advance(int32_t offset) {
        // The walk only goes forwards, so an earlier offset starts again from 0. A group captured
        // in a lookbehind, for example, can lie before the match start.
        if (offset < utf16_) *this = OffsetCursor(*text_);
        while (utf16_ < offset) {
            // Steps by whole code points. In "é😀x", offset 3 gives 2 + 4 = 6 bytes, while offset 2
            // is stepped over from 1 to 3 and gives nothing.
            const UChar32 c = text_->char32At(utf16_);
            utf8_ += U8_LENGTH(c);
            utf16_ += U16_LENGTH(c);
        }
        if (utf16_ != offset) return std::nullopt;
        return utf8_;
    }

private:
    const icu::UnicodeString* text_;
    int32_t utf16_ = 0;
    std::size_t utf8_ = 0;
};

}  // namespace

// Dereferencing is sound because the search keeps no match whose group 0 lacks a range.
std::string RxMatch::matchedText() const { return *group(0); }

std::optional<TextRange> RxMatch::groupRange(std::size_t number) const {
    if (number >= groups_.size()) return std::nullopt;
    return groups_[number];
}

std::optional<std::string> RxMatch::group(std::size_t number) const {
    const auto range = groupRange(number);
    if (!range) return std::nullopt;
    return text_->substr(range->begin, range->length());
}

std::optional<TextRange> RxMatch::namedRange(std::string_view name) const {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t number = pattern_->groupNumberFromName(Unicode::toUnicode(name), status);
    // A name the pattern does not define comes back as a failed status and is treated like a group
    // that took no part.
    if (U_FAILURE(status) || number < 0) return std::nullopt;
    return groupRange(static_cast<std::size_t>(number));
}

std::optional<std::string> RxMatch::namedGroup(std::string_view name) const {
    const auto range = namedRange(name);
    if (!range) return std::nullopt;
    return text_->substr(range->begin, range->length());
}

Rx::Rx(std::string_view pattern, bool caseInsensitive) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    std::shared_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
        Unicode::toUnicode(pattern), caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, parseError, status));
    if (U_FAILURE(status) || !compiled) {
        throw std::logic_error("regular expression does not compile: " + std::string(pattern) + " (" +
                               u_errorName(status) + ")");
    }
    expression_ = std::move(compiled);
}

std::vector<RxMatch> Rx::search(std::string_view text, std::size_t limit) const {
    std::vector<RxMatch> found;
    // The matcher refers to this string without copying it, so it is declared first and destroyed
    // last.
    const icu::UnicodeString unicode = Unicode::toUnicode(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(expression_->matcher(unicode, status));
    if (U_FAILURE(status)) return found;

    std::shared_ptr<const std::string> utf8;
    // Match starts only increase, so one cursor carried across the loop walks the text once
    // instead of from 0 for each match.
    OffsetCursor matchStarts(unicode);
    while (found.size() < limit && matcher->find(status) && U_SUCCESS(status)) {
        // Made only once something matches, and from the UTF-16 text rather than the input, so
        // that the ranges fit it even where ill-formed bytes were replaced.
        if (!utf8) utf8 = std::make_shared<const std::string>(Unicode::toUtf8(unicode));
        const int32_t groupCount = matcher->groupCount();
        std::vector<std::optional<TextRange>> groups;
        // ICU's count leaves out group 0, hence the extra place.
        groups.reserve(static_cast<std::size_t>(groupCount) + 1);
        const auto matchStart = matchStarts.advance(matcher->start(status));
        for (int32_t number = 0; number <= groupCount; ++number) {
            const int32_t start = matcher->start(number, status);
            const int32_t end = matcher->end(number, status);
            // ICU reports -1 for a group that took no part; an empty entry keeps the later groups
            // at their own numbers.
            if (U_FAILURE(status) || start < 0 || end < start) {
                groups.emplace_back();
                continue;
            }
            // Groups lie mostly inside the match, so walk from its start rather than from 0.
            OffsetCursor cursor = matchStarts;
            const auto begin = cursor.advance(start);
            const auto finish = cursor.advance(end);
            if (begin && finish && matchStart) {
                groups.push_back(TextRange{*begin, *finish});
            } else {
                groups.emplace_back();
            }
        }
        // Keeps the rule that group 0 has a range. A skipped match does not count towards the
        // limit.
        if (!groups.front()) continue;
        found.push_back(RxMatch(utf8, expression_, std::move(groups)));
    }
    return found;
}

std::optional<RxMatch> Rx::firstMatch(std::string_view text) const {
    auto found = search(text, 1);
    if (found.empty()) return std::nullopt;
    return std::move(found.front());
}

std::vector<RxMatch> Rx::matches(std::string_view text) const {
    return search(text, std::numeric_limits<std::size_t>::max());
}

// Stops at the first hit and skips the offset translation, which makes it cheaper than asking for
// a match.
bool Rx::hasMatch(std::string_view text) const {
    const icu::UnicodeString unicode = Unicode::toUnicode(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(expression_->matcher(unicode, status));
    return U_SUCCESS(status) && matcher->find(status) && U_SUCCESS(status);
}

std::string Rx::replacingMatches(std::string_view text,
                                 const std::function<std::string(const RxMatch&)>& replacement) const {
    const auto found = matches(text);
    // Sanitized so that ill-formed bytes are treated the same whether or not anything matched.
    if (found.empty()) return Unicode::sanitized(text);
    // Ranges are offsets into this copy, not into the argument, whose bytes may differ.
    const std::string& source = found.front().text();
    std::string result;
    result.reserve(source.size());
    // End of the last match handled. Replacing the digits in "a1b2" with "#" appends "a", "#",
    // "b", "#", then an empty rest. This relies on matches being in order and not overlapping;
    // otherwise the subtraction would wrap around.
    std::size_t copied = 0;
    for (const RxMatch& match : found) {
        const TextRange range = match.range();
        result.append(source, copied, range.begin - copied);
        result += replacement(match);
        copied = range.end;
    }
    result.append(source, copied, std::string::npos);
    return result;
}

}  // namespace quorvel
