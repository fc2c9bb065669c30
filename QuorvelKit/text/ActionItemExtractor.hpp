#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "QuorvelKit/library/ActionItemDraft.hpp"
#include "QuorvelKit/library/MeetingTranscript.hpp"
#include "QuorvelKit/text/DueDateParser.hpp"

namespace quorvel {

class RxMatch;

// Finds a meeting's action items: tasks a speaker takes on ("I'll send the deck by Friday"),
// requests to someone ("Sarah, can you update the roadmap?"), list headers ("Next steps: …")
// and shared obligations ("we need to …"), each with its owner and due date where they show.
struct ActionItemExtractor {
    using Names = std::unordered_set<std::string>;

    DueDateParser dueDates;

    // The drafts in transcript order, near-duplicates merged.
    std::vector<ActionItemDraft> extract(const MeetingTranscript& transcript) const;

    // The draft one sentence of `line` yields; `next` is the following line, null for the last.
    std::optional<ActionItemDraft> match(std::string_view sentence, const TranscriptLine& line,
                                         const TranscriptLine* next, const Names& knownNames, Date reference) const;

    // The person names that name tagging finds in the transcript, and the first word of each.
    static Names personNames(const MeetingTranscript& transcript);
    static bool isLikelyName(std::string_view name, const Names& knownNames);
    // The text of `group` of a match in the lower-cased sentence, taken from the sentence as
    // written (`text`) so that it keeps its capitals.
    static std::optional<std::string> textAsWritten(std::string_view text, const RxMatch& match,
                                                    std::string_view group);
    static std::string cleanTask(std::string_view task);
    static bool isPlausibleTask(std::string_view task);
    static std::vector<ActionItemDraft> deduplicate(const std::vector<ActionItemDraft>& drafts);
};

}  // namespace quorvel
