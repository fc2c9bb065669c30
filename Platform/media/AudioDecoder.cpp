#include "Platform/media/AudioDecoder.hpp"

#include <cmath>
#include <new>

#include "Platform/media/AudioLoadError.hpp"

namespace quorvel::platform {

AudioDecoder::AudioDecoder(const std::filesystem::path& path) : format_(openMediaFile(path.c_str())) {
    if (!format_) throw AudioLoadError(AudioLoadError::Kind::cannotOpen);

    const AVCodec* codec = nullptr;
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
}

double AudioDecoder::declaredDuration() const {
    if (format_->duration == AV_NOPTS_VALUE || format_->duration <= 0) return 0;
    return static_cast<double>(format_->duration) / AV_TIME_BASE;
}

void AudioDecoder::decode(const std::function<void(const AVFrame&)>& consume) {
    const PacketPointer packet(av_packet_alloc());
    const FramePointer frame(av_frame_alloc());
    if (!packet || !frame) throw std::bad_alloc();
    bool damaged = false;
    bool decodedAny = false;

    const auto receiveFrames = [&] {
        for (;;) {
            const int status = avcodec_receive_frame(decoder_.get(), frame.get());
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
            if (status < 0) {
                damaged = true;
                return;
            }
            decodedAny = true;
            consume(*frame);
            av_frame_unref(frame.get());
        }
    };

    while (av_read_frame(format_.get(), packet.get()) >= 0) {
        if (packet->stream_index == streamIndex_) {
            if (avcodec_send_packet(decoder_.get(), packet.get()) < 0) damaged = true;
            receiveFrames();
        }
        av_packet_unref(packet.get());
    }
    avcodec_send_packet(decoder_.get(), nullptr);
    receiveFrames();

    if (!decodedAny && damaged) throw AudioLoadError(AudioLoadError::Kind::decodeFailed);
}

}  // namespace quorvel::platform
