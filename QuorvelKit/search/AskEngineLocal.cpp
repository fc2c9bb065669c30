/*
 * Answers a question on the device by scoring transcript sentences. `answerLocally` reduces the
 * question to weighted focus terms, cues and a vector, then scores each passage's sentences by
 * shared terms, similarity and cue patterns. Where a passage leaves the question open,
 * `followingEvidence` brings in the lines after it, which inherit part of the passage's overlap.
 * Candidates near the best score become claims, less the near duplicates.
 */
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "QuorvelKit/library/Unicode.hpp"
#include "QuorvelKit/search/AskEngine.hpp"
#include "QuorvelKit/search/SpeakerLabel.hpp"
#include "QuorvelKit/search/VectorMath.hpp"
#include "QuorvelKit/text/Rx.hpp"
#include "QuorvelKit/text/TextTools.hpp"

namespace quorvel {

namespace {

using Terms = std::unordered_set<std::string>;

constexpr std::size_t followingCount = 3;
// One factor for each following segment, nearest first: a best overlap of 0.8 in the passage gives
// them floors of 0.6, 0.48 and 0.4.
constexpr double carryFactors[followingCount] = {0.75, 0.6, 0.5};
// Kept below 1, so that a sentence relying on an earlier one ranks under it on words.
constexpr double carryWithinPassage = 0.9;

// Words that say how a question is asked rather than what it is about.
const Terms& cueStems() {
    // Stemmed once, on the first call, for comparison with the question's terms.
    static const Terms stems = [] {
        Terms result;
        for (const char* word : {"decide",  "decided",  "decision",  "decisions", "agree",      "agreed",   "agreement",
                                 "talk",    "talked",   "discuss",   "discussed", "discussion", "mention",  "mentioned",
                                 "meeting", "meetings", "tell",      "told",      "happen",     "happened", "remember",
                                 "recap",   "summary",  "summarize", "come",      "came"}) {
            result.insert(TextTools::stem(word));
        }
        return result;
    }();
    return stems;
}

constexpr const char* priceWords[] = {"price", "pricing", "priced", "cost", "budget", "charge", "fee"};

// Ordinary words such as "may" and "second" match as well, so a match is a hint that shifts a
// score, not proof of a date.
const Rx& datePattern() {
    static const Rx rx(
        R"(\b(?:january|february|march|april|may|june|july|august|september|october|november|december|monday|tuesday|wednesday|thursday|friday|saturday|sunday|tomorrow|today|next week|next month|week|month|quarter|q[1-4]|\d{1,2}(?:st|nd|rd|th)|first|second|third|fourth|fifth|tenth|twentieth|deadline|date)\b)",
        true);
    return rx;
}

// The dollar sign stands outside the `\b` group: between a blank and "$" there is no word
// boundary, so "\b\$" would miss " $50".
const Rx& amountPattern() {
    static const Rx rx(
        R"((?:\$|\b(?:\d+|one|two|three|four|five|six|seven|eight|nine|ten|twenty|thirty|forty|fifty|sixty|seventy|eighty|ninety|hundred|thousand|million|dollars?|euros?|percent|price|cost|budget)\b))",
        true);
    return rx;
}

const Rx& ownerPattern() {
    static const Rx rx(
        R"(\b(?:i'll|i will|i can|can you|will you|owner|assigned|responsible|take care of|handle|cover)\b)", true);
    return rx;
}

const Rx& decisionPattern() {
    static const Rx rx(R"(\b(?:decided|agreed|decision|let's go with|going with|approved|settled|lock)\b)", true);
    return rx;
}

const Rx& topicChangePattern() {
    static const Rx rx(
        R"(\b(?:(?:next|first|last|another|new|final)\s+(?:topic|item|thing|question|point)|let's talk about|moving on to|turning to|on to the|(?:big|main|open|key) question|question (?:today |now )?is)\b)",
        true);
    return rx;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

Terms termSet(std::string_view text) {
    const auto terms = TextTools::terms(text);
    return {terms.begin(), terms.end()};
}

// Cues can combine: "When did we agree on the price?" sets `date` by its start, `decision` by
// "agree" and `amount` by "price". `owner` needs "who" as the first word.
AskEngine::Cues cuesOf(const std::string& question, const std::vector<std::string>& questionWords) {
    const std::string lower = Unicode::lowercased(question);
    AskEngine::Cues cues;
    cues.date = lower.starts_with("when") || contains(lower, "what date") || contains(lower, "what day") ||
                contains(lower, "deadline");
    cues.amount = lower.starts_with("how much") || lower.starts_with("how many") || contains(lower, "how expensive") ||
                  std::any_of(std::begin(priceWords), std::end(priceWords),
                              [&](const char* word) { return contains(lower, word); });
    cues.owner = !questionWords.empty() && questionWords.front() == "who";
    cues.decision = contains(lower, "decide") || contains(lower, "decision") || contains(lower, "agree");
    return cues;
}

// Whether a passage leaves the question open, so the lines after it may settle it.
bool readsAsOpenPoint(const std::string& text, const AskEngine::Cues& cues) {
    // For a "when" question, a passage that names no date counts as open even if it holds no
    // question mark.
    return topicChangePattern().hasMatch(text) || contains(text, "?") || (cues.date && !datePattern().hasMatch(text)) ||
           (cues.amount && !amountPattern().hasMatch(text)) || (cues.owner && !ownerPattern().hasMatch(text)) ||
           (cues.decision && !decisionPattern().hasMatch(text));
}

double jaccard(const Terms& a, const Terms& b) {
    std::size_t common = 0;
    for (const auto& term : a) {
        common += b.contains(term) ? 1 : 0;
    }
    // Shared terms are in both sizes, so they are taken off once. Two empty sets give 0 and so
    // don't count as duplicates.
    const std::size_t all = a.size() + b.size() - common;
    return all == 0 ? 0.0 : static_cast<double>(common) / static_cast<double>(all);
}

// The question, read once per answer.
struct Question {
    Terms focus;
    AskEngine::Cues cues;
    std::vector<float> vector;
    std::unordered_map<std::string, double> idf;
    double focusWeight = 0;  // W: the focus terms' idf summed

    // The share of the question's weight that the sentence covers, from 0 to 1: with weights 1.5
    // and 1.0, a sentence holding just the first term gets 0.6. `idf` must have an entry for each
    // focus term, or `at` throws.
    double overlap(const Terms& sentenceTerms) const {
        if (!(focusWeight > 0)) {
            return 0;
        }
        double shared = 0;
        for (const auto& term : focus) {
            if (sentenceTerms.contains(term)) {
                shared += idf.at(term);
            }
        }
        return shared / focusWeight;
    }
};

}  // namespace

AskAnswer AskEngine::answerLocally(const std::string& questionText, const std::vector<Evidence>& evidence) {
    Question question;
    const std::vector<std::string> questionWords = TextTools::words(questionText);
    const Terms questionTerms = termSet(questionText);
    for (const auto& term : questionTerms) {
        if (!cueStems().contains(term)) {
            question.focus.insert(term);
        }
    }
    // A question made up of cue words alone would have nothing left to match, so it keeps them.
    if (question.focus.empty()) {
        question.focus = questionTerms;
    }
    question.cues = cuesOf(questionText, questionWords);
    const TextEmbedder& embedder = search_.embedder();
    question.vector = embedder.embed(questionText);

    std::vector<Terms> passageTerms;
    for (const Evidence& passage : evidence) {
        passageTerms.push_back(termSet(passage.text));
    }
    const double n = static_cast<double>(evidence.size());
    for (const auto& term : question.focus) {
        const auto df = std::count_if(passageTerms.begin(), passageTerms.end(),
                                      [&](const Terms& terms) { return terms.contains(term); });
        // Rare terms weigh more: with 9 passages, a term found in all of them gets ln(10/10) + 1 =
        // 1, and one found in none gets ln(10/1) + 1, about 3.3. No weight falls below 1, so
        // `focusWeight` is positive whenever there is a focus term.
        const double idf = std::log((n + 1) / (static_cast<double>(df) + 1)) + 1;
        question.idf.emplace(term, idf);
        question.focusWeight += idf;
    }

    std::unordered_set<std::string> seen;
    std::vector<Scored> candidates;
    // `floor` is the overlap inherited from earlier lines, so a reply like "We settled on the
    // ninth" can count without repeating the question's words. `position` is the rank of the hit,
    // from 0.
    const auto score = [&](const std::string& sentence, const Terms& terms, double overlap, const Evidence& passage,
                           std::size_t position, double floor) {
        // A following segment may also be a hit itself, so the segment and sentence together form
        // the key. The first scoring stands, even if it rejects the sentence below; short and
        // filler sentences don't reach `seen`.
        if (TextTools::words(sentence).size() < 4 || TextTools::isFiller(sentence) ||
            !seen.insert(std::to_string(passage.segmentID) + "|" + sentence).second) {
            return;
        }
        const double lexical = question.focusWeight > 0 ? std::max(floor, overlap) : std::max(floor, 0.0);
        const double semantic =
            std::max(0.0, static_cast<double>(VectorMath::cosine(question.vector, embedder.embed(sentence))));
        // With no shared or inherited words, a sentence must be close in meaning to get in.
        if (lexical == 0 && semantic < strongSimilarity) {
            return;
        }
        // For the first hit, lexical 0.8 and semantic 0.5 give 0.1 + 0.44 + 0.175 = 0.715; a date
        // that a "when" question asks for lifts it to 0.865.
        double value = 0.1 / static_cast<double>(position + 1) + (0.55 * lexical + 0.35 * semantic);
        const Cues& cues = question.cues;
        if (cues.date && datePattern().hasMatch(sentence)) value += 0.15;
        if (cues.amount && amountPattern().hasMatch(sentence)) value += 0.15;
        if (cues.owner && ownerPattern().hasMatch(sentence)) value += 0.10;
        if (cues.decision && decisionPattern().hasMatch(sentence)) value += 0.15;
        // A sentence that announces a topic or asks something tends to echo the question's words
        // without answering it.
        if (topicChangePattern().hasMatch(sentence)) value -= 0.30;
        if (sentence.ends_with("?")) value -= 0.15;
        candidates.push_back({sentence, passage, value, terms});
    };

    for (std::size_t i = 0; i < evidence.size(); ++i) {
        const Evidence& passage = evidence[i];
        double carried = 0;  // U: the best overlap so far in this passage
        for (const std::string& sentence : TextTools::sentences(passage.text)) {
            const Terms terms = termSet(sentence);
            const double overlap = question.overlap(terms);
            // The floor comes from earlier sentences, so `carried` is raised after the call.
            // Following an overlap of 0.8, a sentence with 0.1 counts as 0.72. `carried` takes the
            // plain overlap, not the floor, so inherited values don't build on each other.
            score(sentence, terms, overlap, passage, i, carryWithinPassage * carried);
            carried = std::max(carried, overlap);
        }
        // Without a shared focus term in the passage there is nothing to hand on, and the store is
        // not asked.
        if (carried > 0 && readsAsOpenPoint(passage.text, question.cues)) {
            const std::vector<Evidence> following = followingEvidence(passage);
            for (std::size_t k = 0; k < following.size() && k < followingCount; ++k) {
                for (const std::string& sentence : TextTools::sentences(following[k].text)) {
                    const Terms terms = termSet(sentence);
                    // These lines keep the rank of the passage that led to them, and their own
                    // overlap doesn't raise `carried`.
                    score(sentence, terms, question.overlap(terms), following[k], i, carried * carryFactors[k]);
                }
            }
        }
    }

    // Stable, so that equal scores stay in the order of the evidence.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Scored& a, const Scored& b) { return a.score > b.score; });
    // A best score of 0.8 sets the cutoff at 0.6; one of 0.4 would set 0.3, so the default
    // `minimumScore` of 0.34 holds. If even the best is below that, the answer has no claims.
    const double cutoff = std::max(minimumScore, candidates.empty() ? 0.0 : 0.75 * candidates.front().score);
    // Points into `candidates`, which must not change from here on.
    std::vector<const Scored*> kept;
    for (const Scored& candidate : candidates) {
        if (candidate.score >= cutoff) {
            kept.push_back(&candidate);
        }
    }
    // For a question about a decision, sentences that state one push out the others; if none does,
    // all stay.
    if (question.cues.decision) {
        std::vector<const Scored*> decided;
        std::copy_if(kept.begin(), kept.end(), std::back_inserter(decided),
                     [](const Scored* s) { return decisionPattern().hasMatch(s->sentence); });
        if (!decided.empty()) {
            kept = std::move(decided);
        }
    }
    std::vector<AnswerClaim> claims;
    std::vector<const Scored*> chosen;
    for (const Scored* candidate : kept) {
        // A `maxClaims` below 1 sets no limit.
        if (maxClaims >= 1 && claims.size() == static_cast<std::size_t>(maxClaims)) {
            break;
        }
        // Compared with the claims already chosen, so the better-scored wording wins. Two
        // sentences of five terms each are duplicates with four in common (4/6, about 0.67) but
        // not with three (3/7, about 0.43).
        const bool nearDuplicate = std::any_of(
            chosen.begin(), chosen.end(), [&](const Scored* c) { return jaccard(c->terms, candidate->terms) > 0.6; });
        if (nearDuplicate) {
            continue;
        }
        chosen.push_back(candidate);
        claims.push_back(
            {Uuid::random(), candidate->sentence, candidate->evidence.speakerName, {candidate->evidence.citation()}});
    }
    return {Uuid::random(), questionText, std::move(claims), InsightsOrigin::onDevice, std::nullopt, Date::now()};
}

std::vector<Evidence> AskEngine::followingEvidence(const Evidence& passage) {
    try {
        const auto segments = store_.segmentsByID({passage.segmentID});
        const auto own = segments.find(passage.segmentID);
        if (own == segments.end()) {
            return {};
        }
        const std::vector<TranscriptSegment> around = store_.segmentsAround(own->second, 3);
        MeetingStore::SpeakerNames names;
        // A failure to get the names costs the labels, not the passages.
        try {
            names = store_.speakerNames({passage.meetingID});
        } catch (const std::exception&) {
            // Default labels stand in for the stored names.
        }
        std::vector<Evidence> following;
        for (const TranscriptSegment& segment : around) {
            // The segments around include the passage's own and earlier ones, which the index
            // rules out.
            if (segment.index <= own->second.index || following.size() == followingCount) {
                continue;
            }
            // The number shows the distance from the passage: "E2+1" is the segment right after
            // E2. Start and segment are the line's own, so a citation leads to it and not to the
            // passage before.
            following.push_back({passage.id + "+" + std::to_string(segment.index - own->second.index),
                                 passage.meetingID, passage.meetingTitle, passage.meetingDate, segment.start,
                                 segment.id, speakerLabel(names, passage.meetingID, segment.speakerKey), segment.text,
                                 segment.text});
        }
        return following;
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace quorvel
