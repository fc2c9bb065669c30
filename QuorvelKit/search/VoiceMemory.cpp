/*
 * Builds named voice profiles from past samples and matches the speakers of a meeting against
 * them. profiles groups samples by folded name and reduces each group to one unit-length centroid.
 * recognize keeps the profiles heard in enough meetings, hands their centroids to match and turns
 * the returned indexes back into names. match scores each speaker against every voice, drops weak
 * or ambiguous results, then gives out voices from the highest score down. No state is kept
 * between calls.
 */
#include "QuorvelKit/search/VoiceMemory.hpp"

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string_view>
#include <unordered_set>

#include "QuorvelKit/library/Unicode.hpp"
#include "QuorvelKit/search/VectorMath.hpp"

namespace quorvel::VoiceMemory {

namespace {

// The samples gathered under one folded name. Meetings are a set, so several samples from one
// meeting count once towards the minimum.
struct Group {
    std::string name;
    std::unordered_set<Uuid> meetings;
    std::vector<std::vector<float>> vectors;
};

// A speaker whose best voice passed both the threshold and the margin, waiting for the voices to
// be given out.
struct Candidate {
    std::string key;
    std::size_t voice;
    float score;
};

// Ascending in the user's language, ignoring case; plain byte order if no collator exists.
void sortByName(std::vector<VoiceProfile>& profiles) {
    UErrorCode status = U_ZERO_ERROR;
    // The POSIX locale collates in code point order, upper case first: use the root order there.
    const icu::Locale& user = icu::Locale::getDefault();
    const bool posix = std::string_view(user.getName()).find("POSIX") != std::string_view::npos;
    std::unique_ptr<icu::Collator> collator(
        icu::Collator::createInstance(posix ? icu::Locale::getRoot() : user, status));
    if (U_FAILURE(status) || !collator) {
        std::stable_sort(profiles.begin(), profiles.end(),
                         [](const auto& a, const auto& b) { return a.id() < b.id(); });
        return;
    }
    // Secondary strength ignores case but still tells accented letters apart. Names equal at this
    // strength keep their incoming order through the stable sort.
    collator->setStrength(icu::Collator::SECONDARY);
    std::stable_sort(profiles.begin(), profiles.end(), [&](const VoiceProfile& a, const VoiceProfile& b) {
        UErrorCode compareStatus = U_ZERO_ERROR;
        return collator->compareUTF8(a.name, b.name, compareStatus) == UCOL_LESS;
    });
}

}  // namespace

std::vector<VoiceProfile> profiles(const std::vector<VoiceSample>& samples) {
    std::vector<Group> groups;
    std::unordered_map<std::string, std::size_t> groupOfKey;
    for (const VoiceSample& sample : samples) {
        if (sample.embedding.empty()) {
            continue;
        }
        const std::string key = Unicode::caseFolded(Unicode::trimmed(sample.name));
        if (key.empty()) {
            continue;
        }
        // The index offered is the one the new group is about to get, so map and vector stay in
        // step. For a key seen before, emplace changes nothing and returns the existing index.
        const auto [found, isNew] = groupOfKey.emplace(key, groups.size());
        if (isNew) {
            groups.push_back({sample.name, {}, {}});
        }
        Group& group = groups[found->second];
        group.meetings.insert(sample.meetingID);
        // Each sample is scaled to unit length before averaging, so a long embedding weighs no
        // more than a short one. The mean of unit vectors is usually shorter than one, hence the
        // second normalization below.
        group.vectors.push_back(VectorMath::normalized(sample.embedding));
    }
    std::vector<VoiceProfile> result;
    result.reserve(groups.size());
    for (const Group& group : groups) {
        result.push_back({group.name, static_cast<int>(group.meetings.size()),
                          VectorMath::normalized(VectorMath::mean(group.vectors))});
    }
    sortByName(result);
    return result;
}

std::unordered_map<std::string, std::string> recognize(const std::vector<SpeakerVoice>& speakers,
                                                       const std::vector<VoiceProfile>& profiles) {
    // Runs parallel to centroids, so an index from match is valid in both. Profiles from too few
    // meetings are left out entirely and cannot act as a runner-up either.
    std::vector<const VoiceProfile*> eligible;
    std::vector<std::vector<float>> centroids;
    for (const VoiceProfile& profile : profiles) {
        if (profile.meetingCount >= minimumMeetings) {
            eligible.push_back(&profile);
            centroids.push_back(profile.centroid);
        }
    }
    std::unordered_map<std::string, std::string> names;
    for (const auto& [key, index] : match(speakers, centroids)) {
        names.emplace(key, eligible[index]->name);
    }
    return names;
}

std::unordered_map<std::string, std::size_t> match(const std::vector<SpeakerVoice>& speakers,
                                                   const std::vector<std::vector<float>>& voices) {
    std::unordered_map<std::string, std::size_t> matches;
    if (voices.empty()) {
        return matches;
    }
    std::vector<Candidate> candidates;
    for (const auto& [key, embedding] : speakers) {
        if (embedding.empty()) {
            continue;
        }
        std::vector<float> scores;
        scores.reserve(voices.size());
        for (const auto& voice : voices) {
            const float score = VectorMath::cosine(embedding, voice);
            // A broken fingerprint must not break the ranking below.
            scores.push_back(std::isnan(score) ? 0.0f : score);
        }
        std::vector<float> ranked = scores;
        std::sort(ranked.begin(), ranked.end(), std::greater<>());
        const float best = ranked[0];
        if (!(best >= similarityThreshold)) {
            continue;
        }
        // With scores 0.72 and 0.70 the lead is 0.02, below the margin of 0.05, so the speaker
        // stays unmatched; 0.72 against 0.60 passes. A single voice has no runner-up to beat.
        if (ranked.size() >= 2 && !(best - ranked[1] >= margin)) {
            continue;
        }
        const auto first = std::find(scores.begin(), scores.end(), best) - scores.begin();
        candidates.push_back({key, static_cast<std::size_t>(first), best});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
    // The highest score chooses first. If two speakers both prefer voice 0 with 0.9 and 0.8, the
    // first gets it and the second gets nothing, not its next best voice.
    std::unordered_set<std::size_t> taken;
    for (const Candidate& candidate : candidates) {
        if (matches.contains(candidate.key) || taken.contains(candidate.voice)) {
            continue;
        }
        matches.emplace(candidate.key, candidate.voice);
        taken.insert(candidate.voice);
    }
    return matches;
}

}  // namespace quorvel::VoiceMemory
