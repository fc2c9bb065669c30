#include "QuorvelKit/claude/AnthropicClient.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

#include "Platform/http/Url.hpp"
#include "Platform/json/BoundedJson.hpp"
#include "Platform/json/JsonReadError.hpp"
#include "QuorvelKit/library/Unicode.hpp"

namespace quorvel {

namespace {

constexpr std::size_t errorExcerptBytes = 200;
constexpr std::string_view keyMask = "[API key]";
// Shorter starts say no more than the public "sk-ant-" prefix does.
constexpr std::size_t minimumMaskedKeyStart = 4;
// Far beyond any real reply; a server sending more is broken or hostile.
constexpr std::uint64_t maxReplyBytes = 32 << 20;

// Curl would turn a line break in the key into a header line of its own.
bool hasControlCharacter(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7f) return true;
        // U+0080 to U+009F in UTF-8
        if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f &&
            static_cast<unsigned char>(text[i + 1]) >= 0x80)
            return true;
    }
    return false;
}

// The reply's JSON object, or nothing when it is anything else: what the reader refuses is no
// object for us either.
std::optional<nlohmann::json> replyObject(std::string_view body) {
    try {
        auto reply = platform::BoundedJson::parse(body);
        if (reply.is_object()) return reply;
    } catch (const platform::JsonReadError&) {
    }
    return std::nullopt;
}

// The endpoint with `component` appended, one slash between.
std::string appending(std::string endpoint, std::string_view component) {
    if (!endpoint.ends_with('/')) endpoint += '/';
    return endpoint.append(component);
}

}  // namespace

AnthropicClient::AnthropicClient(AnthropicConfiguration configuration,
                                 std::shared_ptr<const platform::HttpClient> session)
    : configuration_(std::move(configuration)), session_(std::move(session)) {}

bool AnthropicClient::isPlausibleKey(std::string_view key) {
    const std::string_view trimmed = Unicode::trimmed(key);
    return trimmed.starts_with(keyPrefix) && Unicode::characterCount(trimmed) > 23 &&
           trimmed.find(' ') == std::string_view::npos;
}

std::string AnthropicClient::requestBody(const std::string& system, const std::string& user,
                                         const nlohmann::json& schema) const {
    const nlohmann::json body = {
        {"model", configuration_.model},
        {"max_tokens", configuration_.maxTokens},
        {"system", system},
        {"messages", nlohmann::json::array({{{"role", "user"}, {"content", user}}})},
        {"output_config",
         {{"effort", configuration_.effort}, {"format", {{"type", "json_schema"}, {"schema", schema}}}}},
        {"fallbacks", "default"},
    };
    return body.dump();
}

std::string AnthropicClient::send(const std::string& system, const std::string& user, const nlohmann::json& schema,
                                  std::stop_token stop) const {
    if (configuration_.apiKey.empty()) throw LLMError::missingKey();
    platform::HttpRequest request{
        .method = "POST",
        .url = appending(configuration_.endpoint, "messages"),
        .headers = {{"anthropic-beta", "server-side-fallback-2026-07-01"}},
        .body = requestBody(system, user, schema),
    };
    const auto response = perform(std::move(request), stop);
    return parseResponse(response.body, response.status);
}

void AnthropicClient::verifyKey(std::stop_token stop) const {
    if (configuration_.apiKey.empty()) throw LLMError::missingKey();
    platform::HttpRequest request{
        .method = "GET",
        .url = appending(configuration_.endpoint, "models/" + platform::percentEncoded(configuration_.model))};
    const auto response = perform(std::move(request), stop);
    if (response.status == 401 || response.status == 403) throw LLMError::invalidKey();
    if (response.status < 200 || response.status > 299) {
        throw LLMError::http(static_cast<int>(response.status), errorMessage(response.body));
    }
}

platform::HttpResponse AnthropicClient::perform(platform::HttpRequest request, std::stop_token stop) const {
    if (hasControlCharacter(configuration_.apiKey)) throw LLMError::invalidKey();
    // The key must not cross the network in clear; loopback addresses are for tests.
    const auto url = platform::Url::parse(request.url);
    if (!url) throw LLMError::network("the API address is not valid");
    if (url->scheme != "https" && !(url->scheme == "http" && url->isLoopback())) {
        throw LLMError::network("the API address does not use https");
    }
    request.headers.insert(request.headers.begin(), {{"content-type", "application/json"},
                                                     {"x-api-key", configuration_.apiKey},
                                                     {"anthropic-version", configuration_.apiVersion}});
    if (std::isfinite(configuration_.timeout) && configuration_.timeout > 0) {
        const double milliseconds = std::min(std::ceil(configuration_.timeout * 1000), 1e12);
        request.timeout = std::chrono::milliseconds(static_cast<std::int64_t>(milliseconds));
    }
    // Never follow a redirect: curl would send the key header to the new address.
    request.followRedirects = false;
    request.maxBodyBytes = maxReplyBytes;
    try {
        return session_->send(request, stop);
    } catch (const platform::HttpError& error) {
        if (error.kind() == platform::HttpError::Kind::tooLarge) throw LLMError::decoding("it is larger than 32 MB");
        throw LLMError::network(error.what());
    }
}

std::string AnthropicClient::parseResponse(std::string_view body, long status) const {
    if (status == 401 || status == 403) throw LLMError::invalidKey();
    if (status < 200 || status > 299) throw LLMError::http(static_cast<int>(status), errorMessage(body));

    const auto object = replyObject(body);
    if (!object) throw LLMError::decoding("not JSON");
    const auto& reply = *object;

    // A cut-off reply is an error even when it carries text.
    if (const auto stop = reply.find("stop_reason"); stop != reply.end() && stop->is_string()) {
        if (*stop == "refusal") throw LLMError::refused();
        if (*stop == "max_tokens") throw LLMError::truncated();
    }

    std::string text;
    const auto content = reply.find("content");
    if (content != reply.end() && content->is_array() &&
        std::ranges::all_of(*content, [](const auto& block) { return block.is_object(); })) {
        for (const auto& block : *content) {
            const auto type = block.find("type");
            const auto blockText = block.find("text");
            if (type == block.end() || *type != "text") continue;
            if (blockText != block.end() && blockText->is_string()) text += blockText->template get<std::string>();
        }
    }
    if (Unicode::trimmed(text).empty()) throw LLMError::emptyResponse();
    return text;
}

std::string AnthropicClient::errorMessage(std::string_view body) const {
    if (const auto reply = replyObject(body)) {
        const auto error = reply->find("error");
        if (error != reply->end() && error->is_object()) {
            const auto message = error->find("message");
            if (message != error->end() && message->is_string()) return withoutKey(message->get<std::string>());
        }
    }
    // Masked before the cut, so a key across the cut is not shown in part, and again after it.
    std::string excerpt = withoutKey(std::string(body));
    if (excerpt.size() > errorExcerptBytes) excerpt.resize(errorExcerptBytes);
    return Unicode::sanitized(withoutKey(std::move(excerpt)));
}

// A server that echoes the key back must not get it into an error text; nor may the start of a
// key left at the end by a cut or by a body that breaks off.
std::string AnthropicClient::withoutKey(std::string text) const {
    const std::string_view key = configuration_.apiKey;
    if (Unicode::trimmed(key).empty()) return text;
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
        text.replace(at, key.size(), keyMask);
        at += keyMask.size();
    }
    for (std::size_t length = std::min(key.size() - 1, text.size()); length >= minimumMaskedKeyStart; --length) {
        if (std::string_view(text).substr(text.size() - length) == key.substr(0, length)) {
            text.replace(text.size() - length, length, keyMask);
            break;
        }
    }
    return text;
}

}  // namespace quorvel
