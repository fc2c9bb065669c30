/*
 * Splits UTF-8 text into sentences, returned as byte ranges in text order. The rules are prepared
 * once, when the tokenizer is constructed, and each call walks its text with a copy of them, so
 * one shared instance can serve several callers. Where ICU reports a failure or has no rules, the
 * text comes back as a single sentence.
 */
#include "Platform/language/IcuSentenceTokenizer.hpp"

#include <unicode/brkiter.h>
#include <unicode/filteredbrk.h>
#include <unicode/utext.h>

#include <climits>
#include <utility>

namespace quorvel::platform {
namespace {

// Titles that ICU's English list lacks or that speech transcripts often hold before a name.
constexpr const char* kExtraAbbreviations[] = {"Dr.",  "Mr.",   "Mrs.", "Ms.",  "Mx.",    "Prof.", "Rev.",
                                               "Gen.", "Capt.", "Lt.",  "Sgt.", "Col.",   "Gov.",  "Sen.",
                                               "Rep.", "St.",   "Mt.",  "vs.",  "approx."};

// Returns null when ICU reports a failure, and callers have to check for that.
std::unique_ptr<icu::BreakIterator> plainIterator(const icu::Locale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> iterator(icu::BreakIterator::createSentenceInstance(locale, status));
    return U_FAILURE(status) ? nullptr : std::move(iterator);
}

// Falls back in steps: the filtered iterator if it can be built, else the plain sentence rules,
// else null.
std::unique_ptr<icu::BreakIterator> makePrototype() {
    icu::Locale locale("en_US");
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::FilteredBreakIteratorBuilder> builder(
        icu::FilteredBreakIteratorBuilder::createInstance(locale, status));
    if (U_FAILURE(status) || !builder) return plainIterator(locale);
    for (const char* abbreviation : kExtraAbbreviations) {
        // A fresh status for each entry, because ICU calls do nothing when handed a status that
        // already holds an error.
        UErrorCode ignored = U_ZERO_ERROR;  // "already present" is fine
        builder->suppressBreakAfter(icu::UnicodeString::fromUTF8(abbreviation), ignored);
    }
    std::unique_ptr<icu::BreakIterator> plain = plainIterator(locale);
    if (!plain) return nullptr;
    // The builder takes ownership of the plain iterator whatever the outcome.
    std::unique_ptr<icu::BreakIterator> filtered(builder->build(plain.release(), status));
    // The first plain iterator now belongs to the builder, so the fallback has to create another.
    return U_FAILURE(status) || !filtered ? plainIterator(locale) : std::move(filtered);
}

}  // namespace

IcuSentenceTokenizer::IcuSentenceTokenizer() : prototype_(makePrototype()) {}
// Defined here because the header only forward-declares BreakIterator, and deleting it needs the
// complete type.
IcuSentenceTokenizer::~IcuSentenceTokenizer() = default;

// Each range ends where the next begins, so spaces after a sentence belong to it: "Hi. Bye." gives
// {0, 4} and {4, 8}. Empty text gives no ranges.
std::vector<TextRange> IcuSentenceTokenizer::sentenceRanges(std::string_view text) const {
    std::vector<TextRange> ranges;
    if (text.empty()) return ranges;
    // BreakIterator reports positions as int32_t, so no offset may exceed INT32_MAX.
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) text = text.substr(0, INT32_MAX);
    if (!prototype_) {
        ranges.push_back({0, text.size()});
        return ranges;
    }
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status)) return {{0, text.size()}};
    // Walking changes an iterator's text and position; the clone keeps that out of the shared
    // prototype.
    std::unique_ptr<icu::BreakIterator> iterator(prototype_->clone());
    iterator->setText(utext, status);
    if (U_SUCCESS(status)) {
        int32_t begin = iterator->first();
        for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE; end = iterator->next()) {
            if (end > begin) ranges.push_back({static_cast<std::size_t>(begin), static_cast<std::size_t>(end)});
            begin = end;
        }
    } else {
        ranges.push_back({0, text.size()});
    }
    // The iterator works on the UText, so it is destroyed before the UText is closed.
    iterator.reset();
    utext_close(utext);
    return ranges;
}

const SentenceTokenizer& SentenceTokenizer::standard() {
    static const IcuSentenceTokenizer tokenizer;
    return tokenizer;
}

}  // namespace quorvel::platform
