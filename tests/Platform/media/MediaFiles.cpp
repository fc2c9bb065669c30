/*
 * Makes media files on disk for tests by three routes: the sox command line, WAV bytes written by
 * hand, and FFmpeg's muxers. The two FFmpeg writers follow one order: open the output, describe
 * the streams, write the header, pass packets through a wrapper that converts their timestamps,
 * then write the trailer. A checked FFmpeg call that fails becomes a runtime_error, while a
 * failing sox is recorded as a test failure and control returns to the caller.
 */
#include "MediaFiles.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace quorvel::testing {

namespace {

// FFmpeg reports errors as negative numbers. Zero and positive results both count as success,
// which avformat_write_header needs because it can return 1.
void check(int status, const char* what) {
    if (status < 0) throw std::runtime_error(std::string("FFmpeg failed: ") + what);
}

// Writes the value's bytes in the machine's own order, which on a little-endian host is the order
// RIFF uses. Callers name T explicitly because it fixes the width of the field.
template <typename T>
void put(std::ofstream& out, T value) {
    out.write(reinterpret_cast<const char*>(&value), sizeof value);
}

// An output file open for the life of the object; the trailer is written by `finish`.
class Muxer {
public:
    // The container format is guessed from the extension of the path, so the caller's file name
    // chooses it.
    explicit Muxer(const std::filesystem::path& path) {
        check(avformat_alloc_output_context2(&context_, nullptr, nullptr, path.c_str()), "output format");
        check(avio_open(&context_->pb, path.c_str(), AVIO_FLAG_WRITE), "open output");
    }
    // The I/O handle hangs off the context, so it is flushed and closed before the context is
    // freed.
    ~Muxer() {
        avio_closep(&context_->pb);
        avformat_free_context(context_);
    }
    Muxer(const Muxer&) = delete;
    Muxer& operator=(const Muxer&) = delete;

    AVFormatContext* context() const { return context_; }

    // The packet's stream_index must be set before this call. The muxer may replace a stream's
    // time base when the header is written, so timestamps are converted here: pts 3 in tenths of a
    // second becomes 300 in a stream that counts milliseconds. The muxer takes over the packet's
    // data and leaves the packet blank, so callers refill the same one.
    void write(AVPacket* packet, AVRational timeBase) {
        av_packet_rescale_ts(packet, timeBase, context_->streams[packet->stream_index]->time_base);
        check(av_interleaved_write_frame(context_, packet), "write packet");
    }
    // Must follow the last packet. The destructor doesn't do this, so a writer that throws midway
    // leaves a file without its trailer.
    void finish() { check(av_write_trailer(context_), "trailer"); }

private:
    AVFormatContext* context_ = nullptr;
};

}  // namespace

void MediaFiles::sox(const std::string& arguments) {
    const std::string command = "sox " + arguments + " 2>&1";
    // ASSERT_EQ leaves only this function, so the caller carries on after a failure.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

void MediaFiles::writeFloatWav(const std::filesystem::path& path, int sampleRate, int channels,
                               const std::vector<float>& interleaved) {
    std::ofstream out(path, std::ios::binary);
    const auto dataBytes = static_cast<std::uint32_t>(interleaved.size() * sizeof(float));
    out.write("RIFF", 4);
    // The RIFF size leaves out its own 8-byte header: 4 for WAVE, 24 for the fmt chunk and 8 for
    // the data header make 36. For 4800 mono samples the field is 36 + 19200 = 19236.
    put<std::uint32_t>(out, 36 + dataBytes);
    out.write("WAVEfmt ", 8);
    // Length of the fmt fields that follow: 2 + 2 + 4 + 4 + 2 + 2 bytes.
    put<std::uint32_t>(out, 16);
    put<std::uint16_t>(out, 3);  // IEEE float
    put<std::uint16_t>(out, static_cast<std::uint16_t>(channels));
    put<std::uint32_t>(out, static_cast<std::uint32_t>(sampleRate));
    // Bytes per second, then bytes per frame: 48000 Hz stereo gives 384000 and 8.
    put<std::uint32_t>(out, static_cast<std::uint32_t>(sampleRate * channels * 4));
    put<std::uint16_t>(out, static_cast<std::uint16_t>(channels * 4));
    put<std::uint16_t>(out, 32);
    out.write("data", 4);
    put<std::uint32_t>(out, dataBytes);
    out.write(reinterpret_cast<const char*>(interleaved.data()), dataBytes);
    // Stream errors stick, so a failed open or an earlier failed write still shows here.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void MediaFiles::writeM4a(const std::filesystem::path& path, int sampleRate, const std::vector<float>& samples) {
    Muxer muxer(path);
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) throw std::runtime_error("no AAC encoder");
    AVCodecContext* encoder = avcodec_alloc_context3(codec);
    encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
    encoder->sample_rate = sampleRate;
    encoder->bit_rate = 96000;
    av_channel_layout_default(&encoder->ch_layout, 1);
    // One tick is one sample, so a frame's pts is simply its offset in samples.
    encoder->time_base = {1, sampleRate};
    // MP4 keeps the AAC setup in the file header instead of in the packets. The flag has to be set
    // before the encoder is opened, since opening is what produces that data.
    if (muxer.context()->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    check(avcodec_open2(encoder, codec, nullptr), "open encoder");
    AVStream* stream = avformat_new_stream(muxer.context(), nullptr);
    // Copied after opening, when the encoder has filled in its setup data.
    check(avcodec_parameters_from_context(stream->codecpar, encoder), "stream parameters");
    stream->time_base = encoder->time_base;
    check(avformat_write_header(muxer.context(), nullptr), "header");

    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    // The encoder holds samples back, so one frame sent can yield no packet or several. Any
    // nonzero status, such as wanting more input or having reached the end, stops the loop.
    const auto drain = [&] {
        while (avcodec_receive_packet(encoder, packet) == 0) {
            packet->stream_index = stream->index;
            muxer.write(packet, encoder->time_base);
        }
    };
    for (std::size_t offset = 0; offset < samples.size(); offset += static_cast<std::size_t>(encoder->frame_size)) {
        // The last frame may be short: with a frame size of 1024, 2500 samples go in as 1024, 1024
        // and 452.
        const auto count = std::min(samples.size() - offset, static_cast<std::size_t>(encoder->frame_size));
        // Set again on each round because av_frame_unref clears them, and av_frame_get_buffer
        // sizes the buffer from them.
        frame->nb_samples = static_cast<int>(count);
        frame->format = encoder->sample_fmt;
        frame->sample_rate = sampleRate;
        check(av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout), "frame layout");
        check(av_frame_get_buffer(frame, 0), "frame buffer");
        std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(offset), count,
                    reinterpret_cast<float*>(frame->data[0]));
        frame->pts = static_cast<std::int64_t>(offset);
        check(avcodec_send_frame(encoder, frame), "encode");
        // The encoder holds its own reference to the data. Dropping this one lets the next round
        // allocate a new buffer without leaking the old.
        av_frame_unref(frame);
        drain();
    }
    // A null frame tells the encoder that the input has ended. Without it the samples still held
    // back would be missing from the end of the file.
    check(avcodec_send_frame(encoder, nullptr), "flush encoder");
    drain();
    muxer.finish();
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&encoder);
}

// No encoder is involved: raw pictures and PCM go straight into packets. Each round writes one
// picture and the tenth of a second of sound that belongs to it, so the tracks stay interleaved
// and end within one picture of each other.
void MediaFiles::writeVideo(const std::filesystem::path& path, int sampleRate, const std::vector<float>& samples) {
    constexpr int width = 16, height = 16, framesPerSecond = 10;
    Muxer muxer(path);
    AVStream* video = avformat_new_stream(muxer.context(), nullptr);
    video->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    video->codecpar->codec_id = AV_CODEC_ID_RAWVIDEO;
    video->codecpar->format = AV_PIX_FMT_YUV420P;
    // Raw video has no header of its own, so the tag tells a reader how the pixels are laid out.
    video->codecpar->codec_tag = avcodec_pix_fmt_to_codec_tag(AV_PIX_FMT_YUV420P);
    video->codecpar->width = width;
    video->codecpar->height = height;
    video->time_base = {1, framesPerSecond};
    AVStream* audio = avformat_new_stream(muxer.context(), nullptr);
    audio->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    audio->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
    audio->codecpar->sample_rate = sampleRate;
    av_channel_layout_default(&audio->codecpar->ch_layout, 1);
    audio->codecpar->bits_per_coded_sample = 16;
    audio->codecpar->block_align = 2;
    audio->time_base = {1, sampleRate};
    check(avformat_write_header(muxer.context(), nullptr), "header");

    AVPacket* packet = av_packet_alloc();
    // At 16000 Hz this is 1600 samples. The rate must be at least 10, or the step is 0 and the
    // loop never advances.
    const std::size_t perFrame = static_cast<std::size_t>(sampleRate / framesPerSecond);
    for (std::size_t offset = 0, index = 0; offset < samples.size(); offset += perFrame, ++index) {
        // YUV420P has a full-size luma plane and two quarter-size chroma planes: 256 + 64 + 64 =
        // 384 bytes.
        check(av_new_packet(packet, width * height * 3 / 2), "video packet");
        // A flat shade that changes with each picture and wraps at 256: picture 37 gets 259 - 256
        // = 3.
        std::fill_n(packet->data, packet->size, static_cast<std::uint8_t>(index * 7));
        packet->stream_index = video->index;
        packet->pts = packet->dts = static_cast<std::int64_t>(index);
        packet->duration = 1;
        packet->flags |= AV_PKT_FLAG_KEY;
        muxer.write(packet, {1, framesPerSecond});

        const auto count = std::min(perFrame, samples.size() - offset);
        check(av_new_packet(packet, static_cast<int>(count * 2)), "audio packet");
        auto* pcm = reinterpret_cast<std::int16_t*>(packet->data);
        // Clamping comes first because a sample beyond full scale would not fit in 16 bits: 2.0
        // becomes 32767 and -2.0 becomes -32767.
        for (std::size_t i = 0; i < count; ++i)
            pcm[i] = static_cast<std::int16_t>(std::lround(std::clamp(samples[offset + i], -1.0f, 1.0f) * 32767.0f));
        packet->stream_index = audio->index;
        // Counted in samples: at 16000 Hz the third round starts at 3200, which is 0.2 s, the same
        // moment as picture 2.
        packet->pts = packet->dts = static_cast<std::int64_t>(offset);
        packet->duration = static_cast<std::int64_t>(count);
        packet->flags |= AV_PKT_FLAG_KEY;
        muxer.write(packet, {1, sampleRate});
    }
    muxer.finish();
    av_packet_free(&packet);
}

std::vector<float> MediaFiles::sine(double frequency, double amplitude, double seconds, int sampleRate) {
    // Rounded because a product can fall just short of a whole number: 0.29 × 100 is 28.999… in
    // doubles, and truncating it would lose a sample.
    std::vector<float> samples(static_cast<std::size_t>(std::lround(seconds * sampleRate)));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(
            amplitude * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / sampleRate));
    return samples;
}

// Only builds the paths. It doesn't check that the files exist, so a wrong folder shows up when a
// caller opens them.
std::vector<std::filesystem::path> MediaFiles::oddRateWavs() {
    const char* data = std::getenv("QUORVEL_TESTDATA");
    if (data == nullptr) throw std::runtime_error("QUORVEL_TESTDATA is not set");
    const auto folder = std::filesystem::path(data) / "media";
    return {folder / "one-hertz.wav", folder / "two-billion-hertz.wav"};
}

}  // namespace quorvel::testing
