#pragma once

#include <exception>
#include <string>

namespace quorvel {

// The text a user sees for an error: the description of one of ours, else what it says of itself.
std::string errorText(const std::exception_ptr& error);

// Whether the error is a cancellation (a stop request that reached a download or a transcription).
bool isCancellation(const std::exception_ptr& error);

}  // namespace quorvel
