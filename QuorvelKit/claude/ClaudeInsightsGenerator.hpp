#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include <unicode/calendar.h>
#include <nlohmann/json.hpp>

#include "QuorvelKit/claude/AnthropicClient.hpp"
#include "QuorvelKit/text/RemoteInsightsGenerating.hpp"

namespace quorvel {

// Writes a meeting's insights through Claude from the transcript's text (never its audio),
// resolving owners to speaker keys and due phrases to days on the way.
class ClaudeInsightsGenerator final : public RemoteInsightsGenerating {
public:
    // `calendar` (copied) reads due dates; the user's current calendar when left out.
    explicit ClaudeInsightsGenerator(std::shared_ptr<const AnthropicClient> client);
    ClaudeInsightsGenerator(std::shared_ptr<const AnthropicClient> client, const icu::Calendar& calendar);
    ClaudeInsightsGenerator(const ClaudeInsightsGenerator& other);
    ClaudeInsightsGenerator& operator=(const ClaudeInsightsGenerator& other);
    ~ClaudeInsightsGenerator() override;

    const icu::Calendar& calendar() const { return *calendar_; }
    void setCalendar(const icu::Calendar& calendar);

    // Throws LLMError: the client's errors unchanged, `decoding` for a reply of another shape.
    MeetingInsights generate(const MeetingTranscript& transcript, std::stop_token stop = {}) const override;

    static const char* const systemPrompt;
    // The JSON schemas of the reply and of one timed item; built once and shared.
    static const nlohmann::json& schema();
    static const nlohmann::json& timedItemSchema();
    // The user text, its weekday in the user's locale and time zone.
    static std::string prompt(const MeetingTranscript& transcript);
    // The insights a reply stands for.
    static MeetingInsights insights(std::string_view reply, const MeetingTranscript& transcript,
                                    const icu::Calendar& calendar);

private:
    std::shared_ptr<const AnthropicClient> client_;
    std::unique_ptr<icu::Calendar> calendar_;
};

}  // namespace quorvel
