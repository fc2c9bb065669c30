#pragma once

#include <ATen/ATen.h>

#include <span>

namespace quorvel::platform {

// Whisper's front end: 25-ms Hann windows every 10 ms (n_fft 400, hop 160 at 16 kHz), power
// spectrum through a Slaney mel filter bank, log10, floored 8 below the window's peak and scaled.
class LogMelSpectrogram {
public:
    static constexpr int sampleRate = 16000;
    static constexpr int fftSize = 400;
    static constexpr int hopLength = 160;
    static constexpr int windowSamples = 30 * sampleRate;
    static constexpr int windowFrames = windowSamples / hopLength;

    explicit LogMelSpectrogram(int melBins);

    // Filter bank [melBins, fftSize / 2 + 1] as librosa computes it (Slaney scale and area norm).
    static at::Tensor filterBank(int melBins);

    // Features [melBins, 3000] of one 30-s window; shorter input is padded with silence, longer
    // input is cut. Non-finite samples count as silence.
    at::Tensor window(std::span<const float> samples) const;

    int melBins() const { return melBins_; }

private:
    int melBins_;
    at::Tensor filters_;
    at::Tensor hann_;
};

}  // namespace quorvel::platform
