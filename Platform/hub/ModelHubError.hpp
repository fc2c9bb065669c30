#pragma once

#include <stdexcept>
#include <string_view>

namespace quorvel::platform {

// Why files could not be fetched from the model hub. The text never carries an address, a path
// or anything else the caller passed in.
class ModelHubError : public std::runtime_error {
public:
    enum class Kind {
        unreachable,         // no answer from the hub: nothing of the file came
        certificatesMissing,  // this computer's certificate authorities could not be read: no https hub can be trusted
        interrupted,         // the transfer started and broke off (what is there is kept for resuming)
        fileNotFound,        // the hub has no such file at that revision (404)
        accessRefused,       // the hub refused the request (401, 403): a gated or private repository
        unexpectedResponse,  // any other reply the hub should not give
        unsafePath,          // a repository, revision, variant or file name that could leave its folder
        fileFailed,          // the local folder or file could not be written
        cancelled,
    };

    static constexpr std::string_view unreachableText =
        "Couldn't download the speech model. Check your internet connection and try again.";
    static constexpr std::string_view certificatesMissingText =
        "Couldn't download the speech model. The system's certificates for secure connections are missing: "
        "install the ca-certificates package and try again.";

    explicit ModelHubError(Kind kind);

    Kind kind() const { return kind_; }
    // The hub could not be reached or the transfer broke off: worth trying again later.
    bool isNetworkFailure() const { return kind_ == Kind::unreachable || kind_ == Kind::interrupted; }

private:
    Kind kind_;
};

}  // namespace quorvel::platform
