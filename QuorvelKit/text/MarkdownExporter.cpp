/*
 * Builds a Markdown note as a list of lines that are joined with line feeds at the very end, so an
 * empty entry becomes a blank line. Lines made of several texts are cut into pieces, and the marks
 * stay outside the part that gets direction isolates. Dates pass through one pair of ICU
 * formatters created per export. The suggested file name is worked out separately and shares only
 * the date formatting.
 */
#include "QuorvelKit/text/MarkdownExporter.hpp"

#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include "QuorvelKit/library/Unicode.hpp"
#include "QuorvelKit/text/TimeFormat.hpp"

namespace quorvel::MarkdownExporter {
namespace {

constexpr double millisecondsPerSecond = 1000;

// ICU counts dates in milliseconds, so 1.5 seconds goes in as 1500. The zone has to be set before
// formatting, as the formatter would otherwise use the default one. A null formatter, which ICU's
// factories return on failure, gives empty text.
std::string formatted(icu::DateFormat* formatter, const icu::TimeZone& timeZone, Date date) {
    if (formatter == nullptr) return {};
    formatter->setTimeZone(timeZone);
    icu::UnicodeString text;
    formatter->format(date.secondsSince1970() * millisecondsPerSecond, text);
    return Unicode::toUtf8(text);
}

// Keeps only a reference to the time zone, which must therefore outlive this object. The const
// methods still change the ICU formatters by setting their zone, so one instance must not be
// shared between threads.
class Formatters {
public:
    Formatters(const icu::Locale& locale, const icu::TimeZone& timeZone)
        : long_(icu::DateFormat::createDateTimeInstance(icu::DateFormat::kLong, icu::DateFormat::kShort, locale)),
          medium_(icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, locale)),
          timeZone_(timeZone) {}

    std::string longDate(Date date) const { return formatted(long_.get(), timeZone_, date); }
    std::string mediumDate(Date date) const { return formatted(medium_.get(), timeZone_, date); }

private:
    std::unique_ptr<icu::DateFormat> long_;
    std::unique_ptr<icu::DateFormat> medium_;
    const icu::TimeZone& timeZone_;
};

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) text += separator;
        text += parts[i];
    }
    return text;
}

// One piece of a line, between the marks and separators written around it.
struct Piece {
    std::string before;
    std::string text;
    std::string after;
};

// The pieces in their order whatever their directions (Unicode::isolatedForOneLine); the isolates go
// inside the marks, where they leave Markdown's emphasis as it is.
std::string inOrder(const std::vector<Piece>& pieces) {
    std::vector<std::string> texts;
    for (const Piece& piece : pieces) texts.push_back(piece.text);
    // All texts are isolated in one call because the decision concerns the whole line. The loop
    // below relies on getting back one text per piece, in the same order.
    texts = Unicode::isolatedForOneLine(std::move(texts));
    std::string line;
    for (std::size_t i = 0; i < pieces.size(); ++i) line += pieces[i].before + texts[i] + pieces[i].after;
    return line;
}

// The texts with `separator` between them, in their order.
std::string listed(const std::vector<std::string>& texts, const std::string& separator) {
    std::vector<Piece> pieces;
    // The separator is stored as the mark before each piece but the first, so "A" and "B" with ",
    // " give "A, B" and the separator stays outside the isolates.
    for (const std::string& text : texts) pieces.push_back({pieces.empty() ? "" : separator, text, ""});
    return inOrder(pieces);
}

// A line feed inside the title would end the "# " heading early and push the rest into the body.
std::string withoutLineFeeds(std::string text) {
    for (char& c : text) {
        if (c == '\n') c = ' ';
    }
    return text;
}

std::string timed(const std::string& text, double seconds) {
    return inOrder({{"- ", text, ""}, {" _(", TimeFormat::clock(seconds), ")_"}});
}

// Owner and due part are optional, while the dash and the clock are fixed. A done item "Send
// notes" with owner "Ana" and phrase "Friday" starts "- [x] Send notes — **Ana**, due Friday, _(",
// followed by the clock.
std::string actionItemLine(const ActionItem& item, const Formatters& dates) {
    std::vector<Piece> pieces{{std::string("- [") + (item.isDone ? "x" : " ") + "] ", item.text, " — "}};
    if (item.owner) pieces.push_back({"**", *item.owner, "**, "});
    // A resolved date wins over the phrase; the phrase is written only when there is no date.
    if (item.dueDate) {
        pieces.push_back({"due ", dates.mediumDate(*item.dueDate), ", "});
    } else if (item.duePhrase) {
        pieces.push_back({"due ", *item.duePhrase, ", "});
    }
    pieces.push_back({"_(", TimeFormat::clock(item.timestamp), ")_"});
    return inOrder(pieces);
}

template <typename Timed>
void addTimedList(std::vector<std::string>& lines, const std::vector<Timed>& items) {
    for (const auto& item : items) lines.push_back(timed(item.text, item.timestamp));
}

std::unique_ptr<icu::TimeZone> userTimeZone() { return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createDefault()); }

}  // namespace

std::string markdown(const Meeting& meeting, const std::vector<Speaker>& speakers,
                     const std::vector<TranscriptSegment>& segments, const std::vector<Decision>& decisions,
                     const std::vector<ActionItem>& actionItems, bool includeTranscript, Date exportDate,
                     const icu::Locale& locale, const icu::TimeZone& timeZone) {
    const Formatters dates(locale, timeZone);
    std::unordered_map<std::string, std::string> names;
    std::vector<std::string> speakerNames;
    for (const auto& speaker : speakers) {
        // With a repeated key the first name is kept for the transcript, yet both names appear in
        // the list of speakers.
        names.try_emplace(speaker.key, speaker.name);
        speakerNames.push_back(speaker.name);
    }

    std::vector<std::string> lines{"# " + withoutLineFeeds(meeting.title), ""};

    std::vector<std::string> dateParts{dates.longDate(meeting.date)};
    // A duration of zero is left out rather than printed.
    if (meeting.duration > 0) dateParts.push_back(TimeFormat::duration(meeting.duration));
    if (!speakerNames.empty()) dateParts.push_back(listed(speakerNames, ", "));
    // The speaker list, already joined, goes in as a single piece, so the separator " · " only
    // stands between date, duration and the whole group of names.
    lines.push_back("_" + listed(dateParts, " · ") + "_");
    lines.emplace_back();

    if (meeting.summary && !meeting.summary->empty()) {
        lines.insert(lines.end(), {"## Summary", "", *meeting.summary, ""});
    }
    if (!meeting.keyPoints.empty()) {
        lines.insert(lines.end(), {"## Key points", ""});
        addTimedList(lines, meeting.keyPoints);
        lines.emplace_back();
    }
    if (!meeting.topics.empty()) {
        lines.push_back("**Topics:** " + listed(meeting.topics, ", "));
        lines.emplace_back();
    }

    // Decisions and action items keep their headings even when empty and say so in a line, unlike
    // the sections above, which disappear.
    lines.insert(lines.end(), {"## Decisions", ""});
    if (decisions.empty()) lines.emplace_back("_No decisions were recorded._");
    addTimedList(lines, decisions);
    lines.emplace_back();

    lines.insert(lines.end(), {"## Action items", ""});
    if (actionItems.empty()) lines.emplace_back("_No action items were recorded._");
    for (const auto& item : actionItems) lines.push_back(actionItemLine(item, dates));
    lines.emplace_back();

    if (includeTranscript && !segments.empty()) {
        lines.insert(lines.end(), {"## Transcript", ""});
        for (const auto& segment : segments) {
            const auto name = names.find(segment.speakerKey);
            // A segment may name a key that has no speaker in the list; it then gets the default
            // name for that key.
            const std::string speaker = name != names.end() ? name->second : Speaker::defaultName(segment.speakerKey);
            lines.push_back(
                inOrder({{"**", speaker, "** ["}, {"", TimeFormat::clock(segment.start), "]: "}, {"", segment.text, ""}}));
            // The blank line makes each segment its own paragraph; Markdown would otherwise run
            // consecutive lines together.
            lines.emplace_back();
        }
    }

    lines.emplace_back("---");
    lines.push_back(
        inOrder({{"_Exported from Quorvel on ", dates.longDate(exportDate), ". Transcribed on this computer._"}}));
    // The empty last entry makes the joined text end with a line feed.
    lines.emplace_back();
    return joined(lines, "\n");
}

std::string markdown(const Meeting& meeting, const std::vector<Speaker>& speakers,
                     const std::vector<TranscriptSegment>& segments, const std::vector<Decision>& decisions,
                     const std::vector<ActionItem>& actionItems, bool includeTranscript, Date exportDate) {
    // The temporary time zone lives until this whole expression ends, so the reference stays valid
    // throughout the export.
    return markdown(meeting, speakers, segments, decisions, actionItems, includeTranscript, exportDate,
                    icu::Locale::getDefault(), *userTimeZone());
}

std::string fileName(const Meeting& meeting, const icu::Locale& locale, const icu::TimeZone& timeZone) {
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat formatter(icu::UnicodeString("yyyy-MM-dd"), locale, status);
    std::string day;
    if (U_SUCCESS(status)) day = formatted(&formatter, timeZone, meeting.date);

    std::string title = meeting.title;
    // Replaces byte by byte, which leaves multi-byte UTF-8 characters whole because the characters
    // searched for are all ASCII. "Q1/Q2: plan" becomes "Q1-Q2- plan".
    for (char& c : title) {
        if (std::string_view(R"(/\:?%*|"<>)").find(c) != std::string_view::npos) c = '-';
    }
    return day + " " + title + ".md";
}

std::string fileName(const Meeting& meeting) { return fileName(meeting, icu::Locale::getDefault(), *userTimeZone()); }

}  // namespace quorvel::MarkdownExporter
