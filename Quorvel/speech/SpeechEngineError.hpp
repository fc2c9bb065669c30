#pragma once

#include "QuorvelKit/library/UserFacingError.hpp"

namespace quorvel {

// Why the speech engine could not transcribe or diarize.
class SpeechEngineError : public UserFacingError {
public:
    enum class Kind { notPrepared, emptyAudio, noResult };

    explicit SpeechEngineError(Kind kind);

    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

}  // namespace quorvel
