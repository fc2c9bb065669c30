#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct pa_threaded_mainloop;
struct pa_context;

namespace quorvel::platform {

// One connection to the sound server (PulseAudio, or PipeWire's PulseAudio service) on its own
// threaded main loop. Every call below takes the loop's lock itself; the streams made on it run
// their callbacks on the loop's thread.
class PulseClient {
public:
    struct ServerDefaults {
        std::string sink;    // empty when the server has none
        std::string source;  // likewise
    };

    struct SourceInfo {
        std::uint32_t rate = 0;
        std::uint8_t channels = 0;
        bool isMonitor = false;  // the monitor of a sink: what the computer plays, not a microphone
    };

    // Connects to `server` (empty: the one the environment names); null when no server answers.
    static std::unique_ptr<PulseClient> connect(const std::string& server);
    ~PulseClient();
    PulseClient(const PulseClient&) = delete;
    PulseClient& operator=(const PulseClient&) = delete;

    ServerDefaults defaults();
    std::optional<SourceInfo> source(const std::string& name);
    // The monitor source of a sink, empty when it has none.
    std::string monitorOf(const std::string& sink);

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

    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
};

}  // namespace quorvel::platform
