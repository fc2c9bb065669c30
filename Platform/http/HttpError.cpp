/*
 * Gives an HttpError its fixed text: the constructor looks up the phrase for the kind, hands it to
 * runtime_error and keeps the kind for callers that branch on it.
 */
#include "Platform/http/HttpError.hpp"

namespace quorvel::platform {

namespace {

// Returns string literals, so the pointer never dangles. The switch has no default, which lets a
// compiler warn when a new kind lacks a phrase.
const char* describe(HttpError::Kind kind) {
    switch (kind) {
        case HttpError::Kind::invalidRequest:
            return "the request is not valid";
        case HttpError::Kind::cannotConnect:
            return "could not connect to the server";
        case HttpError::Kind::timedOut:
            return "the request timed out";
        case HttpError::Kind::connectionLost:
            return "the network connection was lost";
        case HttpError::Kind::secureConnectionFailed:
            return "a secure connection to the server could not be made";
        case HttpError::Kind::certificatesMissing:
            return "the certificates to check the server with could not be read";
        case HttpError::Kind::tooManyRedirects:
            return "too many redirects";
        case HttpError::Kind::cancelled:
            return "the request was cancelled";
        case HttpError::Kind::fileFailed:
            return "the downloaded data could not be written";
        case HttpError::Kind::tooLarge:
            return "the reply is too large";
        // Leaves the switch for the general phrase, which also covers a value outside the
        // enumeration.
        case HttpError::Kind::failed:
            break;
    }
    return "the request failed";
}

}  // namespace

HttpError::HttpError(Kind kind) : std::runtime_error(describe(kind)), kind_(kind) {}

}  // namespace quorvel::platform
