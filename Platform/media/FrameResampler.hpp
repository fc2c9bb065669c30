#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "Platform/media/FFmpegPointers.hpp"

namespace quorvel::platform {

// Turns decoded frames into planar float at one sample rate, mixing their channels to a given count or
// down to it. The resampler is rebuilt (after draining) whenever a frame's format differs from the
// previous one's. A mix to fewer channels keeps within full scale what was within it. Channels whose
// places are unknown (no layout, and none is usual for their count) or more than the resampler mixes
// are folded in turns onto the given channels.
// Throws AudioLoadError for a format it cannot convert, or a sample rate that audio is not made at.
class FrameResampler {
public:
    // Output is handed over in blocks of about this many samples per channel at most, whatever a
    // frame's length and rate, so memory never follows the ratio of the rates.
    static constexpr int outputBlock = 8192;

    // `count` samples in each of `planes`.
    using Output = std::function<void(const std::vector<std::vector<float>>& planes, std::size_t count)>;

    // Whether every frame's channels are mixed to the given count, or only a frame's with more.
    enum class Channels { exactly, atMost };

    FrameResampler(int sampleRate, int channels, Output output, Channels rule = Channels::exactly);
    FrameResampler(const FrameResampler&) = delete;
    FrameResampler& operator=(const FrameResampler&) = delete;
    ~FrameResampler();

    void add(const AVFrame& frame);
    // Hands over what the resampler still holds.
    void drain();

private:
    bool matches(const AVFrame& frame) const;
    void configure(const AVFrame& frame);
    // False when the resampler refuses the layouts.
    bool openResampler(AVChannelLayout& input, AVSampleFormat format, int rate);
    // Averages the frame's channels `from` .. `from + count` in turns onto the output channels.
    void fold(const AVFrame& frame, int from, int count);
    // `input` null drains.
    void convert(const std::uint8_t** input, int count);

    int rate_;
    int channels_;
    Channels rule_;
    Output output_;
    ResamplerPointer resampler_;
    AVChannelLayout inputLayout_{};
    AVChannelLayout outputLayout_{};
    int inputFormat_ = -1;
    int inputRate_ = 0;
    int inputChannels_ = 0;
    int inputSlice_ = 0;  // input samples per conversion, giving at most an output block
    bool folding_ = false;
    std::vector<std::vector<float>> folded_;  // a slice's folded channels, the resampler's input
    std::vector<std::vector<float>> planes_;
    std::vector<std::uint8_t*> pointers_;
    std::vector<const std::uint8_t*> slice_;
};

}  // namespace quorvel::platform
