/*
 * Generates small audio and video files with FFmpeg, and FLAC files whose sample rate changes
 * between stretches. For container formats, a Writer picks the muxer from the path, opens an
 * encoder for each wanted track, writes the header, then alternates sound and pictures by
 * timestamp before flushing the encoders and writing the trailer. One frame and one packet serve
 * both tracks, so each is emptied before its next use. Tracks must be added before writing,
 * because the header describes the streams. The FLAC path uses no muxer: it writes the header
 * bytes itself and appends the encoder's packets.
 */
#include "support/MediaSamples.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace quorvel::testing {

namespace {

// FFmpeg reports errors as negative values, so zero and positive results pass, such as the 1 that
// avformat_write_header may return.
void check(int status, const char* what) {
    if (status < 0) throw std::runtime_error(std::string("FFmpeg failed: ") + what);
}

// The 440 Hz tone at half scale.
float tone(std::int64_t sample, int rate) {
    return static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * static_cast<double>(sample) / rate));
}

// A null codec marks a track that wasn't asked for. The codec context belongs to the track, while
// the stream belongs to the format context. The counter runs in samples for sound and in pictures
// for video.
struct Track {
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    std::int64_t next = 0;  // in the codec's time base
    ~Track() { avcodec_free_context(&codec); }
};

class Writer {
public:
    Writer(const std::filesystem::path& path) {
        check(avformat_alloc_output_context2(&format_, nullptr, nullptr, path.c_str()), "output format");
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
    }
    ~Writer() {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        // The output is still unopened when the writer is dropped before writing, as when an
        // encoder is missing.
        if (format_->pb) avio_closep(&format_->pb);
        avformat_free_context(format_);
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    bool addAudio(const char* encoderName, const MediaSamples::Spec& spec) {
        const AVCodec* codec = avcodec_find_encoder_by_name(encoderName);
        if (!codec) return false;
        AVCodecContext* context = open(audio_, codec);
        context->sample_fmt = floatFormatOf(codec);
        context->sample_rate = spec.sampleRate;
        context->bit_rate = spec.bitRate;
        av_channel_layout_default(&context->ch_layout, spec.channels);
        context->time_base = {1, spec.sampleRate};
        finishOpening(audio_, codec);
        return true;
    }

    void addVideo() {
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
        if (!codec) throw std::runtime_error("no MPEG-4 encoder");
        AVCodecContext* context = open(video_, codec);
        context->width = 32;
        context->height = 32;
        context->pix_fmt = AV_PIX_FMT_YUV420P;
        context->time_base = {1, framesPerSecond};
        finishOpening(video_, codec);
    }

    void write(const std::filesystem::path& path, const MediaSamples::Spec& spec) {
        check(avio_open(&format_->pb, path.c_str(), AVIO_FLAG_WRITE), "open output");
        AVDictionary* options = nullptr;
        if (!spec.lengthHeader) av_dict_set(&options, "write_xing", "0", 0);
        const int written = avformat_write_header(format_, &options);
        // Options the muxer didn't recognise stay in the dictionary, so it is freed either way,
        // and before the check, which may throw.
        av_dict_free(&options);
        check(written, "header");
        const auto totalSamples = static_cast<std::int64_t>(std::llround(spec.seconds * spec.sampleRate));
        const auto totalPictures =
            static_cast<std::int64_t>(std::llround(spec.videoSeconds.value_or(spec.seconds) * framesPerSecond));
        for (;;) {
            const bool audioLeft = audio_.codec && audio_.next < totalSamples;
            const bool videoLeft = video_.codec && video_.next < totalPictures;
            if (!audioLeft && !videoLeft) break;
            // The track that is behind goes next, and sound wins a tie. With 1024-sample frames at
            // 44100 Hz, sound goes first at 0, then picture 0. Sound continues while its position
            // is at most 0.1 s, so the frame at sample 4096 (0.093 s) still precedes picture 1 and
            // the one at 5120 (0.116 s) follows it.
            const bool audioFirst = audioLeft && (!videoLeft || static_cast<double>(audio_.next) / spec.sampleRate <=
                                                                    static_cast<double>(video_.next) / framesPerSecond);
            if (audioFirst) {
                sendAudio(totalSamples, spec);
            } else {
                sendPicture();
            }
        }
        // Encoders may hold frames back. A null frame tells them that no more input comes, and
        // draining then collects the remaining packets, which must reach the muxer before the
        // trailer.
        for (Track* track : {&audio_, &video_}) {
            if (!track->codec) continue;
            check(avcodec_send_frame(track->codec, nullptr), "flush");
            drain(*track);
        }
        check(av_write_trailer(format_), "trailer");
    }

private:
    static constexpr int framesPerSecond = 10;

    // Planar float where the encoder takes it (AAC, MP3), else interleaved (Opus).
    static AVSampleFormat floatFormatOf(const AVCodec* codec) {
        for (const AVSampleFormat* format = codec->sample_fmts; format && *format != AV_SAMPLE_FMT_NONE; ++format)
            if (*format == AV_SAMPLE_FMT_FLTP) return AV_SAMPLE_FMT_FLTP;
        return AV_SAMPLE_FMT_FLT;
    }

    AVCodecContext* open(Track& track, const AVCodec* codec) {
        track.codec = avcodec_alloc_context3(codec);
        // Some containers keep the codec's setup data in their own header instead of in the
        // packets. The flag must be set before the encoder opens to have that effect.
        if (format_->oformat->flags & AVFMT_GLOBALHEADER) track.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        return track.codec;
    }

    void finishOpening(Track& track, const AVCodec* codec) {
        check(avcodec_open2(track.codec, codec, nullptr), "open encoder");
        track.stream = avformat_new_stream(format_, nullptr);
        // Copied only after opening, since the encoder fills in details such as its extradata
        // then.
        check(avcodec_parameters_from_context(track.stream->codecpar, track.codec), "stream parameters");
        // This is only a request: the muxer may choose another time base when it writes the
        // header.
        track.stream->time_base = track.codec->time_base;
    }

    void sendAudio(std::int64_t totalSamples, const MediaSamples::Spec& spec) {
        AVCodecContext* codec = audio_.codec;
        // The last frame may be short: 44100 samples in frames of 1024 make 43 full frames and one
        // of 68.
        const int count = static_cast<int>(std::min<std::int64_t>(codec->frame_size, totalSamples - audio_.next));
        frame_->nb_samples = count;
        frame_->format = codec->sample_fmt;
        frame_->sample_rate = codec->sample_rate;
        check(av_channel_layout_copy(&frame_->ch_layout, &codec->ch_layout), "layout");
        check(av_frame_get_buffer(frame_, 0), "audio buffer");
        const int channels = codec->ch_layout.nb_channels;
        const bool planar = av_sample_fmt_is_planar(codec->sample_fmt) != 0;
        for (int channel = 0; channel < channels; ++channel) {
            auto* samples = reinterpret_cast<float*>(frame_->extended_data[planar ? channel : 0]);
            for (int i = 0; i < count; ++i) {
                const double t = static_cast<double>(audio_.next + i) / codec->sample_rate;
                // The end of a stretch is exclusive. For [0.5, 1.0) at 44100 Hz, sample 22050 is
                // the first silent one and sample 44100 sounds again.
                const bool silent = std::any_of(spec.silences.begin(), spec.silences.end(),
                                                [t](const auto& stretch) { return t >= stretch.first && t < stretch.second; });
                // Planar data has one array per channel. Interleaved data shares the first array,
                // so in stereo sample 3 of channel 1 lands at 3 * 2 + 1 = 7.
                samples[planar ? i : i * channels + channel] = silent ? 0.0f : tone(audio_.next + i, codec->sample_rate);
            }
        }
        // Only the timestamp is shifted. The counter still starts at zero, so the length and the
        // silences are measured from the first sample.
        frame_->pts = audio_.next + std::llround(spec.start * codec->sample_rate);
        audio_.next += count;
        send(audio_);
    }

    void sendPicture() {
        AVCodecContext* codec = video_.codec;
        frame_->format = codec->pix_fmt;
        frame_->width = codec->width;
        frame_->height = codec->height;
        check(av_frame_get_buffer(frame_, 0), "picture buffer");
        for (int plane = 0; plane < 3; ++plane) {
            // In YUV 4:2:0 the two chroma planes have half the height, here 16 rows against 32.
            const int rows = plane == 0 ? codec->height : codec->height / 2;
            for (int row = 0; row < rows; ++row)
                std::fill_n(frame_->data[plane] + row * frame_->linesize[plane], frame_->linesize[plane],
                            static_cast<std::uint8_t>(video_.next * 9 + row));
        }
        frame_->pts = video_.next++;
        send(video_);
    }

    void send(Track& track) {
        const int status = avcodec_send_frame(track.codec, frame_);
        // The encoder keeps its own reference to the data. Emptying the shared frame before the
        // check leaves it blank for the next av_frame_get_buffer, even when encoding failed.
        av_frame_unref(frame_);
        check(status, "encode");
        drain(track);
    }

    void drain(Track& track) {
        // One frame in can yield no packet or several. The loop ends at the first nonzero status,
        // which is EAGAIN when the encoder wants more input and EOF once it is flushed.
        while (avcodec_receive_packet(track.codec, packet_) == 0) {
            packet_->stream_index = track.stream->index;
            // The container's length ends with the last picture's display time.
            if (packet_->duration == 0 && &track == &video_) packet_->duration = 1;
            // Uses the stream's time base as it stands after the header. If the muxer chose
            // 1/90000, picture 3 in tenths of a second becomes 27000.
            av_packet_rescale_ts(packet_, track.codec->time_base, track.stream->time_base);
            // The muxer takes over the packet's reference and leaves the packet blank, so it can
            // be reused without an unref.
            check(av_interleaved_write_frame(format_, packet_), "write packet");
        }
    }

    AVFormatContext* format_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    Track audio_;
    Track video_;
};

}  // namespace

void MediaSamples::writeFlac(const std::filesystem::path& path, const std::vector<Stretch>& stretches) {
    std::ofstream out(path, std::ios::binary);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    for (std::size_t index = 0; index < stretches.size(); ++index) {
        const Stretch& stretch = stretches[index];
        // An open encoder has one fixed sample rate, so each stretch gets its own, and its
        // timestamps and tone start again from zero.
        AVCodecContext* codec = avcodec_alloc_context3(avcodec_find_encoder(AV_CODEC_ID_FLAC));
        if (!codec) throw std::runtime_error("no FLAC encoder");
        codec->sample_fmt = AV_SAMPLE_FMT_S16;
        codec->sample_rate = stretch.rate;
        av_channel_layout_default(&codec->ch_layout, 1);
        check(avcodec_open2(codec, codec->codec, nullptr), "open FLAC encoder");
        // The header comes from the first encoder before it has received any samples, so it gives
        // the first stretch's rate. Later stretches add only frames. In the block header, the top
        // bit of 0x80 marks the last block and 0, 0, 34 is its length.
        if (index == 0) {
            // "fLaC", then the stream information as the last metadata block.
            const char header[] = {'f', 'L', 'a', 'C', '\x80', 0, 0, 34};
            out.write(header, sizeof header);
            out.write(reinterpret_cast<const char*>(codec->extradata), 34);
        }
        const auto total = static_cast<std::int64_t>(std::llround(stretch.seconds * stretch.rate));
        const auto receive = [&] {
            while (avcodec_receive_packet(codec, packet) == 0) {
                out.write(reinterpret_cast<const char*>(packet->data), packet->size);
                av_packet_unref(packet);
            }
        };
        for (std::int64_t next = 0; next < total;) {
            frame->nb_samples = static_cast<int>(std::min<std::int64_t>(codec->frame_size, total - next));
            frame->format = AV_SAMPLE_FMT_S16;
            frame->sample_rate = stretch.rate;
            check(av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout), "layout");
            check(av_frame_get_buffer(frame, 0), "audio buffer");
            auto* samples = reinterpret_cast<std::int16_t*>(frame->data[0]);
            // The tone peaks at 0.5, so the 16-bit samples stay within about 16383 either way.
            for (int i = 0; i < frame->nb_samples; ++i)
                samples[i] = static_cast<std::int16_t>(32767 * tone(next + i, stretch.rate));
            frame->pts = next;
            next += frame->nb_samples;
            const int status = avcodec_send_frame(codec, frame);
            av_frame_unref(frame);
            check(status, "encode FLAC");
            receive();
        }
        check(avcodec_send_frame(codec, nullptr), "flush FLAC");
        receive();
        avcodec_free_context(&codec);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    // The stream keeps its failed state, so this one test also catches a file that couldn't be
    // opened.
    if (!out) throw std::runtime_error("couldn't write " + path.string());
}

namespace {

// The match is exact and case-sensitive, and other extensions, such as .mp4 and .mkv, fall through
// to AAC.
const char* audioEncoderFor(const std::filesystem::path& path) {
    const std::string extension = path.extension().string();
    if (extension == ".mp3") return "libmp3lame";
    if (extension == ".opus" || extension == ".ogg" || extension == ".webm") return "libopus";
    return "aac";
}

}  // namespace

// A missing audio encoder is found before the output is opened, so returning false leaves no new
// file behind.
bool MediaSamples::write(const std::filesystem::path& path, const Spec& spec) {
    Writer writer(path);
    if (spec.audio && !writer.addAudio(audioEncoderFor(path), spec)) return false;
    if (spec.video) writer.addVideo();
    writer.write(path, spec);
    return true;
}

}  // namespace quorvel::testing
