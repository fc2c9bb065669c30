/*
 * Answers a query by running up to two full-text passes and a vector ranking side by side, then
 * merging their candidates into one list. The filter is first turned into a set of admitted
 * meetings that limits every retrieval. Each candidate scores by its rank in either list, not by
 * the raw scores of the retrievals, plus small bonuses for a phrase match, shared word stems and a
 * title match. Hits are sorted and cut to the limit only after all are scored.
 */
#include <algorithm>
#include <future>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "QuorvelKit/library/Unicode.hpp"
#include "QuorvelKit/search/SearchEngine.hpp"
#include "QuorvelKit/search/SpeakerLabel.hpp"
#include "QuorvelKit/text/TextTools.hpp"

namespace quorvel {

namespace {

constexpr int keywordRowsPerPass = 200;
// With the default weights a first keyword rank is worth about 0.0164, so a phrase match outweighs
// it, while a title match mostly separates near equals.
constexpr double phraseBonus = 0.02;
constexpr double stemShareBonus = 0.01;
constexpr double titleBonus = 0.003;

// One quoted full-text term per token, so user text can never act as query syntax; the last
// term matches as a prefix once it is long enough to be selective.
std::vector<std::string> matchTerms(const std::vector<std::string>& tokens) {
    // The tokens budget and plan become "budget" and "plan"*. A last token such as q3 has only two
    // characters and must match whole.
    std::vector<std::string> terms;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        std::string bare;
        for (const char c : tokens[i]) {
            if (c != '"') {
                bare += c;
            }
        }
        const bool prefix = i + 1 == tokens.size() && Unicode::characterCount(bare) >= 3;
        terms.push_back("\"" + bare + (prefix ? "\"*" : "\""));
    }
    return terms;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            text += separator;
        }
        text += parts[i];
    }
    return text;
}

// Both date bounds are inclusive, and an absent field admits everything.
bool passes(const SearchFilter& filter, const Meeting& meeting) {
    if (filter.meetingIDs && !filter.meetingIDs->contains(meeting.id)) {
        return false;
    }
    if (filter.from && meeting.date < *filter.from) {
        return false;
    }
    if (filter.to && meeting.date > *filter.to) {
        return false;
    }
    return !filter.sources || filter.sources->contains(meeting.source);
}

// The meetings the filter admits; absent when it restricts nothing, so the search is the same as
// without one.
std::optional<std::unordered_set<Uuid>> admittedMeetings(MeetingStore& store, const SearchFilter& filter) {
    if (filter == SearchFilter{}) {
        return std::nullopt;
    }
    // With only meeting ids given, the set is already the answer and the store need not be asked.
    if (!filter.from && !filter.to && !filter.sources) {
        return filter.meetingIDs;
    }
    // An empty set admits nothing, unlike an absent one, so the result is empty without a query.
    if ((filter.meetingIDs && filter.meetingIDs->empty()) || (filter.sources && filter.sources->empty())) {
        return std::unordered_set<Uuid>{};
    }
    std::unordered_set<Uuid> admitted;
    // The store applies dates and sources; the meeting ids are intersected here.
    for (const Uuid& id : store.meetingIDs(filter.from, filter.to, filter.sources)) {
        if (!filter.meetingIDs || filter.meetingIDs->contains(id)) {
            admitted.insert(id);
        }
    }
    return admitted;
}

// A vector candidate's place in the ranking, counted from 0, and its similarity.
struct Ranked {
    std::size_t rank;
    float similarity;
};

}  // namespace

std::vector<std::string> SearchEngine::fullTextQueries(const std::vector<std::string>& keywordTokens) {
    if (keywordTokens.empty()) {
        return {};
    }
    const std::vector<std::string> terms = matchTerms(keywordTokens);
    std::vector<std::string> queries{joined(terms, " AND ")};
    // With a single term both passes would be the same query.
    if (keywordTokens.size() >= 2) {
        queries.push_back(joined(terms, " OR "));
    }
    return queries;
}

std::vector<std::string> SearchEngine::queryTokens(std::string_view query) {
    std::vector<std::string> tokens;
    for (auto& word : TextTools::words(query)) {
        // Of the words q, 3 and plan, this keeps 3 and plan.
        const bool digit = word.size() == 1 && word[0] >= '0' && word[0] <= '9';
        if (digit || Unicode::characterCount(word) >= 2) {
            tokens.push_back(std::move(word));
        }
    }
    return tokens;
}

std::vector<SearchHit> SearchEngine::search(std::string_view rawQuery, const SearchFilter& filter, std::size_t limit) {
    const std::string_view query = Unicode::trimmed(rawQuery);
    if (query.empty()) {
        return {};
    }
    const std::vector<std::string> tokens = queryTokens(query);
    std::vector<std::string> keywordTokens;
    for (const auto& token : tokens) {
        if (!TextTools::stopwords().contains(token)) {
            keywordTokens.push_back(token);
        }
    }
    // A query made up of stopwords alone still searches for them instead of for nothing.
    if (keywordTokens.empty()) {
        keywordTokens = tokens;
    }

    // Candidates are chosen among the segments the filter admits, so that the caps on them count
    // only those: in a large library a filtered meeting's matches may rank far down the whole list.
    const std::optional<std::unordered_set<Uuid>> admitted = admittedMeetings(store_, filter);
    // A set without meetings ends the search here; an absent set means no restriction and goes on.
    if (admitted && admitted->empty()) {
        return {};
    }
    const std::vector<Uuid> admittedList =
        admitted ? std::vector<Uuid>(admitted->begin(), admitted->end()) : std::vector<Uuid>{};
    const auto keywordSearch = [&](const std::string& pass) {
        return admitted ? store_.keywordSearch(pass, keywordRowsPerPass, admittedList)
                        : store_.keywordSearch(pass, keywordRowsPerPass);
    };
    // The retrievals are independent, each on a connection of its own: the vector half and the second
    // full-text pass run beside the first.
    auto byMeaning =
        std::async(std::launch::async, [&] { return rankedByMeaning(embedder_->embed(query), admitted); });
    const std::vector<std::string> fullTextPasses = fullTextQueries(keywordTokens);
    // The tasks refer to locals of this function. A future from std::async waits for its task when
    // destroyed, so if something throws, the tasks end before those locals go, provided the
    // futures stay declared after what the tasks use.
    std::vector<std::future<std::vector<MeetingStore::KeywordHit>>> laterPasses;
    for (std::size_t p = 1; p < fullTextPasses.size(); ++p) {
        // p is captured by value because the loop changes it while the task runs.
        laterPasses.push_back(std::async(std::launch::async, [&, p] { return keywordSearch(fullTextPasses[p]); }));
    }

    std::unordered_map<std::int64_t, std::size_t> keywordRanks;
    std::vector<std::int64_t> candidates;
    const auto rankKeywordHits = [&](const std::vector<MeetingStore::KeywordHit>& hits) {
        for (const auto& hit : hits) {
            // The size before insertion is the next rank, and a segment seen earlier keeps its
            // first one. If the first pass finds 7 and 9 and the second 9 and 4, the ranks are 7:
            // 0, 9: 1, 4: 2.
            if (keywordRanks.emplace(hit.segmentID, keywordRanks.size()).second) {
                candidates.push_back(hit.segmentID);
            }
        }
    };
    if (!fullTextPasses.empty()) {
        rankKeywordHits(keywordSearch(fullTextPasses.front()));
    }
    // Merged after the first pass whichever finishes first, so segments matching all terms rank
    // ahead of those matching only some. get() also rethrows an error from the task.
    for (auto& pass : laterPasses) {
        rankKeywordHits(pass.get());
    }

    std::unordered_map<std::int64_t, Ranked> vectorRanks;
    const auto rankedVectors = byMeaning.get();
    for (std::size_t i = 0; i < rankedVectors.size(); ++i) {
        const std::int64_t id = rankedVectors[i].segmentID;
        // The insertion must stay on the left of the &&: it records the vector rank also for
        // segments that the keyword passes found, which are not added as candidates again.
        if (vectorRanks.emplace(id, Ranked{i, rankedVectors[i].similarity}).second && !keywordRanks.contains(id)) {
            candidates.push_back(id);
        }
    }

    const auto segments = store_.segmentsByID(candidates);
    std::vector<Uuid> meetingIDs;
    std::unordered_set<Uuid> seenMeetings;
    for (const auto& [id, segment] : segments) {
        if (seenMeetings.insert(segment.meetingID).second) {
            meetingIDs.push_back(segment.meetingID);
        }
    }
    const auto meetings = store_.meetingsByID(meetingIDs);
    std::vector<Uuid> foundMeetings;
    for (const auto& [id, meeting] : meetings) {
        foundMeetings.push_back(id);
    }
    const auto speakerNames = store_.speakerNames(foundMeetings);

    // Built from all tokens, stopwords included, joined by single spaces; a one-word query has no
    // phrase and so gets no phrase bonus.
    const std::string phrase = tokens.size() >= 2 ? joined(tokens, " ") : std::string();
    std::unordered_set<std::string> queryStems;
    for (const auto& token : keywordTokens) {
        queryStems.insert(TextTools::stem(token));
    }
    const std::string foldedQuery = Unicode::caseFolded(query);

    std::vector<SearchHit> hits;
    for (const std::int64_t id : candidates) {
        const auto segment = segments.find(id);
        // A segment or meeting that the store no longer returns is passed over.
        if (segment == segments.end()) {
            continue;
        }
        const auto meeting = meetings.find(segment->second.meetingID);
        // The meeting was loaded after the candidates were chosen, so the filter is checked once
        // more against its present values.
        if (meeting == meetings.end() || !passes(filter, meeting->second)) {
            continue;
        }
        const TranscriptSegment& s = segment->second;
        const Meeting& m = meeting->second;
        const std::string foldedText = Unicode::caseFolded(s.text);
        const bool isPhraseMatch = !phrase.empty() && foldedText.find(phrase) != std::string::npos;
        std::vector<std::string> matchedWords;
        std::unordered_set<std::string> matchedStems;
        if (!queryStems.empty()) {
            for (auto& word : TextTools::words(s.text)) {
                std::string stem = TextTools::stem(word);
                if (queryStems.contains(stem)) {
                    // Stems form a set, so repeating a word does not raise the share, while
                    // matchedWords keeps each distinct form in order of appearance.
                    matchedStems.insert(std::move(stem));
                    if (std::find(matchedWords.begin(), matchedWords.end(), word) == matchedWords.end()) {
                        matchedWords.push_back(std::move(word));
                    }
                }
            }
        }
        // Two of three query stems found give 0.667, which adds about 0.0067 to the score.
        const double stemShare =
            queryStems.empty() ? 0.0
                               : static_cast<double>(matchedStems.size()) / static_cast<double>(queryStems.size());
        // The whole query must occur in the title, not just one of its words.
        const bool isTitleMatch = Unicode::caseFolded(m.title).find(foldedQuery) != std::string::npos;

        double score = 0;
        const auto keywordRank = keywordRanks.find(id);
        if (keywordRank != keywordRanks.end()) {
            // Ranks count from 1 here. With the defaults a first place gives 1/61, about 0.0164,
            // and a first place by meaning 0.8/61, about 0.0131; a segment leading both lists gets
            // about 0.0295. A list without the segment adds nothing.
            score += keywordWeight / (rrfK + static_cast<double>(keywordRank->second + 1));
        }
        const auto vectorRank = vectorRanks.find(id);
        if (vectorRank != vectorRanks.end()) {
            score += semanticWeight / (rrfK + static_cast<double>(vectorRank->second.rank + 1));
        }
        if (isPhraseMatch) {
            score += phraseBonus;
        }
        score += stemShareBonus * stemShare;
        if (isTitleMatch) {
            score += titleBonus;
        }

        // A similarity of 0 is reported for a hit that was not among the vector candidates.
        hits.push_back({s.id, m.id, m.title, m.date, s.start, speakerLabel(speakerNames, m.id, s.speakerKey), s.text,
                        score, keywordRank != keywordRanks.end(), isPhraseMatch,
                        vectorRank != vectorRanks.end() ? vectorRank->second.similarity : 0.0f,
                        std::move(matchedWords)});
    }
    // Equal scores put the earlier start first. If that is equal too, the stable sort keeps the
    // candidate order, with keyword hits ahead of those found by meaning alone.
    std::stable_sort(hits.begin(), hits.end(), [](const SearchHit& a, const SearchHit& b) {
        return a.score != b.score ? a.score > b.score : a.start < b.start;
    });
    if (hits.size() > limit) {
        hits.resize(limit);
    }
    return hits;
}

}  // namespace quorvel
