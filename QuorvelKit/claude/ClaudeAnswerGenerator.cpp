#include "QuorvelKit/claude/ClaudeAnswerGenerator.hpp"

#include <unicode/datefmt.h>

#include <utility>

#include "QuorvelKit/claude/ReplyDecoding.hpp"
#include "QuorvelKit/library/JsonFields.hpp"
#include "QuorvelKit/library/Unicode.hpp"
#include "QuorvelKit/text/TimeFormat.hpp"

namespace quorvel {

namespace {

std::string mediumDate(Date date) {
    const std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, icu::Locale::getDefault()));
    icu::UnicodeString text;
    if (format) format->format(date.secondsSince1970() * 1000.0, text);
    return Unicode::toUtf8(text);
}

}  // namespace

const char* const ClaudeAnswerGenerator::systemPrompt =
    "You answer questions about the user's own meetings using ONLY the numbered excerpts provided. Each claim must "
    "be one short sentence supported by the excerpts it cites in evidence_ids (use the ids exactly as given, like "
    "\"E2\"). Do not use outside knowledge and do not guess. If the excerpts do not answer the question, set found "
    "to false and return no claims.";

ClaudeAnswerGenerator::ClaudeAnswerGenerator(std::shared_ptr<const AnthropicClient> client)
    : client_(std::move(client)) {}

const nlohmann::json& ClaudeAnswerGenerator::schema() {
    static const nlohmann::json value = [] {
        const nlohmann::json claim = {
            {"type", "object"},
            {"additionalProperties", false},
            {"required", nlohmann::json::array({"text", "evidence_ids"})},
            {"properties",
             {{"text", {{"type", "string"}}}, {"evidence_ids", {{"type", "array"}, {"items", {{"type", "string"}}}}}}},
        };
        return nlohmann::json{
            {"type", "object"},
            {"additionalProperties", false},
            {"required", nlohmann::json::array({"found", "claims"})},
            {"properties", {{"found", {{"type", "boolean"}}}, {"claims", {{"type", "array"}, {"items", claim}}}}},
        };
    }();
    return value;
}

std::string ClaudeAnswerGenerator::prompt(const std::string& question, const std::vector<Evidence>& evidence) {
    std::string text = "Question: " + question + "\n\nExcerpts:";
    for (const Evidence& item : evidence) {
        text += "\n[" + item.id + "] \"" + item.meetingTitle + "\" (" + mediumDate(item.meetingDate) + ") at " +
                TimeFormat::clock(item.timestamp) + ", " + item.speakerName + ": " + item.context;
    }
    return text;
}

std::vector<RemoteClaim> ClaudeAnswerGenerator::claims(std::string_view reply) {
    return decodeReply(reply, [](const nlohmann::json& json) {
        using namespace json_fields;
        const bool found = field<bool>(json, "found");
        std::vector<RemoteClaim> result;
        for (const auto& claim : field<std::vector<nlohmann::json>>(json, "claims")) {
            result.push_back(
                {field<std::string>(claim, "text"), field<std::vector<std::string>>(claim, "evidence_ids")});
        }
        // Claims that come with "not found" are not an answer.
        if (!found) result.clear();
        return result;
    });
}

std::vector<RemoteClaim> ClaudeAnswerGenerator::answer(const std::string& question,
                                                       const std::vector<Evidence>& evidence,
                                                       std::stop_token stop) const {
    return claims(client_->send(systemPrompt, prompt(question, evidence), schema(), stop));
}

}  // namespace quorvel
