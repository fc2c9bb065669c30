#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace quorvel {

// For a failure whose own text is not ours to show.
inline constexpr std::string_view genericErrorText = "The operation couldn't be completed.";

// The text a user sees for an error: the description of one of ours (the platform layer's included), the
// system's reason for a system error, else the generic text.
std::string errorText(const std::exception_ptr& error);

// Whether the error is a cancellation (a stop request that reached a download or a transcription).
bool isCancellation(const std::exception_ptr& error);

}  // namespace quorvel
