#include "Platform/media/FrameResampler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "Platform/media/AudioLoadError.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace quorvel::platform {
namespace {

// A mono float frame of `samples` samples of a slow sine at `rate`.
FramePointer monoFrame(int rate, int samples) {
    FramePointer frame(av_frame_alloc());
    frame->format = AV_SAMPLE_FMT_FLT;
    frame->sample_rate = rate;
    frame->nb_samples = samples;
    av_channel_layout_default(&frame->ch_layout, 1);
    EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    auto* data = reinterpret_cast<float*>(frame->data[0]);
    for (int index = 0; index < samples; ++index) data[index] = 0.5f * std::sin(0.01f * static_cast<float>(index));
    return frame;
}

TEST(FrameResampler, ALongFrameAtALowRateComesOutInBlocks) {
    // 200 s at 1 kHz is 9.6 million samples at 48 kHz: never all at once.
    std::size_t total = 0;
    std::size_t largest = 0;
    FrameResampler resampler(48000, 1, [&](const std::vector<std::vector<float>>& planes, std::size_t count) {
        ASSERT_EQ(planes.size(), 1u);
        total += count;
        largest = std::max(largest, count);
    });
    resampler.add(*monoFrame(1000, 200'000));
    resampler.drain();

    EXPECT_NEAR(static_cast<double>(total), 9'600'000, 100);
    EXPECT_LE(largest, 2u * FrameResampler::outputBlock);
}

TEST(FrameResampler, RatesThatAudioIsNotMadeAtAreRefused) {
    struct Case {
        int rate;
        bool accepted;
    };
    for (const Case c : {Case{1, false}, Case{999, false}, Case{1000, true}, Case{768000, true}, Case{768001, false},
                         Case{2'046'836'352, false}}) {
        std::size_t total = 0;
        FrameResampler resampler(16000, 1, [&](const auto&, std::size_t count) { total += count; });
        try {
            resampler.add(*monoFrame(c.rate, 4096));
            resampler.drain();
            EXPECT_TRUE(c.accepted) << c.rate;
            EXPECT_GT(total, 0u) << c.rate;
        } catch (const AudioLoadError& error) {
            EXPECT_FALSE(c.accepted) << c.rate;
            EXPECT_EQ(error.kind(), AudioLoadError::Kind::unsupported) << c.rate;
        }
    }
}

// Channel counts with no usual layout (9 to 14, 20, 32) or more than the resampler mixes (over 64)
// are folded in turns onto the output channels: odd ones left, even ones right.
TEST(FrameResampler, ChannelsWithoutPlacesAreFoldedOntoTheOutput) {
    for (const int channels : {9, 10, 14, 20, 32, 64, 65, 100}) {
        FramePointer frame(av_frame_alloc());
        frame->format = AV_SAMPLE_FMT_S16;
        frame->sample_rate = 8000;
        frame->nb_samples = 800;
        frame->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
        frame->ch_layout.nb_channels = channels;
        ASSERT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
        // Channel c holds the constant c/256 of full scale.
        auto* samples = reinterpret_cast<std::int16_t*>(frame->data[0]);
        for (int index = 0; index < frame->nb_samples; ++index)
            for (int channel = 0; channel < channels; ++channel)
                samples[index * channels + channel] = static_cast<std::int16_t>(channel * 128);
        std::vector<std::vector<float>> heard(2);
        FrameResampler resampler(8000, 2, [&](const std::vector<std::vector<float>>& planes, std::size_t count) {
            ASSERT_EQ(planes.size(), 2u);
            for (std::size_t side = 0; side < 2; ++side)
                heard[side].insert(heard[side].end(), planes[side].begin(), planes[side].begin() + count);
        });
        ASSERT_NO_THROW({
            resampler.add(*frame);
            resampler.drain();
        }) << channels;
        ASSERT_GT(heard[0].size(), 400u) << channels;
        // Channels 0, 2, 4... average to (channels even ? channels - 2 : channels - 1) / 2 / 256.
        const double left = ((channels - 1) / 2 * 2) / 2.0 / 256;
        const double right = (1 + (channels - 2) / 2 * 2 + 1) / 2.0 / 256;
        EXPECT_NEAR(heard[0][400], left, 1e-3) << channels;
        EXPECT_NEAR(heard[1][400], right, 1e-3) << channels;
    }
}

// A planar float frame of `layout` at 48 kHz with the same 440 Hz sine at half scale on every channel.
FramePointer halfScaleFrame(const AVChannelLayout& layout) {
    FramePointer frame(av_frame_alloc());
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = 48000;
    frame->nb_samples = 4800;
    EXPECT_EQ(av_channel_layout_copy(&frame->ch_layout, &layout), 0);
    EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    for (int channel = 0; channel < layout.nb_channels; ++channel) {
        auto* data = reinterpret_cast<float*>(frame->extended_data[channel]);
        for (int index = 0; index < frame->nb_samples; ++index)
            data[index] = 0.5f * std::sin(2 * 3.14159265f * 440 * static_cast<float>(index) / 48000);
    }
    return frame;
}

// Half scale on every channel, mixed down to what a player or the stored file has, stays at half scale,
// whether the resampler mixes the channels by their places or they are folded.
TEST(FrameResampler, MixingDownKeepsTheLevel) {
    struct Case {
        const char* name;
        std::uint64_t places;  // 0: `channels` without places
        int channels;
    };
    const std::vector<Case> cases{
        {"5.1", AV_CH_LAYOUT_5POINT1, 6},   {"5.1(back)", AV_CH_LAYOUT_5POINT1_BACK, 6},
        {"7.1", AV_CH_LAYOUT_7POINT1, 8},   {"quad", AV_CH_LAYOUT_QUAD, 4},
        {"stereo", AV_CH_LAYOUT_STEREO, 2}, {"6 without places", 0, 6},
        {"10 without places", 0, 10},       {"100 without places", 0, 100},
    };
    for (const auto& c : cases) {
        AVChannelLayout layout{};
        if (c.places != 0) {
            ASSERT_EQ(av_channel_layout_from_mask(&layout, c.places), 0);
        } else {
            layout.order = AV_CHANNEL_ORDER_UNSPEC;
            layout.nb_channels = c.channels;
        }
        for (const int outputs : {1, 2}) {
            if (c.channels <= outputs) continue;
            const FramePointer frame = halfScaleFrame(layout);
            std::vector<float> peaks(static_cast<std::size_t>(outputs));
            FrameResampler resampler(48000, outputs,
                                     [&](const std::vector<std::vector<float>>& planes, std::size_t count) {
                                         ASSERT_EQ(planes.size(), peaks.size());
                                         for (std::size_t side = 0; side < planes.size(); ++side)
                                             for (std::size_t index = 0; index < count; ++index)
                                                 peaks[side] = std::max(peaks[side], std::abs(planes[side][index]));
                                     });
            resampler.add(*frame);
            resampler.drain();
            for (const float peak : peaks) EXPECT_NEAR(peak, 0.5f, 0.01f) << c.name << " to " << outputs;
        }
    }
}

}  // namespace
}  // namespace quorvel::platform
