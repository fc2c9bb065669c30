#include "QuorvelKit/claude/LLMError.hpp"

#include <utility>

namespace quorvel {

namespace {

std::string describe(LLMError::Case errorCase, int statusCode, const std::string& detail) {
    switch (errorCase) {
        case LLMError::Case::http:
            return "Claude returned an error (" + std::to_string(statusCode) + "): " + detail;
        case LLMError::Case::decoding:
            return "the response could not be read (" + detail + ")";
        case LLMError::Case::network:
            return "network problem: " + detail;
        case LLMError::Case::missingKey:
            return "no API key is set";
        case LLMError::Case::invalidKey:
            return "the API key was not accepted";
        case LLMError::Case::refused:
            return "Claude declined this request";
        case LLMError::Case::truncated:
            return "the response was cut off";
        case LLMError::Case::emptyResponse:
            break;
    }
    return "the response was empty";
}

}  // namespace

LLMError::LLMError(Case errorCase, int statusCode, std::string detail)
    : UserFacingError(describe(errorCase, statusCode, detail)),
      case_(errorCase),
      statusCode_(statusCode),
      detail_(std::move(detail)) {}

LLMError LLMError::http(int statusCode, std::string message) { return {Case::http, statusCode, std::move(message)}; }
LLMError LLMError::decoding(std::string detail) { return {Case::decoding, 0, std::move(detail)}; }
LLMError LLMError::network(std::string detail) { return {Case::network, 0, std::move(detail)}; }
LLMError LLMError::missingKey() { return {Case::missingKey, 0, {}}; }
LLMError LLMError::invalidKey() { return {Case::invalidKey, 0, {}}; }
LLMError LLMError::refused() { return {Case::refused, 0, {}}; }
LLMError LLMError::truncated() { return {Case::truncated, 0, {}}; }
LLMError LLMError::emptyResponse() { return {Case::emptyResponse, 0, {}}; }

bool LLMError::operator==(const LLMError& other) const {
    return case_ == other.case_ && statusCode_ == other.statusCode_ && detail_ == other.detail_;
}

}  // namespace quorvel
