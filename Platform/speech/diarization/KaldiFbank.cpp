/*
 * Turns batches of 16 kHz waveforms into log mel features with tensor operations over the whole
 * batch. The constructor builds the window and the filter matrix once; compute only reads them, so
 * one object serves repeated calls. Frames are cut first, then each is centred, pre-emphasised,
 * windowed, zero-padded and transformed, in that order.
 */
#include "Platform/speech/diarization/KaldiFbank.hpp"

#include <cmath>
#include <limits>
#include <numbers>

namespace quorvel::platform {
namespace {

constexpr int paddedLength = 512;
constexpr double preemphasis = 0.97;
constexpr double lowFrequency = 20.0;

double mel(double frequency) { return 1127.0 * std::log(1.0 + frequency / 700.0); }

}  // namespace

KaldiFbank::KaldiFbank() {
    window_ = at::empty({frameLength}, at::kFloat);
    auto window = window_.accessor<float, 1>();
    for (int i = 0; i < frameLength; ++i) {
        window[i] = static_cast<float>(0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * i / (frameLength - 1)));
    }

    // Triangles equally spaced on the mel scale; the Nyquist bin gets no weight, as in Kaldi.
    melBanks_ = at::zeros({paddedLength / 2 + 1, binCount}, at::kFloat);
    auto banks = melBanks_.accessor<float, 2>();
    const double low = mel(lowFrequency), high = mel(sampleRate / 2.0);
    const double delta = (high - low) / (binCount + 1);
    // Bins lie 16000 / 512 = 31.25 Hz apart, so bin 32 stands at 1000 Hz.
    const double binWidth = static_cast<double>(sampleRate) / paddedLength;
    for (int b = 0; b < binCount; ++b) {
        const double left = low + b * delta, centre = left + delta, right = centre + delta;
        for (int i = 0; i < paddedLength / 2; ++i) {
            const double m = mel(binWidth * i);
            const double up = (m - left) / (centre - left), down = (right - m) / (right - centre);
            // The lower of the two slopes forms the triangle; beyond left and right it is negative
            // and becomes zero.
            banks[i][b] = static_cast<float>(std::max(0.0, std::min(up, down)));
        }
    }
}

std::int64_t KaldiFbank::frameCount(std::int64_t samples) {
    // Only whole frames count: 559 samples give 1 + 159 / 160 = 1 frame, 560 give 2.
    return samples < frameLength ? 0 : 1 + (samples - frameLength) / frameShift;
}

at::Tensor KaldiFbank::compute(const at::Tensor& waveforms) const {
    const std::int64_t batch = waveforms.size(0);
    const std::int64_t frames = frameCount(waveforms.size(1));
    if (frames == 0) return at::empty({batch, 0, binCount}, at::kFloat);
    at::Tensor x = waveforms.to(at::kFloat).unfold(1, frameLength, frameShift);  // (batch, frames, 400)
    x = x - x.mean(-1, true);
    // The sample before each one; the first has none and stands in for itself, which leaves 0.03
    // of it after pre-emphasis.
    at::Tensor previous = at::cat({x.narrow(-1, 0, 1), x.narrow(-1, 0, frameLength - 1)}, -1);
    x = (x - preemphasis * previous) * window_;
    x = at::constant_pad_nd(x, {0, paddedLength - frameLength});
    const at::Tensor power = at::view_as_real(at::fft_rfft(x)).pow(2).sum(-1);  // (batch, frames, 257)
    return at::matmul(power, melBanks_).clamp_min(std::numeric_limits<float>::epsilon()).log();
}

}  // namespace quorvel::platform
