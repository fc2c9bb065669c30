#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/audio/PulseClient.hpp"

struct pa_stream;
struct pa_source_info;
struct pa_sink_info;
struct pa_server_info;
struct pa_operation;
struct pa_mainloop_api;
struct pa_time_event;
struct timeval;

namespace quorvel::platform {

// A float32 record stream from one source of the server. Buffers reach `onAudio` on the client's
// loop thread, each with the time (on `clock`) at which its first frame was captured.
class PulseRecordStream {
public:
    struct Format {
        std::uint32_t rate = 48000;
        std::uint8_t channels = 2;
        std::size_t fragmentFrames = 4096;
    };

    // What the stream records, and so where it goes when the server moves it.
    enum class Role {
        // The microphone: followed to another input; a move to a sink's monitor (what the speakers
        // play) ends it.
        microphone,
        // What the computer plays: the monitor of the default output, followed to the new default
        // output's monitor whenever that changes or its device goes; it ends when no output is left.
        computerAudio,
    };

    // How a buffer's capture time is known.
    enum class Timing {
        // From the server's figures: now, less the stream's latency, which counts both the source's
        // delay and the frames still queued (PulseAudio's are exact).
        reported,
        // From when the frames arrive: none can have been captured after it arrived, and the earliest
        // the arrivals allow is kept. PipeWire's PulseAudio service reports no source latency and
        // queue figures that lag by tens of milliseconds, so its own figures would misplace buffers.
        arrival,
    };
    // The timing that suits the server of that name (ServerDefaults::name).
    static Timing timingFor(const std::string& serverName);

    using AudioHandler = std::function<void(const float* interleaved, std::size_t frames, double hostTime)>;
    enum class Ending { serverGone, deviceGone };
    // Told once when the stream fails or the server ends it.
    using EndHandler = std::function<void(Ending ending)>;

    // Connects to `source` and waits, within the client's reply time-out, until audio flows; throws
    // std::runtime_error with the server's reason when it cannot.
    PulseRecordStream(PulseClient& client, const std::string& source, Format format, Role role, Timing timing,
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
    static void inputCallback(pa_context* context, const pa_source_info* info, int end, void* self);
    static void defaultOutputCallback(pa_context* context, const pa_server_info* info, void* self);
    static void outputCallback(pa_context* context, const pa_sink_info* info, int end, void* self);
    static void moveCallback(pa_context* context, int success, void* self);
    static void recheckCallback(pa_mainloop_api* api, pa_time_event* event, const struct timeval* time, void* self);
    // Makes a pa_stream on `source` and begins connecting it; false when it cannot even begin.
    bool open(const std::string& source);
    void release();
    // Makes sure the stream records what its role asks for, moving it (or, once its stream has gone,
    // opening another) when it does not; audio held since a move goes on once it does.
    void check();
    void resume();
    void readAvailable();
    // Drops what is queued without handing it over.
    void discardAvailable();
    void deliver();
    // With arrival timing: learns from what is queued at `now`; true once the source's start has
    // settled, so that its audio may be handed over.
    bool learnArrival(double now);
    void end(Ending ending);
    // Ends the stream where its device went.
    void endHere();
    // At the end of a check's device listing: true when the stream goes on with the device found;
    // without one (or with a monitor as the microphone) it ends where its device went.
    bool checkedDevice(int end);
    void cancelCheck();

    PulseClient& client_;
    Format format_;
    Role role_;
    Timing timing_;
    std::function<double()> clock_;
    AudioHandler onAudio_;
    EndHandler onEnd_;
    pa_stream* stream_ = nullptr;
    bool flowing_ = false;
    // After a move, audio waits in the server's queue until the new source is known to be right.
    bool holding_ = false;
    // Its device went and a new stream is being opened in its place.
    bool replacing_ = false;
    pa_operation* check_ = nullptr;
    // A check to come, while the server has not chosen a new default output; how many have waited.
    pa_time_event* checkAgain_ = nullptr;
    int undecided_ = 0;
    // The source recorded from, as the server last told or as the stream moved itself; the one its
    // role asks for, as the last check found it.
    std::uint32_t source_ = 0;
    std::uint32_t wantedSource_ = 0;
    std::string wantedName_;
    bool wantedKnown_ = false;
    // Audio gathered for the next buffer, from the frame `pendingFirst_` on; with reported timing,
    // the capture time of that frame.
    std::vector<float> pending_;
    std::int64_t pendingFirst_ = 0;
    double pendingTime_ = 0;
    // Frames the stream has covered since it began on its source: handed over, or lost in holes.
    std::int64_t covered_ = 0;
    // With arrival timing, the capture time the stream's frame 0 would have had, and how its start
    // settles: the frame before which nothing is handed over, when arrivals began and when they last
    // showed an earlier capture (times on `clock`).
    std::optional<double> origin_;
    struct Settling {
        std::int64_t untilFrame = 0;
        double began = 0;
        double lowered = 0;
    } settling_;
};

}  // namespace quorvel::platform
