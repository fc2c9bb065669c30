/*
 * Turns a transcript into a short paragraph, a list of key points and a list of topics. Sentences
 * that pass a filter become unit term vectors, their similarities form a graph, and repeated
 * passes over that graph give each sentence a score, which cue phrases then raise or lower. The
 * best sentences are picked greedily, skipping near repeats, and put back into time order. A
 * candidate's index ties the vectors, graph rows, scores and ranked entries together, so the
 * candidate list must keep its order from ranking through selection.
 */
#include "QuorvelKit/text/ExtractiveSummarizer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <utility>

#include "QuorvelKit/text/Rx.hpp"
#include "QuorvelKit/text/TermOverlap.hpp"
#include "QuorvelKit/text/TextTools.hpp"
#include "QuorvelKit/text/TimeFormat.hpp"
#include "QuorvelKit/text/TranscriptParser.hpp"

namespace quorvel {
namespace {

// With N candidates the count is √N rounded: 20 give 4, while 4 candidates are raised to 3 and 100
// are cut to 7.
constexpr std::size_t fewestKeyPoints = 3;
constexpr std::size_t mostKeyPoints = 7;
// The share of a score that travels along the edges; the remaining 0.15 is split evenly among all
// candidates.
constexpr double damping = 0.85;
// A fixed number of passes with no convergence test, so the work per edge is bounded.
constexpr int iterations = 40;
// Compared with a strict greater-than, so a similarity of exactly 0.5 is still accepted.
constexpr double overlapLimit = 0.5;
constexpr std::size_t topicLimit = 5;
constexpr std::size_t topicsInOpening = 3;
constexpr std::size_t longSentenceWords = 40;
constexpr std::size_t highlightCount = 2;

// Each cue expression is a function-local static: built on first use, with thread-safe
// initialization, and then reused for every sentence.
const Rx& decisionCue() {
    static const Rx rx(
        R"(\b(?:decided|agreed|decision|let['’]?s go with|we'll go with|we will go with|going with|approved|settled)\b)",
        true);
    return rx;
}

const Rx& actionCue() {
    static const Rx rx(
        R"(\b(?:i'll|i will|can you|could you|need to|by (?:monday|tuesday|wednesday|thursday|friday|tomorrow|next week|end of))\b)",
        true);
    return rx;
}

// The word boundaries make digits count only when they stand alone: "21" matches, "21st" does not.
const Rx& numberCue() {
    static const Rx rx(
        R"(\b(?:\d+|one|two|three|four|five|six|seven|eight|nine|ten|twenty|thirty|forty|fifty|hundred|thousand|million|percent|dollars?)\b)",
        true);
    return rx;
}

// One phrase anywhere in the sentence is enough, so a greeting followed by real content is marked
// down as well.
const Rx& smallTalk() {
    static const Rx rx(
        R"(\b(?:thanks for joining|thank you for joining|let['’]?s get started|can you hear me|can everyone see|you're on mute|you’re on mute|good morning|good afternoon|how are you|talk soon|see you|have a good one|thanks,? everyone|thank you,? everyone)\b)",
        true);
    return rx;
}

using TermOverlap::TermSet;

TermSet termSet(const std::vector<std::string>& terms) { return TermSet(terms.begin(), terms.end()); }

// Keeps sentences of at least five words and two terms that are not filler, in transcript order.
// That order later decides ties between equal scores.
std::vector<ExtractiveSummarizer::Candidate> candidates(const MeetingTranscript& transcript) {
    std::vector<ExtractiveSummarizer::Candidate> result;
    for (const auto& line : transcript.lines) {
        for (auto& sentence : TranscriptParser::timedSentences(line)) {
            if (TextTools::words(sentence.text).size() < 5) continue;
            // Terms and the filler test need the sentence text, so both must run before it is
            // moved into the result.
            auto terms = TextTools::terms(sentence.text);
            if (terms.size() < 2 || TextTools::isFiller(sentence.text)) continue;
            // Read before the push, the size is the index the new candidate is about to take.
            const std::size_t position = result.size();
            result.push_back({std::move(sentence.text), sentence.start, line.speakerName, std::move(terms), position});
        }
    }
    return result;
}

// round(√N), held between the key-point bounds.
std::size_t keyPointCount(std::size_t candidateCount) {
    const auto rounded = static_cast<std::size_t>(std::round(std::sqrt(static_cast<double>(candidateCount))));
    // No candidates still gives the lower bound of 3, which does no harm because selection stops
    // when the ranked list runs out.
    return std::clamp(rounded, fewestKeyPoints, mostKeyPoints);
}

// Stable, so candidates with equal start times keep the order they came in.
void sortByStart(std::vector<ExtractiveSummarizer::Candidate>& selected) {
    std::stable_sort(selected.begin(), selected.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
}

// Builds the sentence from optional clauses: speakers Ana and Ben with topics budget and hiring
// give "… meeting with Ana and Ben covering budget and hiring." Two to four speakers are named,
// five or more are only counted, and an empty list drops its clause.
std::string openingSentence(const MeetingTranscript& transcript, const std::vector<std::string>& topics) {
    // A NaN, infinite, zero or negative duration is never formatted; the sentence then starts with
    // plain "Meeting".
    std::string opening = std::isfinite(transcript.duration) && transcript.duration > 0
                              ? TimeFormat::lengthPhrase(transcript.duration) + " meeting"
                              : "Meeting";
    const auto speakers = transcript.speakerNames();
    if (speakers.size() == 1) {
        opening += " with " + speakers.front();
    } else if (speakers.size() >= 2 && speakers.size() <= 4) {
        opening += " with " + ExtractiveSummarizer::naturalList(speakers);
    } else if (speakers.size() >= 5) {
        opening += " with " + std::to_string(speakers.size()) + " speakers";
    }
    if (!topics.empty()) {
        const std::vector<std::string> named(topics.begin(), topics.begin() + std::min(topics.size(), topicsInOpening));
        opening += " covering " + ExtractiveSummarizer::naturalList(named);
    }
    return TextTools::capitalizedFirst(opening) + ".";
}

// Looks at the last byte only, so text ending in a closing quote also gets a full stop. Empty text
// stays empty.
std::string asSentence(const std::string& text) {
    if (text.empty()) return text;
    const char last = text.back();
    return last == '.' || last == '!' || last == '?' ? text : text + ".";
}

// Zero gives an empty string, which the caller takes as nothing to mention. The plural only adds
// an "s", so the noun must form its plural that way.
std::string countPart(std::size_t count, std::string_view noun) {
    if (count == 0) return {};
    if (count == 1) return "1 " + std::string(noun);
    return std::to_string(count) + " " + std::string(noun) + "s";
}

// Two decisions and one action item give "2 decisions and 1 action item captured."; when both are
// zero the result is empty and the summary leaves the sentence out.
std::string countSentence(std::size_t decisions, std::size_t actionItems) {
    std::vector<std::string> parts;
    // The loop variable is a copy because elements of a braced list are const and could not be
    // moved from.
    for (auto part : {countPart(decisions, "decision"), countPart(actionItems, "action item")}) {
        if (!part.empty()) parts.push_back(std::move(part));
    }
    if (parts.empty()) return {};
    std::string joined = parts.front();
    if (parts.size() == 2) joined += " and " + parts.back();
    return TextTools::capitalizedFirst(joined) + " captured.";
}

using SparseVector = std::vector<std::pair<std::uint32_t, double>>;

// The similarity graph, each pair of candidates that share a term once: row i holds the
// candidates j > i in index order, with sim × damping, the first factor of the edge's weight.
struct SimilarityGraph {
    std::vector<std::vector<std::uint32_t>> targets;
    // Parallel to targets: entry e of a row belongs to the edge leading to target e of the same
    // row.
    std::vector<std::vector<double>> dampedSimilarities;
    // A row's sum counts its neighbours on both sides, including lower-numbered ones that its
    // target list does not hold. A row with an edge therefore has a positive sum, which makes the
    // divisions in textRank valid.
    std::vector<double> rowSums;  // of the undamped similarities, in index order
};

// Cosine similarities of the unit vectors, zero entries left out. Shared terms are found through
// an inverted index, so the cost follows the pairs that share a term.
SimilarityGraph similarityGraph(const std::vector<SparseVector>& vectors, std::size_t termCount) {
    const std::size_t n = vectors.size();
    // Indexed directly by term number, so every number in the vectors must be below termCount.
    std::vector<SparseVector> postings(termCount);
    for (std::size_t i = 0; i < n; ++i) {
        for (const auto& [term, weight] : vectors[i])
            postings[term].emplace_back(static_cast<std::uint32_t>(i), weight);
    }
    SimilarityGraph graph{std::vector<std::vector<std::uint32_t>>(n), std::vector<std::vector<double>>(n),
                          std::vector<double>(n, 0)};
    // Scratch space shared by all rows; it must be all zero again before the next row starts.
    std::vector<double> accumulated(n, 0);
    std::vector<std::uint32_t> touched;
    for (std::size_t i = 0; i < n; ++i) {
        for (const auto& [term, weight] : vectors[i]) {
            const auto& list = postings[term];
            // Postings are in candidate order: skip to the candidates after i.
            auto it = std::upper_bound(list.begin(), list.end(), static_cast<std::uint32_t>(i),
                                       [](std::uint32_t index, const auto& entry) { return index < entry.first; });
            for (; it != list.end(); ++it) {
                // Zero means "not met yet for this row". That works because term weights are
                // positive, so a candidate is listed once however many terms it shares.
                if (accumulated[it->first] == 0) touched.push_back(it->first);
                accumulated[it->first] += weight * it->second;
            }
        }
        // Candidates were met in term order; sorting restores the index order that the edges and
        // row sums rely on.
        std::sort(touched.begin(), touched.end());
        for (const std::uint32_t j : touched) {
            const double similarity = accumulated[j];
            // Clearing only the touched entries avoids wiping the whole array for each row.
            accumulated[j] = 0;
            if (similarity <= 0) continue;
            graph.targets[i].push_back(j);
            // A similarity of 0.3 is stored as 0.255, while both row sums below grow by the
            // undamped 0.3.
            graph.dampedSimilarities[i].push_back(similarity * damping);
            // Rows are summed in index order: row j receives i < j here in rising i before its
            // own entries j' > j arrive when i reaches j.
            graph.rowSums[i] += similarity;
            graph.rowSums[j] += similarity;
        }
        touched.clear();
    }
    return graph;
}

// Each pass hands a candidate's score to its neighbours in proportion to similarity. With three
// candidates where only A and B are linked, A and B stay at 1/3 and C drops to the base of 0.05.
// The graph must not be empty, since n is a divisor; rank returns early in that case.
std::vector<double> textRank(const SimilarityGraph& graph) {
    const std::size_t n = graph.targets.size();
    const double base = (1 - damping) / static_cast<double>(n);
    std::vector<double> scores(n, 1 / static_cast<double>(n));
    std::vector<double> next(n);
    for (int pass = 0; pass < iterations; ++pass) {
        std::fill(next.begin(), next.end(), base);
        // Walking the edges by their lower end in rising order adds every candidate's incoming
        // weights in rising source order, as a full matrix walk would.
        for (std::size_t i = 0; i < n; ++i) {
            const auto& targets = graph.targets[i];
            const auto& damped = graph.dampedSimilarities[i];
            for (std::size_t e = 0; e < targets.size(); ++e) {
                const std::uint32_t j = targets[e];
                // One stored edge serves both directions, each divided by the sender's own row
                // sum. Reading from scores and writing to next keeps the pass from mixing old and
                // new values.
                next[j] += (damped[e] / graph.rowSums[i]) * scores[i];
                next[i] += (damped[e] / graph.rowSums[j]) * scores[j];
            }
        }
        // After the swap the newest values are in scores, and next is refilled at the start of the
        // following pass.
        scores.swap(next);
    }
    return scores;
}

}  // namespace

ExtractiveSummarizer::Summary ExtractiveSummarizer::summarize(const MeetingTranscript& transcript,
                                                              const std::vector<DecisionDraft>& decisions,
                                                              const std::vector<ActionItemDraft>& actionItems) const {
    if (transcript.hasNoSpeech()) return {"No speech was detected in this recording.", {}, {}};

    // Topics come first because both the ranking bonus and the opening sentence use them.
    auto topicPhrases = topics(transcript, topicLimit);
    const auto all = candidates(transcript);
    const auto ranked = rank(all, topicPhrases);
    auto selected = select(ranked, all, keyPointCount(all.size()));

    // Must be taken before selected is sorted by time: while it is still best first, its front
    // holds the strongest sentences rather than the earliest. They remain among the key points
    // too.
    std::vector<Candidate> highlights(selected.begin(), selected.begin() + std::min(selected.size(), highlightCount));
    sortByStart(highlights);
    sortByStart(selected);

    std::vector<KeyPoint> keyPoints;
    keyPoints.reserve(selected.size());
    for (const auto& candidate : selected) keyPoints.push_back({candidate.text, candidate.start});

    std::vector<std::string> sentences{openingSentence(transcript, topicPhrases)};
    for (const auto& highlight : highlights) sentences.push_back(asSentence(highlight.text));
    // The drafts supply only their counts; their content does not affect the ranking.
    if (auto counts = countSentence(decisions.size(), actionItems.size()); !counts.empty()) {
        sentences.push_back(std::move(counts));
    }
    std::string summary;
    for (const auto& sentence : sentences) {
        if (!summary.empty()) summary += ' ';
        summary += sentence;
    }
    return {std::move(summary), std::move(keyPoints), std::move(topicPhrases)};
}

// The topics affect only the adjustment after the graph scores, not the graph itself.
std::vector<ExtractiveSummarizer::Ranked> ExtractiveSummarizer::rank(const std::vector<Candidate>& candidates,
                                                                     const std::vector<std::string>& topics) {
    if (candidates.empty()) return {};

    DocumentFrequencies documentFrequencies;
    for (const auto& candidate : candidates) {
        // Going through a set counts a term once per candidate, so a document frequency never
        // exceeds the number of candidates.
        for (const auto& term : termSet(candidate.terms)) ++documentFrequencies[term];
    }

    // Terms as dense numbers, so the graph is built over sorted sparse vectors.
    std::unordered_map<std::string, std::uint32_t> termIDs;
    std::vector<SparseVector> vectors;
    vectors.reserve(candidates.size());
    for (const auto& candidate : candidates) {
        SparseVector sparse;
        for (const auto& [term, weight] : vector(candidate, candidates.size(), documentFrequencies)) {
            // The size is read before the insertion, so new terms get 0, 1, 2 and so on, while a
            // known term keeps its number.
            const auto id = termIDs.try_emplace(term, static_cast<std::uint32_t>(termIDs.size())).first->second;
            sparse.emplace_back(id, weight);
        }
        std::sort(sparse.begin(), sparse.end());
        vectors.push_back(std::move(sparse));
    }
    const auto scores = textRank(similarityGraph(vectors, termIDs.size()));

    // Topics are split into terms, so a sentence with just one word of a two-word topic can still
    // earn the bonus.
    TermSet topicTerms;
    for (const auto& topic : topics) {
        for (auto& term : TextTools::terms(topic)) topicTerms.insert(std::move(term));
    }
    std::vector<Ranked> ranked;
    ranked.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i)
        ranked.push_back(adjustedScore(i, candidates[i], scores, topicTerms));
    // Stable, so equal scores leave the earlier sentence of the transcript first.
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) { return a.score > b.score; });
    return ranked;
}

// Weights each term by its count times ln((n+1)/(df+1))+1, then scales the vector to length 1 so
// that a dot product is a cosine. With 9 candidates, a term found in 4 of them has the factor
// ln(10/5)+1, about 1.69. As df is at most n when called from rank, the factor is at least 1 and
// weights stay positive.
ExtractiveSummarizer::TermVector ExtractiveSummarizer::vector(const Candidate& candidate, std::size_t candidateCount,
                                                              const DocumentFrequencies& documentFrequencies) {
    TermVector weights;
    for (const auto& term : candidate.terms) weights[term] += 1.0;
    const double n = static_cast<double>(candidateCount);
    double squares = 0;
    for (auto& [term, weight] : weights) {
        const auto found = documentFrequencies.find(term);
        const double df = found == documentFrequencies.end() ? 0.0 : static_cast<double>(found->second);
        weight *= std::log((n + 1) / (df + 1)) + 1;
        squares += weight * weight;
    }
    // A candidate without terms has norm 0 and keeps its empty vector instead of dividing by zero.
    if (const double norm = std::sqrt(squares); norm > 0) {
        for (auto& entry : weights) entry.second /= norm;
    }
    return weights;
}

ExtractiveSummarizer::Ranked ExtractiveSummarizer::adjustedScore(std::size_t index, const Candidate& candidate,
                                                                 const std::vector<double>& scores,
                                                                 const std::unordered_set<std::string>& topicTerms) {
    double score = scores[index];
    const std::string& text = candidate.text;
    if (decisionCue().hasMatch(text)) score *= 1.35;
    if (actionCue().hasMatch(text)) score *= 1.15;
    if (numberCue().hasMatch(text)) score *= 1.08;
    // Applied once, however many terms match a topic.
    if (std::any_of(candidate.terms.begin(), candidate.terms.end(),
                    [&](const std::string& term) { return topicTerms.count(term) != 0; })) {
        score *= 1.1;
    }
    if (!text.empty() && text.back() == '?') score *= 0.6;
    if (smallTalk().hasMatch(text)) score *= 0.25;
    if (TextTools::words(text).size() > longSentenceWords) score *= 0.7;
    return {index, score};
}

// Walks the ranking greedily, so of two similar sentences the better one stays. Fewer than limit
// may come back when the rest overlap too much.
std::vector<ExtractiveSummarizer::Candidate> ExtractiveSummarizer::select(const std::vector<Ranked>& ranked,
                                                                          const std::vector<Candidate>& candidates,
                                                                          std::size_t limit) {
    std::vector<Candidate> selected;
    std::vector<TermSet> selectedTerms;
    for (const auto& entry : ranked) {
        if (selected.size() >= limit) break;
        const auto& candidate = candidates[entry.index];
        TermSet terms = termSet(candidate.terms);
        const bool overlaps = std::any_of(selectedTerms.begin(), selectedTerms.end(), [&](const TermSet& previous) {
            // Two sets of four terms sharing three score 3/5 and clash; sharing two they score 2/6
            // and both stay. A missing similarity counts as no overlap.
            const auto similarity = TermOverlap::jaccard(previous, terms);
            return similarity && *similarity > overlapLimit;
        });
        if (overlaps) continue;
        selected.push_back(candidate);
        selectedTerms.push_back(std::move(terms));
    }
    return selected;
}

std::string ExtractiveSummarizer::naturalList(const std::vector<std::string>& items) {
    if (items.empty()) return {};
    if (items.size() == 1) return items.front();
    std::string joined;
    // Joins all but the last item with commas; the last one follows "and" with no comma before it.
    for (std::size_t i = 0; i + 1 < items.size(); ++i) joined += (i == 0 ? "" : ", ") + items[i];
    return joined + " and " + items.back();
}

// Matched against lower-cased words before stemming, so entries must be lower case and each form,
// such as "time" and "times", needs its own entry. These words may still be part of a two-word
// topic.
const std::vector<std::string_view>& ExtractiveSummarizer::genericNouns() {
    static const std::vector<std::string_view> words{
        "time",      "times", "people", "way",    "thing",    "things", "lot",      "bit",    "side",    "question",
        "questions", "topic", "today",  "week",   "day",      "days",   "everyone", "anyone", "update",  "point",
        "part",      "kind",  "sort",   "stuff",  "idea",     "minute", "minutes",  "second", "seconds", "hour",
        "hours",     "year",  "years",  "number", "end",      "start",  "first",    "last",   "meeting", "call",
        "sync",      "guys",  "team",   "risk",   "feedback", "recap",  "dollars",  "version"};
    return words;
}

// Stricter than the generic nouns: one of these also breaks a pair. The match ignores meaning, so
// "may" and "march" are excluded as ordinary words too.
const std::vector<std::string_view>& ExtractiveSummarizer::timeWords() {
    static const std::vector<std::string_view> words{
        "monday",   "tuesday",  "wednesday", "thursday", "friday",    "saturday", "sunday",  "january",
        "february", "march",    "april",     "may",      "june",      "july",     "august",  "september",
        "october",  "november", "december",  "tomorrow", "yesterday", "tonight",  "morning", "afternoon",
        "evening",  "month",    "months",    "quarter",  "weekend",   "weekday",  "noon",    "midnight"};
    return words;
}

}  // namespace quorvel
