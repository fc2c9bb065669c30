#include "Platform/media/AudioLoader.hpp"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <memory>

#include "Platform/media/AudioLoadError.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace quorvel::platform {

namespace {

// A header may claim any duration; beyond this the vector grows as it needs.
constexpr double maxReservedSeconds = 8 * 3600;

struct FormatCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecFreer {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct ResamplerFreer {
    void operator()(SwrContext* context) const { swr_free(&context); }
};

using FormatPointer = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecPointer = std::unique_ptr<AVCodecContext, CodecFreer>;
using PacketPointer = std::unique_ptr<AVPacket, PacketFreer>;
using FramePointer = std::unique_ptr<AVFrame, FrameFreer>;
using ResamplerPointer = std::unique_ptr<SwrContext, ResamplerFreer>;

// Resamples decoded frames to 16 kHz planar float with their own channels kept, then sums the
// channels; resampling is linear, so this equals summing first. The resampler is rebuilt (after
// draining) whenever a frame's format differs from the previous one's.
class MonoSink {
public:
    explicit MonoSink(std::vector<float>& output) : output_(output) {}
    MonoSink(const MonoSink&) = delete;
    MonoSink& operator=(const MonoSink&) = delete;
    ~MonoSink() { av_channel_layout_uninit(&layout_); }

    void add(const AVFrame& frame) {
        if (!matches(frame)) {
            drain();
            configure(frame);
        }
        convert(const_cast<const std::uint8_t**>(frame.extended_data), frame.nb_samples);
    }

    void drain() {
        if (resampler_) convert(nullptr, 0);
    }

private:
    bool matches(const AVFrame& frame) const {
        return resampler_ && frame.format == format_ && frame.sample_rate == rate_ &&
               frame.ch_layout.nb_channels == layout_.nb_channels;
    }

    void configure(const AVFrame& frame) {
        resampler_.reset();
        av_channel_layout_uninit(&layout_);
        if (frame.ch_layout.nb_channels <= 0 || frame.sample_rate <= 0)
            throw AudioLoadError(AudioLoadError::Kind::unsupported);
        // Input and output share the layout, so the resampler never mixes channels itself; an
        // unordered layout gets the default order for its channel count.
        if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&frame.ch_layout) == 0)
            av_channel_layout_default(&layout_, frame.ch_layout.nb_channels);
        else if (av_channel_layout_copy(&layout_, &frame.ch_layout) < 0)
            throw AudioLoadError(AudioLoadError::Kind::unsupported);

        SwrContext* resampler = nullptr;
        if (swr_alloc_set_opts2(&resampler, &layout_, AV_SAMPLE_FMT_FLTP, AudioLoader::sampleRate, &layout_,
                                static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr) < 0)
            throw AudioLoadError(AudioLoadError::Kind::unsupported);
        resampler_.reset(resampler);
        if (swr_init(resampler) < 0) throw AudioLoadError(AudioLoadError::Kind::unsupported);
        format_ = frame.format;
        rate_ = frame.sample_rate;
    }

    static constexpr int drainBlock = 4096;

    // `input` null drains what the resampler still holds.
    void convert(const std::uint8_t** input, int count) {
        const auto channels = static_cast<std::size_t>(layout_.nb_channels);
        do {
            int capacity = swr_get_out_samples(resampler_.get(), count);
            if (capacity < 0) throw AudioLoadError(AudioLoadError::Kind::decodeFailed);
            if (input == nullptr) capacity = std::max(capacity, drainBlock);
            planes_.resize(channels);
            pointers_.resize(channels);
            for (std::size_t channel = 0; channel < channels; ++channel) {
                planes_[channel].resize(static_cast<std::size_t>(capacity));
                pointers_[channel] = reinterpret_cast<std::uint8_t*>(planes_[channel].data());
            }
            const int produced = swr_convert(resampler_.get(), pointers_.data(), capacity, input, count);
            if (produced < 0) throw AudioLoadError(AudioLoadError::Kind::decodeFailed);
            append(static_cast<std::size_t>(produced));
            if (produced == 0) return;
            // Draining may take several rounds; feeding input takes one.
        } while (input == nullptr);
    }

    void append(std::size_t count) {
        const std::size_t start = output_.size();
        output_.resize(start + count, 0.0f);
        for (const auto& plane : planes_) {
            for (std::size_t index = 0; index < count; ++index) output_[start + index] += plane[index];
        }
        // A damaged float file can hold NaN or infinities; they would poison every later
        // computation over the audio, so they become silence.
        for (std::size_t index = start; index < output_.size(); ++index) {
            if (!std::isfinite(output_[index])) output_[index] = 0.0f;
        }
    }

    std::vector<float>& output_;
    ResamplerPointer resampler_;
    AVChannelLayout layout_{};
    int format_ = -1;
    int rate_ = 0;
    std::vector<std::vector<float>> planes_;
    std::vector<std::uint8_t*> pointers_;
};

// FFmpeg prints its complaints about damaged or foreign files ("moov atom not found") on standard
// error; what went wrong reaches the user as an AudioLoadError, so its log is dropped.
void silenceFfmpegLog() {
    static const bool silenced = [] {
        av_log_set_callback([](void*, int, const char*, va_list) {});
        return true;
    }();
    (void)silenced;
}

}  // namespace

std::vector<float> AudioLoader::loadMonoSamples(const std::filesystem::path& path) {
    silenceFfmpegLog();
    AVFormatContext* rawFormat = nullptr;
    if (avformat_open_input(&rawFormat, path.c_str(), nullptr, nullptr) < 0)
        throw AudioLoadError(AudioLoadError::Kind::cannotOpen);
    const FormatPointer format(rawFormat);
    if (avformat_find_stream_info(format.get(), nullptr) < 0) throw AudioLoadError(AudioLoadError::Kind::cannotOpen);

    const AVCodec* codec = nullptr;
    const int streamIndex = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (streamIndex == AVERROR_STREAM_NOT_FOUND) throw AudioLoadError(AudioLoadError::Kind::noAudioStream);
    if (streamIndex < 0 || codec == nullptr) throw AudioLoadError(AudioLoadError::Kind::unsupported);

    // Only the chosen stream's packets are wanted; a video's frames are not even demuxed out.
    for (unsigned index = 0; index < format->nb_streams; ++index) {
        if (static_cast<int>(index) != streamIndex) format->streams[index]->discard = AVDISCARD_ALL;
    }

    const CodecPointer decoder(avcodec_alloc_context3(codec));
    if (!decoder) throw std::bad_alloc();
    if (avcodec_parameters_to_context(decoder.get(), format->streams[streamIndex]->codecpar) < 0 ||
        avcodec_open2(decoder.get(), codec, nullptr) < 0)
        throw AudioLoadError(AudioLoadError::Kind::unsupported);

    const PacketPointer packet(av_packet_alloc());
    const FramePointer frame(av_frame_alloc());
    if (!packet || !frame) throw std::bad_alloc();

    std::vector<float> samples;
    // Growing a long recording's samples by doubling would briefly hold them twice; the
    // container's duration is a good guess (only address space: pages are touched as written).
    if (format->duration > 0) {
        const double seconds = std::min(static_cast<double>(format->duration) / AV_TIME_BASE, maxReservedSeconds);
        samples.reserve(static_cast<std::size_t>((seconds + 1) * AudioLoader::sampleRate));
    }
    MonoSink sink(samples);
    bool damaged = false;

    const auto receiveFrames = [&] {
        for (;;) {
            const int status = avcodec_receive_frame(decoder.get(), frame.get());
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
            if (status < 0) {
                damaged = true;
                return;
            }
            sink.add(*frame);
            av_frame_unref(frame.get());
        }
    };

    // A damaged packet is skipped like a player would; the end of what can be read (also an
    // I/O error part-way) ends the stream with what was decoded up to there.
    while (av_read_frame(format.get(), packet.get()) >= 0) {
        if (packet->stream_index == streamIndex) {
            if (avcodec_send_packet(decoder.get(), packet.get()) < 0) damaged = true;
            receiveFrames();
        }
        av_packet_unref(packet.get());
    }
    avcodec_send_packet(decoder.get(), nullptr);
    receiveFrames();
    sink.drain();

    if (samples.empty() && damaged) throw AudioLoadError(AudioLoadError::Kind::decodeFailed);
    return samples;
}

}  // namespace quorvel::platform
