#include "Platform/media/M4aWriter.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <future>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Platform/files/PartialFile.hpp"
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

// The encoder manages about 200 times real time on one core, too slow for an hour-long
// recording, so the audio is cut into segments that encoders on several threads take at once.
// Each encoder starts two frames early and runs two frames on, and only the packets of its own
// segment are kept: the kept packets then see the same signal history as one continuous encoder
// would, and the seams are not heard.
constexpr std::int64_t frameSize = 1024;
constexpr std::int64_t segmentFrames = 512 * frameSize;
constexpr std::int64_t prerollFrames = 2 * frameSize;
constexpr std::int64_t postrollFrames = 2 * frameSize;
constexpr std::int64_t noLimit = std::numeric_limits<std::int64_t>::max();

// FFmpeg's errors of the system are negated errno values; its own lie far beyond them.
constexpr int largestSystemError = 4095;

void check(int status, const char* what) {
    if (status >= 0) return;
    char reason[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(status, reason, sizeof reason);
    const int error = AVUNERROR(status);
    throw MediaError(std::string(what) + " (" + reason + ")",
                     error <= largestSystemError ? std::error_code(error, std::generic_category()) : std::error_code());
}

std::unique_ptr<PartialFile> createPartial(const std::filesystem::path& path) {
    try {
        return std::make_unique<PartialFile>(path);
    } catch (const std::system_error& error) {
        throw MediaError("cannot create the audio file (" + error.code().message() + ")", error.code());
    }
}

using Packets = std::vector<PacketPointer>;
using Planes = std::vector<std::vector<float>>;

struct EncoderSettings {
    int sampleRate;
    int channels;
    int bitRate;
    bool globalHeader;
};

CodecPointer openEncoder(const EncoderSettings& settings) {
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (!codec) throw MediaError("no AAC encoder");
    CodecPointer context(avcodec_alloc_context3(codec));
    if (!context) throw std::bad_alloc();
    context->sample_fmt = AV_SAMPLE_FMT_FLTP;
    context->sample_rate = settings.sampleRate;
    context->bit_rate = settings.bitRate;
    context->profile = FF_PROFILE_AAC_LOW;
    av_channel_layout_default(&context->ch_layout, settings.channels);
    context->time_base = {1, settings.sampleRate};
    if (settings.globalHeader) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // The two-loop coder takes twice as long as the fast one, for nothing audible in speech.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "aac_coder", "fast", 0);
    const int status = avcodec_open2(context.get(), codec, &options);
    av_dict_free(&options);
    check(status, "cannot open the AAC encoder");
    return context;
}

// Encodes `planes`, whose first frame is frame `start` of the file, and keeps the packets that
// begin in [keepFrom, keepUntil).
Packets encodeSegment(const EncoderSettings& settings, const Planes& planes, std::int64_t start, std::int64_t keepFrom,
                      std::int64_t keepUntil) {
    const CodecPointer codec = openEncoder(settings);
    const FramePointer frame(av_frame_alloc());
    if (!frame) throw std::bad_alloc();
    Packets kept;
    const auto receive = [&] {
        for (;;) {
            PacketPointer packet(av_packet_alloc());
            if (!packet) throw std::bad_alloc();
            const int status = avcodec_receive_packet(codec.get(), packet.get());
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
            check(status, "cannot encode the audio");
            if (packet->pts >= keepFrom && packet->pts < keepUntil) kept.push_back(std::move(packet));
        }
    };
    const auto count = std::int64_t(planes.empty() ? 0 : planes[0].size());
    for (std::int64_t offset = 0; offset < count; offset += frameSize) {
        const std::int64_t samples = std::min(frameSize, count - offset);
        frame->nb_samples = int(samples);
        frame->format = codec->sample_fmt;
        frame->sample_rate = codec->sample_rate;
        check(av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout), "cannot set the channel layout");
        check(av_frame_get_buffer(frame.get(), 0), "cannot allocate an audio frame");
        for (std::size_t channel = 0; channel < planes.size(); ++channel)
            std::copy_n(planes[channel].begin() + offset, samples,
                        reinterpret_cast<float*>(frame->extended_data[channel]));
        frame->pts = start + offset;
        const int status = avcodec_send_frame(codec.get(), frame.get());
        av_frame_unref(frame.get());
        check(status, "cannot encode the audio");
        receive();
    }
    check(avcodec_send_frame(codec.get(), nullptr), "cannot encode the audio");
    receive();
    return kept;
}

}  // namespace

// The output file and the segments on their way to it.
struct M4aWriter::Encoder {
    AVFormatContext* format = nullptr;
    AVStream* stream = nullptr;
    EncoderSettings settings{};
    unsigned workers = 1;
    Planes buffer;  // input from frame `bufferStart` on, one buffer per channel
    std::int64_t bufferStart = 0;
    std::int64_t segmentStart = 0;  // the first frame of the next segment
    std::deque<std::future<Packets>> segments;

    ~Encoder() {
        segments.clear();  // waits for the encoders still running
        if (format) {
            avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }

    std::int64_t buffered() const { return std::int64_t(buffer[0].size()); }

    // Starts the encoder of the segment beginning at `segmentStart`, over the buffer up to `end`.
    void launch(std::int64_t end, bool last) {
        Planes input(buffer.size());
        for (std::size_t channel = 0; channel < buffer.size(); ++channel)
            input[channel].assign(buffer[channel].begin(), buffer[channel].begin() + (end - bufferStart));
        // The first segment keeps the encoder's priming packet, which begins before frame 0.
        const std::int64_t keepFrom = segmentStart == 0 ? std::numeric_limits<std::int64_t>::min() : segmentStart;
        const std::int64_t keepUntil = last ? noLimit : segmentStart + segmentFrames;
        segments.push_back(std::async(std::launch::async, encodeSegment, settings, std::move(input), bufferStart,
                                      keepFrom, keepUntil));
        if (last) return;
        segmentStart += segmentFrames;
        const std::int64_t dropped = segmentStart - prerollFrames - bufferStart;
        for (auto& plane : buffer) plane.erase(plane.begin(), plane.begin() + dropped);
        bufferStart += dropped;
    }

    // Writes the oldest segment's packets, waiting for its encoder.
    void writeOldest() {
        Packets packets = segments.front().get();
        segments.pop_front();
        for (auto& packet : packets) {
            packet->stream_index = stream->index;
            av_packet_rescale_ts(packet.get(), {1, settings.sampleRate}, stream->time_base);
            check(av_write_frame(format, packet.get()), "cannot write the audio file");
        }
    }
};

M4aWriter::M4aWriter(const std::filesystem::path& path, int sampleRate, int channels, int bitRate) {
    if (sampleRate <= 0 || channels <= 0 || channels > AV_NUM_DATA_POINTERS || bitRate <= 0)
        throw std::invalid_argument("M4aWriter: bad audio format");
    silenceFfmpegLog();
    partial_ = createPartial(path);
    encoder_ = std::make_unique<Encoder>();
    Encoder& e = *encoder_;
    // The container is named, not guessed from the temporary file's name.
    const char* output = partial_->path().c_str();
    check(avformat_alloc_output_context2(&e.format, nullptr, "ipod", output), "cannot make the m4a container");
    e.settings = {sampleRate, channels, bitRate, (e.format->oformat->flags & AVFMT_GLOBALHEADER) != 0};
    // All cores but one: an hour of audio is otherwise half a minute of encoding on an 8-core machine.
    const unsigned cores = std::thread::hardware_concurrency();
    e.workers = std::clamp(cores > 1 ? cores - 1 : 1u, 1u, 8u);
    e.buffer.resize(std::size_t(channels));

    // An encoder of its own gives the stream its parameters; the segments' encoders match it.
    const CodecPointer parameters = openEncoder(e.settings);
    if (parameters->frame_size != frameSize) throw MediaError("unexpected AAC frame size");
    e.stream = avformat_new_stream(e.format, nullptr);
    if (!e.stream) throw std::bad_alloc();
    check(avcodec_parameters_from_context(e.stream->codecpar, parameters.get()), "cannot set the stream parameters");
    e.stream->time_base = parameters->time_base;

    check(avio_open(&e.format->pb, output, AVIO_FLAG_WRITE), "cannot create the audio file");
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", "+faststart", 0);
    const int status = avformat_write_header(e.format, &options);
    av_dict_free(&options);
    check(status, "cannot write the audio file");
}

// The encoder goes first, closing the file; then the temporary file, unless it was committed.
M4aWriter::~M4aWriter() = default;

void M4aWriter::write(const float* interleaved, std::size_t frames) {
    if (finished_) throw std::logic_error("M4aWriter: written after finish");
    Encoder& e = *encoder_;
    const std::size_t channels = e.buffer.size();
    // A segment at a time, so that a long block is never buffered whole.
    while (frames > 0) {
        const std::size_t taken = std::min(frames, std::size_t{segmentFrames});
        for (std::size_t channel = 0; channel < channels; ++channel) {
            auto& plane = e.buffer[channel];
            const std::size_t start = plane.size();
            plane.resize(start + taken);
            for (std::size_t index = 0; index < taken; ++index)
                plane[start + index] = interleaved[index * channels + channel];
        }
        interleaved += taken * channels;
        frames -= taken;
        // A segment goes once the frames its encoder runs on past its end are in.
        while (e.bufferStart + e.buffered() >= e.segmentStart + segmentFrames + postrollFrames) {
            e.launch(e.segmentStart + segmentFrames + postrollFrames, false);
            if (e.segments.size() >= e.workers) e.writeOldest();
        }
    }
}

void M4aWriter::finish() {
    if (finished_) throw std::logic_error("M4aWriter: finished twice");
    Encoder& e = *encoder_;
    e.launch(e.bufferStart + e.buffered(), true);
    while (!e.segments.empty()) e.writeOldest();
    check(av_write_trailer(e.format), "cannot write the audio file");
    check(avio_closep(&e.format->pb), "cannot write the audio file");
    try {
        partial_->commit();
    } catch (const std::system_error& error) {
        throw MediaError("cannot write the audio file (" + error.code().message() + ")", error.code());
    }
    finished_ = true;
}

}  // namespace quorvel::platform
