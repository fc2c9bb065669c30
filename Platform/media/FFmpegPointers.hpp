#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

namespace quorvel::platform {

struct FormatCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecFreer {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct ResamplerFreer {
    void operator()(SwrContext* context) const { swr_free(&context); }
};

using FormatPointer = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecPointer = std::unique_ptr<AVCodecContext, CodecFreer>;
using PacketPointer = std::unique_ptr<AVPacket, PacketFreer>;
using FramePointer = std::unique_ptr<AVFrame, FrameFreer>;
using ResamplerPointer = std::unique_ptr<SwrContext, ResamplerFreer>;

// FFmpeg prints its complaints about damaged or foreign files ("moov atom not found") and its
// encoders' statistics on standard error; what goes wrong reaches the user as our own typed errors,
// so its log is dropped. Safe to call any number of times.
void silenceFfmpegLog();

// Opens a local media file and reads its stream information; nothing when FFmpeg cannot. Only
// local files may be read, so a playlist-like container cannot make FFmpeg fetch anything.
FormatPointer openMediaFile(const char* path);

}  // namespace quorvel::platform
