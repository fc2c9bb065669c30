#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "QuorvelKit/library/MeetingStore.hpp"
#include "QuorvelKit/search/SearchEngine.hpp"

namespace quorvel::testing {

// A library of 120 meetings of 20 segments, made alike on every machine: talk drawn from a small
// vocabulary with its first words the most frequent, some lines said twice, one meeting a day and the
// sources taking turns; and the searches whose hits the ranking test compares with those recorded
// when every search read every stored vector whole.
class RankingLibrary {
public:
    static constexpr int meetingCount = 120;
    static constexpr int segmentsPerMeeting = 20;

    struct Search {
        std::string name;
        std::string query;
        SearchFilter filter;
    };

    // Saves and indexes the meetings.
    explicit RankingLibrary(MeetingStore& store, SearchEngine& engine) {
        for (int m = 0; m < meetingCount; ++m) {
            Meeting meeting;
            meeting.id = Uuid::random();
            meeting.title = "Meeting " + std::to_string(m) + " " + sentence(2);
            meeting.date = Date(1'700'000'000.0 + m * 86'400.0);
            meeting.createdAt = meeting.updatedAt = meeting.date;
            meeting.source = m % 40 == 7 ? MeetingSource::sample
                                         : (m % 3 == 0   ? MeetingSource::recorded
                                            : m % 3 == 1 ? MeetingSource::imported
                                                         : MeetingSource::iphone);
            meeting.status = ProcessingStatus::ready;
            meeting.audioFile = "Audio/" + meeting.id.string() + ".m4a";
            store.insert(meeting);
            std::vector<SegmentDraft> drafts;
            for (int s = 0; s < segmentsPerMeeting; ++s) {
                // Now and then a line said again, word for word: equal vectors and equal scores.
                std::string text = s > 0 && next() % 9 == 0 ? drafts[next() % drafts.size()].text
                                                             : sentence(5 + static_cast<int>(next() % 12));
                drafts.push_back({s * 5.0, s * 5.0 + 4.0, s % 3 == 0 ? "S1" : "S2", text, {}});
            }
            store.saveTranscript(meeting.id, drafts, {Speaker{meeting.id, "S1", "Ana", true, false, 0, std::nullopt}});
            engine.index(meeting.id);
            meetings_.push_back(meeting);
        }
    }

    const std::vector<Meeting>& meetings() const { return meetings_; }

    std::vector<Search> searches() const {
        std::vector<Search> searches;
        const std::vector<std::pair<std::string, SearchFilter>> filters = {
            {"all", {}},
            {"one meeting", SearchFilter{std::unordered_set<Uuid>{meetings_[37].id}, {}, {}, {}}},
            {"last ten days", SearchFilter{{}, meetings_[meetingCount - 10].date, {}, {}}},
            {"a window", SearchFilter{{}, meetings_[50].date, meetings_[60].date, {}}},
            {"imported", SearchFilter{{}, {}, {}, std::set{MeetingSource::imported, MeetingSource::sample}}},
            {"recorded and iPhone", SearchFilter{{}, {}, {}, std::set{MeetingSource::recorded, MeetingSource::iphone}}},
        };
        const std::vector<std::string> queries = {
            "budget review",    "the launch date", "billing",  "onboarding checklist for the new hires",
            "7",                "the",             "a",        "design contractors budget",
            "data migration risk", "numbers from last quarter", "deck", "send the updated deck to finance by friday",
        };
        for (const auto& query : queries) {
            for (const auto& [name, filter] : filters) searches.push_back({query + " / " + name, query, filter});
        }
        return searches;
    }

    // What the ranking test compares of each hit, in order: segment, score, similarity, keyword match.
    static nlohmann::json describe(const std::vector<SearchHit>& hits) {
        nlohmann::json list = nlohmann::json::array();
        for (const SearchHit& hit : hits) {
            list.push_back({hit.segmentID, hit.score, hit.similarity, hit.isKeywordMatch});
        }
        return list;
    }

private:
    // A linear congruential generator: the same numbers everywhere, unlike the standard distributions.
    std::uint32_t next() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(state_ >> 33);
    }

    std::string sentence(int words) {
        static const std::vector<std::string> vocabulary = {
            "budget",    "review",   "launch",   "date",      "billing",    "issue",     "onboarding", "checklist",
            "new",       "hires",    "design",   "contractors", "data",     "migration", "risk",       "numbers",
            "quarter",   "deck",     "finance",  "friday",    "release",    "flow",      "support",    "morning",
            "homepage",  "blue",     "fallback", "region",    "north",      "expected",  "month",      "weeks",
            "decided",   "april",    "second",   "week",      "answers",    "thanks",    "team",       "plan",
            "customers", "pricing",  "sales",    "hiring",    "roadmap",    "feedback",  "survey",     "partners",
            "contract",  "legal",    "security", "audit",     "servers",    "outage",    "incident",   "metrics",
            "growth",    "churn",    "revenue",  "forecast",  "marketing",  "campaign",  "email",      "video",
            "we",        "the",      "a",        "and",       "to",         "of",        "is",         "it",
            "that",      "on",       "for",      "with",      "7",          "12",        "2024",       "q3",
        };
        std::string text;
        for (int i = 0; i < words; ++i) {
            // The product of two draws favours the first words, as talk favours a few words.
            const std::size_t a = next() % vocabulary.size();
            const std::size_t b = next() % vocabulary.size();
            text += (i == 0 ? "" : " ") + vocabulary[a * b / vocabulary.size()];
        }
        return text + ".";
    }

    std::uint64_t state_ = 2024;
    std::vector<Meeting> meetings_;
};

}  // namespace quorvel::testing
