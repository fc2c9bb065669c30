#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_time_event;

namespace quorvel::platform {

// One connection to the sound server (PulseAudio, or PipeWire's PulseAudio service) on its own
// threaded main loop. Every call below takes the loop's lock itself, except where it says the lock
// must be held; the streams made on it run their callbacks on the loop's thread. A server that hangs
// (stopped, or stuck on a device) takes connections and answers nothing: no call waits for it longer
// than the reply time-out.
class PulseClient {
public:
    struct ServerDefaults {
        std::string name;    // the server's own name
        std::string sink;    // empty when the server has none, or only its stand-in for no output
        std::string source;  // empty when it has none
    };

    struct SourceInfo {
        std::uint32_t rate = 0;
        std::uint8_t channels = 0;
        bool isMonitor = false;  // the monitor of a sink: what the computer plays, not a microphone
    };

    static constexpr std::chrono::milliseconds replyTimeout{5000};
    // The silent sink both servers keep while there is no output device (module-always-sink;
    // PipeWire's PulseAudio service always loads it): nothing is heard through it.
    static constexpr const char* standInSink = "auto_null";

    // Told once, on the loop's thread with its lock held: whether the connection came up within the
    // reply time-out.
    using Connected = std::function<void(bool ready)>;

    // A client whose loop runs, not yet connected; null when none can be made.
    static std::unique_ptr<PulseClient> make();
    // Connects to `server` (empty: the one the environment names) and waits; null when no server
    // answers within the reply time-out.
    static std::unique_ptr<PulseClient> connect(const std::string& server);
    ~PulseClient();
    PulseClient(const PulseClient&) = delete;
    PulseClient& operator=(const PulseClient&) = delete;

    // Empty values when the server does not answer in time.
    ServerDefaults defaults();
    std::optional<SourceInfo> source(const std::string& name);
    // The monitor source of a sink, empty when it has none.
    std::string monitorOf(const std::string& sink);

    // With the lock held: begins connecting to `server` and returns at once; false when no
    // connection can even begin, and then nothing is told.
    bool begin(const std::string& server, Connected connected);
    // With the lock held: whatever `begin` still had to tell is not told.
    void forgetConnected() { connected_ = nullptr; }
    // With the lock held, not on the loop's thread: waits until `done` holds or the reply time-out
    // passes, and returns done().
    bool wait(const std::function<bool()>& done);
    // With the lock held: `changed` runs on the loop's thread whenever the server's defaults change,
    // until it is replaced by an empty one. One watcher at a time.
    void watchServer(std::function<void()> changed);

    pa_threaded_mainloop* mainloop() const { return mainloop_; }
    pa_context* context() const { return context_; }

    // Holds the loop's lock for a scope (not on the loop's own thread).
    class Lock {
    public:
        explicit Lock(const PulseClient& client);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* mainloop_;
    };

private:
    PulseClient(pa_threaded_mainloop* mainloop, pa_context* context) : mainloop_(mainloop), context_(context) {}
    void stateChanged();
    void settle(bool ready);

    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
    Connected connected_;
    pa_time_event* connectDeadline_ = nullptr;
    std::function<void()> serverChanged_;
};

}  // namespace quorvel::platform
