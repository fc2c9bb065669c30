/*
 * Pulls packets from the demuxer, feeds those of one chosen stream to the decoder and passes the
 * resulting frames to a callback. decode() merely repeats decodeNext(), which reads packets until
 * receiveFrames() has handed over a frame or the file ends. One packet and one frame are reused
 * throughout, and ended_ keeps a finished stream from being read again until seek() clears it.
 */
#include "Platform/media/AudioDecoder.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

#include "Platform/media/AudioLoadError.hpp"

namespace quorvel::platform {

AudioDecoder::AudioDecoder(const std::filesystem::path& path) : format_(openMediaFile(path.c_str())) {
    if (!format_) throw AudioLoadError(AudioLoadError::Kind::cannotOpen);

    const AVCodec* codec = nullptr;
    // Besides choosing the stream, this call fills in codec, so a stream without a usable decoder
    // is refused here.
    streamIndex_ = av_find_best_stream(format_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (streamIndex_ == AVERROR_STREAM_NOT_FOUND) throw AudioLoadError(AudioLoadError::Kind::noAudioStream);
    if (streamIndex_ < 0 || codec == nullptr) throw AudioLoadError(AudioLoadError::Kind::unsupported);

    // Only the chosen stream's packets are wanted; a video's frames are not even demuxed out.
    for (unsigned index = 0; index < format_->nb_streams; ++index) {
        if (static_cast<int>(index) != streamIndex_) format_->streams[index]->discard = AVDISCARD_ALL;
    }

    decoder_.reset(avcodec_alloc_context3(codec));
    if (!decoder_) throw std::bad_alloc();
    if (avcodec_parameters_to_context(decoder_.get(), format_->streams[streamIndex_]->codecpar) < 0 ||
        avcodec_open2(decoder_.get(), codec, nullptr) < 0)
        throw AudioLoadError(AudioLoadError::Kind::unsupported);
    // A stream that declares no start time leaves start_ at 0, so its timestamps are used as they
    // are.
    if (const std::int64_t start = format_->streams[streamIndex_]->start_time; start != AV_NOPTS_VALUE) start_ = start;
    packet_.reset(av_packet_alloc());
    frame_.reset(av_frame_alloc());
    if (!packet_ || !frame_) throw std::bad_alloc();
}

double AudioDecoder::declaredDuration() const {
    if (format_->duration == AV_NOPTS_VALUE || format_->duration <= 0) return 0;
    // The container counts in microseconds: 2500000 / 1000000 = 2.5 seconds.
    return static_cast<double>(format_->duration) / AV_TIME_BASE;
}

void AudioDecoder::decode(const std::function<void(const AVFrame&)>& consume) {
    while (decodeNext(consume)) {
    }
    // Damage alone is no error: one decoded frame is enough for decode() to return normally.
    if (!decodedAny_ && damaged_) throw AudioLoadError(AudioLoadError::Kind::decodeFailed);
}

bool AudioDecoder::receiveFrames(const std::function<void(const AVFrame&)>& consume) {
    bool received = false;
    for (;;) {
        const int status = avcodec_receive_frame(decoder_.get(), frame_.get());
        // EAGAIN means the decoder needs another packet, EOF that it is fully drained; neither
        // counts as damage.
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return received;
        if (status < 0) {
            damaged_ = true;
            return received;
        }
        received = decodedAny_ = true;
        consume(*frame_);
        // The frame's buffers are released once the callback returns, so a consumer that keeps
        // them needs its own reference.
        av_frame_unref(frame_.get());
    }
}

bool AudioDecoder::decodeNext(const std::function<void(const AVFrame&)>& consume) {
    while (!ended_) {
        if (av_read_frame(format_.get(), packet_.get()) < 0) {
            ended_ = true;
            // A null packet starts draining: decoders may hold back frames, and these come out in
            // the receiveFrames() call below. If there are none, decodeNext() returns false at
            // once.
            avcodec_send_packet(decoder_.get(), nullptr);
            return receiveFrames(consume);
        }
        bool received = false;
        if (packet_->stream_index == streamIndex_) {
            if (avcodec_send_packet(decoder_.get(), packet_.get()) < 0) damaged_ = true;
            received = receiveFrames(consume);
        }
        av_packet_unref(packet_.get());
        if (received) return true;
    }
    return false;
}

void AudioDecoder::seek(double seconds) {
    const AVRational base = format_->streams[streamIndex_]->time_base;
    // In a time base of 1/90000, 1.5 seconds become 135000 ticks, counted from start_. Negative
    // seconds are taken as 0.
    const auto target =
        start_ + av_rescale_q(static_cast<std::int64_t>(std::max(seconds, 0.0) * AV_TIME_BASE), AV_TIME_BASE_Q, base);
    av_seek_frame(format_.get(), streamIndex_, target, AVSEEK_FLAG_BACKWARD);
    // Drops what the decoder still holds from the old position and ends its draining state,
    // without which it would accept no packets after the end was reached.
    avcodec_flush_buffers(decoder_.get());
    ended_ = false;
}

double AudioDecoder::startOf(const AVFrame& frame) const {
    if (frame.best_effort_timestamp == AV_NOPTS_VALUE) return 0;
    // Undoes the offset seek() adds: with start_ 90000 and a base of 1/90000, timestamp 225000
    // gives 1.5 seconds.
    return static_cast<double>(frame.best_effort_timestamp - start_) *
           av_q2d(format_->streams[streamIndex_]->time_base);
}

}  // namespace quorvel::platform
