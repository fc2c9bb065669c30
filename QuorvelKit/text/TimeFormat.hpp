#pragma once

#include <string>

namespace quorvel::TimeFormat {

// Texts for times in seconds from the start of a recording. Plain digits, independent of the
// user's locale; a time that is not finite counts as 0.

// Position inside a recording: "m:ss", or "h:mm:ss" from one hour on; negative times are "0:00".
std::string clock(double seconds);
// Rounded length: "N sec" below a minute, "N min" below an hour, else "N hr" or "N hr M min".
std::string duration(double seconds);
// Length for a sentence: "N-minute" (at least 1), or "N-hour" / "N.N-hour" above 89 minutes.
std::string lengthPhrase(double seconds);

}  // namespace quorvel::TimeFormat
