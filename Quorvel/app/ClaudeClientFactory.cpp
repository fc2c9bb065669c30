#include "Quorvel/app/ClaudeClientFactory.hpp"

namespace quorvel {
namespace {

// One HTTP client for the whole process; it holds no state between requests.
const std::shared_ptr<const platform::HttpClient>& sharedSession() {
    static const auto session = std::make_shared<const platform::HttpClient>();
    return session;
}

}  // namespace

std::shared_ptr<const AnthropicClient> makeClaudeClient(const APIKeyStore& keys) {
    auto key = keys.load();
    if (!key) return nullptr;
    return makeClaudeClient(AnthropicConfiguration::standard(std::move(*key)));
}

std::shared_ptr<const AnthropicClient> makeClaudeClient(AnthropicConfiguration configuration) {
    return std::make_shared<const AnthropicClient>(std::move(configuration), sharedSession());
}

}  // namespace quorvel
