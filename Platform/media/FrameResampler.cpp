#include "Platform/media/FrameResampler.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "Platform/media/AudioLoadError.hpp"
#include "Platform/media/SampleRates.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
}

namespace quorvel::platform {

namespace {

template <typename Sample>
Sample read(const std::uint8_t* plane, std::size_t index) {
    Sample sample;
    std::memcpy(&sample, plane + index * sizeof(Sample), sizeof(Sample));
    return sample;
}

bool foldable(AVSampleFormat format) {
    switch (av_get_packed_sample_fmt(format)) {
        case AV_SAMPLE_FMT_U8:
        case AV_SAMPLE_FMT_S16:
        case AV_SAMPLE_FMT_S32:
        case AV_SAMPLE_FMT_S64:
        case AV_SAMPLE_FMT_FLT:
        case AV_SAMPLE_FMT_DBL:
            return true;
        default:
            return false;
    }
}

// One sample of a frame as a float, in a format that `foldable` accepts.
float sampleAt(const AVFrame& frame, int channel, int index) {
    const auto format = static_cast<AVSampleFormat>(frame.format);
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    const std::uint8_t* plane = frame.extended_data[planar ? channel : 0];
    const auto at = static_cast<std::size_t>(planar ? index : index * frame.ch_layout.nb_channels + channel);
    switch (av_get_packed_sample_fmt(format)) {
        case AV_SAMPLE_FMT_U8:
            return static_cast<float>(plane[at] - 128) / 128.0f;
        case AV_SAMPLE_FMT_S16:
            return static_cast<float>(read<std::int16_t>(plane, at)) / 32768.0f;
        case AV_SAMPLE_FMT_S32:
            return static_cast<float>(read<std::int32_t>(plane, at) / 2147483648.0);
        case AV_SAMPLE_FMT_S64:
            return static_cast<float>(static_cast<double>(read<std::int64_t>(plane, at)) / 9223372036854775808.0);
        case AV_SAMPLE_FMT_FLT:
            return read<float>(plane, at);
        case AV_SAMPLE_FMT_DBL:
            return static_cast<float>(read<double>(plane, at));
        default:
            return 0;
    }
}

}  // namespace

FrameResampler::FrameResampler(int sampleRate, int channels, Output output, Channels rule)
    : rate_(sampleRate), channels_(channels), rule_(rule), output_(std::move(output)) {}

FrameResampler::~FrameResampler() {
    av_channel_layout_uninit(&inputLayout_);
    av_channel_layout_uninit(&outputLayout_);
}

void FrameResampler::add(const AVFrame& frame) {
    if (!matches(frame)) {
        drain();
        configure(frame);
    }
    // A long frame at a low rate would need its whole output at once; in slices it needs a block.
    const auto format = static_cast<AVSampleFormat>(frame.format);
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    const int channels = frame.ch_layout.nb_channels;
    const auto sampleBytes =
        static_cast<std::size_t>(av_get_bytes_per_sample(format)) * static_cast<std::size_t>(planar ? 1 : channels);
    slice_.resize(folding_ ? folded_.size() : static_cast<std::size_t>(planar ? channels : 1));
    for (int offset = 0; offset < frame.nb_samples;) {
        const int count = std::min(inputSlice_, frame.nb_samples - offset);
        if (folding_) fold(frame, offset, count);
        for (std::size_t plane = 0; plane < slice_.size(); ++plane)
            slice_[plane] = folding_ ? reinterpret_cast<const std::uint8_t*>(folded_[plane].data())
                                     : frame.extended_data[plane] + static_cast<std::size_t>(offset) * sampleBytes;
        convert(slice_.data(), count);
        offset += count;
    }
}

void FrameResampler::drain() {
    if (resampler_) convert(nullptr, 0);
}

bool FrameResampler::matches(const AVFrame& frame) const {
    return resampler_ && frame.format == inputFormat_ && frame.sample_rate == inputRate_ &&
           frame.ch_layout.nb_channels == inputChannels_;
}

void FrameResampler::configure(const AVFrame& frame) {
    resampler_.reset();
    av_channel_layout_uninit(&inputLayout_);
    av_channel_layout_uninit(&outputLayout_);
    folding_ = false;
    const int channels = frame.ch_layout.nb_channels;
    const auto format = static_cast<AVSampleFormat>(frame.format);
    if (channels <= 0 || !SampleRates::isAudio(frame.sample_rate))
        throw AudioLoadError(AudioLoadError::Kind::unsupported);
    // An unordered layout gets the default order for its channel count.
    if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&frame.ch_layout) == 0)
        av_channel_layout_default(&inputLayout_, channels);
    else if (av_channel_layout_copy(&inputLayout_, &frame.ch_layout) < 0)
        throw AudioLoadError(AudioLoadError::Kind::unsupported);
    const int outputs = rule_ == Channels::atMost ? std::min(channels, channels_) : channels_;
    // Kept channels share the input's layout, so the resampler never mixes them.
    if (outputs == channels) {
        if (av_channel_layout_copy(&outputLayout_, &inputLayout_) < 0)
            throw AudioLoadError(AudioLoadError::Kind::unsupported);
    } else {
        av_channel_layout_default(&outputLayout_, outputs);
    }
    // Channels the resampler can't place (9 to 14 have no usual layout) or can't count (over 64)
    // are folded first, and it only converts the rate.
    if (!openResampler(inputLayout_, format, frame.sample_rate)) {
        if (channels <= outputs || !foldable(format) || av_channel_layout_copy(&inputLayout_, &outputLayout_) < 0 ||
            !openResampler(outputLayout_, AV_SAMPLE_FMT_FLTP, frame.sample_rate))
            throw AudioLoadError(AudioLoadError::Kind::unsupported);
        folding_ = true;
        folded_.resize(static_cast<std::size_t>(outputs));
    }
    inputFormat_ = frame.format;
    inputRate_ = frame.sample_rate;
    inputChannels_ = channels;
    inputSlice_ = static_cast<int>(std::max<std::int64_t>(1, std::int64_t{outputBlock} * frame.sample_rate / rate_));
}

bool FrameResampler::openResampler(AVChannelLayout& input, AVSampleFormat format, int rate) {
    resampler_.reset();
    SwrContext* resampler = nullptr;
    if (swr_alloc_set_opts2(&resampler, &outputLayout_, AV_SAMPLE_FMT_FLTP, rate_, &input, format, rate, 0, nullptr) <
        0)
        return false;
    resampler_.reset(resampler);
    // A mix adds channels up; FFmpeg scales their weights down to full scale only for integer output,
    // so a float mix of a file loud on every channel would come out louder than full scale.
    if (av_opt_set_double(resampler, "rematrix_maxval", 1.0, 0) >= 0 && swr_init(resampler) >= 0) return true;
    resampler_.reset();
    return false;
}

void FrameResampler::fold(const AVFrame& frame, int from, int count) {
    const std::size_t outputs = folded_.size();
    const auto channels = static_cast<std::size_t>(frame.ch_layout.nb_channels);
    for (auto& plane : folded_) plane.assign(static_cast<std::size_t>(count), 0.0f);
    for (std::size_t channel = 0; channel < channels; ++channel) {
        float* plane = folded_[channel % outputs].data();
        for (int index = 0; index < count; ++index)
            plane[index] += sampleAt(frame, static_cast<int>(channel), from + index);
    }
    // Each output channel is the mean of the input channels it was given.
    for (std::size_t output = 0; output < outputs; ++output) {
        const auto given = static_cast<float>((channels - output + outputs - 1) / outputs);
        for (float& sample : folded_[output]) sample /= given;
    }
}

void FrameResampler::convert(const std::uint8_t** input, int count) {
    const auto channels = static_cast<std::size_t>(outputLayout_.nb_channels);
    do {
        // A slice's output fits its bound; what the resampler still holds is drained a block at a time.
        const int capacity = input == nullptr ? outputBlock : swr_get_out_samples(resampler_.get(), count);
        if (capacity < 0) throw AudioLoadError(AudioLoadError::Kind::decodeFailed);
        planes_.resize(channels);
        pointers_.resize(channels);
        for (std::size_t channel = 0; channel < channels; ++channel) {
            planes_[channel].resize(static_cast<std::size_t>(capacity));
            pointers_[channel] = reinterpret_cast<std::uint8_t*>(planes_[channel].data());
        }
        const int produced = swr_convert(resampler_.get(), pointers_.data(), capacity, input, count);
        if (produced < 0) throw AudioLoadError(AudioLoadError::Kind::decodeFailed);
        if (produced == 0) return;
        output_(planes_, static_cast<std::size_t>(produced));
        // Draining may take several rounds; feeding input takes one.
    } while (input == nullptr);
}

}  // namespace quorvel::platform
