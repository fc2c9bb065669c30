/*
 * Finds query words in a text and renders the hits as rich text. ranges() passes both the text and
 * each word through fold(), searches the folded units and maps each hit back through origin, since
 * folding can change the length. richText() takes those original offsets, so it must be given the
 * same string that ranges() searched.
 */
#include "Quorvel/views/kit/SearchHighlighter.hpp"

#include <string>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include "Platform/language/DottedI.hpp"
#include "QuorvelKit/library/Unicode.hpp"

namespace quorvel {
namespace {

// Text folded for comparison, with the offset in the original text of the character behind each
// folded unit, and whether the unit is the first that character gave (only there can a match begin or end).
struct FoldedText {
    // The three members grow in step, with one entry each per folded UTF-16 unit.
    std::u16string units;
    std::vector<qsizetype> origin;
    std::vector<bool> startsCharacter;
};

// Per code point: canonical decomposition, the dotted and dotless i's made plain, full case folding,
// non-spacing marks dropped.
FoldedText fold(const QString& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* decomposition = icu::Normalizer2::getNFDInstance(status);
    FoldedText folded;
    const auto* units = reinterpret_cast<const char16_t*>(text.utf16());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c;
        U16_NEXT(units, i, length, c);
        icu::UnicodeString parts;
        // getDecomposition() returns false for a code point that has none, which then stands for
        // itself.
        if (U_FAILURE(status) || !decomposition->getDecomposition(c, parts)) parts = icu::UnicodeString(c);
        platform::DottedI::makePlain(parts);
        parts.foldCase(U_FOLD_CASE_DEFAULT);
        bool first = true;
        for (int32_t j = 0; j < parts.length();) {
            const UChar32 part = parts.char32At(j);
            j += U16_LENGTH(part);
            // A dropped mark leaves no unit: "é" written as e plus an accent, then "a", gives the
            // units "ea" with origins 0 and 2.
            if (u_charType(part) == U_NON_SPACING_MARK) continue;
            char16_t buffer[2];
            int32_t size = 0;
            U16_APPEND_UNSAFE(buffer, size, part);
            for (int32_t k = 0; k < size; ++k) {
                folded.units.push_back(buffer[k]);
                folded.origin.push_back(start);
                // "ß" folds to "ss" with the flags true and false, so a search for "s" cannot
                // match half of it.
                folded.startsCharacter.push_back(first);
                first = false;
            }
        }
    }
    return folded;
}

// Whether the character ending at `offset` (its first code point, past any marks) is a letter.
bool letterBefore(const QString& text, qsizetype offset) {
    const auto* units = reinterpret_cast<const char16_t*>(text.utf16());
    auto i = static_cast<int32_t>(offset);
    while (i > 0) {
        UChar32 c;
        U16_PREV(units, 0, i, c);
        // At the text's start the code point there decides, even if it continues a character.
        if (!Unicode::continuesCharacter(c) || i == 0) return Unicode::isLetter(c);
    }
    return false;
}

}  // namespace

std::vector<SearchHighlighter::Range> SearchHighlighter::ranges(const QString& text,
                                                                const std::vector<std::string>& words) {
    std::vector<Range> found;
    if (text.isEmpty()) return found;
    const FoldedText folded = fold(text);
    for (const std::string& word : words) {
        const std::u16string needle = fold(QString::fromStdString(word)).units;
        // A word of marks alone folds to nothing; an empty needle matches everywhere, and the
        // search would never advance.
        if (needle.empty()) continue;
        for (auto at = folded.units.find(needle); at != std::u16string::npos;
             at = folded.units.find(needle, at + needle.size())) {
            const auto end = at + needle.size();
            if (!folded.startsCharacter[at] || (end < folded.units.size() && !folded.startsCharacter[end])) continue;
            const qsizetype start = folded.origin[at];
            // For "art" in "start art", the hit at 2 follows a letter and is refused; the one at 6
            // gives {6, 9}.
            if (start > 0 && letterBefore(text, start)) continue;
            found.push_back({start, end < folded.units.size() ? folded.origin[end] : text.size()});
        }
    }
    return found;
}

QString SearchHighlighter::richText(const QString& text, const std::vector<Range>& ranges, const QColor& colour) {
    // One flag per UTF-16 unit merges overlapping ranges: {0, 3} and {2, 5} become a single span
    // from 0 to 5. A start must not be negative; an end past the text is cut.
    std::vector<bool> marked(static_cast<std::size_t>(text.size()), false);
    for (const Range& range : ranges) {
        for (qsizetype i = range.start; i < range.end && i < text.size(); ++i)
            marked[static_cast<std::size_t>(i)] = true;
    }
    QColor background = colour;
    background.setAlphaF(0.35f);
    const QString open =
        QStringLiteral("<span style=\"background-color:%1;font-weight:600\">").arg(background.name(QColor::HexArgb));

    // Pre-wrap keeps the spaces and line breaks of the plain text.
    QString html = QStringLiteral("<span style=\"white-space:pre-wrap\">");
    for (qsizetype start = 0; start < text.size();) {
        const bool highlighted = marked[static_cast<std::size_t>(start)];
        qsizetype end = start;
        while (end < text.size() && marked[static_cast<std::size_t>(end)] == highlighted) ++end;
        // Escaped only after cutting, because the flags count unescaped units and one "&" grows to
        // five.
        const QString piece = text.mid(start, end - start).toHtmlEscaped();
        html += highlighted ? open + piece + QStringLiteral("</span>") : piece;
        start = end;
    }
    html += QStringLiteral("</span>");
    return html;
}

}  // namespace quorvel
