#include "Platform/media/MediaProbe.hpp"

#include <cmath>

#include "Platform/media/FFmpegPointers.hpp"
#include "Platform/media/SampleRates.hpp"

namespace quorvel::platform {

MediaInfo MediaProbe::probe(const std::filesystem::path& path) {
    const FormatPointer format = openMediaFile(path.c_str());
    if (!format) return {};
    MediaInfo info;
    for (unsigned index = 0; index < format->nb_streams; ++index) {
        // A stream whose format could not be worked out (a text file that FFmpeg took for FLAC by
        // its name) holds nothing that could be decoded.
        const AVCodecParameters* stream = format->streams[index]->codecpar;
        if (stream->codec_type != AVMEDIA_TYPE_AUDIO || stream->ch_layout.nb_channels <= 0 || stream->sample_rate <= 0)
            continue;
        ++info.audioStreams;
        if (SampleRates::isAudio(stream->sample_rate)) ++info.decodableAudioStreams;
    }
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        info.duration = static_cast<double>(format->duration) / AV_TIME_BASE;
    return info;
}

}  // namespace quorvel::platform
