#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "QuorvelKit/claude/AnthropicClient.hpp"
#include "support/LoopbackServer.hpp"

namespace quorvel {

inline void PrintTo(const LLMError& error, std::ostream* out) { *out << error.what(); }

namespace claude_testing {

inline const std::string plausibleKey = "sk-ant-test-0123456789abcdef";

// A reply kept in the tests' data folder.
inline std::string storedReply(const std::string& name) {
    const char* data = std::getenv("QUORVEL_TESTDATA");
    if (!data) ADD_FAILURE() << "QUORVEL_TESTDATA is not set";
    std::ifstream input(std::filesystem::path(data ? data : "") / "claude" / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(input), {}};
}

// Arrays nested far deeper than any reply: a few kilobytes that once overflowed the stack when copied.
inline std::string deeplyNested() { return std::string(3000, '[') + std::string(3000, ']'); }

// A loopback server playing the Messages API, and clients pointed at it.
class ClaudeServer : public ::testing::Test {
protected:
    testing::LoopbackServer server;

    AnthropicConfiguration configuration(std::string key = plausibleKey) const {
        return {std::move(key), "claude-test-model", server.baseUrl() + "/v1", "2099-01-01", "low", 1234, 5};
    }

    std::shared_ptr<AnthropicClient> client(AnthropicConfiguration configuration) const {
        return std::make_shared<AnthropicClient>(std::move(configuration), std::make_shared<platform::HttpClient>());
    }
    std::shared_ptr<AnthropicClient> client() const { return client(configuration()); }

    // Every POST to the messages endpoint gets this reply.
    void replyWith(int status, std::string body) {
        server.on("POST", "/v1/messages", [status, body](const testing::ReceivedRequest&) {
            return testing::ServedResponse{.status = status, .body = body};
        });
    }
    // A successful reply whose one text block holds `text`.
    void replyWithText(const std::string& text) {
        replyWith(
            200, nlohmann::json{{"content", {{{"type", "text"}, {"text", text}}}}, {"stop_reason", "end_turn"}}.dump());
    }
    std::string lastRequestBody() const { return server.requests().back().body; }
};

// The LLMError `action` throws; a test failure when it throws none.
template <class Action>
std::optional<LLMError> errorOf(Action action) {
    try {
        action();
    } catch (const LLMError& error) {
        return error;
    }
    ADD_FAILURE() << "no LLMError was thrown";
    return std::nullopt;
}

}  // namespace claude_testing
}  // namespace quorvel
