/*
 * Hands the base class a fixed sentence for the kind and keeps the kind, so callers can branch
 * without comparing text.
 */
#include "Quorvel/speech/ProcessingError.hpp"

namespace quorvel {

namespace {

const char* message(ProcessingError::Kind kind) {
    switch (kind) {
        case ProcessingError::Kind::missingAudio:
            return "The audio file for this meeting is missing.";
        case ProcessingError::Kind::tooShort:
            return "This recording is too short to transcribe.";
    }
    // Reached only by a value outside the enumerators.
    return "The audio file for this meeting is missing.";
}

}  // namespace

ProcessingError::ProcessingError(Kind kind) : UserFacingError(message(kind)), kind_(kind) {}

}  // namespace quorvel
