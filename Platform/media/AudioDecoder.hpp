#pragma once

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

private:
    FormatPointer format_;
    CodecPointer decoder_;
    int streamIndex_ = -1;
};

}  // namespace quorvel::platform
