#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "../library/StoreTestSupport.hpp"
#include "QuorvelKit/search/HashingEmbedder.hpp"
#include "QuorvelKit/search/TextEmbedder.hpp"

namespace quorvel::testing {

// Vectors chosen by the test: a text in the table gets its vector, any other text zeros.
// Counts and records every call.
class TableEmbedder : public TextEmbedder {
public:
    explicit TableEmbedder(std::size_t dimension = 2, std::string identifier = "table-v1")
        : dimension_(dimension), identifier_(std::move(identifier)) {}

    std::string identifier() const override { return identifier_; }
    std::vector<float> embed(std::string_view text) const override {
        std::lock_guard guard(lock_);
        texts_.emplace_back(text);
        const auto found = table.find(std::string(text));
        return found != table.end() ? found->second : std::vector<float>(dimension_, 0.0f);
    }
    std::vector<std::string> texts() const {
        std::lock_guard guard(lock_);
        return texts_;
    }

    std::map<std::string, std::vector<float>> table;

private:
    std::size_t dimension_;
    std::string identifier_;
    mutable std::mutex lock_;
    mutable std::vector<std::string> texts_;
};

// A meeting with the given segment texts, one second apart, saved to the store.
inline Meeting addMeeting(MeetingStore& store, const std::vector<std::string>& texts,
                          const std::string& title = "Weekly sync", Date date = Date(1'700'000'000),
                          ProcessingStatus status = ProcessingStatus::ready) {
    Meeting meeting = makeMeeting(title, date);
    meeting.status = status;
    store.insert(meeting);
    std::vector<SegmentDraft> drafts;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        drafts.push_back(makeDraft(texts[i], i % 2 == 0 ? "S1" : "S2", static_cast<double>(i)));
    }
    store.saveTranscript(meeting.id, drafts, {makeSpeaker("S1", "Ana")});
    return meeting;
}

}  // namespace quorvel::testing
