#include "Platform/media/FFmpegPointers.hpp"

extern "C" {
#include <libavutil/dict.h>
}

namespace quorvel::platform {

FormatPointer openMediaFile(const char* path) {
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext* raw = nullptr;
    const int opened = avformat_open_input(&raw, path, nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) return nullptr;
    FormatPointer format(raw);
    if (avformat_find_stream_info(format.get(), nullptr) < 0) return nullptr;
    return format;
}

}  // namespace quorvel::platform
