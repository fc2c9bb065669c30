#pragma once

#include "QuorvelKit/library/UserFacingError.hpp"

namespace quorvel {

// Why a meeting's audio could not be processed.
class ProcessingError : public UserFacingError {
public:
    enum class Kind { missingAudio, tooShort };

    explicit ProcessingError(Kind kind);

    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

}  // namespace quorvel
