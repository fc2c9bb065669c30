/*
 * Picks out the sentences that settle something, using fixed phrase lists and no scoring. extract
 * walks the transcript lines in order, splits each into timed sentences, passes these through
 * isDecision and compares the survivors with the decisions already kept. The pattern lists are
 * built on first use and shared by later calls.
 */
#include "QuorvelKit/text/DecisionExtractor.hpp"

#include <string>

#include "QuorvelKit/library/Unicode.hpp"
#include "QuorvelKit/text/Rx.hpp"
#include "QuorvelKit/text/TermOverlap.hpp"
#include "QuorvelKit/text/TextTools.hpp"
#include "QuorvelKit/text/TranscriptParser.hpp"

namespace quorvel {

namespace {

std::vector<Rx> compiled(std::initializer_list<std::string_view> sources) {
    std::vector<Rx> patterns;
    for (const auto source : sources) patterns.emplace_back(source, true);
    return patterns;
}

const std::vector<Rx>& positivePatterns() {
    static const std::vector<Rx> patterns = compiled({
        R"(\b(?:we|we've|we’ve|we have|so we've|i think we've|everyone|the team)\s+(?:all\s+)?(?:decided|agreed|settled on|chose|have chosen|picked|landed on|signed off|approved)\b)",
        R"(\b(?:the\s+)?(?:final\s+)?decision\s+(?:is|was)\b)",
        R"(\bdecided to\b)",
        R"(\b(?:we're|we are)\s+(?:all\s+)?agreed\b)",
        R"(\blet['’]?s\s+(?:go with|lock in|lock|stick with|move forward with|plan on|commit to|keep|ship|launch|move|push|cut|drop|set|use|go ahead with|make it|do)\b)",
        R"(\b(?:we're|we are|we'll|we will)\s+going\s+(?:with|ahead with|forward with)\b)",
        R"(\b(?:we'll|we will)\s+go\s+(?:with|ahead with)\b)",
        R"(\b(?:final|official)\s+(?:answer|call|decision)\b)",
        R"(\b(?:it's|it is|that's|that is)\s+(?:approved|decided|settled|final|locked in)\b)",
        R"(\bgoing forward,?\s+we\b)",
    });
    return patterns;
}

const std::vector<Rx>& negativePatterns() {
    static const std::vector<Rx> patterns = compiled({
        R"(^\s*if\b)",
        R"(\b(?:should we|do we|did we|have we|can we|could we|shall we|are we)\b)",
        R"(\b(?:not|haven't|haven’t|hasn't|didn't|didn’t|never)\s+(?:yet\s+)?(?:decided|agreed|approved)\b)",
        R"(\blet['’]?s\s+(?:see|talk|discuss|start|get started|begin|wrap|take a look|look|continue|move on|keep going|do a quick|do introductions|circle back)\b)",
    });
    return patterns;
}

// Short agreements without content: "Let's do that", "Okay, let's lock it in".
const Rx& vaguePattern() {
    // The verb here may also stand in the positive list, as in "let's lock it in", so that list
    // alone would accept the sentence. The end anchor spares longer ones: "Let's lock it in for
    // Monday" is not vague.
    static const Rx pattern(
        R"(^(?:let['’]?s|we|ok(?:ay)?,?\s+let['’]?s)\s+\w+(?:\s+\w+)?\s+(?:that|it|this)(?:\s+in)?[.!]?$)", true);
    return pattern;
}

bool anyMatches(const std::vector<Rx>& patterns, std::string_view text) {
    for (const auto& pattern : patterns) {
        if (pattern.hasMatch(text)) return true;
    }
    return false;
}

bool isSpaceOrTab(UChar32 c) { return c == ' ' || c == '\t'; }

struct KeptDecision {
    std::string text;
    TermOverlap::TermSet terms;
};

bool isDuplicate(const KeptDecision& candidate, const std::vector<KeptDecision>& kept) {
    for (const auto& earlier : kept) {
        const auto similarity = TermOverlap::jaccard(earlier.terms, candidate.terms);
        // Without a similarity value, only identical texts count as duplicates. The bound is
        // inclusive, so 7 shared terms out of 10 distinct ones are enough to drop the later
        // sentence.
        if (similarity ? *similarity >= 0.7 : earlier.text == candidate.text) return true;
    }
    return false;
}

}  // namespace

bool DecisionExtractor::isDecision(std::string_view sentence) {
    const std::string_view text = Unicode::trimmed(sentence);
    if (text.ends_with('?')) return false;
    if (TextTools::words(text).size() < 5) return false;
    if (vaguePattern().hasMatch(text)) return false;
    // A negative match overrides the positive ones. "We haven't decided to move the launch"
    // contains "decided to", and "Let's move on to the next topic" contains "let's move"; both are
    // turned away here.
    return anyMatches(positivePatterns(), text) && !anyMatches(negativePatterns(), text);
}

std::vector<DecisionDraft> DecisionExtractor::extract(const MeetingTranscript& transcript) {
    std::vector<DecisionDraft> decisions;
    std::vector<KeptDecision> kept;
    for (const auto& line : transcript.lines) {
        for (const auto& [sentence, start] : TranscriptParser::timedSentences(line)) {
            if (!isDecision(sentence)) continue;
            std::string text = TextTools::capitalizedFirst(Unicode::trimmed(sentence, isSpaceOrTab));
            KeptDecision candidate{text, TermOverlap::termSet(text)};
            // The comparison is with kept decisions alone, so the first wording and its start time
            // survive, and a dropped sentence has no effect on later ones.
            if (isDuplicate(candidate, kept)) continue;
            // The candidate holds its own copy of the text, so moving the text out here leaves it
            // intact for later comparisons.
            decisions.push_back(DecisionDraft{std::move(text), start});
            kept.push_back(std::move(candidate));
        }
    }
    return decisions;
}

}  // namespace quorvel
