/*
 * Opens local media files through FFmpeg, silencing its log first, and returns an owned context or
 * null.
 */
#include "Platform/media/FFmpegPointers.hpp"

#include <cstdarg>

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/log.h>
}

namespace quorvel::platform {

void silenceFfmpegLog() {
    // The static's initializer runs once, even when several threads arrive together.
    static const bool silenced = [] {
        av_log_set_callback([](void*, int, const char*, va_list) {});
        return true;
    }();
    (void)silenced;
}

FormatPointer openMediaFile(const char* path) {
    silenceFfmpegLog();
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext* raw = nullptr;
    const int opened = avformat_open_input(&raw, path, nullptr, &options);
    av_dict_free(&options);
    // A failed open has already freed its context; past this line `format` closes it on every
    // return.
    if (opened < 0) return nullptr;
    FormatPointer format(raw);
    if (avformat_find_stream_info(format.get(), nullptr) < 0) return nullptr;
    return format;
}

}  // namespace quorvel::platform
