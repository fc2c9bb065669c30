#pragma once

#include <stdexcept>

namespace quorvel::platform {

// A recognition stopped through its stop token before it finished.
class RecognitionCancelled : public std::runtime_error {
public:
    RecognitionCancelled() : std::runtime_error("The transcription was cancelled.") {}
};

}  // namespace quorvel::platform
