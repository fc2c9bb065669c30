/*
 * Turns each failure kind into the sentence its base class receives and keeps the kind beside it.
 */
#include "Quorvel/speech/SpeechEngineError.hpp"

namespace quorvel {

namespace {

const char* message(SpeechEngineError::Kind kind) {
    switch (kind) {
        case SpeechEngineError::Kind::notPrepared:
            return "The speech models are not ready yet.";
        case SpeechEngineError::Kind::emptyAudio:
            return "This recording has no audio.";
        case SpeechEngineError::Kind::noResult:
            return "The speech model returned no transcript.";
    }
    // Reached only by a value outside the enumerators, so the function still returns text.
    return "The speech models are not ready yet.";
}

}  // namespace

SpeechEngineError::SpeechEngineError(Kind kind) : UserFacingError(message(kind)), kind_(kind) {}

}  // namespace quorvel
