#include "Platform/media/M4aWriter.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "Platform/media/FFmpegPointers.hpp"
#include "Platform/media/MediaError.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

namespace quorvel::platform {

namespace {

void check(int status, const char* what) {
    if (status >= 0) return;
    char reason[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(status, reason, sizeof reason);
    throw MediaError(std::string(what) + " (" + reason + ")");
}

}  // namespace

// The FFmpeg objects of one output file, freed in reverse order of making.
struct M4aWriter::Encoder {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    // Samples waiting for a whole encoder frame, one buffer per channel.
    std::vector<std::vector<float>> pending;
    std::int64_t nextPts = 0;

    ~Encoder() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        if (format) {
            avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }

    std::size_t channels() const { return pending.size(); }
    std::size_t frameSize() const { return static_cast<std::size_t>(codec->frame_size); }

    void encode(std::size_t count) {
        frame->nb_samples = static_cast<int>(count);
        frame->format = codec->sample_fmt;
        frame->sample_rate = codec->sample_rate;
        check(av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout), "cannot set the channel layout");
        check(av_frame_get_buffer(frame, 0), "cannot allocate an audio frame");
        for (std::size_t channel = 0; channel < channels(); ++channel) {
            auto& buffer = pending[channel];
            std::copy_n(buffer.begin(), count, reinterpret_cast<float*>(frame->extended_data[channel]));
            buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
        }
        frame->pts = nextPts;
        nextPts += static_cast<std::int64_t>(count);
        const int status = avcodec_send_frame(codec, frame);
        av_frame_unref(frame);
        check(status, "cannot encode the audio");
        drain();
    }

    void drain() {
        for (;;) {
            const int status = avcodec_receive_packet(codec, packet);
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
            check(status, "cannot encode the audio");
            packet->stream_index = stream->index;
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            check(av_interleaved_write_frame(format, packet), "cannot write the audio file");
        }
    }
};

M4aWriter::M4aWriter(const std::filesystem::path& path, int sampleRate, int channels, int bitRate)
    : encoder_(std::make_unique<Encoder>()), path_(path) {
    if (sampleRate <= 0 || channels <= 0 || channels > AV_NUM_DATA_POINTERS || bitRate <= 0)
        throw std::invalid_argument("M4aWriter: bad audio format");
    silenceFfmpegLog();
    Encoder& e = *encoder_;
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (!codec) throw MediaError("no AAC encoder");
    e.codec = avcodec_alloc_context3(codec);
    e.frame = av_frame_alloc();
    e.packet = av_packet_alloc();
    if (!e.codec || !e.frame || !e.packet) throw std::bad_alloc();
    // The output name need not end in .m4a (callers write to a temporary name first).
    check(avformat_alloc_output_context2(&e.format, nullptr, "ipod", path.c_str()), "cannot make the m4a container");

    e.codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    e.codec->sample_rate = sampleRate;
    e.codec->bit_rate = bitRate;
    e.codec->profile = FF_PROFILE_AAC_LOW;
    av_channel_layout_default(&e.codec->ch_layout, channels);
    e.codec->time_base = {1, sampleRate};
    if (e.format->oformat->flags & AVFMT_GLOBALHEADER) e.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    check(avcodec_open2(e.codec, codec, nullptr), "cannot open the AAC encoder");
    e.pending.resize(static_cast<std::size_t>(channels));

    e.stream = avformat_new_stream(e.format, nullptr);
    if (!e.stream) throw std::bad_alloc();
    check(avcodec_parameters_from_context(e.stream->codecpar, e.codec), "cannot set the stream parameters");
    e.stream->time_base = e.codec->time_base;

    check(avio_open(&e.format->pb, path.c_str(), AVIO_FLAG_WRITE), "cannot create the audio file");
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", "+faststart", 0);
    const int status = avformat_write_header(e.format, &options);
    av_dict_free(&options);
    if (status < 0) {
        encoder_.reset();
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
        check(status, "cannot write the audio file");
    }
}

M4aWriter::~M4aWriter() {
    if (finished_) return;
    encoder_.reset();
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

void M4aWriter::write(const float* interleaved, std::size_t frames) {
    if (finished_) throw std::logic_error("M4aWriter: written after finish");
    Encoder& e = *encoder_;
    const std::size_t channels = e.channels();
    const std::size_t frameSize = e.frameSize();
    std::size_t done = 0;
    while (done < frames) {
        const std::size_t room = frameSize - e.pending[0].size();
        const std::size_t count = std::min(room, frames - done);
        for (std::size_t channel = 0; channel < channels; ++channel) {
            auto& buffer = e.pending[channel];
            const float* source = interleaved + done * channels + channel;
            for (std::size_t index = 0; index < count; ++index) buffer.push_back(source[index * channels]);
        }
        done += count;
        if (e.pending[0].size() == frameSize) e.encode(frameSize);
    }
}

void M4aWriter::finish() {
    if (finished_) throw std::logic_error("M4aWriter: finished twice");
    Encoder& e = *encoder_;
    // The encoder takes a shorter last frame; the container records the exact length.
    if (!e.pending[0].empty()) e.encode(e.pending[0].size());
    check(avcodec_send_frame(e.codec, nullptr), "cannot encode the audio");
    e.drain();
    check(av_write_trailer(e.format), "cannot write the audio file");
    check(avio_closep(&e.format->pb), "cannot write the audio file");
    finished_ = true;
}

}  // namespace quorvel::platform
