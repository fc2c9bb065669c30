/*
 * Turns raw audio samples into log-mel features for one window. The constructor builds the filter
 * bank and the Hann window once, with the mel helpers placing the filter edges; window() then only
 * reads these two tensors, taking samples through a Fourier transform, power, mel weighting and
 * log scaling.
 */
#include "Platform/speech/whisper/LogMelSpectrogram.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quorvel::platform {
namespace {

// Slaney's mel scale: linear below 1 kHz, logarithmic above.
constexpr double linearStep = 200.0 / 3.0;
constexpr double logStartHz = 1000.0;
// The linear part reaches 1000 Hz at 1000 / 66.67 = 15 mel; both conversions switch branch at this
// point, so they stay inverses of each other.
constexpr double logStartMel = logStartHz / linearStep;
// Each mel above the joint multiplies the frequency by the same factor, and 27 of them by 6.4: 42
// mel is 6400 Hz.
const double logStep = std::log(6.4) / 27.0;

double hzToMel(double hz) {
    return hz < logStartHz ? hz / linearStep : logStartMel + std::log(hz / logStartHz) / logStep;
}

double melToHz(double mel) {
    return mel < logStartMel ? mel * linearStep : logStartHz * std::exp(logStep * (mel - logStartMel));
}

}  // namespace

LogMelSpectrogram::LogMelSpectrogram(int melBins)
    : melBins_(melBins), filters_(filterBank(melBins)), hann_(at::hann_window(fftSize, /*periodic=*/true)) {}

at::Tensor LogMelSpectrogram::filterBank(int melBins) {
    constexpr int bins = fftSize / 2 + 1;
    const double top = sampleRate / 2.0;
    // Filter m rises from edge m to edge m + 1 and falls to edge m + 2, so neighbours overlap and
    // the bank needs two edges more than filters.
    std::vector<double> edges(melBins + 2);
    const double topMel = hzToMel(top);
    for (int i = 0; i < melBins + 2; ++i) edges[i] = melToHz(topMel * i / (melBins + 1));

    auto bank = at::zeros({melBins, bins}, at::kFloat);
    auto values = bank.accessor<float, 2>();
    for (int m = 0; m < melBins; ++m) {
        const double lowerWidth = edges[m + 1] - edges[m];
        const double upperWidth = edges[m + 2] - edges[m + 1];
        // A triangle of height 2 / width has area 1, so the wide filters at high frequencies don't
        // outweigh the narrow ones.
        const double norm = 2.0 / (edges[m + 2] - edges[m]);
        for (int k = 0; k < bins; ++k) {
            const double hz = top * k / (bins - 1);
            const double rising = (hz - edges[m]) / lowerWidth;
            const double falling = (edges[m + 2] - hz) / upperWidth;
            // Outside the triangle one of the slopes is negative, and the clamp to 0 cuts it off.
            values[m][k] = static_cast<float>(std::max(0.0, std::min(rising, falling)) * norm);
        }
    }
    return bank;
}

at::Tensor LogMelSpectrogram::window(std::span<const float> samples) const {
    auto audio = at::zeros({windowSamples}, at::kFloat);
    const auto count = std::min<size_t>(samples.size(), windowSamples);
    float* into = audio.data_ptr<float>();
    for (size_t i = 0; i < count; ++i) into[i] = std::isfinite(samples[i]) ? samples[i] : 0.0f;

    const auto spectrum = at::stft(audio, fftSize, hopLength, fftSize, hann_, /*center=*/true, "reflect",
                                   /*normalized=*/false, /*onesided=*/true, /*return_complex=*/true);
    // The centred transform gives one frame more than the window holds; drop the last.
    const auto power = at::abs(spectrum.narrow(1, 0, windowFrames)).pow(2);
    // The clamp keeps log10 finite: a wholly silent window is -10 everywhere, which the last line
    // scales to -1.5.
    auto logMel = at::clamp_min(at::matmul(filters_, power), 1e-10).log10_();
    logMel = at::maximum(logMel, logMel.max() - 8.0);
    return (logMel + 4.0) / 4.0;
}

}  // namespace quorvel::platform
