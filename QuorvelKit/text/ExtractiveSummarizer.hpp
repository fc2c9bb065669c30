#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "QuorvelKit/library/ActionItemDraft.hpp"
#include "QuorvelKit/library/DecisionDraft.hpp"
#include "QuorvelKit/library/KeyPoint.hpp"
#include "QuorvelKit/library/MeetingTranscript.hpp"

namespace quorvel {

// The on-device summary of a meeting: key points chosen by TextRank over TF-IDF sentence
// vectors, topics from recurring noun phrases, and an opening and a closing sentence of its own.
struct ExtractiveSummarizer {
    // A sentence that may become a key point.
    struct Candidate {
        std::string text;
        double start{};
        std::string speaker;
        std::vector<std::string> terms;  // in text order, repeats kept
        std::size_t position{};          // index in the candidate list

        bool operator==(const Candidate&) const = default;
    };

    struct Ranked {
        std::size_t index{};
        double score{};

        bool operator==(const Ranked&) const = default;
    };

    struct Summary {
        std::string summary;
        std::vector<KeyPoint> keyPoints;  // in time order
        std::vector<std::string> topics;  // best first

        bool operator==(const Summary&) const = default;
    };

    using TermVector = std::unordered_map<std::string, double>;
    using DocumentFrequencies = std::unordered_map<std::string, int>;

    Summary summarize(const MeetingTranscript& transcript, const std::vector<DecisionDraft>& decisions,
                      const std::vector<ActionItemDraft>& actionItems) const;

    // Every candidate once, best first.
    static std::vector<Ranked> rank(const std::vector<Candidate>& candidates, const std::vector<std::string>& topics);
    // The candidate's L2-normalized TF-IDF vector.
    static TermVector vector(const Candidate& candidate, std::size_t candidateCount,
                             const DocumentFrequencies& documentFrequencies);
    static Ranked adjustedScore(std::size_t index, const Candidate& candidate, const std::vector<double>& scores,
                                const std::unordered_set<std::string>& topicTerms);
    // At most `limit` candidates in ranked order, none sharing most of its terms with an earlier one.
    static std::vector<Candidate> select(const std::vector<Ranked>& ranked, const std::vector<Candidate>& candidates,
                                         std::size_t limit);
    // "a", "a and b", "a, b and c".
    static std::string naturalList(const std::vector<std::string>& items);

    // Recurring nouns and adjective–noun or noun–noun pairs, best first, no two sharing a stem.
    static std::vector<std::string> topics(const MeetingTranscript& transcript, std::size_t limit);

    // Nouns too general to be a topic on their own.
    static const std::vector<std::string_view>& genericNouns();
    // Days, months and parts of the day: never part of a topic.
    static const std::vector<std::string_view>& timeWords();
};

}  // namespace quorvel
