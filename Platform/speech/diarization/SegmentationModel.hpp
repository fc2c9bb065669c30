#pragma once

#include "Platform/speech/diarization/BidirectionalLstm.hpp"
#include "Platform/speech/diarization/OnnxModel.hpp"

#include <ATen/ATen.h>

#include <filesystem>
#include <vector>

namespace quorvel::platform {

// The local speaker segmentation network: SincNet front end, four bidirectional LSTM layers, two
// feed-forward layers and a powerset classifier over at most three speakers of a 10-s window (seven
// classes: nobody, each speaker alone, each pair), read from an exported ONNX file.
class SegmentationModel {
public:
    static constexpr int sampleRate = 16000;
    static constexpr int windowSamples = 160000;
    static constexpr int frameCount = 589;
    static constexpr int localSpeakers = 3;
    static constexpr int classCount = 7;
    // Output frame f sees samples [f × frameStep, f × frameStep + receptiveField) of its window.
    static constexpr int frameStep = 270;
    static constexpr int receptiveField = 991;

    // Throws ModelLoadError when the file is unreadable or is not this network.
    static SegmentationModel load(const std::filesystem::path& file);
    static SegmentationModel fromOnnx(const OnnxModel& model);

    // waveforms: (batch, 160000) at 16 kHz; result: (batch, 589, 7) log-probabilities.
    at::Tensor logProbabilities(const at::Tensor& waveforms) const;

    // The most likely class of each frame as active local speakers: (batch, 589, 3) of 0/1 floats.
    static at::Tensor binarize(const at::Tensor& logProbabilities);

private:
    // One window (1, 160000) to its features (1, 60, 589); one window's LSTM output (589, 256) to its
    // log-probabilities (589, 7).
    at::Tensor frontEnd(const at::Tensor& waveform) const;
    at::Tensor classify(const at::Tensor& frames) const;

    struct Norm {
        at::Tensor weight, bias;
    };
    std::vector<Norm> norms_;              // waveform, then after each convolution
    std::vector<at::Tensor> convWeights_;  // sinc filters, then two learned convolutions
    std::vector<at::Tensor> convBiases_;
    BidirectionalLstm lstm_;
    std::vector<at::Tensor> linearWeights_, linearBiases_;  // two hidden layers and the classifier
};

}  // namespace quorvel::platform
