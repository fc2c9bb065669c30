#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Platform/audio/PulseClient.hpp"

struct pa_stream;
struct pa_source_info;
struct pa_operation;

namespace quorvel::platform {

// A float32 record stream from one source of the server. Buffers reach `onAudio` on the client's
// loop thread, each with the time (on `clock`) at which its first frame was captured: now, less
// the stream's latency, which counts both the source's delay and the frames still queued.
class PulseRecordStream {
public:
    struct Format {
        std::uint32_t rate = 48000;
        std::uint8_t channels = 2;
        std::size_t fragmentFrames = 4096;
    };
    using AudioHandler = std::function<void(const float* interleaved, std::size_t frames, double hostTime)>;
    enum class Ending { serverGone, deviceGone };
    // Told once when the stream fails or the server ends it.
    using EndHandler = std::function<void(Ending ending)>;

    // Connects to `source` and waits until audio flows; throws std::runtime_error with the
    // server's reason when it cannot. When its device goes away the server moves the stream to its
    // new default source: with `followDevice` it goes along while that is a real input, and ends
    // when it is a sink's monitor (what the speakers play); without, the stream ends.
    PulseRecordStream(PulseClient& client, const std::string& source, Format format, bool followDevice,
                      std::function<double()> clock, AudioHandler onAudio, EndHandler onEnd);
    ~PulseRecordStream();
    PulseRecordStream(const PulseRecordStream&) = delete;
    PulseRecordStream& operator=(const PulseRecordStream&) = delete;

    // Hands over what is already queued, then disconnects; no callback runs afterwards.
    void close();

    const Format& format() const { return format_; }

private:
    static void readCallback(pa_stream* stream, std::size_t bytes, void* self);
    static void stateCallback(pa_stream* stream, void* self);
    static void movedCallback(pa_stream* stream, void* self);
    static void movedToCallback(pa_context* context, const pa_source_info* info, int end, void* self);
    void readAvailable();
    void deliver();
    void end(Ending ending);
    void cancelCheck();

    PulseClient& client_;
    Format format_;
    std::function<double()> clock_;
    AudioHandler onAudio_;
    EndHandler onEnd_;
    pa_stream* stream_ = nullptr;
    bool flowing_ = false;
    // After a move, audio waits in the server's queue until the new source is known to be an input.
    bool holding_ = false;
    bool movedToInput_ = false;
    pa_operation* check_ = nullptr;
    std::vector<float> pending_;
    double pendingTime_ = 0;
};

}  // namespace quorvel::platform
