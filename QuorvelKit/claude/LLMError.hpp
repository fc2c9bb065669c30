#pragma once

#include <string>

#include "QuorvelKit/library/UserFacingError.hpp"

namespace quorvel {

// Every way a request to Claude can fail; the description is a lower-case phrase that callers
// embed in sentences of their own.
class LLMError : public UserFacingError {
public:
    enum class Case { http, decoding, network, missingKey, invalidKey, refused, truncated, emptyResponse };

    static LLMError http(int statusCode, std::string message);
    static LLMError decoding(std::string detail);
    static LLMError network(std::string detail);
    static LLMError missingKey();
    static LLMError invalidKey();
    static LLMError refused();
    static LLMError truncated();
    static LLMError emptyResponse();

    Case errorCase() const { return case_; }
    // The HTTP status of an `http` error, else 0.
    int statusCode() const { return statusCode_; }
    // The message of an `http` error or the detail of a `decoding` or `network` error, else empty.
    const std::string& detail() const { return detail_; }

    // Same case and equal payloads.
    bool operator==(const LLMError& other) const;

private:
    LLMError(Case errorCase, int statusCode, std::string detail);

    Case case_;
    int statusCode_;
    std::string detail_;
};

}  // namespace quorvel
