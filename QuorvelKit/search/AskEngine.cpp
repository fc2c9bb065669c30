/*
 * Turns a question into an answer with citations. `answer` searches through `gatherEvidence`,
 * which widens the hits into numbered passages, and hands these to the remote generator or,
 * without one or after its failure, to `answerLocally`. What the generator returns passes through
 * `claims`, which ties its passage numbers back to the evidence and drops what cites none of it. A
 * failed search or generator ends up in the answer's note.
 */
#include "QuorvelKit/search/AskEngine.hpp"

#include <algorithm>
#include <unordered_map>

#include "QuorvelKit/library/Unicode.hpp"
#include "QuorvelKit/library/UserFacingError.hpp"
#include "QuorvelKit/search/SpeakerLabel.hpp"

namespace quorvel {

namespace {

constexpr std::size_t evidenceLimit = 10;

AskAnswer makeAnswer(std::string question, std::vector<AnswerClaim> claims, InsightsOrigin origin,
                     std::optional<std::string> note) {
    return {Uuid::random(), std::move(question), std::move(claims), origin, std::move(note), Date::now()};
}

std::string describe(const std::exception& error) {
    if (const auto* userFacing = dynamic_cast<const UserFacingError*>(&error)) {
        return userFacing->description();
    }
    return error.what();
}

bool isBracketOrBlank(UChar32 c) { return c == '[' || c == ']' || c == ' '; }

}  // namespace

AskEngine::AskEngine(MeetingStore& store, SearchEngine& search, std::shared_ptr<const RemoteAnswerGenerating> remote)
    : remote(std::move(remote)), store_(store), search_(search) {}

AskAnswer AskEngine::answer(std::string_view rawQuestion, const SearchFilter& filter, std::stop_token stop) {
    const std::string question(Unicode::trimmed(rawQuestion));
    // A blank question is answered without a search and keeps its text as typed.
    if (question.empty()) {
        return makeAnswer(std::string(rawQuestion), {}, InsightsOrigin::onDevice, std::nullopt);
    }
    std::vector<Evidence> evidence;
    try {
        evidence = gatherEvidence(question, filter, evidenceLimit);
    } catch (const std::exception& error) {
        return makeAnswer(question, {}, InsightsOrigin::onDevice, "Search failed: " + describe(error));
    }
    if (evidence.empty()) {
        return makeAnswer(question, {}, InsightsOrigin::onDevice, std::nullopt);
    }
    if (remote) {
        try {
            const std::vector<RemoteClaim> remoteClaims = remote->answer(question, evidence, stop);
            // The generator's claims may all be dropped here; the answer is then empty and there
            // is no fallback, since nothing was thrown.
            return makeAnswer(question, claims(remoteClaims, evidence), InsightsOrigin::claude, std::nullopt);
        } catch (const std::exception& error) {
            // The passages already gathered serve again, without a second search. Whatever
            // standard exception the generator throws leads here, one after a stop request
            // included.
            AskAnswer local = answerLocally(question, evidence);
            local.note = "Claude couldn't answer (" + describe(error) + "), so this answer was found on-device.";
            return local;
        }
    }
    return answerLocally(question, evidence);
}

std::vector<Evidence> AskEngine::gatherEvidence(std::string_view question, const SearchFilter& filter,
                                                std::size_t limit) {
    const std::vector<SearchHit> hits = search_.search(question, filter, limit);
    std::vector<Uuid> meetingIDs;
    std::vector<std::int64_t> segmentIDs;
    for (const SearchHit& hit : hits) {
        // Several hits may share a meeting, whose names are asked for once.
        if (std::find(meetingIDs.begin(), meetingIDs.end(), hit.meetingID) == meetingIDs.end()) {
            meetingIDs.push_back(hit.meetingID);
        }
        segmentIDs.push_back(hit.segmentID);
    }
    const auto names = store_.speakerNames(meetingIDs);
    const auto segments = store_.segmentsByID(segmentIDs);

    std::vector<Evidence> evidence;
    for (std::size_t i = 0; i < hits.size(); ++i) {
        const SearchHit& hit = hits[i];
        const auto segment = segments.find(hit.segmentID);
        // A hit whose segment the store no longer returns is skipped, but the numbers still follow
        // the hits: with the second of three gone, the passages are E1 and E3.
        if (segment == segments.end()) {
            continue;
        }
        std::string context;
        for (const TranscriptSegment& around : store_.segmentsAround(segment->second, 1)) {
            const std::string line = speakerLabel(names, hit.meetingID, around.speakerKey) + ": " + around.text;
            if (!context.empty()) {
                context += ' ';
            }
            // The hit's own line stands bare and its neighbours are in parentheses, so the context
            // reads like "(A: Ready?) B: Yes. (A: Good.)".
            if (around.id == hit.segmentID) {
                context += line;
            } else {
                context.append("(").append(line).append(")");
            }
        }
        // Appended, not "E" + …: g++ 12 warns falsely (-Wrestrict) on a literal plus a temporary string.
        evidence.push_back({std::string("E").append(std::to_string(i + 1)), hit.meetingID, hit.meetingTitle,
                            hit.meetingDate, hit.start, hit.segmentID, hit.speakerName, hit.text, std::move(context)});
    }
    return evidence;
}

std::vector<AnswerClaim> AskEngine::claims(const std::vector<RemoteClaim>& remoteClaims,
                                           const std::vector<Evidence>& evidence) {
    // Points into `evidence`, which must stay unchanged while the map is in use.
    std::unordered_map<std::string, const Evidence*> byID;
    for (const Evidence& passage : evidence) {
        byID.emplace(Unicode::uppercased(passage.id), &passage);
    }
    std::vector<AnswerClaim> result;
    for (const RemoteClaim& remoteClaim : remoteClaims) {
        const std::string text(Unicode::trimmed(remoteClaim.text));
        if (text.empty()) {
            continue;
        }
        std::vector<std::string> used;
        std::vector<Citation> citations;
        for (const std::string& rawID : remoteClaim.evidenceIDs) {
            // The generator may write a number in its own way: "[e2]" and " E2 " both become "E2",
            // the form of the keys.
            const std::string id = Unicode::uppercased(Unicode::trimmed(rawID, isBracketOrBlank));
            const auto passage = byID.find(id);
            // Unknown numbers are passed over, and a passage cited twice by one claim counts once.
            if (passage == byID.end() || std::find(used.begin(), used.end(), id) != used.end()) {
                continue;
            }
            used.push_back(id);
            citations.push_back(passage->second->citation());
        }
        // A claim left without a citation has nothing in the transcripts to support it and is
        // dropped.
        if (!citations.empty()) {
            result.push_back({Uuid::random(), text, std::nullopt, std::move(citations)});
        }
    }
    return result;
}

}  // namespace quorvel
