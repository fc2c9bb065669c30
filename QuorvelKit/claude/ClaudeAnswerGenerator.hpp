#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "QuorvelKit/claude/AnthropicClient.hpp"
#include "QuorvelKit/search/RemoteAnswerGenerating.hpp"

namespace quorvel {

// Answers a question through Claude from numbered excerpts, as short claims that name the
// excerpts supporting them. Only the question and the excerpts' texts are sent.
class ClaudeAnswerGenerator final : public RemoteAnswerGenerating {
public:
    explicit ClaudeAnswerGenerator(std::shared_ptr<const AnthropicClient> client);

    // Throws LLMError. An empty list when Claude found no answer in the evidence.
    std::vector<RemoteClaim> answer(const std::string& question, const std::vector<Evidence>& evidence,
                                    std::stop_token stop = {}) const override;

    static const char* const systemPrompt;
    // The JSON schema the reply must follow; built once and shared.
    static const nlohmann::json& schema();
    // The user text: the question and one line per excerpt, in the user's locale and time zone.
    static std::string prompt(const std::string& question, const std::vector<Evidence>& evidence);
    // The claims of a reply; throws `decoding` when it is not of the expected shape.
    static std::vector<RemoteClaim> claims(std::string_view reply);

private:
    std::shared_ptr<const AnthropicClient> client_;
};

}  // namespace quorvel
