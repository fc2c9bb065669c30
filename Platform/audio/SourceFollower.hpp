#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/audio/CaptureClock.hpp"
#include "Platform/audio/PulseClient.hpp"
#include "Platform/audio/PulseRecordStream.hpp"

struct pa_operation;
struct pa_time_event;
struct pa_source_info;
struct pa_sink_info;
struct pa_server_info;
struct pa_mainloop_api;
struct timeval;

namespace quorvel::platform {

// Records one side of a capture session from the device its role asks for, and keeps to that device
// as the user and the server change devices. Each source it records from is a segment of the side,
// timed on its own. Buffers and the handlers come on the client's loop thread, with its lock held.
class SourceFollower {
public:
    enum class Role {
        // The microphone: followed where the server moves it, to another input; a move to a sink's
        // monitor (what the speakers play) ends it.
        microphone,
        // What the computer plays: the monitor of the default output, followed to the new default
        // output's monitor whenever that changes or its device goes. While there is no real output
        // (only the server's stand-in for none), nothing plays and the side waits for the next.
        computerAudio,
    };

    enum class State {
        starting,
        // Recording from the device the role asks for.
        following,
        // The computer's audio: the new output's monitor is opening. The old one's audio waits until the
        // new one's first is known, and goes up to there.
        switching,
        // The computer's audio: no real output; nothing is recorded until one comes.
        waitingForOutput,
        // The server went, or the microphone did; or the follower was stopped.
        ended,
    };

    using Buffer = PulseRecordStream::Buffer;
    using Ending = PulseRecordStream::Ending;

    struct Handlers {
        std::function<void(const Buffer&)> audio;
        // The computer's audio has no output left to record: silence from now on.
        std::function<void()> outputGone;
        // None has come back for a while.
        std::function<void()> outputLost;
        // Told once, when the side cannot go on.
        std::function<void(Ending ending)> ended;
    };

    // The computer's audio watches the server's defaults from here on, so that no change during the
    // start goes unseen.
    SourceFollower(PulseClient& client, Role role, PulseRecordStream::Format format, std::function<double()> clock,
                   Handlers handlers);
    ~SourceFollower();
    SourceFollower(const SourceFollower&) = delete;
    SourceFollower& operator=(const SourceFollower&) = delete;

    // Records `source` (the computer's audio: the default output's monitor) with the timing that suits
    // the server, waiting within the client's reply time-out until its audio flows; throws
    // std::runtime_error with the server's reason when it cannot. The computer's audio then checks once
    // that it records the default output still.
    void start(const std::string& source, CaptureClock::Timing timing);

    // Hands over what was recorded up to now and ends; no handler runs afterwards.
    void stop();

    // With the client's lock held, or after stop.
    State state() const { return state_; }

private:
    static void serverInfoCallback(pa_context* context, const pa_server_info* info, void* self);
    static void outputCallback(pa_context* context, const pa_sink_info* info, int end, void* self);
    static void inputCallback(pa_context* context, const pa_source_info* info, int end, void* self);
    static void recheckCallback(pa_mainloop_api* api, pa_time_event* event, const struct timeval* time, void* self);
    static void lostCallback(pa_mainloop_api* api, pa_time_event* event, const struct timeval* time, void* self);

    std::unique_ptr<PulseRecordStream> open(const std::string& source, bool held);
    // Finds what the role asks for now, and keeps to it.
    void check();
    void checkLater();
    void cancelCheck();
    // The computer's audio: records the monitor of that index and name from now on.
    void follow(std::uint32_t monitor, const std::string& name);
    // The new output's first audio is known: the old one's goes up to it, the new one's from there.
    void handOver();
    // The computer's audio: the server moved the stream from the monitor it was following.
    bool movedAway() const;
    // Hands over what the current stream holds (up to `until`, when given), then disconnects it.
    void closeCurrent(std::optional<double> until = std::nullopt);
    void noOutput();
    void waitForOutput();
    void cancelLostTimer();
    void streamEnded(Ending ending);
    void end(Ending ending);
    // Disconnects a stream at once, dropping what it holds; it is destroyed later, as its own handler
    // may be running.
    void retire(std::unique_ptr<PulseRecordStream>& stream);

    PulseClient& client_;
    const Role role_;
    const PulseRecordStream::Format format_;
    CaptureClock::Timing timing_ = CaptureClock::Timing::reported;
    const std::function<double()> clock_;
    const Handlers handlers_;
    State state_ = State::starting;
    std::unique_ptr<PulseRecordStream> current_;
    // The source the current stream was opened on, or followed to.
    std::uint32_t followed_ = 0;
    // The computer's audio while switching: the new output's monitor, and its index.
    std::unique_ptr<PulseRecordStream> next_;
    std::uint32_t nextSource_ = 0;
    std::vector<std::unique_ptr<PulseRecordStream>> retired_;
    pa_operation* check_ = nullptr;
    pa_time_event* checkAgain_ = nullptr;
    // While no output is there: when the user is to hear of it.
    pa_time_event* lostTimer_ = nullptr;
    // What the last check found: the monitor of the default output (index and name).
    std::uint32_t wantedSource_ = 0;
    std::string wantedName_;
    bool wantedKnown_ = false;
};

}  // namespace quorvel::platform
