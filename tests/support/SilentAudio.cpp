/*
 * Allocates zeroed samples at 16,000 per second, so 2 seconds give 32,000 floats, released with
 * free.
 */
#include "support/SilentAudio.hpp"

#include <cstdlib>
#include <new>

namespace quorvel::testing {

SilentAudio::SilentAudio(std::size_t seconds)
    : samples_(static_cast<float*>(std::calloc(seconds * 16000, sizeof(float))), &std::free), count_(seconds * 16000) {
    if (!samples_) throw std::bad_alloc();
}

}  // namespace quorvel::testing
