#pragma once

#include <stdexcept>
#include <string>

namespace quorvel::platform {

// A request that did not produce a reply. The text is a fixed phrase per kind: it never
// carries a URL, a header or anything else the caller sent.
class HttpError : public std::runtime_error {
public:
    enum class Kind {
        invalidRequest,
        cannotConnect,
        timedOut,
        connectionLost,
        secureConnectionFailed,
        certificatesMissing,  // the certificate authorities to check the server with could not be read
        tooManyRedirects,
        cancelled,
        fileFailed,
        tooLarge,
        failed,
    };

    explicit HttpError(Kind kind);

    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

}  // namespace quorvel::platform
