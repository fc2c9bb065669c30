#include "Platform/media/FrameResampler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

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
        FrameResampler resampler(16000, 0, [&](const auto&, std::size_t count) { total += count; });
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

}  // namespace
}  // namespace quorvel::platform
