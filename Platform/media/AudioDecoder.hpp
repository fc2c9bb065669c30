#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "Platform/media/FFmpegPointers.hpp"

namespace quorvel::platform {

// The best audio stream of a media file (audio or video), decoded frame by frame.
class AudioDecoder {
public:
    // Throws AudioLoadError when the file cannot be opened, holds no audio or has no decoder.
    explicit AudioDecoder(const std::filesystem::path& path);

    // As the stream declares them, before decoding.
    int sampleRate() const { return decoder_->sample_rate; }
    int channels() const { return decoder_->ch_layout.nb_channels; }
    // The container's length in seconds; 0 when it doesn't say.
    double declaredDuration() const;

    // Hands every decoded frame to `consume`, in order. A damaged packet is skipped as a player
    // would; the end of what can be read (also an I/O error part-way) ends the stream. Throws
    // AudioLoadError when there was damage and not one frame could be decoded.
    void decode(const std::function<void(const AVFrame&)>& consume);

    // Reads on until at least one frame has been handed to `consume`; false once the stream has
    // ended and every frame has been handed over.
    bool decodeNext(const std::function<void(const AVFrame&)>& consume);
    // Times here count from the start of the audio: a stream whose timestamps begin late (an MPEG
    // transport stream's do) has its own start time at 0.
    // Goes back to the last point at or before `seconds` where decoding can start; the frames that
    // follow say by their times where they are.
    void seek(double seconds);
    // A frame's start in seconds.
    double startOf(const AVFrame& frame) const;

private:
    // Hands on what the decoder holds; true when that was at least one frame.
    bool receiveFrames(const std::function<void(const AVFrame&)>& consume);

    FormatPointer format_;
    CodecPointer decoder_;
    PacketPointer packet_;
    FramePointer frame_;
    int streamIndex_ = -1;
    std::int64_t start_ = 0;  // the stream's start time, in its time base
    bool ended_ = false;
    bool damaged_ = false;
    bool decodedAny_ = false;
};

}  // namespace quorvel::platform
