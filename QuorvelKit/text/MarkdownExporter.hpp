#pragma once

#include <string>
#include <vector>

#include <unicode/uversion.h>

#include "QuorvelKit/library/ActionItem.hpp"
#include "QuorvelKit/library/Date.hpp"
#include "QuorvelKit/library/Decision.hpp"
#include "QuorvelKit/library/Meeting.hpp"
#include "QuorvelKit/library/Speaker.hpp"
#include "QuorvelKit/library/TranscriptSegment.hpp"

U_NAMESPACE_BEGIN
class Locale;
class TimeZone;
U_NAMESPACE_END

// One meeting as a self-contained Markdown note, and the file name suggested for it. Dates are
// written in the user's locale and time zone unless others are given.
namespace quorvel::MarkdownExporter {

// Texts go in as they are: nothing is escaped. Lists are rendered in the order given. A line whose
// pieces (texts, names, dates, clocks) include right-to-left text has each of them in a Unicode isolate,
// so that they keep their order whatever the reader's direction.
std::string markdown(const Meeting& meeting, const std::vector<Speaker>& speakers,
                     const std::vector<TranscriptSegment>& segments, const std::vector<Decision>& decisions,
                     const std::vector<ActionItem>& actionItems, bool includeTranscript, Date exportDate);
std::string markdown(const Meeting& meeting, const std::vector<Speaker>& speakers,
                     const std::vector<TranscriptSegment>& segments, const std::vector<Decision>& decisions,
                     const std::vector<ActionItem>& actionItems, bool includeTranscript, Date exportDate,
                     const icu::Locale& locale, const icu::TimeZone& timeZone);

// "yyyy-MM-dd Title.md", with the characters that file systems or shells object to made "-".
std::string fileName(const Meeting& meeting);
std::string fileName(const Meeting& meeting, const icu::Locale& locale, const icu::TimeZone& timeZone);

}  // namespace quorvel::MarkdownExporter
