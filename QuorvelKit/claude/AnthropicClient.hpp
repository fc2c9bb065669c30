#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Platform/http/HttpClient.hpp"
#include "QuorvelKit/claude/AnthropicConfiguration.hpp"
#include "QuorvelKit/claude/LLMError.hpp"

namespace quorvel {

// The one client of the Claude Messages API. Holds no mutable state: one client may serve
// several requests at once. The key travels only in the "x-api-key" header and is never
// logged, stored or put into an error text.
class AnthropicClient final {
public:
    // How every secret API key begins.
    static constexpr std::string_view keyPrefix = "sk-ant-";

    AnthropicClient(AnthropicConfiguration configuration, std::shared_ptr<const platform::HttpClient> session);

    const AnthropicConfiguration& configuration() const { return configuration_; }

    // Whether `key` looks like a secret API key; sends nothing.
    static bool isPlausibleKey(std::string_view key);

    // Sends one request whose reply must follow `schema` and returns the reply's text (UTF-8).
    // Throws LLMError, or nlohmann's error when the texts cannot be serialized.
    std::string send(const std::string& system, const std::string& user, const nlohmann::json& schema,
                     std::stop_token stop = {}) const;

    // Returns when the API accepts the key for the configured model; throws LLMError otherwise.
    void verifyKey(std::stop_token stop = {}) const;

    // The serialized request body, every object's keys in ascending order.
    std::string requestBody(const std::string& system, const std::string& user, const nlohmann::json& schema) const;
    // The text of a reply, or the error it stands for.
    std::string parseResponse(std::string_view body, long status) const;
    // The API's message in an error reply, else the start of the body; the key masked in both.
    std::string errorMessage(std::string_view body) const;

private:
    platform::HttpResponse perform(platform::HttpRequest request, std::stop_token stop) const;
    std::string withoutKey(std::string text) const;

    AnthropicConfiguration configuration_;
    std::shared_ptr<const platform::HttpClient> session_;
};

}  // namespace quorvel
