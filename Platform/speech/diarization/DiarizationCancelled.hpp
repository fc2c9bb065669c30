#pragma once

#include <stdexcept>

namespace quorvel::platform {

// A diarization stopped through its stop token before it finished.
class DiarizationCancelled : public std::runtime_error {
public:
    DiarizationCancelled() : std::runtime_error("The speaker identification was cancelled.") {}
};

}  // namespace quorvel::platform
