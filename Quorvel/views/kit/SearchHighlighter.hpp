#pragma once

#include <string>
#include <vector>

#include <QColor>
#include <QString>

namespace quorvel {

// Marks the matched words of a search hit inside its text. Words are found by plain comparison of
// case- and accent-folded text, the dotted and dotless i's as one letter, so nothing of a query is ever
// read as a pattern; each occurrence must begin the text or follow a character that is not a letter.
class SearchHighlighter {
public:
    // A stretch of the original text, in UTF-16 offsets.
    struct Range {
        qsizetype start{};
        qsizetype end{};
        bool operator==(const Range&) const = default;
    };

    // The accepted occurrences of each word, word by word, each word's in text order.
    static std::vector<Range> ranges(const QString& text, const std::vector<std::string>& words);
    // The text as escaped rich text, the union of `ranges` on a `colour` background at 0.35 and semibold.
    static QString richText(const QString& text, const std::vector<Range>& ranges, const QColor& colour);
};

}  // namespace quorvel
