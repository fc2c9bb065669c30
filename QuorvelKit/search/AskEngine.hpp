#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "QuorvelKit/library/MeetingStore.hpp"
#include "QuorvelKit/search/AskAnswer.hpp"
#include "QuorvelKit/search/Evidence.hpp"
#include "QuorvelKit/search/RemoteAnswerGenerating.hpp"
#include "QuorvelKit/search/RemoteClaim.hpp"
#include "QuorvelKit/search/SearchEngine.hpp"
#include "QuorvelKit/search/SearchFilter.hpp"

namespace quorvel {

// Answers a question from the library with cited moments: remotely when a generator is set,
// on the device otherwise or when the remote one fails. Built per question.
class AskEngine final {
public:
    // One candidate sentence of an on-device answer.
    struct Scored {
        std::string sentence;
        Evidence evidence;
        double score{};
        std::unordered_set<std::string> terms;
    };
    // What the wording of the question asks for.
    struct Cues {
        bool date{};
        bool amount{};
        bool owner{};
        bool decision{};
    };

    AskEngine(MeetingStore& store, SearchEngine& search, std::shared_ptr<const RemoteAnswerGenerating> remote);

    // Never fails: a failure becomes a note or an empty answer.
    AskAnswer answer(std::string_view question, const SearchFilter& filter, std::stop_token stop = {});
    // Numbered passages for the best hits, with their neighbouring lines; throws the store's errors.
    std::vector<Evidence> gatherEvidence(std::string_view question, const SearchFilter& filter, std::size_t limit);
    // The remote claims that cite at least one known passage.
    static std::vector<AnswerClaim> claims(const std::vector<RemoteClaim>& remoteClaims,
                                           const std::vector<Evidence>& evidence);
    // Picks up to `maxClaims` cited transcript sentences without any network.
    AskAnswer answerLocally(const std::string& question, const std::vector<Evidence>& evidence);
    // Up to three passages for the segments right after the passage's own; none on a store failure.
    std::vector<Evidence> followingEvidence(const Evidence& passage);

    std::shared_ptr<const RemoteAnswerGenerating> remote;
    int maxClaims = 3;
    double minimumScore = 0.34;
    double strongSimilarity = 0.6;

private:
    MeetingStore& store_;
    SearchEngine& search_;
};

}  // namespace quorvel
