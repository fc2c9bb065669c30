#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/audio/CaptureClock.hpp"
#include "Platform/audio/PulseClient.hpp"

struct pa_stream;

namespace quorvel::platform {

// A float32 record stream from one source of the server: its connection and its reading. Buffers reach
// the audio handler on the client's loop thread, each with the time (on the session's clock) at which
// its first frame was captured, as the stream's CaptureClock tells it. Every call, the destructor
// included, is made with the client's lock held; the handlers run on the loop thread with it held.
class PulseRecordStream {
public:
    struct Format {
        std::uint32_t rate = 48000;
        std::uint8_t channels = 2;
        std::size_t fragmentFrames = 4096;
    };

    struct Buffer {
        const float* interleaved = nullptr;
        std::size_t frames = 0;
        double captured = 0;
        // The first of a segment: its time is its own, whatever came before it.
        bool startsSegment = false;
    };

    enum class Ending { serverGone, deviceGone };

    struct Handlers {
        std::function<void(const Buffer&)> audio;
        // A held stream has audio waiting, and its first frame's capture time (heldSince) is known.
        std::function<void()> waiting;
        // The server moved the stream to the source of that index: what came before was handed over, and
        // what follows is held, a segment of its own, until resumed.
        std::function<void(std::uint32_t source)> moved;
        // Told once, when the stream fails or the server ends it. The stream may then be closed, not
        // destroyed, from the handler.
        std::function<void(Ending ending)> ended;
    };

    // Begins connecting to `source`, with its audio held from the first frame when `held`; throws
    // std::runtime_error when it cannot even begin. The server may move it to another source (when its
    // own goes, or the user moves it): PipeWire's service delivers nothing to a monitor's stream that
    // refuses moves.
    PulseRecordStream(PulseClient& client, const std::string& source, Format format,
                      CaptureClock::Timing timing, std::function<double()> clock, Handlers handlers, bool held);
    // Disconnects; what is still queued is dropped.
    ~PulseRecordStream();
    PulseRecordStream(const PulseRecordStream&) = delete;
    PulseRecordStream& operator=(const PulseRecordStream&) = delete;

    // Not on the loop thread: waits, within the client's reply time-out, until audio flows; throws
    // std::runtime_error with the server's reason when it cannot.
    void awaitReady();

    const Format& format() const { return format_; }
    // The source recorded from, once connected.
    std::uint32_t source() const { return source_; }

    // Audio waits in the server's queue until `resume`, which hands it over.
    void hold();
    void resume();
    bool held() const { return held_; }
    // While held: the capture time of the first frame waiting, once that is known.
    std::optional<double> heldSince() const { return heldSince_; }

    // Hands over what is queued (only what was captured before `until`, when given), then disconnects;
    // no handler runs afterwards.
    void close(std::optional<double> until = std::nullopt);
    // Disconnects at once, dropping what is queued; no handler runs afterwards.
    void abandon() { release(); }
    // The server ended the stream, or it failed.
    bool ended() const { return ended_; }

private:
    static void readCallback(pa_stream* stream, std::size_t bytes, void* self);
    static void stateCallback(pa_stream* stream, void* self);
    static void movedCallback(pa_stream* stream, void* self);
    void release();
    bool flowing() const;
    std::int64_t received() const;
    // With reported timing: how long before their arrival the source captured its frames, as the server
    // says; none without a figure.
    std::optional<double> delay() const;
    // Tells the clock what has arrived; whether it may be placed.
    bool learn();
    void readAvailable(std::optional<double> until = std::nullopt);
    void discardAvailable();
    // Gathers frames for the next buffer, which goes out at the end of a read or where a segment begins.
    void gather(const float* samples, std::size_t frames, double captured, bool startsSegment);
    void deliver();

    PulseClient& client_;
    const Format format_;
    std::function<double()> now_;
    Handlers handlers_;
    CaptureClock clock_;
    pa_stream* stream_ = nullptr;
    bool ready_ = false;
    bool awaiting_ = false;
    bool ended_ = false;
    bool held_;
    std::optional<double> heldSince_;
    std::uint32_t source_ = 0;
    // Frames handed over or lost in holes since the stream began.
    std::int64_t covered_ = 0;
    // Audio gathered for the next buffer.
    std::vector<float> pending_;
    Buffer pendingBuffer_;
};

}  // namespace quorvel::platform
