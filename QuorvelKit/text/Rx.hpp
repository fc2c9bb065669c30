#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/language/TextRange.hpp"

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

namespace quorvel {

using platform::TextRange;

// One match of an `Rx`. Ranges are byte offsets into `text()`, the searched text as UTF-8
// (ill-formed input bytes appear there as U+FFFD; well-formed input is unchanged).
class RxMatch {
public:
    const std::string& text() const { return *text_; }
    TextRange range() const { return *groups_.front(); }
    std::string matchedText() const;
    // Group 0 is the whole match; nothing for a group beyond the pattern's or one that did not
    // take part in the match.
    std::optional<std::string> group(std::size_t number) const;
    std::optional<TextRange> groupRange(std::size_t number) const;
    std::optional<std::string> namedGroup(std::string_view name) const;
    std::optional<TextRange> namedRange(std::string_view name) const;

private:
    friend class Rx;
    RxMatch(std::shared_ptr<const std::string> text, std::shared_ptr<const icu::RegexPattern> pattern,
            std::vector<std::optional<TextRange>> groups)
        : text_(std::move(text)), pattern_(std::move(pattern)), groups_(std::move(groups)) {}

    std::shared_ptr<const std::string> text_;
    std::shared_ptr<const icu::RegexPattern> pattern_;  // resolves group names
    std::vector<std::optional<TextRange>> groups_;
};

// A compiled ICU regular expression. Patterns are fixed literals, so one that does not compile
// is a programming error (std::logic_error). Keep each in a function-local static to compile it
// once; a compiled `Rx` may be used from several threads at once.
class Rx {
public:
    Rx(std::string_view pattern, bool caseInsensitive);

    std::optional<RxMatch> firstMatch(std::string_view text) const;
    // Non-overlapping matches in order of position.
    std::vector<RxMatch> matches(std::string_view text) const;
    bool hasMatch(std::string_view text) const;
    // The text (as in `RxMatch::text()`) with every match replaced by what `replacement` gives.
    std::string replacingMatches(std::string_view text,
                                 const std::function<std::string(const RxMatch&)>& replacement) const;

private:
    std::vector<RxMatch> search(std::string_view text, std::size_t limit) const;

    std::shared_ptr<const icu::RegexPattern> expression_;
};

}  // namespace quorvel
