#include "Platform/media/FrameResampler.hpp"

#include <algorithm>
#include <utility>

#include "Platform/media/AudioLoadError.hpp"
#include "Platform/media/SampleRates.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

namespace quorvel::platform {

FrameResampler::FrameResampler(int sampleRate, int channels, Output output)
    : rate_(sampleRate), channels_(channels), output_(std::move(output)) {}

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
    slice_.resize(static_cast<std::size_t>(planar ? channels : 1));
    for (int offset = 0; offset < frame.nb_samples;) {
        const int count = std::min(inputSlice_, frame.nb_samples - offset);
        for (std::size_t plane = 0; plane < slice_.size(); ++plane)
            slice_[plane] = frame.extended_data[plane] + static_cast<std::size_t>(offset) * sampleBytes;
        convert(slice_.data(), count);
        offset += count;
    }
}

void FrameResampler::drain() {
    if (resampler_) convert(nullptr, 0);
}

bool FrameResampler::matches(const AVFrame& frame) const {
    return resampler_ && frame.format == inputFormat_ && frame.sample_rate == inputRate_ &&
           frame.ch_layout.nb_channels == inputLayout_.nb_channels;
}

void FrameResampler::configure(const AVFrame& frame) {
    resampler_.reset();
    av_channel_layout_uninit(&inputLayout_);
    av_channel_layout_uninit(&outputLayout_);
    if (frame.ch_layout.nb_channels <= 0 || !SampleRates::isAudio(frame.sample_rate))
        throw AudioLoadError(AudioLoadError::Kind::unsupported);
    // An unordered layout gets the default order for its channel count.
    if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&frame.ch_layout) == 0)
        av_channel_layout_default(&inputLayout_, frame.ch_layout.nb_channels);
    else if (av_channel_layout_copy(&inputLayout_, &frame.ch_layout) < 0)
        throw AudioLoadError(AudioLoadError::Kind::unsupported);
    // Kept channels share the input's layout, so the resampler never mixes them.
    if (channels_ == 0 || channels_ == inputLayout_.nb_channels) {
        if (av_channel_layout_copy(&outputLayout_, &inputLayout_) < 0)
            throw AudioLoadError(AudioLoadError::Kind::unsupported);
    } else {
        av_channel_layout_default(&outputLayout_, channels_);
    }

    SwrContext* resampler = nullptr;
    if (swr_alloc_set_opts2(&resampler, &outputLayout_, AV_SAMPLE_FMT_FLTP, rate_, &inputLayout_,
                            static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr) < 0)
        throw AudioLoadError(AudioLoadError::Kind::unsupported);
    resampler_.reset(resampler);
    if (swr_init(resampler) < 0) throw AudioLoadError(AudioLoadError::Kind::unsupported);
    inputFormat_ = frame.format;
    inputRate_ = frame.sample_rate;
    inputSlice_ = static_cast<int>(std::max<std::int64_t>(1, std::int64_t{outputBlock} * frame.sample_rate / rate_));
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
