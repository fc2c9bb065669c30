#pragma once

#include <cstdint>
#include <string>

namespace quorvel {

// Everything a Claude request is made of besides its texts.
struct AnthropicConfiguration {
    std::string apiKey;      // sent only as the "x-api-key" header
    std::string model;       // the request's model and the last path component of the key check
    std::string endpoint;    // base address of the API, ending in its version path "/v1"
    std::string apiVersion;  // the "anthropic-version" header
    std::string effort;      // "effort" of the request's output configuration
    std::int64_t maxTokens{};
    double timeout{};  // seconds, for each request

    // The application's fixed configuration around a stored key.
    static AnthropicConfiguration standard(std::string apiKey);

    bool operator==(const AnthropicConfiguration&) const = default;
};

}  // namespace quorvel
