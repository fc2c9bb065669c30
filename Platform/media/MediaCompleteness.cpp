#include "Platform/media/MediaCompleteness.hpp"

#include <algorithm>

#include "Platform/media/ChunkStructure.hpp"
#include "Platform/media/FFmpegPointers.hpp"

namespace quorvel::platform {
namespace {

// Whether the packets of the file's sound reach the length its stream declares; true when the stream
// declares none, or its length is only worked out from the file's size.
bool soundReachesDeclaredLength(const std::filesystem::path& file) {
    const FormatPointer format = openMediaFile(file.c_str());
    if (!format || format->duration_estimation_method != AVFMT_DURATION_FROM_STREAM) return true;
    const int audio = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (audio < 0) return true;
    const AVStream* stream = format->streams[audio];
    if (stream->duration == AV_NOPTS_VALUE || stream->duration <= 0) return true;
    for (unsigned index = 0; index < format->nb_streams; ++index)
        if (static_cast<int>(index) != audio) format->streams[index]->discard = AVDISCARD_ALL;

    std::int64_t end = AV_NOPTS_VALUE;
    const PacketPointer packet(av_packet_alloc());
    if (!packet) return true;
    while (av_read_frame(format.get(), packet.get()) >= 0) {
        if (packet->stream_index == audio && packet->pts != AV_NOPTS_VALUE && !(packet->flags & AV_PKT_FLAG_CORRUPT))
            end = std::max(end, packet->pts + packet->duration);
        av_packet_unref(packet.get());
    }
    const double timeBase = av_q2d(stream->time_base);
    const double declared = static_cast<double>(stream->duration) * timeBase;
    if (end == AV_NOPTS_VALUE) return false;
    const std::int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    const double present = static_cast<double>(end - start) * timeBase;
    return present >= declared - std::max(MediaCompleteness::toleranceSeconds,
                                          declared * MediaCompleteness::toleranceShare);
}

}  // namespace

bool MediaCompleteness::isComplete(const std::filesystem::path& file) {
    switch (ChunkStructure::of(file)) {
        case ChunkStructure::Fit::cut:
            return false;
        case ChunkStructure::Fit::fits:
            // The chunks hold what they declare, the sound among it.
            return true;
        case ChunkStructure::Fit::notChunked:
            break;
    }
    return soundReachesDeclaredLength(file);
}

}  // namespace quorvel::platform
