#pragma once

#include <stdexcept>

namespace quorvel::platform {

// Why files could not be fetched from the model hub. The text never carries an address, a path
// or anything else the caller passed in.
class ModelHubError : public std::runtime_error {
public:
    enum class Kind {
        networkFailure,      // no reply, or the transfer broke off (what is there is kept for resuming)
        fileNotFound,        // the hub has no such file at that revision (404)
        accessRefused,       // the hub refused the request (401, 403): a gated or private repository
        unexpectedResponse,  // any other reply the hub should not give
        unsafePath,          // a repository, revision, variant or file name that could leave its folder
        fileFailed,          // the local folder or file could not be written
        cancelled,
    };

    explicit ModelHubError(Kind kind);

    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

}  // namespace quorvel::platform
