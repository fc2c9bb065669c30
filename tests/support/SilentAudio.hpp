#pragma once

#include <cstddef>
#include <memory>
#include <span>

namespace quorvel::testing {

// Long 16 kHz audio that costs no memory while it stays silent: calloc'd zeros stay on the shared
// zero page until written (glibc's and the sanitizers' calloc leave fresh pages alone), so only the
// stretches a test writes into become real memory.
class SilentAudio {
public:
    explicit SilentAudio(std::size_t seconds);

    std::span<float> samples() const { return {samples_.get(), count_}; }

private:
    std::unique_ptr<float, void (*)(void*)> samples_;
    std::size_t count_;
};

}  // namespace quorvel::testing
