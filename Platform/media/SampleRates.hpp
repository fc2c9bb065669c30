#pragma once

namespace quorvel::platform::SampleRates {

// Audio is made from telephone rates up to 768 kHz studio converters; a header outside declares
// no audio but damage, and resampling from it would cost memory out of all proportion to the file.
inline constexpr int lowest = 1000;
inline constexpr int highest = 768000;

constexpr bool isAudio(int rate) { return rate >= lowest && rate <= highest; }

}  // namespace quorvel::platform::SampleRates
