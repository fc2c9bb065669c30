#include "Platform/media/MediaCompleteness.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "Platform/media/ChunkStructure.hpp"
#include "Platform/media/FFmpegPointers.hpp"
#include "Platform/media/LastFrame.hpp"

namespace quorvel::platform {
namespace {

using Verdict = MediaCompleteness::Verdict;

bool fallsShort(double present, double declared) {
    return present <
           declared - std::max(MediaCompleteness::toleranceSeconds, declared * MediaCompleteness::toleranceShare);
}

std::optional<double> seconds(std::int64_t value, AVRational timeBase) {
    if (value == AV_NOPTS_VALUE) return std::nullopt;
    return static_cast<double>(value) * av_q2d(timeBase);
}

// Where the packets of each stream end, in seconds from the file's start; nothing for a stream without any.
std::vector<std::optional<double>> packetEnds(AVFormatContext& format) {
    std::vector<std::optional<double>> ends(format.nb_streams);
    const PacketPointer packet(av_packet_alloc());
    if (!packet) return ends;
    while (av_read_frame(&format, packet.get()) >= 0) {
        const AVStream* stream = format.streams[packet->stream_index];
        const auto end =
            seconds(packet->pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : packet->pts + packet->duration, stream->time_base);
        auto& found = ends[static_cast<std::size_t>(packet->stream_index)];
        if (end && !(packet->flags & AV_PKT_FLAG_CORRUPT) && (!found || *end > *found)) found = end;
        av_packet_unref(packet.get());
    }
    return ends;
}

// What the stream's and the container's declared lengths say of the file's packets, given what its chunks
// show; nothing when FFmpeg can't read the file.
std::optional<MediaCompleteness::Assessment> compareWithPackets(const std::filesystem::path& file,
                                                                ChunkStructure::Fit fit) {
    const FormatPointer format = openMediaFile(file.c_str());
    if (!format) return std::nullopt;
    // Ogg works its length out from its last page, others from their size: none of them declare one.
    if (std::strcmp(format->iformat->name, "ogg") == 0) return MediaCompleteness::Assessment{Verdict::undeclared};
    const int audio = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (audio < 0) return MediaCompleteness::Assessment{};
    const AVStream* sound = format->streams[audio];
    // A length worked out from the size at the first frames' bit rate, or from a count of samples before data
    // that runs to the file's end, is no length: the sound's packets tell.
    if (fit == ChunkStructure::Fit::runsToEnd || format->duration_estimation_method != AVFMT_DURATION_FROM_STREAM) {
        for (unsigned index = 0; index < format->nb_streams; ++index)
            if (static_cast<int>(index) != audio) format->streams[index]->discard = AVDISCARD_ALL;
        const auto end = packetEnds(*format)[static_cast<std::size_t>(audio)];
        const double start = seconds(sound->start_time, sound->time_base).value_or(0);
        return MediaCompleteness::Assessment{Verdict::undeclared, end ? std::max(0.0, *end - start) : 0};
    }
    const auto streamDeclares = sound->duration > 0 ? seconds(sound->duration, sound->time_base) : std::nullopt;
    // Matroska declares the length of the whole segment only: as long as its longest stream.
    const auto containerDeclares = format->duration > 0 ? seconds(format->duration, AV_TIME_BASE_Q) : std::nullopt;
    if (!streamDeclares && !containerDeclares) return MediaCompleteness::Assessment{Verdict::undeclared};
    // Only the sound's packets are read, and those of streams whose own length the container doesn't tell.
    const auto declaredEnd = [&](const AVStream& stream) -> std::optional<double> {
        if (stream.duration <= 0) return std::nullopt;
        return seconds(stream.duration + (stream.start_time == AV_NOPTS_VALUE ? 0 : stream.start_time),
                       stream.time_base);
    };
    for (unsigned index = 0; index < format->nb_streams; ++index)
        if (static_cast<int>(index) != audio && (!containerDeclares || declaredEnd(*format->streams[index])))
            format->streams[index]->discard = AVDISCARD_ALL;

    const auto ends = packetEnds(*format);
    const auto soundEnd = ends[static_cast<std::size_t>(audio)];
    const double soundStart = seconds(sound->start_time, sound->time_base).value_or(0);
    const double soundSeconds = soundEnd ? std::max(0.0, *soundEnd - soundStart) : 0;
    std::optional<double> lastEnd;
    for (unsigned index = 0; index < format->nb_streams; ++index) {
        const AVStream& stream = *format->streams[index];
        const auto end = stream.discard == AVDISCARD_ALL ? declaredEnd(stream) : ends[index];
        if (end && (!lastEnd || *end > *lastEnd)) lastEnd = end;
    }
    const double fileStart = seconds(format->start_time, AV_TIME_BASE_Q).value_or(0);
    const double fileSeconds = lastEnd ? std::max(0.0, *lastEnd - fileStart) : 0;

    const bool holdsLess = !soundEnd || (streamDeclares && fallsShort(soundSeconds, *streamDeclares)) ||
                           (containerDeclares && fallsShort(fileSeconds, *containerDeclares));
    if (!holdsLess) return MediaCompleteness::Assessment{};
    // An index that promises more than the sound it points to: nothing more is to come.
    if (fit == ChunkStructure::Fit::fits && soundEnd && soundSeconds > 0)
        return MediaCompleteness::Assessment{Verdict::overstated, soundSeconds};
    return MediaCompleteness::Assessment{Verdict::cut};
}

}  // namespace

MediaCompleteness::Assessment MediaCompleteness::assess(const std::filesystem::path& file) {
    const auto fit = ChunkStructure::of(file);
    if (fit == ChunkStructure::Fit::cut) return {Verdict::cut};
    const auto cutShortOr = [&](Verdict otherwise) {
        return Assessment{LastFrame::isCutShort(file) ? Verdict::cutShort : otherwise};
    };
    const auto compared = compareWithPackets(file, fit);
    // No media that FFmpeg can read, unless a copy stopped before the pages that would say what it is.
    if (!compared) return cutShortOr(fit == ChunkStructure::Fit::runsToEnd ? Verdict::undeclared : Verdict::whole);
    if (compared->verdict != Verdict::undeclared) return *compared;
    // Chunks that all end within the file declare its length where its stream does not (CAF).
    if (fit == ChunkStructure::Fit::fits) return {};
    return {cutShortOr(Verdict::undeclared).verdict, compared->soundSeconds};
}

}  // namespace quorvel::platform
