#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Platform/audio/PulseClient.hpp"

struct pa_stream;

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
    // Told once when the stream fails or the server ends it (device removed, server gone).
    using EndHandler = std::function<void(const std::string& reason)>;

    // Connects to `source` and waits until audio flows; throws std::runtime_error with the
    // server's reason when it cannot. `followDevice` false ends the stream when its device goes
    // away, instead of moving it to another one.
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
    void readAvailable();
    void deliver();

    PulseClient& client_;
    Format format_;
    std::function<double()> clock_;
    AudioHandler onAudio_;
    EndHandler onEnd_;
    pa_stream* stream_ = nullptr;
    bool flowing_ = false;
    std::vector<float> pending_;
    double pendingTime_ = 0;
};

}  // namespace quorvel::platform
