#pragma once

#include <ATen/ATen.h>

namespace quorvel::platform {

// Log mel filter banks computed the way Kaldi's `compute-fbank-feats` does for 16 kHz audio: 25-ms
// frames every 10 ms (edges snipped), DC removed, pre-emphasis 0.97, Hamming window, 512-point power
// spectrum, 80 triangular mel bins from 20 Hz to the Nyquist frequency, natural log floored at the
// float epsilon, no dither and no energy term.
class KaldiFbank {
public:
    static constexpr int sampleRate = 16000;
    static constexpr int frameLength = 400;
    static constexpr int frameShift = 160;
    static constexpr int binCount = 80;

    KaldiFbank();

    // Number of frames for a signal of the given length (0 when shorter than one frame).
    static std::int64_t frameCount(std::int64_t samples);

    // waveforms: (batch, samples) float in Kaldi's 16-bit scale; result: (batch, frames, 80).
    at::Tensor compute(const at::Tensor& waveforms) const;

private:
    at::Tensor window_;    // (400)
    at::Tensor melBanks_;  // (257, 80)
};

}  // namespace quorvel::platform
